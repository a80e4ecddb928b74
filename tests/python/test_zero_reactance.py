"""Linear factors of a grid with a branch of zero reactance: LinearAnalysis refuses them, the PTDF contingency study
fails the step with an Error, and what is no branch of the DC model (out of service, a closed switch) or has a tiny
but nonzero reactance gets its factors as any other grid."""

from pathlib import Path

import numpy as np
import pytest

import vudezaza as vz

from conftest import SHARED_DATA, SHARED_DATA_MISSING

ROOT = Path(__file__).resolve().parents[2]
REFERENCE = SHARED_DATA / "reference-cases" if SHARED_DATA is not None else None
needs_reference = pytest.mark.skipif(REFERENCE is None, reason=SHARED_DATA_MISSING)

REFUSED = "Branch of zero reactance: no linear factors"


def feeder(x23=0.0, parallel=False):
    """B1 (slack, unit) --L12-- B2 --L23-- B3 --L34-- B4 (load 50 MW): lines of r 0.01, x 0.1, L23 of r 0 and x x23.
    With parallel, L23 is out of service and L23b (r 0.01, x 0.1) joins B2 and B3 beside it. A radial feeder: every
    line in service carries the load's 50 MW from B1 towards B4."""
    grid = vz.MultiCircuit(nt=1)
    buses = [vz.Bus(1, name=f"B{i + 1}", Vnom=110.0, is_slack=i == 0) for i in range(4)]
    for bus in buses:
        grid.add_bus(bus)
    lines = [("L12", 0, 1, 0.01, 0.1), ("L23", 1, 2, 0.0, x23), ("L34", 2, 3, 0.01, 0.1)]
    if parallel:
        lines.append(("L23b", 1, 2, 0.01, 0.1))
    for name, f, t, r, x in lines:
        grid.add_line(vz.Line(1, name=name, bus_from=buses[f], bus_to=buses[t], r=r, x=x, b=0.0, rate=100.0))
    if parallel:
        grid.lines[1].active.set(0, False)
    unit = vz.Generator(1, name="G1", vset=1.0)
    unit.bus = buses[0]
    grid.add_generator(unit)
    load = vz.Load(1, name="D4", P=50.0, Q=10.0)
    load.bus = buses[3]
    grid.add_load(load)
    return grid


def with_n_minus_1(grid):
    for line in grid.lines:
        group = vz.ContingencyGroup(name="N-1 " + line.get_name())
        grid.add_contingency_group(group)
        grid.add_contingency(vz.Contingency(device_idtag=line.get_idtag(), group=group,
                                            prop=vz.ContingencyOperationTypes.Active, value=0.0))
    return grid


def ptdf_options():
    return vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF)


def dc_flows(grid):
    log = vz.Logger()
    dc = vz.multi_island_pf(grid, vz.PowerFlowOptions(solver_type=vz.SolverType.DC, retry_with_other_methods=False),
                            logger=log)
    assert dc.converged_values.tolist() == [1]
    assert not [e for e in log.entries if e.severity in (vz.LogSeverity.Error, vz.LogSeverity.Warning)]
    return dc.Sf[0].real


@pytest.mark.parametrize("distributed", [False, True])
def test_linear_analysis_refuses_a_branch_of_zero_reactance(distributed):
    # Before, PTDF P gave [-50, 0, 50] MW without a word: L23's guarded 1/x of 1e20 swamped the rest of B.
    nc = vz.compile(feeder(), vz.Logger())
    with pytest.raises(ValueError, match=f"^{REFUSED}: L23$"):
        vz.LinearAnalysis(nc, distributed, True)


def test_the_ptdf_study_fails_the_step_with_an_error_naming_the_branch():
    # Before, every group's flows were those wrong flows, with no entry: max Sf [-50, 0, 50], error 0.
    grid = with_n_minus_1(feeder())
    log = vz.Logger()
    res = vz.run_contingencies(grid, ptdf_options(), n_threads=1, logger=log)
    assert [(e.severity, e.msg, e.device) for e in log.entries] == [(vz.LogSeverity.Error, REFUSED, "L23")]
    for values in (res.max_values, res.min_values):
        assert not values.Sf.any() and not values.loading.any()
        assert values.converged_values.tolist() == [0] and values.error_values.tolist() == [np.inf]
    assert not res.br_overload_count.any()
    # A caller without a logger hears of it.
    with pytest.warns(UserWarning, match=f'^run_contingencies recorded 1 Error entry .* the first: "{REFUSED}" at '
                                         f'L23\\.'):
        vz.run_contingencies(grid, ptdf_options(), n_threads=1)


def test_what_is_no_branch_of_the_dc_model_is_not_refused():
    # L23 of x 0 out of service, L23b beside it: the feeder's flows, L23 carrying nothing.
    grid = feeder(parallel=True)
    nc = vz.compile(grid, vz.Logger())
    la = vz.LinearAnalysis(nc, False, True)
    flows = la.get_flows(nc.get_dc_injections())
    np.testing.assert_allclose(flows, [50.0, 0.0, 50.0, 50.0], rtol=0, atol=1e-9)
    np.testing.assert_allclose(flows, dc_flows(grid), rtol=0, atol=1e-9)
    assert len(la.logger.entries) == 0
    # The PTDF study: L23b out splits the grid (left out with its Warning), the others keep 50 MW where they are in.
    log = vz.Logger()
    res = vz.run_contingencies(with_n_minus_1(grid), ptdf_options(), n_threads=1, logger=log)
    assert not [e for e in log.entries if e.severity == vz.LogSeverity.Error]
    np.testing.assert_allclose(res.max_values.Sf[0].real, [50.0, 0.0, 50.0, 50.0], rtol=0, atol=1e-9)

    # A closed switch of x 0 between B3 and a B5 with a load of 20 MW: the compile merges B5 into B3, the switch
    # joins a bus to itself and adds nothing to B. The DC power flow answers itself (before, it refused the island
    # for the switch and Newton-Raphson answered); the factors give L12 and L23b 70 MW and L34 50 MW.
    grid = feeder(parallel=True)
    b5 = vz.Bus(1, name="B5", Vnom=110.0)
    grid.add_bus(b5)
    grid.add_switch(vz.Switch(1, name="S35", bus_from=grid.buses[2], bus_to=b5))
    load = vz.Load(1, name="D5", P=20.0, Q=0.0)
    load.bus = b5
    grid.add_load(load)
    nc = vz.compile(grid, vz.Logger())
    assert nc.passive_branch_data.X[4] == 0.0 and nc.passive_branch_data.F[4] == nc.passive_branch_data.T[4]
    la = vz.LinearAnalysis(nc, False, True)
    flows = la.get_flows(nc.get_dc_injections())
    np.testing.assert_allclose(flows[:4], [70.0, 0.0, 50.0, 70.0], rtol=0, atol=1e-9)
    # S35 carries D5's 20 MW, in the factors as in the DC power flow.
    np.testing.assert_allclose(flows, dc_flows(grid), rtol=0, atol=1e-9)
    assert flows[4] == pytest.approx(20.0, abs=1e-9)


def test_a_tiny_reactance_is_a_branch_like_any_other():
    # x 1e-6 beside lines of 0.1: B spreads over 1e5, and the factors still give the feeder's flows.
    grid = feeder(x23=1e-6)
    nc = vz.compile(grid, vz.Logger())
    la = vz.LinearAnalysis(nc, False, True)
    flows = la.get_flows(nc.get_dc_injections())
    np.testing.assert_allclose(flows, [50.0, 50.0, 50.0], rtol=0, atol=1e-9)
    np.testing.assert_allclose(flows, dc_flows(grid), rtol=0, atol=1e-9)


@needs_reference
@pytest.mark.parametrize("case", ["case14", "case118"])
def test_a_tiny_reactance_in_a_mesh_keeps_the_flows_balanced(case):
    """One line of a meshed grid at x 1e-6: the PTDF flows balance every bus other than the slack (what the
    branches take from a bus is its injection, an identity of the DC model whatever its conditioning) and equal the
    DC power flow's."""
    grid = vz.read_file(str(REFERENCE / f"{case}.raw"), vz.Logger())
    grid.lines[3].X = 1e-6
    nc = vz.compile(grid, vz.Logger())
    la = vz.LinearAnalysis(nc, False, True)
    P = np.asarray(nc.get_dc_injections())
    flows = la.get_flows(P) + la.get_shift_flows(nc)
    br = nc.passive_branch_data
    taken = np.zeros(len(P))
    np.add.at(taken, np.asarray(br.F), flows)
    np.add.at(taken, np.asarray(br.T), -flows)
    others = np.array([int(t) for t in nc.bus_data.bus_types]) != 3
    np.testing.assert_allclose(taken[others], P[others], rtol=0, atol=1e-6)
    np.testing.assert_allclose(flows, dc_flows(grid), rtol=0, atol=1e-6)


ZERO_Z = "Branch of zero impedance in an island that did not converge: the AC model has no admittance for it"


@pytest.mark.parametrize("x23, converges", [(0.0, False), (1e-17, False), (1e-6, True)])
def test_an_ac_solve_that_fails_on_a_branch_of_zero_impedance_names_it(x23, converges):
    # r 0 and x 0 (or rounding noise of it): 1/z is beyond any solver; 1e-6 is a short branch like any other.
    log = vz.Logger()
    res = vz.multi_island_pf(feeder(x23=x23), vz.PowerFlowOptions(), n_threads=1, logger=log)
    assert res.converged_values.tolist() == [int(converges)]
    named = [(e.severity, e.device) for e in log.entries if e.msg == ZERO_Z]
    assert named == ([] if converges else [(vz.LogSeverity.Warning, "L23")])


def test_a_three_winding_transformer_with_a_winding_of_zero_star_impedance_is_named():
    # Its windings' pair impedances 0.001+0.1j, 0.002+0.2j, 0.003+0.3j: the star impedance of winding 2,
    # (z12 + z23 - z31) / 2, is 0.
    log = vz.Logger()
    grid = vz.read_file(str(ROOT / "tests" / "data" / "psse" / "rev33.raw"), vz.Logger())
    res = vz.multi_island_pf(grid, vz.PowerFlowOptions(), n_threads=1, logger=log)
    assert res.converged_values.tolist() == [0]
    assert [e.device for e in log.entries if e.msg == ZERO_Z] == ["1_2_3_1_W2"]


def test_a_closed_switch_is_no_branch_of_zero_impedance():
    # L23 of zero impedance fails the island; the closed switch S35 beside it, of zero impedance too, joins buses
    # the compile merges and is not named.
    grid = feeder(x23=0.0)
    b5 = vz.Bus(1, name="B5", Vnom=110.0)
    grid.add_bus(b5)
    grid.add_switch(vz.Switch(1, name="S35", bus_from=grid.buses[2], bus_to=b5))
    log = vz.Logger()
    assert vz.multi_island_pf(grid, vz.PowerFlowOptions(), n_threads=1, logger=log).converged_values.tolist() == [0]
    assert [e.device for e in log.entries if e.msg == ZERO_Z] == ["L23"]
