import gc
import math
import re
import weakref
import warnings

import pytest

import vudezaza
from vudezaza import (
    BranchParent,
    BuildStatus,
    Bus,
    ConverterControlType,
    DeviceType,
    Line,
    Profiledouble,
    ProfileConverterControlType,
    ProfilePhysicalDevicePtr,
    Upfc,
    Vsc,
    Winding,
)

HEX32 = re.compile(r"[0-9a-f]{32}")
NT = 3
ID = "0123456789abcdef0123456789abcdef"
AC_A, AC_B = Bus(NT, "ac a"), Bus(NT, "ac b")
DC_A, DC_B = Bus(NT, "dc a", is_dc=True), Bus(NT, "dc b", is_dc=True)
TARGET = Line(NT, name="target")


def attr(name):
    return lambda d: getattr(d, name)


def step0(name):
    return lambda d: getattr(d, name).get(0)


NAME = lambda d: d.get_name()  # noqa: E731
IDTAG = lambda d: d.get_idtag()  # noqa: E731
CODE = lambda d: d.get_code()  # noqa: E731

# Keyword, default (as read back), another value, what reads it back; None as a default idtag means generated.
UPFC = [
    ("bus_from", None, AC_A, attr("bus_from")),
    ("bus_to", None, AC_B, attr("bus_to")),
    ("name", "Upfc", "U1", NAME),
    ("code", "", "u", CODE),
    ("idtag", None, ID, IDTAG),
    ("active", True, False, step0("active")),
    ("rs", 0.0, 0.01, attr("R")),
    ("xs", 1e-05, 0.1, attr("X")),
    ("rp", 0.0, 0.02, attr("Rsh")),
    ("xp", 0.0, 0.2, attr("Xsh")),
    ("vp", 1.0, 1.03, attr("Vsh")),
    ("Pset", 0.0, 50.0, attr("Pfset")),
    ("Qset", 0.0, 10.0, attr("Qfset")),
    ("rate", 9999.0, 300.0, step0("rate")),
    ("mttf", 0.0, 100.0, attr("mttf")),
    ("mttr", 0.0, 5.0, attr("mttr")),
    ("cost", 100.0, 20.0, step0("cost")),
    ("contingency_factor", 1.0, 1.1, step0("contingency_factor")),
    ("protection_rating_factor", 1.4, 1.3, step0("protection_rating_factor")),
    ("contingency_enabled", True, False, step0("contingency_enabled")),
    ("monitor_loading", True, False, step0("monitor_loading")),
    ("rs0", 0.0, 0.03, attr("R0")),
    ("xs0", 1e-05, 0.3, attr("X0")),
    ("rp0", 0.0, 0.04, attr("Rsh0")),
    ("xp0", 0.0, 0.4, attr("Xsh0")),
    ("rs2", 0.0, 0.05, attr("R2")),
    ("xs2", 1e-05, 0.5, attr("X2")),
    ("rp2", 0.0, 0.06, attr("Rsh2")),
    ("xp2", 0.0, 0.6, attr("Xsh2")),
    ("capex", 0.0, 7.0, attr("capex")),
    ("opex", 0.0, 8.0, attr("opex")),
    ("build_status", BuildStatus.Commissioned, BuildStatus.Candidate, attr("build_status")),
]

# A converter is contingency-enabled and monitored whatever its two flags say (the model's rule), so those two
# rows read True for any value given.
VSC = [
    ("bus_from", None, DC_A, attr("bus_from")),
    ("bus_to", None, AC_A, attr("bus_to")),
    ("name", "Vsc", "C1", NAME),
    ("idtag", None, ID, IDTAG),
    ("code", "", "c", CODE),
    ("active", True, False, step0("active")),
    ("rate", 1e-09, 200.0, step0("rate")),
    ("kdp", -0.05, -0.1, attr("kdp")),
    ("alpha1", 0.0001, 0.0002, attr("alpha1")),
    ("alpha2", 0.015, 0.02, attr("alpha2")),
    ("alpha3", 0.2, 0.3, attr("alpha3")),
    ("mttf", 0.0, 100.0, attr("mttf")),
    ("mttr", 0.0, 5.0, attr("mttr")),
    ("overload_cost", 100.0, 250.0, step0("cost")),
    ("contingency_factor", 1.0, 1.1, step0("contingency_factor")),
    ("protection_rating_factor", 1.4, 1.3, step0("protection_rating_factor")),
    ("contingency_enabled", True, False, step0("contingency_enabled")),
    ("monitor_loading", True, False, step0("monitor_loading")),
    ("capex", 0.0, 7.0, attr("capex")),
    ("opex", 0.0, 8.0, attr("opex")),
    ("build_status", BuildStatus.Commissioned, BuildStatus.Planned, attr("build_status")),
    ("control1", ConverterControlType.Vm_dc, ConverterControlType.Q_ac, step0("control1")),
    ("control2", ConverterControlType.P_ac, ConverterControlType.Va_ac, step0("control2")),
    ("control1_val", 1.0, 0.98, step0("control1_val")),
    ("control2_val", 0.0, 30.0, step0("control2_val")),
    ("control1_dev", None, TARGET, step0("control1_dev")),
    ("control2_dev", None, AC_B, step0("control2_dev")),
]

CLASSES = [(Upfc, UPFC, DeviceType.UpfcDevice), (Vsc, VSC, DeviceType.VscDevice)]
CLASS_IDS = ["Upfc", "Vsc"]


def same(a, b):
    return a is b if a is None or hasattr(a, "get_idtag") else a == b


class TestConstructors:
    @pytest.mark.parametrize("cls, table, device_type", CLASSES, ids=CLASS_IDS)
    def test_no_argument_gives_the_defaults(self, cls, table, device_type, capfd):
        d = cls()
        for keyword, default, _, read in table:
            value = read(d)
            if keyword == "idtag":
                assert HEX32.fullmatch(value)
            else:
                assert same(value, default) and type(value) is type(default), keyword
        assert d.get_device_type() == device_type and d.reducible is False
        assert len(d.active) == 1 and not d.has_bus_from() and not d.has_bus_to()
        assert capfd.readouterr().out == ""

    @pytest.mark.parametrize("cls, table, device_type", CLASSES, ids=CLASS_IDS)
    def test_keywords_in_any_order_and_positions_reach_the_same_fields(self, cls, table, device_type):
        by_keyword = cls(**{k: v for k, _, v, _ in reversed(table)}, nt=NT)
        by_position = cls(NT, *[v for _, _, v, _ in table])
        for keyword, _, value, read in table:
            expected = True if keyword in ("contingency_enabled", "monitor_loading") and cls is Vsc else value
            assert same(read(by_keyword), expected), keyword
            assert same(read(by_position), expected), keyword
        assert len(by_keyword.active) == NT

    @pytest.mark.parametrize(
        "cls, keyword",
        [(Upfc, "R"), (Upfc, "Vsh"), (Upfc, "Pfset"), (Vsc, "cost"), (Vsc, "control1_dev_default")],
    )
    def test_property_names_are_not_keywords(self, cls, keyword):
        with pytest.raises(TypeError):
            cls(**{keyword: 1.0})

    @pytest.mark.parametrize("cls", [Upfc, Vsc], ids=CLASS_IDS)
    def test_unconvertible_arguments_raise_type_error(self, cls):
        for kwargs in ({"nt": -1}, {"nt": "2"}, {"rate": None}, {"bus_from": TARGET}, {"build_status": 0},
                       {"name": 3}):
            with pytest.raises(TypeError):
                cls(**kwargs)
        assert cls(rate=7).rate.get(0) == 7.0

    def test_vsc_control_arguments_take_their_classes(self):
        for kwargs in ({"control1": 1}, {"control1": None}, {"control1_dev": "x"}, {"control2_val": "x"}):
            with pytest.raises(TypeError):
                Vsc(**kwargs)
        # Any physical device is a control device: a winding, a bus.
        w = Winding(1)
        v = Vsc(control1_dev=w, control2_dev=AC_A)
        assert v.control1_dev.get(0) is w and v.control2_dev.get(0) is AC_A

    @pytest.mark.parametrize("cls, name", [(Upfc, "Upfc"), (Vsc, "Vsc")], ids=CLASS_IDS)
    @pytest.mark.parametrize(
        "kwargs, message",
        [({"rate": 0.0}, "Rate must be positive at "),
         ({"rate": math.nan}, "Rate must be positive at "),
         ({"rate": 1.0, "contingency_factor": -1.0}, "Contingency factor must be positive at "),
         ({"protection_rating_factor": 0.0}, "Protection rating factor must be positive at ")],
        ids=["rate", "nan-rate", "contingency", "protection"],
    )
    def test_ratings_that_are_not_positive(self, cls, name, kwargs, message):
        with pytest.raises(ValueError) as err:
            cls(**kwargs)
        assert str(err.value) == message + name


class TestUpfcValues:
    def test_values_are_stored_unchecked(self):
        u = Upfc(bus_from=AC_A, bus_to=AC_B)
        for name, value in (("X", -0.2), ("R", 0.0), ("Vsh", math.inf), ("Pfset", -40.0)):
            setattr(u, name, value)
            assert getattr(u, name) == value
        u.Qfset = math.nan
        assert math.isnan(u.Qfset)
        with pytest.raises(TypeError):
            u.Rsh = "big"
        assert u.Rsh == 0.0

    def test_positional_code_before_idtag(self):
        u = Upfc(1, None, None, "n", "the code", ID)
        assert (u.get_name(), u.get_code(), u.get_idtag()) == ("n", "the code", ID)

    def test_a_grid_shares_the_controller(self):
        grid = vudezaza.MultiCircuit(nt=NT)
        u = Upfc(NT)
        grid.add_upfc(u)
        assert grid.upfcs[0] is u
        with pytest.raises(IndexError):
            grid.add_upfc(Upfc(NT + 1))


# ---------------------------------------------------------------------------------------------------------------
# The converter's sides: the DC bus is the from side

CORRECTED = "Corrected the connection direction of the Vsc device: {}"
SIDES = [
    # from, to, error, warned, from after, to after, why
    (DC_A, AC_A, None, False, DC_A, AC_A, "DC to AC is kept"),
    (AC_A, DC_A, None, True, DC_A, AC_A, "AC to DC is swapped, with a warning"),
    (AC_A, AC_B, ValueError, False, None, None, "two AC buses"),
    (DC_A, DC_B, ValueError, False, None, None, "two DC buses"),
    (AC_A, None, None, False, AC_A, None, "one bus is not checked"),
    (None, DC_A, None, False, None, DC_A, "nor the other"),
]


@pytest.mark.parametrize("bus_from, bus_to, error, warned, after_from, after_to, why", SIDES,
                         ids=[s[-1] for s in SIDES])
def test_side_rule(capfd, bus_from, bus_to, error, warned, after_from, after_to, why):
    with warnings.catch_warnings(record=True) as got:
        warnings.simplefilter("always")
        if error is not None:
            with pytest.raises(error) as err:
                Vsc(NT, bus_from, bus_to, name="conv")
            assert str(err.value) == "Vsc devices must be connected between AC and DC buses."
        else:
            v = Vsc(NT, bus_from, bus_to, name="conv")
            assert v.bus_from is after_from and v.bus_to is after_to
    assert [str(w.message) for w in got] == ([CORRECTED.format("conv")] if warned else [])
    assert all(w.category is UserWarning for w in got)
    assert capfd.readouterr() == ("", "")


def test_side_rule_comes_after_the_ratings_and_only_at_construction(capfd):
    with pytest.raises(ValueError, match="^Rate must be positive at conv$"):
        Vsc(NT, AC_A, AC_B, name="conv", rate=0.0)
    v = Vsc(NT, DC_A, AC_A)
    v.bus_to = DC_B  # later assignments are stored as given
    v.bus_from = AC_B
    assert v.bus_from is AC_B and v.bus_to is DC_B
    assert capfd.readouterr().out == ""


class TestVscProfiles:
    PROFILES = [("control1", ProfileConverterControlType, ConverterControlType.P_dc),
                ("control2", ProfileConverterControlType, ConverterControlType.Vm_ac),
                ("control1_dev", ProfilePhysicalDevicePtr, TARGET),
                ("control2_dev", ProfilePhysicalDevicePtr, AC_B),
                ("control1_val", Profiledouble, 0.5),
                ("control2_val", Profiledouble, 12.0)]

    def test_set_values_fill_every_step_sparse(self):
        v = Vsc(24, control1=ConverterControlType.Q_ac, control1_val=0.98)
        for name, value in (("control1", ConverterControlType.Q_ac), ("control1_val", 0.98)):
            p = getattr(v, name)
            assert p.is_sparse and len(p) == 24 and p.to_list() == [value] * 24

    @pytest.mark.parametrize("name, cls, value", PROFILES, ids=[p[0] for p in PROFILES])
    def test_views_and_copies(self, name, cls, value):
        v = Vsc(NT)
        view = getattr(v, name)
        assert type(view) is cls and getattr(v, name) is view
        view.set(0, value)
        assert same(getattr(v, name).get(0), value)
        given = cls(NT, value, True)
        setattr(v, name, given)
        given.fill(getattr(Vsc(NT), name).get(0))
        assert all(same(x, value) for x in getattr(v, name).to_list())
        with pytest.raises(TypeError):
            setattr(v, name, None)

    def test_no_companion_methods(self):
        v = Vsc()
        for name in ("set_control1_val_val", "set_control1_val", "set_kdp_val"):
            assert not hasattr(v, name)

    def test_a_profile_view_keeps_the_converter_alive(self):
        v = Vsc(NT)
        owner = weakref.ref(v)
        view = v.control2_val
        del v
        gc.collect()
        assert owner() is not None
        view.set(1, 3.0)
        assert owner().control2_val.get(1) == 3.0

    def test_is_a_branch(self):
        v = Vsc()
        assert isinstance(v, BranchParent) and v.get_virtual_taps() == (1.0, 1.0)
        grid = vudezaza.MultiCircuit(nt=1)
        grid.add_vsc(v)
        assert grid.vscs[0] is v
