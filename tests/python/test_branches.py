import gc
import math
import re
import weakref
from pathlib import Path

import numpy as np
import pytest

import vudezaza
from vudezaza import (
    BranchParent,
    BuildStatus,
    Bus,
    DcLine,
    DeviceType,
    HvdcControlType,
    HvdcLine,
    Line,
    OverheadLineType,
    Profiledouble,
    SequenceLineType,
    SeriesReactance,
    Switch,
    UndergroundLineType,
)

ROOT = Path(__file__).resolve().parents[2]
HEX32 = re.compile(r"[0-9a-f]{32}")
NT = 4
BUS_A, BUS_B = Bus(NT, "A"), Bus(NT, "B")
TOWER, CABLE, SEQUENCE = OverheadLineType("T"), UndergroundLineType("U"), SequenceLineType("S")


def attr(name):
    return lambda d: getattr(d, name)


def step0(name):
    return lambda d: getattr(d, name).get(0)


NAME = lambda d: d.get_name()  # noqa: E731
IDTAG = lambda d: d.get_idtag()  # noqa: E731
CODE = lambda d: d.get_code()  # noqa: E731
ID = "0123456789abcdef0123456789abcdef"

# Each class's constructor arguments after nt, in order: keyword, default, another value, what reads it back. The
# lower-case impedance keywords (r, x, b, r0, ...) come back as upper-case properties; scalar arguments of the
# branch part come back as the value of every step of their profile. A default of None for idtag means "generated".
DC_LINE = [
    ("name", "Dc Line", "D1", NAME),
    ("idtag", None, ID, IDTAG),
    ("code", "", "dc", CODE),
    ("bus_from", None, BUS_A, attr("bus_from")),
    ("bus_to", None, BUS_B, attr("bus_to")),
    ("r", 1e-20, 0.05, attr("R")),
    ("rate", 1.0, 300.0, step0("rate")),
    ("active", True, False, step0("active")),
    ("tolerance", 0.0, 0.1, attr("tolerance")),
    ("cost", 0.0, 5.0, step0("cost")),
    ("mttf", 0.0, 10.0, attr("mttf")),
    ("mttr", 0.0, 2.0, attr("mttr")),
    ("r_fault", 0.0, 0.3, attr("r_fault")),
    ("fault_pos", 0.5, 0.25, attr("fault_pos")),
    ("length", 1.0, 80.0, attr("length")),
    ("temp_base", 20.0, 25.0, attr("temp_base")),
    ("temp_oper", 20.0, 60.0, step0("temp_oper")),
    ("alpha", 0.0033, 0.004, attr("alpha")),
    ("contingency_factor", 1.0, 1.2, step0("contingency_factor")),
    ("protection_rating_factor", 1.4, 1.5, step0("protection_rating_factor")),
    ("contingency_enabled", True, False, step0("contingency_enabled")),
    ("monitor_loading", True, False, step0("monitor_loading")),
    ("capex", 0.0, 1.0, attr("capex")),
    ("opex", 0.0, 2.0, attr("opex")),
    ("build_status", BuildStatus.Commissioned, BuildStatus.Planned, attr("build_status")),
]

HVDC_LINE = [
    ("bus_from", None, BUS_A, attr("bus_from")),
    ("bus_to", None, BUS_B, attr("bus_to")),
    ("name", "HVDC Line", "H1", NAME),
    ("idtag", None, ID, IDTAG),
    ("active", True, False, step0("active")),
    ("code", "", "hv", CODE),
    ("rate", 1.0, 600.0, step0("rate")),
    ("pset", 0.0, 250.0, step0("Pset")),
    ("r", 1e-20, 4.5, attr("r")),
    ("loss_factor", 0.0, 0.02, attr("loss_factor")),
    ("Vset_f", 1.0, 1.02, step0("Vset_f")),
    ("Vset_t", 1.0, 0.98, step0("Vset_t")),
    ("length", 1.0, 300.0, attr("length")),
    ("mttf", 0.0, 50.0, attr("mttf")),
    ("mttr", 0.0, 8.0, attr("mttr")),
    ("overload_cost", 1000.0, 1500.0, step0("cost")),
    ("min_firing_angle_f", -1.0, -10.0, attr("min_firing_angle_f")),
    ("max_firing_angle_f", 1.0, 10.0, attr("max_firing_angle_f")),
    ("min_firing_angle_t", -1.0, -20.0, attr("min_firing_angle_t")),
    ("max_firing_angle_t", 1.0, 20.0, attr("max_firing_angle_t")),
    ("contingency_factor", 1.0, 1.1, step0("contingency_factor")),
    ("protection_rating_factor", 1.4, 1.3, step0("protection_rating_factor")),
    ("control_mode", HvdcControlType.type_1_Pset, HvdcControlType.type_0_free, attr("control_mode")),
    ("dispatchable", True, False, attr("dispatchable")),
    ("angle_droop", 0.0, 0.5, step0("angle_droop")),
    ("capex", 0.0, 7.0, attr("capex")),
    ("opex", 0.0, 3.0, attr("opex")),
    ("build_status", BuildStatus.Commissioned, BuildStatus.Candidate, attr("build_status")),
    ("dc_link_voltage", 200.0, 320.0, attr("dc_link_voltage")),
]

LINE = [
    ("name", "Line", "L1", NAME),
    ("idtag", None, ID, IDTAG),
    ("code", "", "l", CODE),
    ("bus_from", None, BUS_A, attr("bus_from")),
    ("bus_to", None, BUS_B, attr("bus_to")),
    ("r", 1e-20, 0.01, attr("R")),
    ("x", 1e-05, 0.1, attr("X")),
    ("b", 1e-20, 0.02, attr("B")),
    ("rate", 1.0, 100.0, step0("rate")),
    ("active", True, False, step0("active")),
    ("tolerance", 0.0, 0.5, attr("tolerance")),
    ("cost", 100.0, 12.0, step0("cost")),
    ("mttf", 0.0, 1000.0, attr("mttf")),
    ("mttr", 0.0, 12.0, attr("mttr")),
    ("r_fault", 0.0, 0.2, attr("r_fault")),
    ("x_fault", 0.0, 0.3, attr("x_fault")),
    ("fault_pos", 0.5, 0.1, attr("fault_pos")),
    ("length", 1.0, 42.0, attr("length")),
    ("temp_base", 20.0, 15.0, attr("temp_base")),
    ("temp_oper", 20.0, 40.0, step0("temp_oper")),
    ("alpha", 0.0033, 0.0039, attr("alpha")),
    ("overhead_template", None, TOWER, attr("overhead_template")),
    ("underground_template", None, CABLE, attr("underground_template")),
    ("sequence_template", None, SEQUENCE, attr("sequence_template")),
    ("contingency_factor", 1.0, 1.25, step0("contingency_factor")),
    ("protection_rating_factor", 1.4, 1.6, step0("protection_rating_factor")),
    ("contingency_enabled", True, False, step0("contingency_enabled")),
    ("monitor_loading", True, False, step0("monitor_loading")),
    ("r0", 1e-20, 0.03, attr("R0")),
    ("x0", 1e-20, 0.3, attr("X0")),
    ("b0", 1e-20, 0.01, attr("B0")),
    ("r2", 1e-20, 0.011, attr("R2")),
    ("x2", 1e-20, 0.11, attr("X2")),
    ("b2", 1e-20, 0.021, attr("B2")),
    ("capex", 0.0, 9.0, attr("capex")),
    ("opex", 0.0, 4.0, attr("opex")),
    ("build_status", BuildStatus.Commissioned, BuildStatus.Decommissioned, attr("build_status")),
]

SERIES_REACTANCE = [
    ("name", "Reactance", "X1", NAME),
    ("idtag", None, ID, IDTAG),
    ("code", "", "sr", CODE),
    ("bus_from", None, BUS_A, attr("bus_from")),
    ("bus_to", None, BUS_B, attr("bus_to")),
    ("r", 1e-20, 0.002, attr("R")),
    ("x", 1e-05, 0.05, attr("X")),
    ("rate", 1.0, 80.0, step0("rate")),
    ("active", True, False, step0("active")),
    ("tolerance", 0.0, 0.2, attr("tolerance")),
    ("cost", 100.0, 3.0, step0("cost")),
    ("mttf", 0.0, 5.0, attr("mttf")),
    ("mttr", 0.0, 1.0, attr("mttr")),
    ("r_fault", 0.0, 0.4, attr("r_fault")),
    ("x_fault", 0.0, 0.6, attr("x_fault")),
    ("fault_pos", 0.5, 0.75, attr("fault_pos")),
    ("temp_base", 20.0, 30.0, attr("temp_base")),
    ("temp_oper", 20.0, 55.0, step0("temp_oper")),
    ("alpha", 0.0033, 0.01, attr("alpha")),
    ("contingency_factor", 1.0, 1.05, step0("contingency_factor")),
    ("protection_rating_factor", 1.4, 1.45, step0("protection_rating_factor")),
    ("contingency_enabled", True, False, step0("contingency_enabled")),
    ("monitor_loading", True, False, step0("monitor_loading")),
    ("r0", 1e-20, 0.006, attr("R0")),
    ("x0", 1e-20, 0.15, attr("X0")),
    ("r2", 1e-20, 0.0021, attr("R2")),
    ("x2", 1e-20, 0.051, attr("X2")),
    ("capex", 0.0, 6.0, attr("capex")),
    ("opex", 0.0, 0.5, attr("opex")),
    ("build_status", BuildStatus.Commissioned, BuildStatus.PlannedDecommission, attr("build_status")),
]

SWITCH = [
    ("bus_from", None, BUS_A, attr("bus_from")),
    ("bus_to", None, BUS_B, attr("bus_to")),
    ("name", "Switch", "S1", NAME),
    ("idtag", None, ID, IDTAG),
    ("code", "", "sw", CODE),
    ("r", 1e-20, 0.001, attr("R")),
    ("x", 1e-20, 0.002, attr("X")),
    ("rate", 1.0, 50.0, step0("rate")),
    ("active", True, False, step0("active")),
    ("contingency_factor", 1.0, 1.1, step0("contingency_factor")),
    ("protection_rating_factor", 1.4, 1.2, step0("protection_rating_factor")),
    ("retained", True, False, attr("retained")),
    ("normal_open", False, True, attr("normal_open")),
    ("rated_current", 0.0, 0.8, attr("rated_current")),
]

# class, constructor table, device type, reducible
BRANCHES = [
    (DcLine, DC_LINE, DeviceType.DCLineDevice, False),
    (HvdcLine, HVDC_LINE, DeviceType.HVDCLineDevice, False),
    (Line, LINE, DeviceType.LineDevice, False),
    (SeriesReactance, SERIES_REACTANCE, DeviceType.SeriesReactanceDevice, False),
    (Switch, SWITCH, DeviceType.SwitchDevice, True),
]
BRANCH_IDS = [b[0].__name__ for b in BRANCHES]


def same(a, b):
    return a is b if a is None or isinstance(a, Bus) or hasattr(a, "get_idtag") else a == b


class TestConstructors:
    @pytest.mark.parametrize("cls, table, device_type, reducible", BRANCHES, ids=BRANCH_IDS)
    def test_nt_alone_gives_the_defaults(self, cls, table, device_type, reducible):
        d = cls(NT)
        for keyword, default, _, read in table:
            value = read(d)
            if default is None and keyword == "idtag":
                assert HEX32.fullmatch(value)
            else:
                assert same(value, default) and type(value) is type(default), keyword
        assert d.get_device_type() == device_type
        assert d.reducible is reducible
        assert len(d.active) == NT and len(d.rate) == NT

    @pytest.mark.parametrize("cls, table, device_type, reducible", BRANCHES, ids=BRANCH_IDS)
    def test_keywords_in_any_order_and_positions_reach_the_same_fields(self, cls, table, device_type, reducible):
        by_keyword = cls(**{k: v for k, _, v, _ in reversed(table)}, nt=NT)
        by_position = cls(NT, *[v for _, _, v, _ in table])
        for keyword, _, value, read in table:
            assert same(read(by_keyword), value), keyword
            assert same(read(by_position), value), keyword

    @pytest.mark.parametrize("cls", [DcLine, Line, SeriesReactance, Switch])
    def test_nt_is_required(self, cls):
        with pytest.raises(TypeError):
            cls()

    def test_hvdc_line_defaults_to_one_step(self):
        h = HvdcLine()
        assert len(h.Pset) == len(h.active) == 1

    @pytest.mark.parametrize("cls", [b[0] for b in BRANCHES], ids=BRANCH_IDS)
    def test_unconvertible_arguments_raise_type_error(self, cls):
        for kwargs in ({"nt": -1}, {"nt": 2.0}, {"nt": NT, "rate": None}, {"nt": NT, "name": 3},
                       {"nt": NT, "bus_from": TOWER}, {"nt": NT, "no_such_argument": 1}):
            with pytest.raises(TypeError):
                cls(**kwargs)
        # An int is taken for a float.
        assert cls(NT, rate=7).rate.get(0) == 7.0

    def test_template_arguments_take_only_their_class(self):
        with pytest.raises(TypeError):
            Line(NT, overhead_template=CABLE)
        with pytest.raises(TypeError):
            Line(NT, sequence_template=TOWER)

    def test_switch_takes_its_buses_right_after_nt(self):
        s = Switch(NT, BUS_A, BUS_B)
        assert s.bus_from is BUS_A and s.bus_to is BUS_B and s.get_name() == "Switch"

    def test_switch_branch_part_is_fixed(self):
        s = Switch(NT, rate=20.0)
        assert (s.mttf, s.mttr, s.capex, s.opex, s.build_status) == (0.0, 0.0, 0.0, 0.0, BuildStatus.Commissioned)
        assert s.cost.to_list() == [0.0] * NT
        assert s.contingency_enabled.to_list() == [True] * NT and s.monitor_loading.to_list() == [True] * NT
        s.normal_open = True
        assert s.normal_open is True and s.active.to_list() == [True] * NT

    @pytest.mark.parametrize("cls", [b[0] for b in BRANCHES], ids=BRANCH_IDS)
    def test_init_twice_changes_nothing(self, cls):
        d = cls(NT, name="first")
        d.__init__(NT, name="second")
        assert d.get_name() == "first"

    @pytest.mark.parametrize(
        "cls, name",
        [(Line, "get_r_corrected"), (Line, "set_temp_oper_val"), (DcLine, "set_temp_oper_val"), (HvdcLine, "pset"),
         (HvdcLine, "overload_cost"), (Switch, "length")],
    )
    def test_members_the_class_does_not_have(self, cls, name):
        d = cls(NT)
        assert not hasattr(d, name)
        with pytest.raises(AttributeError):
            setattr(d, name, 1.0)


# ---------------------------------------------------------------------------------------------------------------
# Rating errors: the branch part refuses a rate, contingency factor or protection rating factor that is not above
# zero, in that order, naming the device.

RATE = "Rate must be positive at "
CONTINGENCY = "Contingency factor must be positive at "
PROTECTION = "Protection rating factor must be positive at "
RATING_CASES = [
    ({"rate": 0.0}, RATE, "zero rate"),
    ({"rate": -1.0, "contingency_factor": 0.0}, RATE, "the rate is tested first"),
    ({"rate": math.nan}, RATE, "a rate that is not a number"),
    ({"contingency_factor": -1.0}, CONTINGENCY, "negative contingency factor"),
    ({"contingency_factor": 0.0, "protection_rating_factor": 0.0}, CONTINGENCY, "then the contingency factor"),
    ({"protection_rating_factor": 0.0}, PROTECTION, "zero protection rating factor"),
]


class TestRatingErrors:
    @pytest.mark.parametrize("cls", [b[0] for b in BRANCHES], ids=BRANCH_IDS)
    @pytest.mark.parametrize("kwargs, message, why", RATING_CASES, ids=[c[2] for c in RATING_CASES])
    def test_the_first_bad_rating_is_named_with_the_device(self, cls, kwargs, message, why):
        with pytest.raises(ValueError) as err:
            cls(NT, name="X1", **kwargs)
        assert str(err.value) == message + "X1"

    @pytest.mark.parametrize(
        "make, text",
        [(lambda: DcLine(NT, rate=0.0), RATE + "Dc Line"),
         (lambda: HvdcLine(protection_rating_factor=0.0), PROTECTION + "HVDC Line"),
         (lambda: Line(NT, contingency_factor=-2.0), CONTINGENCY + "Line"),
         (lambda: SeriesReactance(NT, protection_rating_factor=-0.5), PROTECTION + "Reactance"),
         (lambda: Switch(NT, rate=-3.0), RATE + "Switch")],
    )
    def test_the_default_name_is_named(self, make, text):
        with pytest.raises(ValueError) as err:
            make()
        assert str(err.value) == text


# ---------------------------------------------------------------------------------------------------------------
# Temperature-corrected resistance


def r_corrected(R, alpha, T_base, T):
    return ((T - T_base) * alpha + 1.0) * R


R_CORRECTED_CASES = [
    # r, alpha, temp_base, temp_oper, time step
    (2.0, 0.5, 20.0, 22.0, 0),
    (2.0, 0.01, 20.0, 70.0, NT - 1),
    (0.5, 0.004, 20.0, -10.0, NT + 5),  # a sparse profile answers beyond its steps with its default
    (1e-20, 0.0033, 20.0, 20.0, 0),
    (0.8, 0.0039, 15.0, 80.0, 2),
]


class TestRCorrected:
    @pytest.mark.parametrize("cls", [DcLine, SeriesReactance])
    @pytest.mark.parametrize("r, alpha, temp_base, temp_oper, t", R_CORRECTED_CASES)
    def test_against_the_linear_temperature_law(self, cls, r, alpha, temp_base, temp_oper, t):
        d = cls(NT, r=r, alpha=alpha, temp_base=temp_base, temp_oper=temp_oper)
        assert d.get_r_corrected(t) == pytest.approx(r_corrected(r, alpha, temp_base, temp_oper), rel=1e-15)
        assert d.get_r_corrected(t_idx=t) == d.get_r_corrected(t)

    @pytest.mark.parametrize("cls", [DcLine, SeriesReactance])
    def test_follows_later_changes_of_the_fields(self, cls):
        d = cls(NT, r=1.0, temp_oper=50.0)
        d.R, d.alpha, d.temp_base = 3.0, 0.02, 10.0
        assert d.get_r_corrected(1) == pytest.approx(r_corrected(3.0, 0.02, 10.0, 50.0))

    @pytest.mark.parametrize("cls", [DcLine, SeriesReactance])
    def test_a_dense_profile_bounds_the_time_step(self, cls):
        d = cls(3, r=2.0, alpha=0.01, temp_base=20.0)
        dense = Profiledouble(3, 0.0, False)
        dense.init_dense([30.0, 40.0, 50.0])
        assert not dense.is_sparse
        d.temp_oper = dense
        assert d.get_r_corrected(2) == pytest.approx(r_corrected(2.0, 0.01, 20.0, 50.0))
        with pytest.raises(IndexError, match="^invalid vector subscript$"):
            d.get_r_corrected(3)
        with pytest.raises(TypeError):
            d.get_r_corrected(-1)

    def test_series_reactance_set_temp_oper_val(self):
        s = SeriesReactance(NT, r=2.0, alpha=0.01, temp_base=20.0)
        s.temp_oper.set(1, 90.0)
        assert s.set_temp_oper_val(35.0) is None
        p = s.temp_oper
        assert p.is_sparse and len(p) == NT and p.to_list() == [35.0] * NT
        for t in (0, 1, NT + 3):
            assert s.get_r_corrected(t) == pytest.approx(r_corrected(2.0, 0.01, 20.0, 35.0))


# ---------------------------------------------------------------------------------------------------------------
# Views and copies


class TestProfilesViewsAndCopies:
    @pytest.mark.parametrize(
        "make, name",
        [(lambda: Line(NT), "temp_oper"), (lambda: SeriesReactance(NT), "temp_oper"), (lambda: HvdcLine(NT), "Pset"),
         (lambda: HvdcLine(NT), "Vset_f"), (lambda: HvdcLine(NT), "Vset_t"), (lambda: HvdcLine(NT), "angle_droop")],
    )
    def test_profile_is_a_view_and_assignment_copies(self, make, name):
        d = make()
        view = getattr(d, name)
        assert getattr(d, name) is view
        view.set(2, 41.0)
        assert getattr(d, name).get(2) == 41.0
        given = Profiledouble(NT, 7.0, True)
        setattr(d, name, given)
        given.set(0, 99.0)
        assert getattr(d, name).to_list() == [7.0] * NT
        # The view taken before the assignment is the device's profile still: it shows the new content.
        assert view.to_list() == [7.0] * NT
        with pytest.raises(TypeError):
            setattr(d, name, None)
        assert getattr(d, name).to_list() == [7.0] * NT

    def test_a_profile_view_keeps_the_device_alive(self):
        line = Line(NT)
        owner = weakref.ref(line)
        view = line.temp_oper
        del line
        gc.collect()
        assert owner() is not None
        view.set(0, 30.0)
        assert owner().temp_oper.get(0) == 30.0

    def test_dc_line_temp_oper_is_read_as_a_copy(self):
        d = DcLine(NT, r=2.0, alpha=0.5, temp_base=20.0, temp_oper=22.0)
        first, second = d.temp_oper, d.temp_oper
        assert first is not second
        first.set(0, 80.0)
        assert d.temp_oper.get(0) == 22.0
        assert d.get_r_corrected(0) == pytest.approx(4.0)
        d.temp_oper = first
        assert d.get_r_corrected(0) == pytest.approx(r_corrected(2.0, 0.5, 20.0, 80.0))
        assert d.get_r_corrected(1) == pytest.approx(4.0)
        with pytest.raises(TypeError):
            d.temp_oper = None

    def test_temp_oper_of_the_lines_is_sparse_with_its_argument(self):
        for d in (Line(8, temp_oper=40.0), DcLine(8, temp_oper=40.0), SeriesReactance(8, temp_oper=40.0)):
            p = d.temp_oper
            assert p.is_sparse and len(p) == 8 and p.to_list() == [40.0] * 8

    def test_hvdc_set_points(self):
        h = HvdcLine(24, pset=50.0)
        assert not h.Pset.is_sparse and h.Pset.to_list() == [50.0] * 24
        assert h.Vset_f.is_sparse and h.Vset_t.is_sparse and h.angle_droop.is_sparse
        for name in ("Pset", "Vset_f", "Vset_t", "angle_droop"):
            assert getattr(h, "set_" + name + "_val")(20.0) is None
            p = getattr(h, name)
            assert p.is_sparse and len(p) == 24 and p.to_list() == [20.0] * 24, name
        # The length of an assigned profile is not tied to the line's steps.
        h.Vset_t = Profiledouble(48, 1.01, True)
        assert len(h.Vset_t) == 48

    def test_hvdc_enumerations_are_views_of_the_field(self):
        h = HvdcLine(NT)
        mode, status = h.control_mode, h.build_status
        h.control_mode = HvdcControlType.type_0_free
        h.build_status = BuildStatus.Planned
        assert mode == HvdcControlType.type_0_free and status == BuildStatus.Planned

    def test_line_templates_are_shared_references(self):
        line = Line(NT, r=0.01, x=0.1, b=0.02)
        tower = OverheadLineType("T9")
        line.overhead_template = tower
        line.underground_template = CABLE
        line.sequence_template = SEQUENCE
        assert line.overhead_template is tower
        assert line.underground_template is CABLE and line.sequence_template is SEQUENCE
        assert (line.R, line.X, line.B) == (0.01, 0.1, 0.02)
        # The line holds a share of the template: it outlives the Python object that made it.
        del tower
        gc.collect()
        assert line.overhead_template.get_name() == "T9"
        line.overhead_template = None
        assert line.overhead_template is None
        with pytest.raises(TypeError):
            line.sequence_template = CABLE
        assert line.sequence_template is SEQUENCE

    @pytest.mark.parametrize(
        "name, dtype",
        [("possible_tower_types", DeviceType.OverheadLineTypeDevice),
         ("possible_underground_line_types", DeviceType.UnderGroundLineDevice),
         ("possible_sequence_line_types", DeviceType.SequenceLineDevice)],
    )
    def test_possible_types_are_views_and_assignment_copies(self, name, dtype):
        line = Line(NT)
        view = getattr(line, name)
        assert getattr(line, name) is view
        setattr(line, name, vudezaza.Associations(dtype))
        with pytest.raises(TypeError):
            setattr(line, name, None)


class TestHvdcLineSingleStorage:
    # The link's reliability and cost figures and the branch part's are one storage: writing either is read by both.
    @pytest.mark.parametrize(
        "name, first, second",
        [("mttf", 100.0, 7.0), ("mttr", 5.0, 6.0), ("capex", 3.0, 4.0), ("opex", 8.0, 9.0),
         ("build_status", BuildStatus.Planned, BuildStatus.Decommissioned)],
    )
    def test_derived_and_base_properties_agree(self, name, first, second):
        h = HvdcLine(NT, mttf=50.0, mttr=1.0, capex=2.0, opex=3.0, build_status=BuildStatus.Candidate)
        base = getattr(BranchParent, name)
        assert getattr(h, name) == base.__get__(h)
        setattr(h, name, first)
        assert base.__get__(h) == first
        base.__set__(h, second)
        assert getattr(h, name) == second

    def test_the_constructor_fills_the_one_storage(self):
        h = HvdcLine(NT, mttf=50.0, mttr=4.0, capex=2.0, opex=3.0, build_status=BuildStatus.Candidate)
        values = ("mttf", "mttr", "capex", "opex", "build_status")
        expected = (50.0, 4.0, 2.0, 3.0, BuildStatus.Candidate)
        assert tuple(getattr(BranchParent, v).__get__(h) for v in values) == expected
        assert tuple(getattr(h, v) for v in values) == expected


class TestContainer:
    @pytest.mark.parametrize(
        "cls, kind, plural",
        [(DcLine, "dc_line", "dc_lines"), (HvdcLine, "hvdc_line", "hvdc_lines"), (Line, "line", "lines"),
         (SeriesReactance, "series_reactance", "series_reactances"), (Switch, "switch", "switches")],
    )
    def test_a_grid_shares_the_branch_and_checks_its_steps(self, cls, kind, plural):
        grid = vudezaza.MultiCircuit(nt=NT)
        d = cls(NT, name="one")
        getattr(grid, "add_" + kind)(d)
        assert getattr(grid, plural)[0] is d
        with pytest.raises(IndexError, match="^The number of time steps must match the circuit.$"):
            getattr(grid, "add_" + kind)(cls(NT + 1))
        assert len(getattr(grid, plural)) == 1

    def test_a_python_subclass_comes_back_as_itself(self):
        class RatedLine(Line):
            def __init__(self, nt, rating):
                super().__init__(nt, name="sub", rate=rating)

        grid = vudezaza.MultiCircuit(nt=NT)
        line = RatedLine(NT, 250.0)
        grid.add_line(line)
        assert grid.lines[0] is line and line.rate.get(0) == 250.0


# ---------------------------------------------------------------------------------------------------------------
# A three-bus grid built from Python and solved by the power flow
#
#        L12 (r 0.01, x 0.10, b 0.02)
#   1 ------------------------------ 2
#   |  \                             |  L23 (r 0.02, x 0.15, b 0.03)
#   |   `-- L13 (r 0.015, x 0.12,    |  S23 (series reactance r 0.005, x 0.2)
#   |          b 0.025) ------------ 3
#  slack
#
# Nothing is connected but the branches, so the only injections are the lines' charging: with no power drawn at
# buses 2 and 3, their voltages solve the linear system Y_pp V_p = -Y_ps V_s exactly.

BRANCH_DATA = [
    # name, from, to, r, x, b, kind
    ("L12", 0, 1, 0.01, 0.10, 0.02, Line),
    ("L23", 1, 2, 0.02, 0.15, 0.03, Line),
    ("L13", 0, 2, 0.015, 0.12, 0.025, Line),
    ("S23", 1, 2, 0.005, 0.20, 0.0, SeriesReactance),
]


def closed_form(active):
    """Bus voltages and per-branch Sf, St (MVA) of the fixture with the given branches in service."""
    Y = np.zeros((3, 3), complex)
    for on, (_, f, t, r, x, b, _) in zip(active, BRANCH_DATA):
        if on:
            ys = 1.0 / complex(r, x)
            Y[f, f] += ys + 0.5j * b
            Y[t, t] += ys + 0.5j * b
            Y[f, t] -= ys
            Y[t, f] -= ys
    V = np.ones(3, complex)
    V[1:] = np.linalg.solve(Y[1:, 1:], -Y[1:, 0] * V[0])
    Sf, St = np.zeros(len(BRANCH_DATA), complex), np.zeros(len(BRANCH_DATA), complex)
    for k, (on, (_, f, t, r, x, b, _)) in enumerate(zip(active, BRANCH_DATA)):
        if on:
            ys = 1.0 / complex(r, x)
            i_f = (ys + 0.5j * b) * V[f] - ys * V[t]
            i_t = (ys + 0.5j * b) * V[t] - ys * V[f]
            Sf[k], St[k] = V[f] * np.conj(i_f) * 100.0, V[t] * np.conj(i_t) * 100.0
    return V, Sf, St


def three_bus_grid(nt):
    grid = vudezaza.MultiCircuit(nt=nt)
    buses = [Bus(nt, f"B{i + 1}", Vnom=110.0, is_slack=(i == 0)) for i in range(3)]
    for bus in buses:
        grid.add_bus(bus)
    branches = {}
    for name, f, t, r, x, b, kind in BRANCH_DATA:
        if kind is Line:
            d = Line(nt, name=name, bus_from=buses[f], bus_to=buses[t], r=r, x=x, b=b, rate=100)
            grid.add_line(d)
        else:
            d = SeriesReactance(nt, name=name, bus_from=buses[f], bus_to=buses[t], r=r, x=x, rate=100)
            grid.add_series_reactance(d)
        branches[name] = d
    return grid, branches


class TestThreeBusGridFromPython:
    NT = 5

    def test_solution_matches_the_closed_form_and_one_switched_line_changes_one_row(self):
        grid, branches = three_bus_grid(self.NT)
        before = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-12), logger=vudezaza.Logger())
        assert list(before.converged_values) == [1] * self.NT
        V, Sf, St = closed_form([True] * 4)
        assert abs(V[1]) > 1.0 and abs(V[2]) > 1.0  # charging lifts the unloaded buses: not a trivial flat start
        for t in range(self.NT):
            np.testing.assert_allclose(before.voltage[t], V, rtol=0, atol=1e-10)
            np.testing.assert_allclose(before.Sf[t], Sf, rtol=0, atol=1e-8)
            np.testing.assert_allclose(before.St[t], St, rtol=0, atol=1e-8)
            np.testing.assert_allclose(before.losses[t], Sf + St, rtol=0, atol=1e-8)

        branches["L13"].active.set(3, False)
        after = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-12), logger=vudezaza.Logger())
        assert list(after.converged_values) == [1] * self.NT
        for name in ("voltage", "Sf", "St", "losses"):
            old, new = getattr(before, name), getattr(after, name)
            others = [t for t in range(self.NT) if t != 3]
            np.testing.assert_array_equal(new[others], old[others], err_msg=name)
            assert np.abs(new[3] - old[3]).max() > 1e-4, name
        V3, Sf3, St3 = closed_form([True, True, False, True])
        np.testing.assert_allclose(after.voltage[3], V3, rtol=0, atol=1e-10)
        np.testing.assert_allclose(after.Sf[3], Sf3, rtol=0, atol=1e-8)
        np.testing.assert_allclose(after.St[3], St3, rtol=0, atol=1e-8)
        assert after.Sf[3][2] == 0 and after.St[3][2] == 0


# ---------------------------------------------------------------------------------------------------------------
# Lines read from PSS/E files keep the file's impedances and ratings


def _reference_dir():
    for up in (ROOT.parent, ROOT.parent.parent):
        d = up / "shared" / "data" / "reference-cases"
        if d.is_dir():
            return d
    return None


REFERENCE = _reference_dir()
needs_reference = pytest.mark.skipif(
    REFERENCE is None, reason="shared reference cases not found beside the source tree (../shared/data/reference-cases)"
)


def raw_branches(path):
    """The non-transformer branch records of a RAW v33 file: I, J, CKT, R, X, B, RATEA, ST."""
    records, inside = [], False
    for line in path.read_text().splitlines():
        if "BEGIN BRANCH DATA" in line:
            inside = True
            continue
        if inside and line.strip().startswith("0 /"):
            break
        if inside and line.strip():
            f = [s.strip().strip("'") for s in line.split("/")[0].split(",")]
            records.append((int(f[0]), int(f[1]), f[2], float(f[3]), float(f[4]), float(f[5]), float(f[6]),
                            int(f[13])))
    return records


@needs_reference
class TestLinesReadFromFile:
    @pytest.mark.parametrize("case, rated", [("case118", False), ("case30", True)])
    def test_impedances_and_ratings_equal_the_file(self, case, rated):
        grid = vudezaza.read_file(str(REFERENCE / f"{case}.raw"), vudezaza.Logger())
        assert grid is not None
        records = raw_branches(REFERENCE / f"{case}.raw")
        lines = grid.lines
        assert len(records) == len(lines) > 0
        assert any(r[6] > 0 for r in records) is rated
        for (i, j, ckt, R, X, B, rate_a, status), line in zip(records, lines):
            assert isinstance(line, Line)
            assert (line.bus_from.get_code(), line.bus_to.get_code()) == (str(i), str(j))
            assert (line.R, line.X, line.B) == (R, X, B), line.get_name()
            # A rating of 0 in the file means no limit, which the engine writes as 9999.
            assert line.rate.to_list() == [rate_a if rate_a > 0 else 9999.0] * len(line.rate)
            assert line.active.get(0) is (status != 0)
