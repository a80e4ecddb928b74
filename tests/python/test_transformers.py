import gc
import re
import weakref

import numpy as np
import pytest

import vudezaza
from vudezaza import (
    Associations,
    BuildStatus,
    Bus,
    ControllableBranchParent,
    DeviceType,
    Profiledouble,
    TapChangerTypes,
    TapModuleControl,
    TapPhaseControl,
    Transformer2W,
    Transformer3W,
    Winding,
    WindingsConnection,
)

HEX32 = re.compile(r"[0-9a-f]{32}")
NT = 3
ID = "0123456789abcdef0123456789abcdef"
BUS_A, BUS_B = Bus(NT, "A", Vnom=110.0), Bus(NT, "B", Vnom=20.0)


def attr(name):
    return lambda d: getattr(d, name)


def step0(name):
    return lambda d: getattr(d, name).get(0)


def changer(key, kind=float):
    def read(d):
        out = {}
        d.tap_changer.to_dict(out)
        return kind(out[key])

    return read


NAME = lambda d: d.get_name()  # noqa: E731
IDTAG = lambda d: d.get_idtag()  # noqa: E731
CODE = lambda d: d.get_code()  # noqa: E731

# Keyword, default (as read back), another value, what reads it back. Lower-case impedance keywords come back as the
# upper-case properties; scalar arguments of a profile come back at every step. None as a default idtag: generated.
TRANSFORMER_2W = [
    ("name", "Branch", "T1", NAME),
    ("idtag", None, ID, IDTAG),
    ("code", "", "t", CODE),
    ("bus_from", None, BUS_A, attr("bus_from")),
    ("bus_to", None, BUS_B, attr("bus_to")),
    ("HV", 10.0, 110.0, attr("HV")),
    ("LV", 10.0, 20.0, attr("LV")),
    ("nominal_power", 0.001, 40.0, attr("nominal_power")),
    ("copper_losses", 0.0, 120.0, attr("copper_losses")),
    ("iron_losses", 0.0, 30.0, attr("iron_losses")),
    ("no_load_current", 0.0, 0.5, attr("no_load_current")),
    ("short_circuit_voltage", 0.0, 10.5, attr("short_circuit_voltage")),
    ("active", True, False, step0("active")),
    ("rate", 1.0, 40.0, step0("rate")),
    ("r", 1e-20, 0.01, attr("R")),
    ("x", 1e-20, 0.1, attr("X")),
    ("g", 1e-20, 0.001, attr("G")),
    ("b", 1e-20, 0.002, attr("B")),
    ("tap_module", 1.0, 1.02, step0("tap_module")),
    ("tap_module_max", 1.1, 1.15, attr("tap_module_max")),
    ("tap_module_min", 0.9, 0.85, attr("tap_module_min")),
    ("tap_phase", 0.0, 0.1, step0("tap_phase")),
    ("tap_phase_max", 0.5, 0.4, attr("tap_phase_max")),
    ("tap_phase_min", -0.5, -0.4, attr("tap_phase_min")),
    ("tolerance", 0.0, 0.2, attr("tolerance")),
    ("cost", 100.0, 12.0, step0("cost")),
    ("mttf", 0.0, 900.0, attr("mttf")),
    ("mttr", 0.0, 9.0, attr("mttr")),
    ("vset", 1.0, 1.03, step0("vset")),
    ("Pset", 0.0, 15.0, step0("Pset")),
    ("Qset", 0.0, 5.0, step0("Qset")),
    ("temp_base", 20.0, 25.0, attr("temp_base")),
    ("temp_oper", 20.0, 70.0, step0("temp_oper")),
    ("alpha", 0.0033, 0.004, attr("alpha")),
    ("tap_module_control_mode", TapModuleControl.fixed, TapModuleControl.Vm, step0("tap_module_control_mode")),
    ("tap_phase_control_mode", TapPhaseControl.fixed, TapPhaseControl.Pf, step0("tap_phase_control_mode")),
    ("contingency_factor", 1.0, 1.2, step0("contingency_factor")),
    ("protection_rating_factor", 1.4, 1.5, step0("protection_rating_factor")),
    ("contingency_enabled", True, False, step0("contingency_enabled")),
    ("monitor_loading", True, False, step0("monitor_loading")),
    ("r0", 1e-20, 0.03, attr("R0")),
    ("x0", 1e-20, 0.3, attr("X0")),
    ("g0", 1e-20, 0.004, attr("G0")),
    ("b0", 1e-20, 0.005, attr("B0")),
    ("r2", 1e-20, 0.011, attr("R2")),
    ("x2", 1e-20, 0.11, attr("X2")),
    ("g2", 1e-20, 0.006, attr("G2")),
    ("b2", 1e-20, 0.007, attr("B2")),
    ("conn", WindingsConnection.GG, WindingsConnection.GD, attr("conn")),
    ("capex", 0.0, 5.0, attr("capex")),
    ("opex", 0.0, 6.0, attr("opex")),
    ("build_status", BuildStatus.Commissioned, BuildStatus.Planned, attr("build_status")),
    ("tc_total_positions", 5, 9, changer("total_positions", int)),
    ("tc_neutral_position", 2, 4, changer("neutral_position", int)),
    ("tc_normal_position", 2, 3, changer("normal_position", int)),
    ("tc_dV", 0.01, 0.0125, changer("dV")),
    ("tc_asymmetry_angle", 90.0, 60.0, changer("asymmetry_angle")),
    ("tc_type", TapChangerTypes.NoRegulation, TapChangerTypes.Symmetrical, None),
]

WINDING = [
    ("bus_from", None, BUS_A, attr("bus_from")),
    ("bus_to", None, BUS_B, attr("bus_to")),
    ("name", "Winding", "W1", NAME),
    ("idtag", None, ID, IDTAG),
    ("code", "", "w", CODE),
    ("HV", 0.0, 110.0, attr("HV")),
    ("LV", 0.0, 20.0, attr("LV")),
    ("nominal_power", 0.001, 40.0, attr("nominal_power")),
    ("copper_losses", 0.0, 120.0, attr("copper_losses")),
    ("iron_losses", 0.0, 30.0, attr("iron_losses")),
    ("no_load_current", 0.0, 0.5, attr("no_load_current")),
    ("short_circuit_voltage", 0.0, 10.5, attr("short_circuit_voltage")),
    ("r", 1e-20, 0.01, attr("R")),
    ("x", 1e-20, 0.1, attr("X")),
    ("g", 1e-20, 0.0, attr("G")),
    ("b", 1e-20, 0.0, attr("B")),
    ("rate", 1.0, 50.0, step0("rate")),
    ("tap_module", 1.0, 0.98, step0("tap_module")),
    ("tap_module_max", 1.2, 1.1, attr("tap_module_max")),
    ("tap_module_min", 0.5, 0.8, attr("tap_module_min")),
    ("tap_phase", 0.0, -0.1, step0("tap_phase")),
    ("tap_phase_max", 6.28, 0.3, attr("tap_phase_max")),
    ("tap_phase_min", -6.28, -0.3, attr("tap_phase_min")),
    ("active", True, False, step0("active")),
    ("tolerance", 0.0, 0.2, attr("tolerance")),
    ("cost", 100.0, 12.0, step0("cost")),
    ("mttf", 0.0, 900.0, attr("mttf")),
    ("mttr", 0.0, 9.0, attr("mttr")),
    ("vset", 1.0, 1.03, step0("vset")),
    ("Pset", 0.0, 15.0, step0("Pset")),
    ("Qset", 0.0, 5.0, step0("Qset")),
    ("temp_base", 20.0, 25.0, attr("temp_base")),
    ("temp_oper", 20.0, 70.0, step0("temp_oper")),
    ("alpha", 0.0033, 0.004, attr("alpha")),
    ("tap_module_control_mode", TapModuleControl.fixed, TapModuleControl.Qf, step0("tap_module_control_mode")),
    ("tap_phase_control_mode", TapPhaseControl.fixed, TapPhaseControl.Pt, step0("tap_phase_control_mode")),
    ("contingency_factor", 1.0, 1.2, step0("contingency_factor")),
    ("protection_rating_factor", 1.4, 1.5, step0("protection_rating_factor")),
    ("contingency_enabled", True, False, step0("contingency_enabled")),
    ("monitor_loading", True, False, step0("monitor_loading")),
    ("r0", 1e-20, 0.03, attr("R0")),
    ("x0", 1e-20, 0.3, attr("X0")),
    ("g0", 1e-20, 0.004, attr("G0")),
    ("b0", 1e-20, 0.005, attr("B0")),
    ("r2", 1e-20, 0.011, attr("R2")),
    ("x2", 1e-20, 0.11, attr("X2")),
    ("g2", 1e-20, 0.006, attr("G2")),
    ("b2", 1e-20, 0.007, attr("B2")),
    ("conn", WindingsConnection.GG, WindingsConnection.SD, attr("conn")),
    ("capex", 0.0, 5.0, attr("capex")),
    ("opex", 0.0, 6.0, attr("opex")),
    ("build_status", BuildStatus.Commissioned, BuildStatus.Candidate, attr("build_status")),
]

CLASSES = [
    (Transformer2W, TRANSFORMER_2W, DeviceType.Transformer2WDevice),
    (Winding, WINDING, DeviceType.WindingDevice),
]
CLASS_IDS = ["Transformer2W", "Winding"]


def same(a, b):
    return a is b if a is None or isinstance(a, Bus) else a == b


class TestConstructors:
    @pytest.mark.parametrize("cls, table, device_type", CLASSES, ids=CLASS_IDS)
    def test_nt_alone_gives_the_defaults(self, cls, table, device_type):
        d = cls(NT)
        for keyword, default, _, read in table:
            if read is None:
                continue
            value = read(d)
            if default is None and keyword == "idtag":
                assert HEX32.fullmatch(value)
            else:
                assert same(value, default) and type(value) is type(default), keyword
        assert d.get_device_type() == device_type
        assert d.reducible is False
        assert len(d.active) == NT and len(d.tap_module) == NT and d.tap_module.is_sparse
        assert d.regulation_bus is None and d.regulation_branch is None
        assert d.tap_changer.tap_position == 2 and d.tap_changer.total_positions == 5

    @pytest.mark.parametrize("cls, table, device_type", CLASSES, ids=CLASS_IDS)
    def test_keywords_in_any_order_and_positions_reach_the_same_fields(self, cls, table, device_type):
        by_keyword = cls(**{k: v for k, _, v, _ in reversed(table)}, nt=NT)
        by_position = cls(NT, *[v for _, _, v, _ in table])
        for keyword, _, value, read in table:
            if read is None:
                continue
            assert same(read(by_keyword), value), keyword
            assert same(read(by_position), value), keyword
            assert by_keyword.get_device_type() == device_type

    def test_the_tap_changer_arguments_build_the_changer(self):
        t = Transformer2W(NT, tc_total_positions=7, tc_neutral_position=3, tc_dV=0.02,
                          tc_type=TapChangerTypes.VoltageRegulation)
        tc = t.tap_changer
        assert (tc.total_positions, tc.neutral_position, tc.tap_position) == (7, 3, 3)
        # The tables are those of a changer built alone from the same six values.
        alone = vudezaza.TapChanger(7, 3, 2, 0.02, 90.0, TapChangerTypes.VoltageRegulation)
        np.testing.assert_array_equal(tc.m_array, alone.m_array)
        np.testing.assert_array_equal(tc.tau_array, alone.tau_array)
        assert not np.all(tc.m_array == 1.0)
        assert t.tap_changer is tc  # a view of the transformer's own changer

    def test_a_winding_has_no_tap_changer_arguments(self):
        with pytest.raises(TypeError):
            Winding(NT, tc_total_positions=3)
        assert not hasattr(Winding(NT), "tc_dV")

    def test_neutral_past_the_end_is_corrected_with_a_warning(self, capfd):
        with pytest.warns(UserWarning, match="^Neutral position exceeding total positions: 5 >= 3$"):
            t = Transformer2W(NT, tc_total_positions=3, tc_neutral_position=5)
        assert (t.tap_changer.neutral_position, t.tap_changer.tap_position) == (2, 2)
        assert capfd.readouterr() == ("", "")

    @pytest.mark.parametrize("cls", [Transformer2W, Winding], ids=CLASS_IDS)
    def test_unconvertible_arguments_raise_type_error(self, cls):
        for kwargs in ({}, {"nt": -1}, {"nt": 2.0}, {"nt": NT, "rate": None}, {"nt": NT, "name": 3},
                       {"nt": NT, "bus_from": Winding(NT)}, {"nt": NT, "conn": 0}, {"nt": NT, "R": 0.1}):
            with pytest.raises(TypeError):
                cls(**kwargs)
        # Ints are taken for floats, as the int defaults are.
        assert cls(NT, rate=7, cost=3).rate.get(0) == 7.0
        with pytest.raises(TypeError):
            Transformer2W(NT, tc_total_positions=5.0)

    @pytest.mark.parametrize("cls, name", [(Transformer2W, "Branch"), (Winding, "Winding")], ids=CLASS_IDS)
    @pytest.mark.parametrize(
        "kwargs, message",
        [({"rate": 0.0}, "Rate must be positive at "),
         ({"rate": -1.0, "contingency_factor": 0.0}, "Rate must be positive at "),
         ({"contingency_factor": -1.0}, "Contingency factor must be positive at "),
         ({"protection_rating_factor": 0.0}, "Protection rating factor must be positive at ")],
        ids=["rate", "rate-first", "contingency", "protection"],
    )
    def test_ratings_that_are_not_positive(self, cls, name, kwargs, message):
        with pytest.raises(ValueError) as err:
            cls(NT, **kwargs)
        assert str(err.value) == message + name

    def test_init_twice_changes_nothing(self):
        for cls in (Transformer2W, Winding):
            d = cls(NT, name="first")
            d.__init__(NT, name="second")
            assert d.get_name() == "first"


class TestWindingIsATransformer:
    def test_subclass_with_nothing_of_its_own(self):
        w = Winding(NT)
        assert isinstance(w, Transformer2W) and isinstance(w, ControllableBranchParent)
        own = {k for k in Winding.__dict__ if not k.startswith("_")}
        assert own == set()
        assert Transformer2W.__dict__["get_virtual_taps"] is not vudezaza.BranchParent.__dict__["get_virtual_taps"]

    def test_a_grid_keeps_windings_and_transformers_apart(self):
        grid = vudezaza.MultiCircuit(nt=NT)
        w, t = Winding(NT, name="w"), Transformer2W(NT, name="t")
        grid.add_winding(w)
        grid.add_transformer(t)
        assert grid.windings[0] is w and grid.transformers[0] is t


# ---------------------------------------------------------------------------------------------------------------
# Rated voltages against the buses


def bus(kv):
    return None if kv is None else Bus(1, f"{kv} kV", Vnom=kv)


SET_HV_AND_LV = [
    # from kV, to kV, HV_val, LV_val, HV, LV, why
    (20.0, 110.0, 0.0, 0.0, 110.0, 20.0, "both from the buses, high one first"),
    (110.0, 20.0, 0.0, 0.0, 110.0, 20.0, "the sides do not matter"),
    (None, None, 0.0, 0.0, 1.0, 1.0, "no buses"),
    (20.0, None, 0.0, 0.0, 1.0, 1.0, "one bus is not enough"),
    (20.0, 110.0, 132.0, 0.0, 132.0, 20.0, "a given value is kept"),
    (20.0, 110.0, 0.0, 15.0, 110.0, 15.0, "the other one kept"),
    (20.0, 110.0, -1.0, 1e-300, -1.0, 1e-300, "only exactly zero is replaced"),
]


@pytest.mark.parametrize("cls", [Transformer2W, Winding], ids=CLASS_IDS)
@pytest.mark.parametrize("vf, vt, hv_val, lv_val, hv, lv, why", SET_HV_AND_LV, ids=[c[-1] for c in SET_HV_AND_LV])
def test_set_hv_and_lv(cls, vf, vt, hv_val, lv_val, hv, lv, why):
    t = cls(1, bus_from=bus(vf), bus_to=bus(vt), HV=7.0, LV=7.0)
    assert t.set_hv_and_lv(hv_val, lv_val) is None
    assert (t.HV, t.LV) == (hv, lv)


def test_set_hv_and_lv_keywords_and_nan():
    t = Transformer2W(1)
    t.set_hv_and_lv(LV_val=2.0, HV_val=float("nan"))
    assert np.isnan(t.HV) and t.LV == 2.0
    with pytest.raises(TypeError):
        t.set_hv_and_lv(1.0)


NOMINAL = [
    # HV, LV, from kV, to kV, from-to voltages, virtual taps, why
    (110.0, 20.0, 110.0, 20.0, (110.0, 20.0), (1.0, 1.0), "HV on the from side"),
    (110.0, 20.0, 20.0, 110.0, (20.0, 110.0), (1.0, 1.0), "HV on the to side"),
    (110.0, 20.0, 100.0, 21.0, (110.0, 20.0), (1.1, 20.0 / 21.0), "off-nominal both sides"),
    (110.0, 20.0, 66.0, 66.0, (20.0, 110.0), (20.0 / 66.0, 110.0 / 66.0), "a tie faces HV to the to bus"),
    (110.0, 20.0, 0.0, 20.0, (20.0, 110.0), (1.0, 5.5), "a bus without a nominal voltage gets tap 1"),
    (110.0, 0.0, 20.0, 110.0, (0.0, 110.0), (1.0, 1.0), "a zero rated voltage gives tap 1"),
    (110.0, 20.0, None, 20.0, (1.0, 1.0), (1.0, 1.0), "no from bus"),
    (110.0, 20.0, 110.0, None, (1.0, 1.0), (1.0, 1.0), "no to bus"),
    (110.0, 20.0, None, None, (1.0, 1.0), (1.0, 1.0), "no buses at all"),
]


@pytest.mark.parametrize("cls", [Transformer2W, Winding], ids=CLASS_IDS)
@pytest.mark.parametrize("hv, lv, vf, vt, voltages, taps, why", NOMINAL, ids=[c[-1] for c in NOMINAL])
def test_nominal_voltages_and_virtual_taps(cls, hv, lv, vf, vt, voltages, taps, why):
    t = cls(1, bus_from=bus(vf), bus_to=bus(vt), HV=hv, LV=lv)
    got_v, got_t = t.get_from_to_nominal_voltages(), t.get_virtual_taps()
    assert type(got_v) is tuple and type(got_t) is tuple
    assert got_v == pytest.approx(voltages, rel=1e-15)
    assert got_t == pytest.approx(taps, rel=1e-15)
    # Called through the base class the override still answers.
    assert vudezaza.BranchParent.get_virtual_taps(t) == got_t


class TestOwnProperties:
    def test_conn_is_a_view_of_the_field(self):
        t = Transformer2W(NT)
        conn = t.conn
        t.conn = WindingsConnection.DD
        assert conn == WindingsConnection.DD
        with pytest.raises(TypeError):
            t.conn = 3

    def test_possible_types_are_the_transformer_own_list(self):
        t = Transformer2W(NT)
        view = t.possible_transformer_types
        assert t.possible_transformer_types is view
        view.add_object(vudezaza.Fuel("f"), 1.0)
        t.possible_transformer_types = Associations(DeviceType.TransformerTypeDevice)
        with pytest.raises(TypeError):
            t.possible_transformer_types = None

    def test_template_has_no_python_class(self):
        # TransformerType is not exposed, so nothing converts either way.
        t = Transformer2W(NT)
        with pytest.raises(TypeError):
            t.template
        with pytest.raises(TypeError):
            t.template = None

    def test_inherited_profiles_are_views_and_the_changer_keeps_the_owner_alive(self):
        t = Transformer2W(NT, tap_module=1.05)
        t.tap_module.set(1, 0.95)
        assert t.tap_module.to_list() == [1.05, 0.95, 1.05]
        t.vset = Profiledouble(NT, 1.01, True)
        assert t.vset.to_list() == [1.01] * NT
        owner = weakref.ref(t)
        tc = t.tap_changer
        del t
        gc.collect()
        assert owner() is not None and tc.total_positions == 5

    @pytest.mark.parametrize("name", ["HV", "LV", "nominal_power", "copper_losses", "iron_losses", "no_load_current",
                                      "short_circuit_voltage"])
    def test_numbers_read_back_unchecked(self, name):
        t = Winding(NT)
        setattr(t, name, -3.5)
        assert getattr(t, name) == -3.5
        with pytest.raises(TypeError):
            setattr(t, name, "high")
        assert getattr(t, name) == -3.5

    def test_unknown_attributes(self):
        for d in (Transformer2W(NT), Winding(NT), Transformer3W()):
            with pytest.raises(AttributeError):
                d.tap_ratio = 1.0


# ---------------------------------------------------------------------------------------------------------------
# Three-winding transformer


def star(z12, z23, z31):
    """Star impedances z1, z2, z3 with z1 + z2 = z12, z2 + z3 = z23, z3 + z1 = z31, solved as a linear system."""
    A = np.array([[1.0, 1.0, 0.0], [0.0, 1.0, 1.0], [1.0, 0.0, 1.0]])
    return np.linalg.solve(A, np.array([z12, z23, z31]))


def winding_values(t):
    ws = (t.winding1, t.winding2, t.winding3)
    return np.array([w.R for w in ws]), np.array([w.X for w in ws]), [w.rate.to_list() for w in ws]


class TestTransformer3W:
    def test_defaults_the_star_bus_and_the_windings(self):
        t = Transformer3W()
        assert t.nt == 1 and t.get_name() == "Branch" and HEX32.fullmatch(t.get_idtag()) and t.get_code() == ""
        assert t.get_device_type() == DeviceType.Transformer3WDevice
        assert t.active is True and (t.V1, t.V2, t.V3) == (10.0, 10.0, 10.0)
        for name in ("R12", "R23", "R31", "X12", "X23", "X31", "rate1", "rate2", "rate3", "x", "y"):
            assert getattr(t, name) == 0.0, name
        b0 = t.bus0
        assert isinstance(b0, Bus) and b0.get_name() == "Branch_bus" and b0.Vnom == 1.0 and len(b0.active) == 1
        assert t.bus1 is None and t.bus2 is None and t.bus3 is None
        windings = [t.winding1, t.winding2, t.winding3]
        assert [w.get_name() for w in windings] == ["Branch_W1", "Branch_W2", "Branch_W3"]
        for w in windings:
            assert type(w) is Winding and w.bus_from is b0 and w.bus_to is None
            assert (w.HV, w.LV) == (10.0, 1.0)
            # Zero pairwise values: a star of zero impedance; a rate of 0 leaves the winding's own.
            assert (w.R, w.X, w.rate.to_list()) == (0.0, 0.0, [1.0])
        ids = {w.get_idtag() for w in windings} | {t.get_idtag()}
        assert len(ids) == 4 and all(HEX32.fullmatch(i) for i in ids)
        assert not isinstance(t, vudezaza.BranchParent) and isinstance(t, vudezaza.PhysicalDevice)
        assert not hasattr(t, "bus_from") and not hasattr(t, "rate")

    def test_given_buses_and_names(self):
        buses = [Bus(24, n) for n in ("star", "b1", "b2", "b3")]
        t = Transformer3W(24, name="TR", bus0=buses[0], bus1=buses[1], bus2=buses[2], bus3=buses[3], V1=220.0,
                          V2=110.0, V3=20.0, w2_idtag=ID)
        assert t.nt == 24 and t.bus0 is buses[0]
        assert [t.bus1, t.bus2, t.bus3] == buses[1:]
        w2 = t.winding2
        assert w2.get_name() == "TR_W2" and w2.bus_from is buses[0] and w2.bus_to is buses[2]
        assert (w2.HV, w2.LV) == (110.0, 1.0) and len(w2.active) == 24
        assert w2.get_idtag() == ID and t.winding1.get_idtag() != ID
        assert [t.winding1.HV, t.winding3.HV] == [220.0, 20.0]

    def test_positional_order_and_renamed_keywords(self):
        t = Transformer3W(2, ID, "c", "n", None, None, None, None, "", "", "", 1.0, 2.0, 3.0, False,
                          0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 7.0, 8.0, 9.0, 11.0, 12.0)
        assert (t.get_idtag(), t.get_code(), t.get_name(), t.active) == (ID, "c", "n", False)
        got = [getattr(t, k) for k in ("V1", "V2", "V3", "R12", "R23", "R31", "X12", "X23", "X31", "rate1", "rate2",
                                        "rate3", "x", "y")]
        assert got == [1.0, 2.0, 3.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 7.0, 8.0, 9.0, 11.0, 12.0]
        assert Transformer3W(rate12=5.0, r31=0.2).rate1 == 5.0 and Transformer3W(r31=0.2).R31 == 0.2
        for bad in ({"rate1": 1.0}, {"R12": 0.1}, {"nt": -1}, {"nt": 1.5}, {"bus0": Winding(1)}, {"V1": "high"}):
            with pytest.raises(TypeError):
                Transformer3W(**bad)

    def test_windings_carry_the_star_equivalent_from_construction(self):
        t = Transformer3W(2, r12=0.01, r23=0.02, r31=0.015, x12=0.1, x23=0.25, x31=0.12, rate12=150.0, rate23=100.0,
                          rate31=50.0)
        R, X, rates = winding_values(t)
        np.testing.assert_allclose(R, star(0.01, 0.02, 0.015), rtol=0, atol=1e-15)
        np.testing.assert_allclose(X, star(0.1, 0.25, 0.12), rtol=0, atol=1e-15)
        assert rates == [[150.0] * 2, [100.0] * 2, [50.0] * 2]

    # Each row sets one value from Python; the windings follow at once.
    SETTERS = [("R12", 0.03), ("R23", 0.0), ("R31", 0.05), ("X12", 0.3), ("X23", 0.05), ("X31", -0.02),
               ("rate1", 80.0), ("rate2", 120.0), ("rate3", 30.0)]

    @pytest.mark.parametrize("name, value", SETTERS, ids=[s[0] for s in SETTERS])
    def test_setting_a_pairwise_value_updates_the_windings(self, name, value):
        t = Transformer3W(2, r12=0.01, r23=0.02, r31=0.015, x12=0.1, x23=0.25, x31=0.12, rate12=150.0,
                          rate23=100.0, rate31=50.0)
        setattr(t, name, value)
        assert getattr(t, name) == value
        R, X, rates = winding_values(t)
        np.testing.assert_allclose(R, star(t.R12, t.R23, t.R31), rtol=0, atol=1e-15)
        np.testing.assert_allclose(X, star(t.X12, t.X23, t.X31), rtol=0, atol=1e-15)
        assert rates == [[t.rate1] * 2, [t.rate2] * 2, [t.rate3] * 2]

    def test_a_rate_that_is_not_positive_leaves_the_winding_rate(self):
        t = Transformer3W(rate12=60.0)
        t.rate1 = 0.0
        assert t.rate1 == 0.0 and t.winding1.rate.to_list() == [60.0]
        with pytest.raises(TypeError):
            t.X12 = "big"
        assert t.X12 == 0.0

    def test_references_are_shared_and_replaced_alone(self):
        old = Bus(1, "old")
        t = Transformer3W(bus1=old, V1=110.0)
        new = Bus(1, "new")
        t.bus1 = new
        assert t.bus1 is new and t.winding1.bus_to is old
        t.V1 = 132.0
        assert t.winding1.HV == 110.0
        w1 = t.winding1
        assert t.winding1 is w1
        w1.set_name("renamed")
        assert t.winding1.get_name() == "renamed"
        kept = t.winding3
        t.winding3 = None
        assert t.winding3 is None and kept.get_name() == "Branch_W3"
        # The star values skip an empty winding.
        t.X12 = 0.2
        assert t.winding1.X == pytest.approx(0.1)
        t.bus2 = None
        assert t.bus2 is None
        with pytest.raises(TypeError):
            t.winding1 = Transformer2W(1)
        with pytest.raises(TypeError):
            t.bus1 = w1

    def test_nt_is_read_only(self):
        t = Transformer3W(4)
        with pytest.raises(AttributeError):
            t.nt = 2
        assert t.nt == 4

    def test_the_star_bus_outlives_the_transformer_object(self):
        t = Transformer3W(name="T")
        w1 = t.winding1
        del t
        gc.collect()
        assert w1.bus_from.get_name() == "T_bus"


# ---------------------------------------------------------------------------------------------------------------
# A three-winding transformer solves as the star of two-winding transformers it stands for
#
#            230 kV (slack, gen)
#               1
#               |  W1
#               * star (1 p.u. base)
#          W2  / \  W3
#   115 kV    2   3   13.8 kV
#             |       load
#  line L24   |
#             4  115 kV, load
#
# The buses, loads, generator and the line come from a small RAW file written here (Python has no load or generator
# classes yet); the transformer is added from Python, once as a Transformer3W and once as three Transformer2W to a
# star bus built by hand with the star impedances solved in numpy.

RAW = """0, 100.00, 33, 0, 1, 50.00 / star fixture
three-winding transformer built from Python
the terminals only
1,'GEN',230.0,3,1,1,1,1.02,0.0,1.1,0.9,1.1,0.9
2,'MID',115.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
3,'LOW',13.8,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
4,'FAR',115.0,1,1,1,1,1.0,0.0,1.1,0.9,1.1,0.9
0 / END OF BUS DATA, BEGIN LOAD DATA
2,'1',1,1,1,40.0,15.0,0.0,0.0,0.0,0.0,1,1
3,'1',1,1,1,12.0,5.0,0.0,0.0,0.0,0.0,1,1
4,'1',1,1,1,25.0,9.0,0.0,0.0,0.0,0.0,1,1
0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA
0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA
1,'1',80.0,0.0,9999.0,-9999.0,1.02,0,100.0,0.0,1.0,0.0,0.0,1.0,1,100.0,9999.0,-9999.0
0 / END OF GENERATOR DATA, BEGIN BRANCH DATA
2,4,'1',0.01,0.05,0.02,100.0,100.0,100.0,0.0,0.0,0.0,0.0,1,1,0.0,1,1.0
0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA
0 / END OF TRANSFORMER DATA, BEGIN AREA DATA
0 / END OF AREA DATA
Q
"""

PAIRS = {"r12": 0.004, "r23": 0.006, "r31": 0.005, "x12": 0.08, "x23": 0.12, "x31": 0.1}
RATES = (150.0, 100.0, 50.0)
VOLTAGES = (230.0, 121.0, 13.8)  # winding 2 rated above its bus: an off-nominal virtual tap


def read_grid(tmp_path):
    path = tmp_path / "star.raw"
    path.write_text(RAW)
    logger = vudezaza.Logger()
    grid = vudezaza.read_file(str(path), logger)
    assert grid is not None and len(grid.buses) == 4 and len(grid.lines) == 1
    return grid


def with_three_winding(tmp_path, **changes):
    grid = read_grid(tmp_path)
    b = grid.buses
    t = Transformer3W(1, name="T", bus1=b[0], bus2=b[1], bus3=b[2], V1=VOLTAGES[0], V2=VOLTAGES[1], V3=VOLTAGES[2],
                      rate12=RATES[0], rate23=RATES[1], rate31=RATES[2], **PAIRS)
    for name, value in changes.items():
        setattr(t, name, value)
    # The container adds the transformer alone: its star bus and windings join their lists as a reader puts them.
    grid.add_bus(t.bus0)
    for w in (t.winding1, t.winding2, t.winding3):
        grid.add_winding(w)
    grid.add_transformer_3w(t)
    return grid, t


def with_star_by_hand(tmp_path, pairs, rates):
    grid = read_grid(tmp_path)
    b = list(grid.buses)
    hub = Bus(1, "T_bus", Vnom=1.0)
    grid.add_bus(hub)
    r = star(pairs["r12"], pairs["r23"], pairs["r31"])
    x = star(pairs["x12"], pairs["x23"], pairs["x31"])
    for i in range(3):
        grid.add_transformer(Transformer2W(1, name=f"T_W{i + 1}", bus_from=hub, bus_to=b[i], HV=VOLTAGES[i], LV=1.0,
                                           r=float(r[i]), x=float(x[i]), rate=rates[i]))
    return grid


def solve(grid):
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-12), logger=vudezaza.Logger())
    assert list(res.converged_values) == [1]
    return res


STAR_CASES = [
    ({}, "as constructed"),
    ({"X23": 0.2, "R31": 0.009}, "pairwise values set from Python"),
    ({"rate2": 40.0, "X12": 0.05}, "a rate and a reactance set from Python"),
]


class TestStarPowerFlow:
    @pytest.mark.parametrize("changes, why", STAR_CASES, ids=[c[1] for c in STAR_CASES])
    def test_equals_three_two_winding_transformers_to_a_star_bus(self, tmp_path, changes, why):
        grid3, t = with_three_winding(tmp_path, **changes)
        pairs = {k: getattr(t, k.upper()) for k in PAIRS}
        rates = (t.rate1, t.rate2, t.rate3)
        assert rates == tuple(changes.get(f"rate{i + 1}", RATES[i]) for i in range(3))
        a, b = solve(grid3), solve(with_star_by_hand(tmp_path, pairs, rates))
        for name in ("voltage", "Sf", "St", "losses", "loading", "S"):
            np.testing.assert_allclose(getattr(a, name), getattr(b, name), rtol=0, atol=1e-9, err_msg=name)
        # The loads are served, what the slack gives beyond them is the losses, and the flows into the windings
        # balance at the star bus, which carries the load of buses 2, 3 and 4.
        S, Sf = a.S[0], a.Sf[0]
        np.testing.assert_allclose(S[1:], [-40 - 15j, -12 - 5j, -25 - 9j, 0], rtol=0, atol=1e-9)
        assert abs(S.sum() - a.losses[0].sum()) < 1e-9
        assert abs(Sf[1:4].sum()) < 1e-9
        assert abs(Sf[1]) > 50.0

    def test_changing_a_pairwise_value_changes_the_solution(self, tmp_path):
        before = solve(with_three_winding(tmp_path)[0])
        after = solve(with_three_winding(tmp_path, X23=0.3)[0])
        assert np.abs(after.voltage - before.voltage).max() > 1e-3
