"""Contingency groups that open a closed switch or close an open one: the compile merges the buses of closed
switches, so the power-flow method solves such a group on the grid compiled with the switch's new state, and the
PTDF method, whose factors have no row for a merged switch, leaves it out with a Warning."""

import numpy as np
import pytest

import vudezaza as vz

LOADS = {"B2": 10.0, "B3a": 30.0, "B3b": 20.0}
TOLERANCE = 1e-10
OPENS = "The contingency group opens a closed switch, whose buses compile merges: the PTDF method leaves it out"


def ring():
    """B1 (slack, unit) -L12- B2 -L23- B3a =S3= B3b -L34- B4 -L41- B1, lines of r 0.01, x 0.1; the open switch S24
    joins B2 and B4. Loads of LOADS (MW, Q a fifth of P). With S3 closed the four lines are a ring; with it open, a
    path B3a - B2 - B1 - B4 - B3b."""
    grid = vz.MultiCircuit(nt=1)
    buses = {}
    for name in ("B1", "B2", "B3a", "B3b", "B4"):
        buses[name] = vz.Bus(1, name=name, Vnom=110.0, is_slack=name == "B1")
        grid.add_bus(buses[name])
    for name, f, t in (("L12", "B1", "B2"), ("L23", "B2", "B3a"), ("L34", "B3b", "B4"), ("L41", "B4", "B1")):
        grid.add_line(vz.Line(1, name=name, bus_from=buses[f], bus_to=buses[t], r=0.01, x=0.1, b=0.0, rate=100.0))
    grid.add_switch(vz.Switch(1, name="S3", bus_from=buses["B3a"], bus_to=buses["B3b"]))
    grid.add_switch(vz.Switch(1, name="S24", bus_from=buses["B2"], bus_to=buses["B4"]))
    grid.switches[1].active.set(0, False)
    unit = vz.Generator(1, name="G1", vset=1.0)
    unit.bus = buses["B1"]
    grid.add_generator(unit)
    for bus, p in LOADS.items():
        load = vz.Load(1, name="D" + bus, P=p, Q=p / 5)
        load.bus = buses[bus]
        grid.add_load(load)
    return grid


def with_group(grid, switch, active):
    group = vz.ContingencyGroup(name=("close " if active else "open ") + switch.get_name())
    grid.add_contingency_group(group)
    grid.add_contingency(vz.Contingency(device_idtag=switch.get_idtag(), group=group,
                                        prop=vz.ContingencyOperationTypes.Active, value=float(active)))
    return grid


def study(grid, method, solver, logger):
    options = vz.ContingencyAnalysisOptions(contingency_method=method)
    options.pf_options.solver_type = solver
    options.pf_options.tolerance = TOLERANCE
    return vz.run_contingencies(grid, options, n_threads=1, logger=logger)


def lines_only(x):
    return x[..., :4]


def test_opening_a_closed_switch_in_dc_gives_the_path_flows():
    # Open, S3 leaves a path: L12 carries B2's and B3a's loads, L23 B3a's, L41 and L34 B3b's towards it.
    grid = ring()
    with_group(grid, grid.switches[0], False)
    log = vz.Logger()
    res = study(grid, vz.ContingencyMethod.PowerFlow, vz.SolverType.DC, log)
    np.testing.assert_allclose(lines_only(res.max_values.Sf[0].real), [40.0, 30.0, -20.0, -20.0], rtol=0, atol=1e-9)
    assert res.max_values.converged_values.tolist() == [1]
    assert not [e for e in log.entries if e.severity != vz.LogSeverity.Information]


@pytest.mark.parametrize("switch, active", [(0, False), (1, True)], ids=["open S3", "close S24"])
def test_a_group_that_changes_a_switch_is_the_power_flow_of_the_grid_so_changed(switch, active):
    grid = ring()
    with_group(grid, grid.switches[switch], active)
    log = vz.Logger()
    res = study(grid, vz.ContingencyMethod.PowerFlow, vz.SolverType.NR, log)
    assert res.max_values.converged_values.tolist() == [1]
    assert not [e for e in log.entries if e.severity != vz.LogSeverity.Information]
    changed = ring()
    changed.switches[switch].active.set(0, active)
    pf = vz.multi_island_pf(changed, vz.PowerFlowOptions(tolerance=TOLERANCE), n_threads=1, logger=vz.Logger())
    assert pf.converged_values.tolist() == [1]
    # One group: its flows are the extremes.
    np.testing.assert_allclose(lines_only(res.max_values.Sf[0]), lines_only(pf.Sf[0]), rtol=0, atol=1e-8)
    np.testing.assert_allclose(res.max_values.voltage[0], pf.voltage[0], rtol=0, atol=1e-10)
    # The unit gives every load and the lines' losses (Sbase 100 MVA: r I^2 in MW).
    losses = lines_only(pf.Sf[0] + pf.St[0]).real.sum()
    assert pf.S[0][0].real == pytest.approx(sum(LOADS.values()) + losses, abs=1e-6)
    # And it differs from the base case: the event did something.
    base = vz.multi_island_pf(ring(), vz.PowerFlowOptions(), n_threads=1, logger=vz.Logger())
    assert np.abs(lines_only(base.Sf[0] - pf.Sf[0])).max() > 1.0


def test_opening_the_switch_of_a_load_bus_leaves_it_dead_and_says_so():
    grid = ring()
    # B3b only through S3: L34 out of service.
    grid.lines[2].active.set(0, False)
    with_group(grid, grid.switches[0], False)
    log = vz.Logger()
    res = study(grid, vz.ContingencyMethod.PowerFlow, vz.SolverType.DC, log)
    # L12 and L23 carry B2's and B3a's loads, nothing reaches B3b.
    np.testing.assert_allclose(lines_only(res.max_values.Sf[0].real), [40.0, 30.0, 0.0, 0.0], rtol=0, atol=1e-9)
    split = [e for e in log.entries if e.msg.startswith("The contingency group splits the grid")]
    assert [(e.msg, e.device) for e in split] == [
        ("The contingency group splits the grid: 1 bus is left without a unit, at 0", "open S3")]


@pytest.mark.parametrize("solver", [vz.SolverType.DC, vz.SolverType.NR])
def test_the_ptdf_method_leaves_a_group_opening_a_switch_out_and_says_so(solver):
    grid = ring()
    with_group(grid, grid.switches[0], False)
    log = vz.Logger()
    res = study(grid, vz.ContingencyMethod.PTDF, solver, log)
    assert [(e.severity, e.device, e.value) for e in log.entries if e.msg == OPENS] == [
        (vz.LogSeverity.Warning, "open S3", "S3")]
    assert not res.max_values.Sf.any()
    # A caller without a logger hears of it.
    with pytest.warns(UserWarning, match="opens a closed switch"):
        study(grid, vz.ContingencyMethod.PTDF, solver, None)


def test_groups_changing_switches_give_the_same_bits_on_any_number_of_threads():
    # Their circuits are compiled by the workers, beside groups solved on the step's own circuit.
    grid = ring()
    for _ in range(3):
        with_group(grid, grid.switches[0], False)
        with_group(grid, grid.switches[1], True)
        for line in grid.lines:
            with_group(grid, line, False)
    options = vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PowerFlow)
    options.pf_options.solver_type = vz.SolverType.NR
    one, many = (vz.run_contingencies(grid, options, n_threads=n, logger=vz.Logger()) for n in (1, 4))
    for block in ("max_values", "min_values"):
        for field in ("Sf", "voltage", "loading"):
            np.testing.assert_array_equal(getattr(getattr(one, block), field), getattr(getattr(many, block), field))
