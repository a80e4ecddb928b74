import gc
import math
import pickle
import re
import weakref

import pytest

import vudezaza
from vudezaza import DeviceType, OverheadLineType, SequenceLineType, UndergroundLineType, Wire, WireInTower

HEX32 = re.compile(r"[0-9a-f]{32}")


def name_of(d):
    return d.get_name() if hasattr(d, "get_name") else d.name


# ---------------------------------------------------------------------------------------------------------------
# Constructors: every keyword in order, its default and the property that shows it. The wire's lower-case
# keywords gmr, r and x come back as the upper-case properties GMR, R and X.

WIRE_ARGS = [
    # keyword, default, another value, reader
    ("name", "", "ACSR 240", name_of),
    ("idtag", None, "0123456789abcdef0123456789abcdef", lambda d: d.get_idtag()),
    ("gmr", 0.01, 0.0088, lambda d: d.GMR),
    ("r", 0.01, 0.12, lambda d: d.R),
    ("x", 0.0, 0.4, lambda d: d.X),
    ("max_current", 1.0, 0.645, lambda d: d.max_current),
    ("stranding", "", "26/7", lambda d: d.stranding),
    ("material", "", "Al/St", lambda d: d.material),
    ("diameter", 0.0, 0.0254, lambda d: d.diameter),
    ("code", "", "W-1", lambda d: d.get_code()),
]

WIRE_IN_TOWER_ARGS = [
    ("name", "", "A1", lambda d: d.name),
    ("xpos", 0.0, -4.5, lambda d: d.xpos),
    ("ypos", 0.0, 21.0, lambda d: d.ypos),
    ("phase", 1, 3, lambda d: d.phase),
]

OVERHEAD_ARGS = [
    ("name", "Tower", "T2", name_of),
    ("idtag", None, "fedcba9876543210fedcba9876543210", lambda d: d.get_idtag()),
]

UNDERGROUND_ARGS = [
    ("name", "UndergroundLine", "XLPE 630", name_of),
    ("idtag", None, "00000000000000000000000000000001", lambda d: d.get_idtag()),
    ("Imax", 1.0, 0.8, lambda d: d.Imax),
    ("Vnom", 1.0, 132.0, lambda d: d.Vnom),
    ("R", 0.0, 0.03, lambda d: d.R),
    ("X", 0.0, 0.12, lambda d: d.X),
    ("B", 0.0, 60.0, lambda d: d.B),
    ("R0", 0.0, 0.09, lambda d: d.R0),
    ("X0", 0.0, 0.36, lambda d: d.X0),
    ("B0", 0.0, 40.0, lambda d: d.B0),
]

CLASSES = [
    (Wire, WIRE_ARGS, DeviceType.WireDevice),
    (WireInTower, WIRE_IN_TOWER_ARGS, None),
    (OverheadLineType, OVERHEAD_ARGS, DeviceType.OverheadLineTypeDevice),
    (UndergroundLineType, UNDERGROUND_ARGS, DeviceType.UnderGroundLineDevice),
]
CLASS_IDS = [c[0].__name__ for c in CLASSES]


class TestConstructors:
    @pytest.mark.parametrize("cls, table, device_type", CLASSES, ids=CLASS_IDS)
    def test_no_argument_gives_the_defaults(self, cls, table, device_type):
        d = cls()
        for keyword, default, _, read in table:
            if default is None:  # an empty idtag: the model makes a new one
                assert HEX32.fullmatch(read(d)), keyword
                assert read(cls()) != read(d), keyword
            else:
                assert read(d) == default, keyword
                assert type(read(d)) is type(default), keyword
        if device_type is not None:
            assert d.get_device_type() == device_type

    @pytest.mark.parametrize("cls, table, device_type", CLASSES, ids=CLASS_IDS)
    def test_keywords_in_any_order_and_positions_reach_the_same_fields(self, cls, table, device_type):
        by_keyword = cls(**{k: v for k, _, v, _ in reversed(table)})
        by_position = cls(*[v for _, _, v, _ in table])
        for keyword, _, value, read in table:
            assert read(by_keyword) == value, keyword
            assert read(by_position) == value, keyword

    @pytest.mark.parametrize(
        "call, why",
        [
            (lambda: Wire(r="0.1"), "a text for a float"),
            (lambda: Wire(r=None), "None for a float"),
            (lambda: Wire(resistance=0.1), "an unknown keyword"),
            (lambda: WireInTower("a", 0.0, 0.0, 1.5), "a float for the phase"),
            (lambda: WireInTower("a", 0.0, 0.0, 1, 2), "a surplus argument"),
            (lambda: OverheadLineType(name=None), "None for a text"),
            (lambda: UndergroundLineType(Vnom="132"), "a text for a float"),
        ],
    )
    def test_unconvertible_arguments_raise_type_error(self, call, why):
        with pytest.raises(TypeError):
            call()

    def test_an_int_is_taken_for_a_float(self):
        w = Wire(r=2)
        assert w.R == 2.0 and isinstance(w.R, float)

    def test_init_twice_changes_nothing(self):
        w = Wire("first", r=0.5)
        w.__init__("second", r=0.7)
        assert (w.get_name(), w.R) == ("first", 0.5)


# ---------------------------------------------------------------------------------------------------------------
# Wire and WireInTower


class TestWire:
    @pytest.mark.parametrize("prop, value", [("stranding", "54/7"), ("material", "Cu"), ("diameter", 0.03),
                                             ("R", 0.2), ("X", 0.35), ("GMR", 0.011), ("max_current", 1.2)])
    def test_properties_read_back_what_is_set(self, prop, value):
        w = Wire()
        setattr(w, prop, value)
        assert getattr(w, prop) == value

    def test_unregistered_attribute_raises_attribute_error(self):
        with pytest.raises(AttributeError):
            Wire().resistance = 1.0

    def test_a_grid_shares_the_wire(self):
        grid = vudezaza.MultiCircuit()
        w = Wire("W")
        grid.add_wire(w)
        assert grid.wires[0] is w
        w.R = 0.3
        assert grid.wires[0].R == 0.3


class TestWireInTower:
    def test_position_and_its_default_wire(self):
        p = WireInTower("A", 1.0, 2.0, 3)
        assert (p.name, p.xpos, p.ypos, p.phase) == ("A", 1.0, 2.0, 3)
        assert (p.wire.get_name(), p.wire.R, p.wire.X, p.wire.GMR, p.wire.max_current) == ("", 0.01, 0.0, 0.01, 1.0)
        assert HEX32.fullmatch(p.wire.get_idtag())

    def test_device_type_is_the_wire_device_code(self):
        p = WireInTower()
        assert type(p.device_type) is int
        assert p.device_type == int(DeviceType.WireDevice) == 34
        p.device_type = 7
        assert p.device_type == 7

    def test_wire_is_a_view_of_the_member(self):
        p = WireInTower("A")
        view = p.wire
        assert p.wire is view
        view.R = 0.2
        assert p.wire.R == 0.2
        # The view keeps its owner alive.
        owner = weakref.ref(p)
        del p
        gc.collect()
        assert owner() is not None
        view.X = 0.5
        assert owner().wire.X == 0.5
        del view
        gc.collect()
        assert owner() is None

    def test_assigning_a_wire_copies_every_field(self):
        p = WireInTower("A")
        w = Wire("ACSR", "0123456789abcdef0123456789abcdef", 0.0088, 0.12, 0.4, 0.645, "26/7", "Al/St", 0.0254, "W1")
        p.wire = w
        w.R = 9.0
        got = p.wire
        assert got is not w
        assert (got.get_name(), got.get_idtag(), got.get_code()) == ("ACSR", w.get_idtag(), "W1")
        assert (got.R, got.X, got.GMR, got.max_current, got.diameter) == (0.12, 0.4, 0.0088, 0.645, 0.0254)
        assert (got.stranding, got.material) == ("26/7", "Al/St")
        assert got.get_device_type() == DeviceType.WireDevice

    def test_none_for_the_wire_raises_type_error_and_keeps_it(self):
        p = WireInTower()
        p.wire.R = 0.7
        with pytest.raises(TypeError):
            p.wire = None
        assert p.wire.R == 0.7

    def test_value_checks_of_the_plain_members(self):
        p = WireInTower()
        p.xpos = 3
        assert p.xpos == 3.0 and isinstance(p.xpos, float)
        with pytest.raises(TypeError):
            p.phase = 1.5
        with pytest.raises(TypeError):
            p.xpos = "left"
        assert (p.phase, p.xpos) == (1, 3.0)

    def test_the_view_cannot_be_shared_with_a_grid(self):
        p = WireInTower()
        with pytest.raises(RuntimeError):
            vudezaza.MultiCircuit().add_wire(p.wire)


class TestOverheadLineType:
    def test_add_wire_relationship_takes_wires_and_views(self):
        tower = OverheadLineType()
        w = Wire("ACSR")
        assert tower.add_wire_relationship(w) is None
        assert tower.add_wire_relationship(w, -4.0, 20.0, 2) is None
        assert tower.add_wire_relationship(wire=WireInTower().wire, phase=0) is None
        # The given wire is not changed.
        assert (w.get_name(), w.R) == ("ACSR", 0.01)

    @pytest.mark.parametrize(
        "args, kwargs",
        [((), {}), ((None,),  {}), (("ACSR",), {}), ((Wire(),), {"xpos": "0"}), ((Wire(),), {"phase": 1.0})],
        ids=["missing", "none", "text", "text-xpos", "float-phase"],
    )
    def test_bad_arguments_raise_type_error(self, args, kwargs):
        with pytest.raises(TypeError):
            OverheadLineType().add_wire_relationship(*args, **kwargs)

    def test_a_line_refers_to_the_template_itself(self):
        tower = OverheadLineType("T")
        line = vudezaza.Line(1, overhead_template=tower)
        assert line.overhead_template is tower


# ---------------------------------------------------------------------------------------------------------------
# Sequence and underground templates


def per_unit(Imax, Vnom, R, X, B, R0, X0, B0, Sbase, length):
    """Ohm/km and uS/km of a line of `length` km, in per unit on Vnom kV and Sbase MVA; rating sqrt(3) V I."""
    zb = Vnom**2 / Sbase
    return (R * length / zb, X * length / zb, B * 1e-6 * length * zb, R0 * length / zb, X0 * length / zb,
            B0 * 1e-6 * length * zb, math.sqrt(3.0) * Vnom * Imax)


TEMPLATE_CASES = [
    # Imax kA, Vnom kV, R, X, B, R0, X0, B0 per km; Sbase MVA; length km
    (0.645, 132.0, 0.12, 0.4, 2.8, 0.36, 1.2, 1.9, 100.0, 35.0),
    (1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 100.0, 1.0),
    (2.0, 400.0, 0.03, 0.3, 3.9, 0.1, 0.9, 2.5, 1000.0, 210.0),
]


class TestSequenceAndUndergroundTemplates:
    @pytest.mark.parametrize("cls", [SequenceLineType, UndergroundLineType])
    @pytest.mark.parametrize("case", TEMPLATE_CASES)
    def test_get_values_converts_to_per_unit(self, cls, case):
        *data, Sbase, length = case
        pu = cls("T", "", *data).get_values(Sbase, length)
        expected = per_unit(*data, Sbase, length)
        # Each impedance is rounded to six decimals, the rating is not.
        assert list(pu[:6]) == pytest.approx(expected[:6], abs=5e-7)
        assert pu.rate == pytest.approx(expected[6], rel=1e-15)
        assert (pu.R, pu.X, pu.B, pu.R0, pu.X0, pu.B0) == tuple(pu[:6])

    @pytest.mark.parametrize("cls", [SequenceLineType, UndergroundLineType])
    def test_get_values_refuses_a_base_that_is_not_positive(self, cls):
        with pytest.raises(ValueError, match="^Nominal voltage must be positive at T$"):
            cls("T", Vnom=0.0).get_values(100.0, 1.0)
        with pytest.raises(ValueError, match="^Base power must be positive at T$"):
            cls("T").get_values(0.0, 1.0)
        with pytest.raises(TypeError):
            cls("T").get_values(100.0)

    def test_per_unit_values_are_the_modules_own_named_tuple(self):
        seq = SequenceLineType("S", "", 0.645, 132.0, 0.12, 0.4, 2.8).get_values(100.0, 35.0)
        und = UndergroundLineType("U").get_values(100.0, 1.0)
        # One class for both templates, found under the module's name: what pickle looks up.
        assert type(seq) is type(und) is vudezaza.PerUnitValues
        assert vudezaza.PerUnitValues.__module__ == "vudezaza"
        assert vudezaza.PerUnitValues._fields == ("R", "X", "B", "R0", "X0", "B0", "rate")
        assert "MVA" in vudezaza.PerUnitValues.__doc__
        for values in (seq, und):
            back = pickle.loads(pickle.dumps(values))
            assert type(back) is vudezaza.PerUnitValues and back == values
        assert vudezaza.PerUnitValues(*range(7)).rate == 6

    def test_sequence_template_keywords_and_positions_agree(self):
        # No property shows the values: get_values does, each of the eight values landing in its own place.
        data = dict(Imax=0.5, Vnom=20.0, R=0.1, X=0.2, B=3.0, R0=0.4, X0=0.5, B0=6.0)
        by_keyword = SequenceLineType(**dict(reversed(list(data.items()))), idtag="", name="S")
        by_position = SequenceLineType("S", "", *data.values())
        expected = per_unit(*data.values(), 4.0, 1000.0)
        for s in (by_keyword, by_position):
            assert tuple(s.get_values(4.0, 1000.0)) == pytest.approx(expected, abs=5e-7)

    def test_sequence_template_defaults(self):
        s = SequenceLineType()
        assert s.get_name() == "SequenceLine" and HEX32.fullmatch(s.get_idtag())
        assert s.get_device_type() == DeviceType.SequenceLineDevice
        assert tuple(s.get_values(1.0, 1.0)) == (0.0, 0.0, 0.0, 0.0, 0.0, 0.0, math.sqrt(3.0))

    def test_series_impedance_and_shunt_admittance_follow_the_values(self):
        u = UndergroundLineType(R=0.1, X=0.4, B=2.0)
        assert u.z_series() == 0.1 + 0.4j and u.y_shunt() == 2j
        u.R, u.X, u.B = 0.2, 0.5, 3.0
        assert u.z_series() == 0.2 + 0.5j and u.y_shunt() == 3j

    def test_change_base_scales_impedances_and_susceptances_apart(self):
        u = UndergroundLineType("U", "", 0.8, 132.0, 0.1, 0.4, 2.0, 0.3, 1.2, 1.5)
        assert u.change_base(100.0, 200.0) is None
        # z = Z Sbase / V^2 doubles with the base; y = Y V^2 / Sbase halves.
        assert (u.R, u.X, u.R0, u.X0) == pytest.approx((0.2, 0.8, 0.6, 2.4))
        assert (u.B, u.B0) == pytest.approx((1.0, 0.75))
        assert (u.Imax, u.Vnom) == (0.8, 132.0)
        u.change_base(200.0, 100.0)
        assert (u.R, u.X, u.B, u.R0, u.X0, u.B0) == pytest.approx((0.1, 0.4, 2.0, 0.3, 1.2, 1.5))
        with pytest.raises(ValueError, match="^Base power must be positive at U$"):
            u.change_base(0.0, 100.0)
