import math

import numpy as np
import pytest

import vudezaza
from vudezaza import (
    Battery,
    BuildStatus,
    Bus,
    ControllableShunt,
    CurrentInjection,
    DeviceType,
    ExternalGrid,
    ExternalGridMode,
    Generator,
    GeneratorParent,
    GeneratorQCurve,
    InjectionParent,
    Load,
    LoadParent,
    MultiCircuit,
    Profiledouble,
    Shunt,
    ShuntParent,
    StaticGenerator,
)

BIG = 1.7976931348623157e308
NT = 24


def steps(profile):
    """Every step of a profile, read one by one."""
    return [profile.get(t) for t in range(len(profile))]


def const(n, value):
    return [value] * n


# ---------------------------------------------------------------------------------------------------------------
# Constructors: what each class holds when built with nt alone. Profiles are compared step by step.

DEFAULTS = [
    (
        Load,
        "Load",
        DeviceType.LoadDevice,
        {"G": 0.0, "B": 0.0, "Ir": 0.0, "Ii": 0.0, "P": 0.0, "Q": 0.0, "cost": 1200.0, "active": True},
        {},
    ),
    (
        Generator,
        "gen",
        DeviceType.GeneratorDevice,
        {"Pf": 0.8, "Vset": 1.0, "Cost2": 0.0, "Cost0": 0.0, "qmin_set": -9999.0, "qmax_set": 9999.0, "P": 0.0,
         "Pmin": 0.0, "Pmax": 9999.0, "cost": 1.0, "active": True, "srap_enabled": True},
        {"Snom": 9999.0, "Sbase": 100.0, "R1": 1e-20, "X1": 1e-20, "R0": 1e-20, "X0": 1e-20, "R2": 1e-20,
         "X2": 1e-20, "StartupCost": 0.0, "ShutdownCost": 0.0, "MinTimeUp": 0.0, "MinTimeDown": 0.0,
         "RampUp": BIG, "RampDown": BIG, "is_controlled": True, "enabled_dispatch": True,
         "use_reactive_power_curve": False, "custom_q_points": False},
    ),
    (
        Battery,
        "batt",
        DeviceType.BatteryDevice,
        {"Pf": 0.8, "Vset": 1.0, "Cost2": 0.0, "Cost0": 0.0, "qmin_set": -9999.0, "qmax_set": 9999.0, "P": 0.0,
         "Pmin": -9999.0, "Pmax": 9999.0, "cost": 1.0, "active": True},
        {"Enom": 9999.0, "soc": 0.8, "soc_0": 0.8, "min_soc": 0.3, "max_soc": 0.99,
         "min_soc_charge": (0.99 + 0.3) / 2, "min_energy": 9999.0 * 0.3, "energy": 9999.0 * 0.8,
         "charge_per_cycle": 0.1, "discharge_per_cycle": 0.1, "avg_efficiency": 0.9, "charge_efficiency": 0.9,
         "discharge_efficiency": 0.9, "device_type": DeviceType.BatteryDevice, "use_reactive_power_curve": False},
    ),
    (
        Shunt,
        "Shunt",
        DeviceType.ShuntDevice,
        {"G": 0.0, "B": 0.0, "G0": 0.0, "B0": 0.0, "cost": 0.0, "active": True},
        {},
    ),
    (
        ControllableShunt,
        "Controllable Shunt",
        DeviceType.ControllableShuntDevice,
        {"G": 1e-20, "B": 1e-20, "G0": 1e-20, "B0": 1e-20, "cost": 1200.0, "vset": 1.0, "control_bus": None,
         "active": True},
        {"is_controlled": True, "is_nonlinear": False, "g_steps": [0.0], "b_steps": [0.0]},
    ),
    (
        CurrentInjection,
        "CurrentInjection",
        DeviceType.CurrentInjectionDevice,
        {"Ir": 0.0, "Ii": 0.0, "cost": 1200.0, "active": True},
        {},
    ),
    (
        ExternalGrid,
        "External grid",
        DeviceType.ExternalGridDevice,
        {"Vm": 1.0, "Va": 0.0, "P": 0.0, "Q": 0.0, "cost": 1200.0, "active": True},
        {"mode": ExternalGridMode.PQ, "substituted_device_id": ""},
    ),
    (
        StaticGenerator,
        "StaticGenerator",
        DeviceType.StaticGeneratorDevice,
        {"P": 0.0, "Q": 0.0, "cost": 1200.0, "active": True},
        {},
    ),
]


@pytest.mark.parametrize("cls, name, device_type, profiles, fields", DEFAULTS, ids=[r[0].__name__ for r in DEFAULTS])
def test_defaults(cls, name, device_type, profiles, fields):
    d = cls(NT)
    assert d.get_name() == name
    assert len(d.get_idtag()) == 32 and int(d.get_idtag(), 16) >= 0
    assert d.get_code() == ""
    assert d.get_device_type() == device_type
    assert d.bus is None and d.build_status == BuildStatus.Commissioned
    assert (d.mttf, d.mttr, d.capex, d.opex) == (0.0, 0.0, 0.0, 0.0)
    for prop, value in profiles.items():
        p = getattr(d, prop)
        assert len(p) == NT, prop
        assert steps(p) == const(NT, value), prop
    for prop, value in fields.items():
        got = getattr(d, prop)
        if isinstance(value, float):
            assert got == pytest.approx(value, rel=1e-15), prop
        else:
            assert got == value, prop


# Every argument in its place: the constructor given distinct values by position, and what each must show.
POSITIONAL = [
    (
        Load,
        [4, "l", "", "c", 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, False, 8.0, 9.0, 10.0, 11.0, BuildStatus.Planned],
        {"G": 1.0, "B": 2.0, "Ir": 3.0, "Ii": 4.0, "P": 5.0, "Q": 6.0, "cost": 7.0, "active": False},
        {"mttf": 8.0, "mttr": 9.0, "capex": 10.0, "opex": 11.0, "build_status": BuildStatus.Planned},
    ),
    (
        Generator,
        [4, "g", "", "c", 1.0, 0.9, 1.02, False, -30.0, 40.0, 50.0, False, 2.0, 45.0, 3.0, 4.0, 5.0, 10.0, False,
         6.0, 7.0, [], True, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 8.0, 9.0, False, BuildStatus.Candidate],
        {"P": 1.0, "Pf": 0.9, "Vset": 1.02, "qmin_set": -30.0, "qmax_set": 40.0, "active": False, "Pmin": 2.0,
         "Pmax": 45.0, "cost": 3.0, "Cost2": 4.0, "Cost0": 5.0, "srap_enabled": False},
        {"is_controlled": False, "Snom": 50.0, "Sbase": 10.0, "enabled_dispatch": False, "mttf": 6.0, "mttr": 7.0,
         "use_reactive_power_curve": True, "R1": 0.1, "X1": 0.2, "R0": 0.3, "X0": 0.4, "R2": 0.5, "X2": 0.6,
         "capex": 8.0, "opex": 9.0, "build_status": BuildStatus.Candidate},
    ),
    (
        Battery,
        [4, "b", "", "c", 1.0, 0.9, 1.02, False, -30.0, 40.0, 50.0, 200.0, -20.0, 45.0, 3.0, False, 10.0, False,
         6.0, 7.0, 0.95, 0.85, 0.9, 0.2, 0.5, 0.25, 0.35, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 8.0, 9.0, False,
         BuildStatus.Planned],
        {"P": 1.0, "Pf": 0.9, "Vset": 1.02, "qmin_set": -30.0, "qmax_set": 40.0, "Pmin": -20.0, "Pmax": 45.0,
         "cost": 3.0, "active": False, "srap_enabled": False, "Cost2": 0.0, "Cost0": 0.0},
        {"is_controlled": False, "Snom": 50.0, "Enom": 200.0, "Sbase": 10.0, "enabled_dispatch": False, "mttf": 6.0,
         "mttr": 7.0, "charge_efficiency": 0.95, "discharge_efficiency": 0.85, "max_soc": 0.9, "min_soc": 0.2,
         "soc": 0.5, "soc_0": 0.5, "charge_per_cycle": 0.25, "discharge_per_cycle": 0.35, "R1": 0.1, "X2": 0.6,
         "capex": 8.0, "opex": 9.0, "build_status": BuildStatus.Planned, "energy": 100.0, "min_energy": 40.0,
         "min_soc_charge": 0.55, "avg_efficiency": 0.9},
    ),
    (
        Shunt,
        [4, "s", "", "c", 1.0, 2.0, False, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, BuildStatus.Decommissioned],
        {"G": 1.0, "B": 2.0, "active": False, "G0": 5.0, "B0": 6.0, "cost": 0.0},
        {"mttf": 3.0, "mttr": 4.0, "capex": 7.0, "opex": 8.0, "build_status": BuildStatus.Decommissioned},
    ),
    (
        ControllableShunt,
        [4, "cs", "", "c", True, 3, 2, 2.0, 10.0, 5.0, False, 0.1, 0.2, 0.3, 0.4, 1.03, 6.0, 7.0, 8.0, 9.0, False,
         None, BuildStatus.Planned],
        {"cost": 5.0, "active": False, "G": 0.1, "B": 0.2, "G0": 0.3, "B0": 0.4, "vset": 1.03},
        {"is_nonlinear": True, "g_steps": [2.0, 4.0, 6.0], "b_steps": [10.0, 20.0, 30.0], "mttf": 6.0, "mttr": 7.0,
         "capex": 8.0, "opex": 9.0, "is_controlled": False, "build_status": BuildStatus.Planned},
    ),
    (
        CurrentInjection,
        [4, "ci", "", "c", 0.5, -0.2, 3.0, False, 6.0, 7.0, 8.0, 9.0, BuildStatus.Planned],
        {"Ir": 0.5, "Ii": -0.2, "cost": 3.0, "active": False},
        {"mttf": 6.0, "mttr": 7.0, "capex": 8.0, "opex": 9.0, "build_status": BuildStatus.Planned},
    ),
    (
        ExternalGrid,
        [4, "eg", "", "c", False, "dev-1", 1.05, 0.1, 5.0, 6.0, 7.0, 8.0, ExternalGridMode.VD, 9.0, 10.0,
         BuildStatus.Planned],
        {"active": False, "Vm": 1.05, "Va": 0.1, "P": 5.0, "Q": 6.0, "cost": 1200.0},
        {"substituted_device_id": "dev-1", "mttf": 7.0, "mttr": 8.0, "mode": ExternalGridMode.VD, "capex": 9.0,
         "opex": 10.0, "build_status": BuildStatus.Planned},
    ),
    (
        StaticGenerator,
        # G, B, Ir and Ii come before P: 5.0 in fifth place is G, which a static generator drops.
        [4, "sg", "", "c", 5.0, 1.0, 2.0, 3.0, 7.0, 8.0, 9.0, False, 1.5, 2.5, 3.5, 4.5, BuildStatus.Planned],
        {"P": 7.0, "Q": 8.0, "cost": 9.0, "active": False},
        {"mttf": 1.5, "mttr": 2.5, "capex": 3.5, "opex": 4.5, "build_status": BuildStatus.Planned},
    ),
]


@pytest.mark.parametrize("cls, args, profiles, fields", POSITIONAL, ids=[r[0].__name__ for r in POSITIONAL])
def test_every_argument_lands_in_its_place(cls, args, profiles, fields):
    d = cls(*args)
    assert d.get_name() == args[1] and d.get_code() == "c"
    for prop, value in profiles.items():
        assert steps(getattr(d, prop)) == const(4, value), prop
    for prop, value in fields.items():
        got = getattr(d, prop)
        assert got == (pytest.approx(value, rel=1e-15) if isinstance(value, float) else value), prop


def test_static_generator_drops_its_load_arguments():
    plain, given = StaticGenerator(3), StaticGenerator(3, G=1.0, B=2.0, Ir=3.0, Ii=4.0)
    assert not hasattr(given, "G") and not hasattr(given, "Ir")
    for prop in ("P", "Q", "cost", "active"):
        assert steps(getattr(given, prop)) == steps(getattr(plain, prop))
    assert steps(StaticGenerator(3, P=5.0).P) == [5.0] * 3
    with pytest.raises(TypeError):
        StaticGenerator(3, G="x")


KEYWORD_ERRORS = [
    (Load, {"cost": 1.0}),  # the keyword is Cost
    (Shunt, {"Cost": 1.0}),  # a shunt takes no cost
    (ExternalGrid, {"Cost": 1.0}),
    (Generator, {"q_points": [[0.0, 1.0]]}),  # a row is three numbers
    (Generator, {"q_points": "abc"}),
    (Generator, {"build_status": 0}),
    (ExternalGrid, {"mode": 2}),
    (ControllableShunt, {"control_bus": Load(1)}),
    (ControllableShunt, {"number_of_steps": 2**31}),
    (ControllableShunt, {"step": 1.5}),
    (Battery, {"Pmin": None}),
]


@pytest.mark.parametrize("cls, kwargs", KEYWORD_ERRORS, ids=lambda x: getattr(x, "__name__", None) or str(x))
def test_bad_arguments_are_type_errors(cls, kwargs):
    with pytest.raises(TypeError):
        cls(2, **kwargs)


INJECTION_CLASSES = [Load, Generator, Battery, Shunt, ControllableShunt, CurrentInjection, ExternalGrid,
                     StaticGenerator]


@pytest.mark.parametrize("cls", INJECTION_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("nt", [-1, -(2**40), 2.0, None, "3"])
def test_nt_is_an_unsigned_count(cls, nt):
    with pytest.raises(TypeError):
        cls(nt)


@pytest.mark.parametrize("cls", INJECTION_CLASSES, ids=lambda c: c.__name__)
def test_nt_is_required_and_zero_is_allowed(cls):
    with pytest.raises(TypeError):
        cls()
    d = cls(0)
    assert len(d.active) == 0


def test_keywords_in_any_order_equal_positions():
    a = Load(3, "x", "", "", 1.0, 2.0, 3.0, 4.0, 5.0, 6.0)
    b = Load(Q=6.0, P=5.0, Ii=4.0, Ir=3.0, B=2.0, G=1.0, code="", name="x", nt=3)
    for prop in ("G", "B", "Ir", "Ii", "P", "Q", "cost", "active"):
        assert steps(getattr(a, prop)) == steps(getattr(b, prop))


def test_int_for_float_is_accepted():
    g = Generator(2, P=5, Snom=100, Qmin=-50, Qmax=50)
    assert steps(g.P) == [5.0, 5.0] and isinstance(g.Snom, float)


# ---------------------------------------------------------------------------------------------------------------
# Profiles: view or copy, per property as the classes define them.

PROFILE_PROPERTIES = [
    (Load, "G", "set_G_val", True),
    (Load, "B", "set_B_val", True),
    (Load, "Ir", "set_Ir_val", True),
    (Load, "Ii", "set_Ii_val", True),
    (Load, "P", "set_P_val", True),
    (Generator, "Pf", "set_pf_val", True),
    (Generator, "Vset", "set_vset_val", True),
    (Generator, "Cost2", "set_cost2_val", True),
    (Generator, "Cost0", "set_cost0_val", True),
    (Generator, "qmin_set", "set_qmin_set_val", False),
    (Generator, "qmax_set", "set_qmax_set_val", False),
    (Battery, "Vset", "set_vset_val", True),
    (Battery, "qmax_set", "set_qmax_set_val", False),
    (Shunt, "G0", "set_G0_val", True),
    (ControllableShunt, "vset", "set_vset_val", True),
    (CurrentInjection, "Ir", "set_ir_val", True),
    (CurrentInjection, "Ii", "set_ii_val", True),
    (ExternalGrid, "Vm", "set_vm_val", True),
    (ExternalGrid, "Va", "set_va_val", True),
    (StaticGenerator, "Q", "set_Q_val", True),
]


@pytest.mark.parametrize("cls, prop, companion, is_view", PROFILE_PROPERTIES,
                         ids=[f"{r[0].__name__}.{r[1]}" for r in PROFILE_PROPERTIES])
def test_profile_view_copy_and_companion(cls, prop, companion, is_view):
    d = cls(NT)
    before = steps(getattr(d, prop))
    # Reading: a view shows and makes changes; a copy does neither.
    p = getattr(d, prop)
    p.fill(42.0)
    assert steps(getattr(d, prop)) == (const(NT, 42.0) if is_view else before)
    if is_view:
        assert getattr(d, prop) is p  # the same view while the first is alive
    else:
        assert getattr(d, prop) is not getattr(d, prop)
    # Assigning copies the profile in, its length included; later changes of it stay outside.
    given = Profiledouble(10, 3.5, False)
    setattr(d, prop, given)
    given.set(0, -1.0)
    assert steps(getattr(d, prop)) == const(10, 3.5)
    with pytest.raises(TypeError):
        setattr(d, prop, None)
    with pytest.raises(TypeError):
        setattr(d, prop, [1.0] * 10)
    assert steps(getattr(d, prop)) == const(10, 3.5)
    # The companion fills every step and keeps the length.
    getattr(d, companion)(val=2.5)
    p = getattr(d, prop)
    assert steps(p) == const(10, 2.5) and p.is_sparse
    with pytest.raises(TypeError):
        getattr(d, companion)("2.5")


def test_a_profile_view_keeps_its_device_alive():
    load = Load(NT, "kept")
    b = load.B
    del load
    b.set(0, 7.0)
    assert b.get(0) == 7.0 and len(b) == NT


def test_assigning_an_unknown_attribute_is_refused():
    with pytest.raises(AttributeError):
        Load(1).not_a_field = 1.0
    with pytest.raises(AttributeError):
        Battery(1).avg_efficiency = 0.5


# ---------------------------------------------------------------------------------------------------------------
# GeneratorQCurve


def reference_curve(S, qmin, qmax, n):
    """The default curve drawn independently: clamp the limits to the circle, start where the circle first cuts
    them, n points up to P = S."""
    lo, hi = max(qmin, -S), min(qmax, S)
    rows = [[0.0, lo, hi]]
    p0 = min(math.sqrt(S * S - lo * lo), math.sqrt(S * S - hi * hi))
    for i in range(1, n):
        p = p0 + i * (S - p0) / (n - 1)
        u = math.sqrt(max(S * S - p * p, 0.0))
        a = max(lo, -u)
        rows.append([p, a, max(a, min(hi, u))])
    return rows


CURVES = [
    (100.0, -50.0, 60.0, 3),
    (100.0, -150.0, 150.0, 2),
    (250.0, -80.0, 120.0, 7),
    (50.0, -50.0, 20.0, 4),
    (80.0, 30.0, 70.0, 5),  # both limits positive
    (100.0, -20.0, 90.0, 1),
]


@pytest.mark.parametrize("S, qmin, qmax, n", CURVES)
def test_default_curve_rows_and_limits(S, qmin, qmax, n):
    c = GeneratorQCurve()
    c.make_default_q_curve(S, qmin, qmax, n)
    rows = c.get_data()
    expected = reference_curve(S, qmin, qmax, n)
    assert len(rows) == n
    np.testing.assert_allclose(rows, expected, rtol=0, atol=1e-9)
    P, lo, hi = c.get_data_by_type()
    assert (P, lo, hi) == tuple([r[k] for r in rows] for k in range(3))
    # Limits: linear between rows, held at the end rows outside them (np.interp does the same).
    probes = np.linspace(-0.5 * S, 1.5 * S, 41)
    for p in probes:
        if n == 1:
            want = (expected[0][1], expected[0][2])
        else:
            e = np.array(expected)
            want = (np.interp(p, e[:, 0], e[:, 1]), np.interp(p, e[:, 0], e[:, 2]))
        got = c.get_q_limits(p)
        assert isinstance(got, tuple)
        assert got == pytest.approx(want, abs=1e-9), p
        assert c.get_qmin(p) == got[0] and c.get_qmax(p) == got[1]


def test_textbook_points_of_the_default_curve():
    c = GeneratorQCurve()
    c.make_default_q_curve(Snom=100, Qmin=-50, Qmax=60)
    u = math.sqrt(100**2 - 90**2)
    np.testing.assert_allclose(c.get_data(), [[0, -50, 60], [90, -u, u], [100, 0, 0]], atol=1e-9)
    assert c.get_q_limits(45) == pytest.approx((-25 - u / 2, 30 + u / 2), abs=1e-9)
    assert c.get_q_limits(-5) == (-50.0, 60.0)
    assert c.get_q_limits(150) == (0.0, 0.0)


def test_a_new_curve_is_empty_and_has_no_limits():
    c = GeneratorQCurve()
    assert c.get_data() == [] and c.get_data_by_type() == ([], [], [])
    for ask in (c.get_q_limits, c.get_qmin, c.get_qmax):
        with pytest.raises(ValueError, match="no points"):
            ask(10.0)
    # The curve of a generator emptied by assignment says the same.
    g = Generator(1)
    g.q_curve = GeneratorQCurve()
    with pytest.raises(ValueError):
        g.q_curve.get_qmax(0.0)


@pytest.mark.parametrize(
    "args, message",
    [
        ((100.0, -50.0, 60.0, 0), "^Number of points must be at least 1.$"),
        ((100.0, -50.0, 60.0, -2), "^Number of points must be at least 1.$"),
        ((100.0, 150.0, 200.0, 3), "outside the nominal power"),  # Qmin above Snom
        ((100.0, -200.0, -150.0, 2), "outside the nominal power"),  # Qmax below -Snom
        ((100.0, math.nan, 50.0, 3), "outside the nominal power"),
    ],
)
def test_default_curve_refusals_leave_the_rows(args, message):
    c = GeneratorQCurve()
    c.make_default_q_curve(10.0, -5.0, 5.0, 2)
    before = c.get_data()
    with pytest.raises(ValueError, match=message):
        c.make_default_q_curve(*args)
    assert c.get_data() == before
    assert all(not math.isnan(v) for row in before for v in row)


def test_one_point_curve_beyond_the_circle_is_its_clamped_limits():
    c = GeneratorQCurve()
    c.make_default_q_curve(100.0, 150.0, 200.0, 1)
    assert c.get_data() == [[0.0, 150.0, 100.0]]


def curve_of(rows):
    return Generator(1, q_points=rows).q_curve


EQUALITY = [
    ([[0, -10, 10], [50, -5, 5]], [[0, -10, 10], [50, -5, 5 + 5e-7]], True),
    ([[0, -10, 10], [50, -5, 5]], [[0, -10, 10], [50, -5, 5 + 2e-6]], False),
    ([[0, -10, 10]], [[0, -10, 10], [50, -5, 5]], False),
    ([], [], True),
]


@pytest.mark.parametrize("a, b, equal", EQUALITY, ids=["within-1e-6", "beyond-1e-6", "row-count", "both-empty"])
def test_curve_equality(a, b, equal):
    ca = curve_of(a) if a else GeneratorQCurve()
    cb = curve_of(b) if b else GeneratorQCurve()
    assert (ca == cb) is equal and ca.__eq__(cb) is equal


def test_curve_equality_takes_curves_only_and_curves_are_unhashable():
    c = GeneratorQCurve()
    for other in (None, 1, [[0, 0, 0]]):
        with pytest.raises(TypeError):
            c.__eq__(other)
    with pytest.raises(TypeError):
        hash(c)


def test_get_data_is_a_copy():
    c = curve_of([[0, -1, 1], [5, -2, 2]])
    rows = c.get_data()
    rows[0][1] = 99.0
    rows.append([1, 2, 3])
    assert c.get_data() == [[0, -1, 1], [5, -2, 2]]


# ---------------------------------------------------------------------------------------------------------------
# Generator


def test_generator_curve_from_limits_and_from_points():
    g = Generator(NT, Snom=100, Qmin=-150, Qmax=50)
    assert g.q_curve.get_data() == [[0.0, -100.0, 50.0]] and not g.custom_q_points
    assert steps(g.qmin_set) == const(NT, -150.0) and steps(g.qmax_set) == const(NT, 50.0)
    g = Generator(NT, Snom=1, Qmin=-1, Qmax=1, q_points=[[0, -10, 10], [50, -5, 5]])
    assert g.q_curve.get_data() == [[0, -10, 10], [50, -5, 5]] and g.custom_q_points
    assert Generator(1, q_points=((0, 1, 2),)).q_curve.get_data() == [[0, 1, 2]]


def test_generator_curve_is_a_view_and_assignment_copies():
    g = Generator(NT)
    c = g.q_curve
    c.make_default_q_curve(100, -50, 60)
    assert len(g.q_curve.get_data()) == 3
    free = GeneratorQCurve()
    free.make_default_q_curve(10, -5, 5, 2)
    g.q_curve = free
    free.make_default_q_curve(10, -5, 5, 4)
    assert len(g.q_curve.get_data()) == 2
    # Changing Snom or the limits later leaves the curve as it is.
    g.Snom = 1.0
    g.set_qmax_set_val(0.5)
    assert len(g.q_curve.get_data()) == 2
    # The view outlives the Python generator object.
    del g
    assert len(c.get_data()) == 2


def test_generator_associations_are_views():
    g = Generator(1)
    assert g.emissions is g.emissions and g.fuels is not g.emissions
    g.fuels.add_object(vudezaza.Fuel("coal"), 0.5)
    g.fuels = vudezaza.Associations(DeviceType.FuelDevice)
    with pytest.raises(TypeError):
        g.fuels = None


# ---------------------------------------------------------------------------------------------------------------
# Battery


def test_battery_is_a_generator():
    assert Battery.__bases__ == (Generator,)
    b = Battery(2)
    assert isinstance(b, Generator) and isinstance(b, GeneratorParent) and isinstance(b, InjectionParent)
    assert b.q_curve.get_data() == [[0.0, -9999.0, 9999.0]]
    assert issubclass(Load, LoadParent) and issubclass(StaticGenerator, LoadParent)
    assert issubclass(ExternalGrid, LoadParent) and issubclass(CurrentInjection, InjectionParent)
    assert issubclass(Shunt, ShuntParent) and issubclass(ControllableShunt, ShuntParent)
    assert not issubclass(CurrentInjection, LoadParent) and GeneratorQCurve.__bases__[0].__module__ != "vudezaza"


def test_battery_derived_figures_follow_their_inputs():
    b = Battery(NT, soc=0.5, Enom=10.0)
    assert (b.soc_0, b.energy, b.min_energy) == (0.5, 10.0 * 0.5, 10.0 * 0.3)
    b.Enom = 100.0
    assert (b.energy, b.min_energy) == (100.0 * 0.5, 100.0 * 0.3)
    b.soc = 0.9
    b.min_soc = 0.1
    b.max_soc = 0.95
    assert b.energy == pytest.approx(90.0, rel=1e-15)
    assert b.min_energy == pytest.approx(10.0, rel=1e-15)
    assert b.min_soc_charge == pytest.approx(0.525, rel=1e-15)
    assert b.soc_0 == 0.5  # the initial state stays what it was
    b.charge_efficiency = 0.8
    assert b.avg_efficiency == pytest.approx((0.8 + 0.9) / 2, rel=1e-15)
    for derived in ("energy", "min_energy", "min_soc_charge", "avg_efficiency"):
        with pytest.raises(AttributeError):
            setattr(b, derived, 1.0)


def test_battery_has_one_device_type():
    b = Battery(1)
    seen = b.device_type
    assert seen == DeviceType.BatteryDevice and b.get_device_type() == DeviceType.BatteryDevice
    b.device_type = DeviceType.LoadDevice
    assert seen == DeviceType.LoadDevice and b.get_device_type() == DeviceType.LoadDevice
    b.set_device_type(DeviceType.BatteryDevice)
    assert b.device_type == DeviceType.BatteryDevice
    with pytest.raises(TypeError):
        b.device_type = None
    with pytest.raises(TypeError):
        b.device_type = 15


# ---------------------------------------------------------------------------------------------------------------
# ControllableShunt

BOUNDS = [
    ([10.0, 20.0, 30.0], 10.0, 30.0, "ascending"),
    ([-10.0, -20.0, -30.0], -30.0, -10.0, "reactor steps"),
    ([5.0, 1.0], 1.0, 5.0, "unsorted pair"),
    ([3.0, -7.0, 12.0, 0.0], -7.0, 12.0, "mixed"),
    ([4.0], 4.0, 4.0, "one step"),
    ([], -9999.0, 9999.0, "no steps"),
]


@pytest.mark.parametrize("table, bmin, bmax, why", BOUNDS, ids=[r[3] for r in BOUNDS])
def test_susceptance_bounds_are_the_true_min_and_max(table, bmin, bmax, why):
    s = ControllableShunt(2)
    s.b_steps = table
    assert (s.get_bmin(), s.get_bmax()) == (bmin, bmax)


@pytest.mark.parametrize(
    "steps_, g, b, g_steps, b_steps",
    [
        (3, 2.0, 10.0, [2.0, 4.0, 6.0], [10.0, 20.0, 30.0]),
        (2, 0.0, -5.0, [0.0, 0.0], [-5.0, -10.0]),
        (0, 1.0, 1.0, [], []),
    ],
)
def test_step_tables(steps_, g, b, g_steps, b_steps):
    s = ControllableShunt(2, number_of_steps=steps_, g_per_step=g, b_per_step=b)
    assert s.g_steps == g_steps and s.b_steps == b_steps
    assert (s.get_bmin(), s.get_bmax()) == ((min(b_steps), max(b_steps)) if b_steps else (-9999.0, 9999.0))


def test_negative_step_count_is_vector_too_long():
    with pytest.raises(ValueError, match="^vector too long"):
        ControllableShunt(2, number_of_steps=-1)


def test_step_tables_are_copies_and_assigned_whole():
    s = ControllableShunt(2, number_of_steps=3, g_per_step=1.0, b_per_step=1.0)
    s.g_steps.append(9.0)
    assert s.g_steps == [1.0, 2.0, 3.0]
    s.g_steps = (7.0, 8.0)
    assert s.g_steps == [7.0, 8.0] and s.b_steps == [1.0, 2.0, 3.0]
    with pytest.raises(TypeError):
        s.b_steps = None


def test_controllable_shunt_control_profiles():
    bus = Bus(48, "controlled")
    s = ControllableShunt(48, control_bus=bus)
    assert steps(s.control_bus) == const(48, bus)
    s.set_control_bus_val(None)
    assert steps(s.control_bus) == const(48, None)
    s.set_control_bus_val(val=bus)
    assert s.control_bus.get(47) is bus
    s.set_vset_val(1.02)
    assert steps(s.vset) == const(48, 1.02) and len(s.vset) == 48
    s.vset.set(0, 1.05)
    assert s.vset.get(0) == 1.05
    # The 32-bit step profile has no Python class: only set_step_val reaches it.
    with pytest.raises(TypeError):
        s.step
    s.set_step_val(2)
    with pytest.raises(TypeError):
        s.set_step_val(1.5)


# ---------------------------------------------------------------------------------------------------------------
# ExternalGrid and CurrentInjection


def test_external_grid_mode_is_a_view_of_the_field():
    e = ExternalGrid(5, mode=ExternalGridMode.VD)
    seen = e.mode
    assert seen == ExternalGridMode.VD
    e.mode = ExternalGridMode.PV
    assert e.mode == ExternalGridMode.PV and seen == ExternalGridMode.PV
    with pytest.raises(TypeError):
        e.mode = 1
    e.substituted_device_id = "no such device"
    assert e.substituted_device_id == "no such device"
    e.set_va_val(0.1)
    assert steps(e.Va) == const(5, 0.1) and steps(e.Vm) == const(5, 1.0)


def test_current_injection_companions_touch_their_own_profile():
    c = CurrentInjection(10, Ir=0.5, Ii=-0.2)
    c.set_ir_val(2.0)
    assert steps(c.Ir) == const(10, 2.0) and steps(c.Ii) == const(10, -0.2)
    assert not hasattr(c, "P")


# ---------------------------------------------------------------------------------------------------------------
# In a grid


GRID_KINDS = [
    ("load", "loads", Load),
    ("generator", "generators", Generator),
    ("battery", "batteries", Battery),
    ("shunt", "shunts", Shunt),
    ("controllable_shunt", "controllable_shunts", ControllableShunt),
    ("current_injection", "current_injections", CurrentInjection),
    ("external_grid", "external_grids", ExternalGrid),
    ("static_generator", "static_generators", StaticGenerator),
]


@pytest.mark.parametrize("kind, lst, cls", GRID_KINDS, ids=[r[0] for r in GRID_KINDS])
def test_grid_lists_hand_back_the_same_objects(kind, lst, cls):
    grid = MultiCircuit(nt=3)
    with pytest.raises(IndexError, match="^The number of time steps must match the circuit.$"):
        getattr(grid, "add_" + kind)(cls(4))
    d = cls(3)
    d.bus = Bus(3, "host")
    getattr(grid, "add_" + kind)(d)
    back = getattr(grid, lst)
    assert len(back) == 1 and back[0] is d and type(back[0]) is cls
    assert back[0].bus.get_name() == "host"


def test_a_device_the_grid_holds_outlives_python_and_comes_back_most_derived():
    grid = MultiCircuit(nt=2)
    grid.add_generator(Battery(2, "stored"))
    (g,) = grid.generators
    assert type(g) is Battery and g.get_name() == "stored" and g.energy == pytest.approx(9999.0 * 0.8)
    assert grid.generators[0] is g
