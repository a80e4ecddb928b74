"""The PTDF contingency study of a step whose linear factors, base flows or group flows are not finite: the step is
failed (error inf) with an entry that names it, no NaN or infinity reaches the extremes or the overload counts, and
the other steps are studied as before."""

import math

import numpy as np
import pytest

import vudezaza as vz

NO_FACTORS = "The linear factors are not finite: no contingency group of the time step is evaluated"
NO_BASE_FLOWS = "The base flows are not finite: no contingency group of the time step is evaluated"
GROUP_FLOWS = "The flows of the contingency group are not finite: its results are left out"
UNFACTORISED = "The B matrix of the island cannot be factorised"
OURS = (NO_FACTORS, NO_BASE_FLOWS, GROUP_FLOWS, UNFACTORISED)
COPIES = 4


def ring(p2=(10.0, 10.0), p3=(10.0, 10.0), extra3=(0.0, 0.0)):
    """Two steps of B1 (slack, unit) joined to B2 and B3 by L12, L13 and L23 (x 0.1 each, rate 100 MW), loads D2 and
    D3 of p2 and p3 MW per step, a second load at B3 of extra3 MW, and the N-1 of each line, L23 first, four times
    over (so that a thread's run of groups holds several). Equal reactances: a withdrawal at B2 comes 2/3 by L12 and
    1/3 by L13 and L23, likewise at B3."""
    grid = vz.MultiCircuit(nt=2)
    buses = [vz.Bus(2, name=f"B{i + 1}", Vnom=110.0, is_slack=i == 0) for i in range(3)]
    for bus in buses:
        grid.add_bus(bus)
    for name, f, t in [("L12", 0, 1), ("L13", 0, 2), ("L23", 1, 2)]:
        grid.add_line(vz.Line(2, name=name, bus_from=buses[f], bus_to=buses[t], r=0.01, x=0.1, b=0.0, rate=100.0))
    unit = vz.Generator(2, name="G1", vset=1.0)
    unit.bus = buses[0]
    grid.add_generator(unit)
    for name, bus, p in [("D2", 1, p2), ("D3", 2, p3), ("D3b", 2, extra3)]:
        load = vz.Load(2, name=name, P=0.0, Q=0.0)
        load.P.init_dense(list(p))
        load.bus = buses[bus]
        grid.add_load(load)
    for line in [grid.lines[i] for i in (2, 1, 0)] * COPIES:
        group = vz.ContingencyGroup(name="N-1 " + line.get_name())
        grid.add_contingency_group(group)
        grid.add_contingency(vz.Contingency(device_idtag=line.get_idtag(), group=group,
                                            prop=vz.ContingencyOperationTypes.Active, value=0.0))
    return grid


def nan_reactance(grid):
    grid.lines[2].X = math.nan
    return grid


def provided_flows(flows):
    def options(o):
        o.use_provided_flows = True
        o.Pf = flows
        return o
    return options


# The step of 10 MW loads by hand: L12 out, B2 is fed by L13 and L23 (20 and -10 MW); L13 out, by L12 (20, 10 MW);
# L23 out, each load by its own line (10, 10, 0 MW). Largest moduli [20, 20, 10], none above the rate.
HAND = [20.0, 20.0, 10.0]
NONE = [0.0, 0.0, 0.0]
CASES = [
    # grid, options, error per step, our entries (severity, message, device, value; None: any value), largest |Sf|
    # per step, overload counts per step
    # Step 1: 1e308 MW twice at B3, whose sum is no double: every base flow of the step is infinite or NaN.
    pytest.param(lambda: ring(p3=(10.0, 1e308), extra3=(0.0, 1e308)), lambda o: o, [0.0, math.inf],
                 [(vz.LogSeverity.Error, NO_BASE_FLOWS, "time step 1", "L12")],
                 [HAND, NONE], [[0, 0, 0], [0, 0, 0]], id="two-loads-of-1e308-on-one-bus-at-step-1"),
    pytest.param(lambda: ring(), provided_flows([10.0, math.nan, 0.0]), [math.inf, math.inf],
                 [(vz.LogSeverity.Error, NO_BASE_FLOWS, f"time step {t}", "L13") for t in (0, 1)],
                 [NONE, NONE], [[0, 0, 0], [0, 0, 0]], id="provided-base-flows-with-a-nan"),
    # Step 1: base flows of 1e308 MW on L12 and L13, both finite; the outage of either puts 2e308 on the other. The
    # outage of L23 alone is evaluated: 1e308 MW on L12 and L13, both above their rate. The eight groups left out
    # are more than five of one kind: one entry counts them and names their groups.
    pytest.param(lambda: ring(p2=(10.0, 1e308), p3=(10.0, 1e308)), lambda o: o, [0.0, math.inf],
                 [(vz.LogSeverity.Warning, GROUP_FLOWS, "N-1 L13, N-1 L12", f"{2 * COPIES} times")],
                 [HAND, [1e308, 1e308, 0.0]], [[0, 0, 0], [COPIES, COPIES, 0]],
                 id="group-flows-beyond-the-largest-double"),
    # The B matrix holds a NaN: no island factors, in any step (the analysis' Error is said once for both).
    pytest.param(lambda: nan_reactance(ring()), lambda o: o, [math.inf, math.inf],
                 [(vz.LogSeverity.Error, UNFACTORISED, "island 0 (bus B1)", None)] +
                 [(vz.LogSeverity.Error, NO_FACTORS, f"time step {t}", "island 0 (bus B1)") for t in (0, 1)],
                 [NONE, NONE], [[0, 0, 0], [0, 0, 0]], id="a-reactance-that-is-not-a-number"),
]


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("make,options,errors,entries,largest,overloads", CASES)
def test_a_step_without_finite_flows_is_failed_and_named(make, options, errors, entries, largest, overloads,
                                                         threads):
    log = vz.Logger()
    res = vz.run_contingencies(make(), options(vz.ContingencyAnalysisOptions(
        contingency_method=vz.ContingencyMethod.PTDF)), n_threads=threads, logger=log)
    ours = [(e.severity, e.msg, e.device, e.value) for e in log.entries if e.msg in OURS]
    assert len(ours) == len(entries) and all(
        got[:3] == want[:3] and want[3] in (None, got[3]) for got, want in zip(ours, entries)), ours
    for values in (res.max_values, res.min_values):
        assert values.error_values.tolist() == errors and values.converged_values.tolist() == [0, 0]
        for block in (values.Sf, values.St, values.loading):
            assert np.isfinite(block).all(), block
    np.testing.assert_allclose(np.abs(res.max_values.Sf.real), largest, rtol=1e-9, atol=1e-9)
    assert res.br_overload_count.tolist() == overloads


def test_a_caller_without_a_logger_hears_of_it():
    with pytest.warns(UserWarning, match=f'^run_contingencies recorded 1 Error entry .* the first: "{NO_BASE_FLOWS}" '
                                         f'at time step 1'):
        vz.run_contingencies(ring(p3=(10.0, 1e308), extra3=(0.0, 1e308)),
                             vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF))


def test_linear_analysis_leaves_an_island_it_cannot_factorise_at_zero_and_says_so():
    # A NaN reactance has no DC model: the analysis has no factors to give, and says why; the zeros it keeps are no
    # flows, which the PTDF study above refuses to read as such.
    la = vz.LinearAnalysis(vz.compile(nan_reactance(ring()), vz.Logger()), False, True)
    assert [(e.severity, e.msg, e.device) for e in la.logger.entries] == [
        (vz.LogSeverity.Error, UNFACTORISED, "island 0 (bus B1)")]
    assert "non-finite" in la.logger.entries[0].value
    assert not la.PTDF.any() and np.isfinite(la.LODF).all()
