"""A value that is not finite (NaN, inf), which a profile or a device's field takes where a constructor would not, is
named by compile in an Error of the study's log: the device, its kind and the property, at the step that reads it.
A rate is no term of the power flow: a NaN one (an Error) or one of 0 or less (a Warning) is taken as no limit,
9999, as the rate setter and the readers take a rate that is not positive; an infinite one is no limit as it is."""

import math

import numpy as np
import pytest

import vudezaza

from conftest import SHARED_DATA, SHARED_DATA_MISSING

NAN = float("nan")
INF = float("inf")
NOT_FINITE = "Value not finite"
RATE_NAN = "Rate not a number: taken as no limit (9999)"
RATE_NOT_POSITIVE = "Rate not positive: taken as no limit (9999)"


def case14():
    if SHARED_DATA is None:
        pytest.skip(SHARED_DATA_MISSING)
    path = SHARED_DATA / "reference-cases" / "case14.raw"
    if not path.is_file():
        pytest.skip(f"{path.name} not found in {path.parent}")
    return vudezaza.read_file(str(path), vudezaza.Logger())


def solve(grid):
    logger = vudezaza.Logger()
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), logger=logger)
    return res, logger


def told(logger, severity):
    return [(e.msg, e.device, e.device_class, e.device_property, e.value) for e in logger.entries
            if e.severity == severity]


def line_1_2(grid):
    return grid.lines[0]


def unit_at_2(grid):
    return grid.generators[1]


# (why, edit, Error (message, device, kind, property, value), whether the power flow can still converge)
ROWS = [
    ("a line's rate, through its profile", lambda g: line_1_2(g).rate.set(0, NAN),
     (RATE_NAN, "1_2_1", "Line", "rate", "nan"), True),
    ("its R", lambda g: setattr(line_1_2(g), "R", NAN), (NOT_FINITE, "1_2_1", "Line", "R", "nan"), False),
    ("its X", lambda g: setattr(line_1_2(g), "X", INF), (NOT_FINITE, "1_2_1", "Line", "X", "inf"), False),
    ("its B", lambda g: setattr(line_1_2(g), "B", -INF), (NOT_FINITE, "1_2_1", "Line", "B", "-inf"), False),
    ("a transformer's tap module", lambda g: g.transformers[0].tap_module.set(0, NAN),
     (NOT_FINITE, "4_7_1", "Transformer", "tap_module", "nan"), False),
    ("a load's P", lambda g: g.loads[0].P.set(0, NAN), (NOT_FINITE, "2_1", "Load", "P", "nan"), False),
    ("its Q", lambda g: g.loads[0].Q.set(0, INF), (NOT_FINITE, "2_1", "Load", "Q", "inf"), False),
    ("a unit's P", lambda g: unit_at_2(g).P.set(0, NAN), (NOT_FINITE, "2_1", "Generator", "P", "nan"), False),
    ("its Vset", lambda g: unit_at_2(g).Vset.set(0, NAN), (NOT_FINITE, "2_1", "Generator", "Vset", "nan"), False),
    ("a shunt's B", lambda g: g.shunts[0].B.set(0, INF), (NOT_FINITE, "9_1", "Shunt", "B", "inf"), False),
]


@pytest.mark.shared_data
@pytest.mark.parametrize("why, edit, error, converges", ROWS, ids=[r[0] for r in ROWS])
def test_a_value_not_finite_is_named_by_device_and_property(why, edit, error, converges):
    grid = case14()
    sound, _ = solve(grid)
    edit(grid)
    logger = vudezaza.Logger()
    vudezaza.compile(grid, logger)
    assert told(logger, vudezaza.LogSeverity.Error) == [error]
    res, logger = solve(grid)
    assert error in told(logger, vudezaza.LogSeverity.Error)
    if converges:
        # The rate is in no equation: the same answer to the bit, its loading that of no limit.
        assert res.converged_values.tolist() == [1]
        assert np.array_equal(res.voltage, sound.voltage)
        assert np.array_equal(res.Sf, sound.Sf)
        assert res.loading[0, 0] == pytest.approx(res.Sf[0, 0] / 9999.0, rel=1e-15)
    else:
        # The solve cannot hold it: not converged, and the Error says why.
        assert res.converged_values.tolist() == [0]


def with_n_1_of_the_lines(grid):
    for line in grid.lines:
        group = vudezaza.ContingencyGroup(name="N-1 " + line.get_name())
        grid.add_contingency_group(group)
        grid.add_contingency(vudezaza.Contingency(device_idtag=line.get_idtag(), group=group,
                                                  prop=vudezaza.ContingencyOperationTypes.Active, value=0.0))
    return grid


@pytest.mark.shared_data
@pytest.mark.parametrize("rate", [0.0, -1.0])
def test_a_rate_of_0_or_below_is_no_limit(rate):
    # Set in place through the profile, the rate the setter refuses (it takes 9999 for it) gives what the setter's
    # 9999 gives: a Warning, and loadings as of no limit, so no overload is counted.
    grid = case14()
    line_1_2(grid).rate.set(0, rate)
    res, logger = solve(grid)
    assert (RATE_NOT_POSITIVE, "1_2_1", "Line", "rate", f"{rate:g}") in told(logger, vudezaza.LogSeverity.Warning)
    assert res.converged_values.tolist() == [1]
    nc = vudezaza.compile(grid, vudezaza.Logger())
    assert nc.passive_branch_data.rates[0] == 9999.0

    other = case14()
    line_1_2(other).rate = vudezaza.Profiledouble(1, rate, False)
    assert line_1_2(other).rate.get(0) == 9999.0
    set_apart, _ = solve(other)
    assert np.array_equal(res.loading, set_apart.loading)
    assert np.abs(res.loading).max() < 1.0

    # The N-1 of every line: no outage loads line 1-2 above a limit it does not have.
    with_n_1_of_the_lines(grid)
    for method in (vudezaza.ContingencyMethod.PowerFlow, vudezaza.ContingencyMethod.PTDF):
        logger = vudezaza.Logger()
        study = vudezaza.run_contingencies(grid, vudezaza.ContingencyAnalysisOptions(contingency_method=method),
                                           logger=logger)
        assert ("1_2_1", "rate") in [(e.device, e.device_property) for e in logger.entries], method
        assert study.br_overload_count[0][0] == 0, method
        assert np.isfinite(study.max_values.loading[0]).all(), method
        assert abs(study.max_values.loading[0][0]) < 1.0, method


@pytest.mark.shared_data
@pytest.mark.parametrize("factor, severity, message, value", [
    (NAN, vudezaza.LogSeverity.Error, RATE_NAN, "nan"),
    (0.0, vudezaza.LogSeverity.Warning, RATE_NOT_POSITIVE, "0"),
    (-1.0, vudezaza.LogSeverity.Warning, RATE_NOT_POSITIVE, "-1"),
], ids=["nan", "0", "-1"])
def test_a_contingency_factor_that_is_no_number_or_not_positive_is_no_limit(factor, severity, message, value):
    # The PTDF method measures each group's flows against the contingency rate, the rate times contingency_factor.
    # Line 1-2 at 100 MW carries more than that in some outages: with its factor 1 they are counted; with a factor
    # the setter refuses, set through the profile, its contingency rate is no limit (9999), as a rate of the kind.
    options = vudezaza.ContingencyAnalysisOptions(contingency_method=vudezaza.ContingencyMethod.PTDF)
    sound = with_n_1_of_the_lines(case14())
    line_1_2(sound).rate.fill(100.0)
    counted = vudezaza.run_contingencies(sound, options, logger=vudezaza.Logger())
    assert counted.br_overload_count[0][0] > 0
    grid = with_n_1_of_the_lines(case14())
    line_1_2(grid).rate.fill(100.0)
    line_1_2(grid).contingency_factor.set(0, factor)
    logger = vudezaza.Logger()
    study = vudezaza.run_contingencies(grid, options, logger=logger)
    assert [(e.severity, e.msg, e.value) for e in logger.entries if e.device_property == "contingency_factor"] == [
        (severity, message, value)]
    assert vudezaza.compile(grid, vudezaza.Logger()).passive_branch_data.contingency_rates[0] == 9999.0
    # The flows do not depend on a rating; line 1-2's largest loading is its largest flow over 9999.
    assert np.array_equal(study.max_values.Sf, counted.max_values.Sf)
    assert study.br_overload_count[0][0] == 0
    assert study.br_overload_count[0][1:].tolist() == counted.br_overload_count[0][1:].tolist()
    for values in (study.max_values, study.min_values):
        assert np.isfinite(values.loading).all()
    assert study.max_values.loading[0][0].real == pytest.approx(study.max_values.Sf[0][0].real / 9999.0, rel=1e-12)


@pytest.mark.shared_data
def test_an_infinite_rate_is_no_limit_as_it_is():
    grid = case14()
    line_1_2(grid).rate.set(0, INF)
    res, logger = solve(grid)
    assert not [e for e in logger.entries if e.device == "1_2_1"]
    assert res.converged_values.tolist() == [1]
    assert res.loading[0, 0] == 0.0
    assert vudezaza.compile(grid, vudezaza.Logger()).passive_branch_data.rates[0] == INF


def test_each_step_names_what_it_reads():
    # a (slack) --- l --- b, load d at b: d's P is NaN at step 1 and l's rate 0 at step 2 only.
    grid = vudezaza.MultiCircuit(nt=3)
    a = vudezaza.Bus(3, "a", Vnom=20.0, is_slack=True)
    b = vudezaza.Bus(3, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    line = vudezaza.Line(3, "l", bus_from=a, bus_to=b, x=0.1, rate=100.0)
    grid.add_line(line)
    gen = vudezaza.Generator(3, "g", P=0.0, vset=1.0)
    gen.bus = a
    grid.add_generator(gen)
    load = vudezaza.Load(3, "d", P=10.0)
    load.bus = b
    grid.add_load(load)
    load.P.set(1, NAN)
    line.rate.set(2, 0.0)
    found = []
    for t in range(3):
        logger = vudezaza.Logger()
        vudezaza.compile(grid, logger, t)
        found.append([(e.device, e.device_property) for e in logger.entries
                      if e.severity in (vudezaza.LogSeverity.Error, vudezaza.LogSeverity.Warning)])
    assert found == [[], [("d", "P")], [("l", "rate")]]
    res, logger = solve(grid)
    assert res.converged_values.tolist() == [1, 0, 1]
    # Step 2 as if the line had no limit: 10 MW over 9999.
    assert abs(res.loading[2, 0]) == pytest.approx(abs(res.Sf[2, 0]) / 9999.0, rel=1e-15)
    assert math.isclose(res.Sf[2, 0].real, 10.0, rel_tol=1e-3)
