import re
import time

import pytest

import vudezaza
from vudezaza import Assets, MultiCircuit

# The 45 list properties in registration order, with the kind word of their methods and the text of the error of
# delete_<kind>_at.
KINDS = [
    ("areas", "area", "areas"),
    ("zones", "zone", "zones"),
    ("branch_groups", "branch_group", "branch groups"),
    ("communities", "community", "communities"),
    ("contingencies", "contingency", "contingencies"),
    ("contingency_groups", "contingency_group", "contingency groups"),
    ("countries", "country", "countries"),
    ("facilities", "facility", "facilities"),
    ("investments", "investment", "investments"),
    ("investment_groups", "investment_group", "investment groups"),
    ("modelling_authorities", "modelling_authority", "modelling authorities"),
    ("municipalities", "municipality", "municipalities"),
    ("regions", "region", "regions"),
    ("remedial_actions", "remedial_action", "remedial actions"),
    ("remedial_action_groups", "remedial_action_group", "remedial action groups"),
    ("emission_gases", "emission_gas", "emission gases"),
    ("fuels", "fuel", "fuels"),
    ("technologies", "technology", "technologies"),
    ("buses", "bus", "buses"),
    ("bus_bars", "bus_bar", "bus bars"),
    ("voltage_levels", "voltage_level", "voltage levels"),
    ("substations", "substation", "substations"),
    ("overhead_line_types", "overhead_line_type", "overhead line types"),
    ("sequence_line_types", "sequence_line_type", "sequence line types"),
    ("underground_line_types", "underground_line_type", "underground line types"),
    ("transformer_types", "transformer_type", "transformer types"),
    ("wires", "wire", "wires"),
    ("dc_lines", "dc_line", "DC lines"),
    ("lines", "line", "lines"),
    ("hvdc_lines", "hvdc_line", "HVDC lines"),
    ("series_reactances", "series_reactance", "series reactances"),
    ("switches", "switch", "switches"),
    ("transformers", "transformer", "transformers"),
    ("transformer_3ws", "transformer_3w", "transformer 3Ws"),
    ("upfcs", "upfc", "UPFCs"),
    ("vscs", "vsc", "VSCs"),
    ("windings", "winding", "windings"),
    ("batteries", "battery", "batteries"),
    ("controllable_shunts", "controllable_shunt", "controllable shunts"),
    ("current_injections", "current_injection", "current injections"),
    ("external_grids", "external_grid", "external grids"),
    ("generators", "generator", "generators"),
    ("loads", "load", "loads"),
    ("shunts", "shunt", "shunts"),
    ("static_generators", "static_generator", "static generators"),
]

KIND_IDS = [k[0] for k in KINDS]
KIND_LIST = {"bus": "buses", "line": "lines", "transformer": "transformers", "winding": "windings"}


class _Devices:
    """The device classes the container tests build from (the module's own), and the stand-in module's helpers for
    what Python cannot build (bus bars)."""

    def __init__(self, standins):
        self._standins = standins

    def __getattr__(self, name):
        if hasattr(vudezaza, name):
            return getattr(vudezaza, name)
        if self._standins is None:
            pytest.skip("the stand-in device module was not built, and vudezaza has no class " + name)
        return getattr(self._standins, name)


@pytest.fixture
def dev():
    try:
        import vz_standins
    except ImportError:
        vz_standins = None
    return _Devices(vz_standins)


class TestConstruction:
    @pytest.mark.parametrize(
        "make, expected",
        [
            (lambda: Assets(), [0]),
            (lambda: Assets(nt=2), [0, 3600]),
            (lambda: MultiCircuit(), [0]),
            (lambda: MultiCircuit(nt=3), [0, 3600, 7200]),
            (lambda: MultiCircuit(3, "grid", 10.0, 60.0, "x"), [0, 3600, 7200]),
            (lambda: MultiCircuit(name="n", Sbase=1.0, fBase=60.0, idtag="", nt=4), [0, 3600, 7200, 10800]),
            (lambda: MultiCircuit(nt=0), []),
        ],
        ids=["assets-default", "assets-nt2", "circuit-default", "circuit-nt3", "positional", "keywords", "nt0"],
    )
    def test_time_array(self, make, expected):
        grid = make()
        assert grid.time_array == expected
        # A new list at each read: changing it changes nothing.
        grid.time_array.append(1)
        assert grid.time_array == expected

    @pytest.mark.parametrize(
        "call",
        [
            lambda: Assets(-1),
            lambda: Assets(1.5),
            lambda: MultiCircuit(nt=-3),
            lambda: MultiCircuit(nt=2.0),
            lambda: MultiCircuit(1, None),
            lambda: MultiCircuit(1, "n", "big"),
            lambda: MultiCircuit(unknown=1),
        ],
        ids=["assets-negative", "assets-float", "negative", "float", "name-none", "sbase-text", "unknown-keyword"],
    )
    def test_bad_arguments_are_type_errors(self, call):
        with pytest.raises(TypeError):
            call()

    @pytest.mark.parametrize(
        "make, text",
        [
            (lambda: MultiCircuit(nt=2**33), "The time steps do not fit in memory: 8589934592"),
            (lambda: MultiCircuit(2**62, "grid"), "The time steps do not fit in memory: 4611686018427387904"),
            (lambda: Assets(2**64 - 1), "The time steps do not fit in memory: 18446744073709551615"),
            (lambda: vudezaza.Load(2**33, "ld"), "A dense profile of this many time steps does not fit in memory: "),
            (lambda: vudezaza.Generator(2**40, "g"), "A dense profile of this many time steps does not fit in memory: "),
            (lambda: vudezaza.Profiledouble(2**33, 0.0, False), "A dense profile of this many time steps does not"),
        ],
        ids=["circuit-2^33", "circuit-2^62", "assets-max", "load", "generator", "dense-profile"],
    )
    def test_time_steps_beyond_the_memory_are_refused_at_once(self, make, text):
        # Refused before any of it is allocated: filling the memory first took over a minute.
        start = time.perf_counter()
        with pytest.raises(MemoryError, match=re.escape(text)):
            make()
        assert time.perf_counter() - start < 5.0

    def test_sparse_profiles_of_any_length_are_made(self):
        # A bus keeps its profiles sparse: nothing per step, so even 2^33 steps cost nothing.
        assert vudezaza.Bus(2**33, "b").active.size() == 2**33

    def test_time_array_is_read_only(self):
        with pytest.raises(AttributeError):
            MultiCircuit(nt=2).time_array = [0, 1]

    def test_class_relations(self):
        assert issubclass(MultiCircuit, Assets)
        assert isinstance(MultiCircuit(), Assets)
        assert not hasattr(vudezaza, "BusBar") and not hasattr(vudezaza, "TransformerType")

    def test_circuit_has_only_the_container_surface(self):
        # Name, idtag and base values live in the engine object only.
        for name in ("name", "idtag", "Sbase", "fBase"):
            assert not hasattr(MultiCircuit(), name)


class TestEmptyLists:
    @pytest.mark.parametrize("list_name, kind, words", KINDS, ids=KIND_IDS)
    def test_surface_of_every_kind(self, list_name, kind, words):
        grid = MultiCircuit(nt=0)
        assert getattr(grid, list_name) == []
        setattr(grid, list_name, [])
        setattr(grid, list_name, ())
        assert getattr(grid, list_name) == []
        for method in ("add_" + kind, "delete_" + kind, "delete_" + kind + "_at"):
            assert callable(getattr(Assets, method)), method

    @pytest.mark.parametrize("list_name, kind, words", KINDS, ids=KIND_IDS)
    def test_delete_at_past_the_end(self, list_name, kind, words):
        grid = Assets()
        with pytest.raises(IndexError, match="^" + re.escape("Index out of range for " + words + ".") + "$"):
            getattr(grid, "delete_" + kind + "_at")(0)
        with pytest.raises(IndexError):
            getattr(grid, "delete_" + kind + "_at")(index=10**6)

    @pytest.mark.parametrize("list_name, kind, words", KINDS, ids=KIND_IDS)
    def test_none_and_foreign_values_are_refused(self, list_name, kind, words):
        grid = MultiCircuit()
        for method in ("add_" + kind, "delete_" + kind):
            with pytest.raises(TypeError):
                getattr(grid, method)(None)
            with pytest.raises(TypeError):
                getattr(grid, method)(val=None)
            with pytest.raises(TypeError):
                getattr(grid, method)(grid)
        for value in ([None], [None, None], "ab", b"ab", 5, [grid]):
            with pytest.raises(TypeError):
                setattr(grid, list_name, value)
        assert getattr(grid, list_name) == []

    @pytest.mark.parametrize("index", [-1, -(2**40), 0.0, 1.5, "0", None])
    def test_delete_at_refuses_what_is_no_position(self, index):
        with pytest.raises(TypeError):
            MultiCircuit().delete_bus_at(index)


class TestDevicesInLists:
    def test_add_then_read_gives_the_same_objects(self, dev):
        grid = MultiCircuit(nt=2)
        a, b = dev.Bus(2, "a"), dev.Bus(2, "b")
        grid.add_bus(a)
        grid.add_bus(val=b)
        buses = grid.buses
        assert buses[0] is a and buses[1] is b
        # The list read is a snapshot; the devices are shared.
        buses.append(dev.Bus(2, "c"))
        assert len(grid.buses) == 2
        grid.buses[0].set_name("renamed")
        assert a.get_name() == "renamed"

    @pytest.mark.parametrize(
        "kind, factory",
        [
            ("bus", lambda d: d.Bus(3)),
            ("line", lambda d: d.Line(3)),
            ("transformer", lambda d: d.Transformer2W(3)),
            ("winding", lambda d: d.Winding(3)),
        ],
        ids=["bus", "line", "transformer", "winding"],
    )
    def test_add_checks_the_number_of_time_steps(self, dev, kind, factory):
        grid = MultiCircuit(nt=2)
        device = factory(dev)
        with pytest.raises(IndexError, match="^The number of time steps must match the circuit.$"):
            getattr(grid, "add_" + kind)(device)
        assert getattr(grid, KIND_LIST[kind]) == []
        # Assignment compares nothing.
        setattr(grid, KIND_LIST[kind], [device])
        assert getattr(grid, KIND_LIST[kind])[0] is device

    def test_groups_do_not_check_time_steps(self, dev):
        grid = MultiCircuit(nt=5)
        area = dev.Area("north")
        grid.add_area(area)
        assert grid.areas == [area]
        grid.delete_area(area)
        assert grid.areas == []

    def test_delete_by_object_is_by_identity(self, dev):
        grid = MultiCircuit()
        x, y, twin = dev.Line(1, "x"), dev.Line(1, "y"), dev.Line(1, "x")
        grid.lines = [x, y, x]
        grid.delete_line(twin)  # same contents, another object: nothing goes
        assert grid.lines == [x, y, x]
        grid.delete_line(x)
        assert grid.lines == [y]

    @pytest.mark.parametrize(
        "index, remaining",
        [(0, ["b", "c"]), (1, ["a", "c"]), (2, ["a", "b"])],
    )
    def test_delete_at_keeps_the_order(self, dev, index, remaining):
        grid = MultiCircuit()
        grid.buses = [dev.Bus(1, n) for n in "abc"]
        grid.delete_bus_at(index)
        assert [b.get_name() for b in grid.buses] == remaining
        with pytest.raises(IndexError, match="^Index out of range for buses.$"):
            grid.delete_bus_at(2)
        assert len(grid.buses) == 2

    def test_none_never_enters_a_list(self, dev):
        grid = MultiCircuit()
        bus = dev.Bus(1, "kept")
        grid.add_bus(bus)
        for call in (lambda: grid.add_bus(None), lambda: grid.add_bus(val=None), lambda: grid.delete_bus(None)):
            with pytest.raises(TypeError):
                call()
        for value in ([None], [dev.Bus(1), None], (None,), [bus, None, bus]):
            with pytest.raises(TypeError, match="None"):
                grid.buses = value
        assert grid.buses == [bus]

    def test_assignment_replaces_and_releases_only_the_list(self, dev):
        grid = MultiCircuit()
        first = [dev.Bus(1, str(i)) for i in range(4)]
        grid.buses = first
        grid.buses = grid.buses
        assert grid.buses == first
        grid.buses = tuple(first[:2])
        assert grid.buses == first[:2]
        grid.buses = []
        assert grid.buses == [] and first[3].get_name() == "3"

    def test_wrong_device_class_is_refused(self, dev):
        grid = MultiCircuit()
        with pytest.raises(TypeError):
            grid.add_bus(dev.Line(1))
        with pytest.raises(TypeError):
            grid.buses = [dev.Bus(1), dev.Line(1)]
        assert grid.buses == []

    def test_most_derived_class_comes_back(self, dev):
        grid = MultiCircuit(nt=2)
        grid.add_transformer(dev.Winding(2, name="w"))
        grid.add_transformer(dev.Transformer2W(2, "t"))
        types = [type(t).__name__ for t in grid.transformers]
        assert types == ["Winding", "Transformer2W"]

    def test_list_without_python_class_names_its_class(self, dev):
        grid = MultiCircuit()
        dev.create_bus_bars(grid, 2)
        with pytest.raises(TypeError, match="bus_bars.*BusBar.*no Python class"):
            grid.bus_bars
        grid.delete_bus_bar_at(1)
        assert dev.bus_bar_count(grid) == 1
        with pytest.raises(IndexError, match="^Index out of range for bus bars.$"):
            grid.delete_bus_bar_at(1)
        grid.bus_bars = []
        assert grid.bus_bars == []

    def test_grid_owns_devices_python_dropped(self, dev):
        grid = MultiCircuit()
        grid.add_bus(dev.Bus(1, "only in the grid"))
        assert grid.buses[0].get_name() == "only in the grid"



class TestADeviceStandsInAGridOnce:
    """A second add of a device, or of another with its idtag, is refused with ValueError naming it, and the grid is
    unchanged: in a study a device that stood twice counted twice (a 20 MW load drew 40 MW)."""

    KINDS = [
        ("load", "loads", "Load", lambda name, idtag="": vudezaza.Load(1, name, idtag=idtag, P=20.0)),
        ("bus", "buses", "Bus", lambda name, idtag="": vudezaza.Bus(1, name, idtag=idtag)),
        ("line", "lines", "Line", lambda name, idtag="": vudezaza.Line(1, name, idtag=idtag)),
        ("area", "areas", "Area", lambda name, idtag="": vudezaza.Area(name, idtag=idtag)),
        ("winding", "windings", "Winding", lambda name, idtag="": vudezaza.Winding(1, name=name, idtag=idtag)),
    ]

    @pytest.mark.parametrize("kind, list_name, cls, make", KINDS, ids=[k[0] for k in KINDS])
    def test_the_same_object_or_its_idtag_again_is_refused(self, kind, list_name, cls, make):
        grid = MultiCircuit()
        add = getattr(grid, "add_" + kind)
        first, other = make("first"), make("other")
        add(first)
        add(other)
        with pytest.raises(ValueError, match=rf"^{cls} 'first' is already in the grid's {list_name}\.$"):
            add(first)
        twin = make("twin", first.get_idtag())
        with pytest.raises(ValueError, match=rf"^{cls} 'twin' has the idtag of 'first', already in the grid's "
                                             rf"{list_name}: {first.get_idtag()}$"):
            add(twin)
        assert getattr(grid, list_name) == [first, other]

    def test_the_check_follows_deletes_idtag_changes_and_assignments(self):
        grid = MultiCircuit()
        a, b, c = (vudezaza.Load(1, n) for n in "abc")
        grid.add_load(a)
        grid.add_load(b)
        # Deleted, by object or by position, a device can come back.
        grid.delete_load(a)
        grid.add_load(a)
        grid.delete_load_at(0)
        grid.add_load(b)
        assert grid.loads == [a, b]
        # An idtag set after the add is the one compared.
        b.set_idtag("renamed")
        with pytest.raises(ValueError, match="has the idtag of 'b'"):
            grid.add_load(vudezaza.Load(1, "x", idtag="renamed"))
        c.set_idtag(a.get_idtag())
        with pytest.raises(ValueError, match="has the idtag of 'a'"):
            grid.add_load(c)
        c.set_idtag("free")
        grid.add_load(c)
        # An assigned list is compared as assigned (the assignment itself compares nothing).
        grid.loads = [a, a]
        assert grid.loads == [a, a]
        with pytest.raises(ValueError, match="is already in the grid's loads"):
            grid.add_load(a)
        grid.delete_load(a)
        grid.add_load(a)
        assert grid.loads == [a]

    def test_lists_of_two_grids_are_checked_apart(self):
        one, two = MultiCircuit(), MultiCircuit()
        load = vudezaza.Load(1, "shared")
        one.add_load(load)
        two.add_load(load)  # another grid: allowed, as an assignment of the list would be
        assert one.loads == [load] and two.loads == [load]

    def test_a_duplicate_load_does_not_double_the_demand(self):
        #   slack (G) ---- x 0.1 ---- (b) load 20 MW
        grid = MultiCircuit()
        a, b = vudezaza.Bus(1, "a", Vnom=20.0, is_slack=True), vudezaza.Bus(1, "b", Vnom=20.0)
        grid.add_bus(a)
        grid.add_bus(b)
        grid.add_line(vudezaza.Line(1, "l", bus_from=a, bus_to=b, x=0.1, rate=100.0))
        gen = vudezaza.Generator(1, "g")
        gen.bus = a
        grid.add_generator(gen)
        load = vudezaza.Load(1, "ld", P=20.0)
        load.bus = b
        grid.add_load(load)
        with pytest.raises(ValueError, match="^Load 'ld' is already in the grid's loads.$"):
            grid.add_load(load)
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-10))
        assert res.converged_values.tolist() == [1]
        assert res.S[0, 1].real == pytest.approx(-20.0, abs=1e-8)

    def test_an_archive_with_a_repeated_idtag_is_read_and_logged(self, tmp_path):
        # The reader keeps logging a repeated idtag as an Error and keeps both buses; adds then compare with both.
        import zipfile

        path = tmp_path / "twice.lattora"
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("model_data/time.model", '{"unix": [0]}')
            z.writestr("model_data/bus.model", '[{"idtag": "b", "name": "one"}, {"idtag": "b", "name": "two"}]')
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(str(path), logger)
        assert [e.msg for e in logger.entries if e.severity == vudezaza.LogSeverity.Error] == ["UUID existing already"]
        assert [bus.get_name() for bus in grid.buses] == ["one", "two"]
        with pytest.raises(ValueError, match="has the idtag of 'one', already in the grid's buses: b$"):
            grid.add_bus(vudezaza.Bus(1, "three", idtag="b"))
        grid.add_bus(vudezaza.Bus(1, "four"))
        assert len(grid.buses) == 3
