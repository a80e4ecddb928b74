"""Contingency groups that open a closed switch or close an open one: the compile merges the buses of closed
switches, so the power-flow method solves such a group on the grid compiled with the switch's new state, and the
PTDF method, whose factors have no row for a merged switch, leaves it out with a Warning."""

import json

import numpy as np
import pytest

import vudezaza as vz

from conftest import SHARED_DATA, SHARED_DATA_MISSING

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
    # One group: its flows are the extremes, the switches' too.
    np.testing.assert_allclose(res.max_values.Sf[0], pf.Sf[0], rtol=0, atol=1e-8)
    np.testing.assert_allclose(res.max_values.voltage[0], pf.voltage[0], rtol=0, atol=1e-10)
    # The switches in service carry what Kirchhoff's law at their to buses leaves: B3b takes its load and L34,
    # B4 (no device) L34 and L41.
    sf, st = pf.Sf[0], pf.St[0]
    expected = [LOADS["B3b"] * (1 + 0.2j) + sf[2] if switch == 1 else 0.0, sf[3] + st[2] if switch == 1 else 0.0]
    np.testing.assert_allclose(res.max_values.Sf[0][4:], expected, rtol=0, atol=1e-8)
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


CLOSES = "The contingency group closes a branch that is open at this step: the PTDF method leaves it out"


def events_group(grid, name, events):
    """A group of Active events, (device, value) in order."""
    group = vz.ContingencyGroup(name=name)
    grid.add_contingency_group(group)
    for device, value in events:
        grid.add_contingency(vz.Contingency(device_idtag=device.get_idtag(), group=group,
                                            prop=vz.ContingencyOperationTypes.Active, value=value))
    return grid


def ring_with_l41_open():
    grid = ring()
    grid.lines[3].active.set(0, False)
    return grid


# (why, events on the ring with L41 open, left out and told with this branch or None)
CLOSING_GROUPS = [
    ("closes the open switch S24", lambda g: [(g.switches[1], 1.0)], "S24"),
    ("closes the open line L41", lambda g: [(g.lines[3], 1.0)], "L41"),
    ("closes S24 and L41: named by the first branch", lambda g: [(g.switches[1], 1.0), (g.lines[3], 1.0)], "L41"),
    ("closes L41, then opens it again: an outage of nothing", lambda g: [(g.lines[3], 1.0), (g.lines[3], 0.0)], None),
    ("closes L12, which is in service: nothing", lambda g: [(g.lines[0], 1.0)], None),
]


@pytest.mark.parametrize("why, events, told", CLOSING_GROUPS, ids=[c[0] for c in CLOSING_GROUPS])
def test_the_ptdf_method_leaves_a_group_closing_an_open_branch_out_and_says_so(why, events, told):
    # Before, the factors (outages only) read such a group as the base case, without a word.
    grid = ring_with_l41_open()
    events_group(grid, why, events(grid))
    log = vz.Logger()
    res = study(grid, vz.ContingencyMethod.PTDF, vz.SolverType.DC, log)
    said = [(e.severity, e.device, e.value) for e in log.entries if e.msg == CLOSES]
    if told is None:
        assert said == []
        # Evaluated: the base case's path flows (L12 carries B2's and B3a's and B3b's loads, L41 nothing).
        np.testing.assert_allclose(lines_only(res.max_values.Sf[0].real)[[0, 3]], [60.0, 0.0], rtol=0, atol=1e-9)
    else:
        assert said == [(vz.LogSeverity.Warning, why, told)]
        assert not res.max_values.Sf.any()
        with pytest.warns(UserWarning, match="closes a branch that is open"):
            study(grid, vz.ContingencyMethod.PTDF, vz.SolverType.DC, None)


@pytest.mark.parametrize("closed", ["S24", "L41"])
def test_the_power_flow_method_solves_a_group_closing_an_open_branch_with_it_closed(closed):
    grid = ring_with_l41_open()
    branch = grid.switches[1] if closed == "S24" else grid.lines[3]
    events_group(grid, "close " + closed, [(branch, 1.0)])
    log = vz.Logger()
    res = study(grid, vz.ContingencyMethod.PowerFlow, vz.SolverType.DC, log)
    assert not [e for e in log.entries if e.msg == CLOSES]
    changed = ring_with_l41_open()
    (changed.switches[1] if closed == "S24" else changed.lines[3]).active.set(0, True)
    pf = vz.multi_island_pf(changed, vz.PowerFlowOptions(solver_type=vz.SolverType.DC), n_threads=1,
                            logger=vz.Logger())
    np.testing.assert_allclose(res.max_values.Sf[0], pf.Sf[0], rtol=0, atol=1e-9)


@pytest.mark.shared_data
@pytest.mark.parametrize("method", [vz.ContingencyMethod.PTDF, vz.ContingencyMethod.PowerFlow])
def test_case14_groups_closing_line_3_and_an_open_switch_beside_it(method):
    """case14 with line 3 out of service, a switch between its buses left open, and a group closing each. The PTDF
    method leaves both out with a Warning (it read them as the base case); the power-flow method gives each the DC
    power flow of the grid with that branch closed."""
    if SHARED_DATA is None:
        pytest.skip(SHARED_DATA_MISSING)
    path = str(SHARED_DATA / "reference-cases" / "case14.raw")

    def build():
        grid = vz.read_file(path, vz.Logger())
        line = grid.lines[3]
        line.active.set(0, False)
        grid.add_switch(vz.Switch(1, name="S3", bus_from=line.bus_from, bus_to=line.bus_to))
        grid.switches[-1].active.set(0, False)
        return grid

    grid = build()
    events_group(grid, "close line 3", [(grid.lines[3], 1.0)])
    events_group(grid, "close S3", [(grid.switches[-1], 1.0)])
    log = vz.Logger()
    res = study(grid, method, vz.SolverType.DC, log)
    said = [(e.device, e.value) for e in log.entries if e.msg == CLOSES]
    if method == vz.ContingencyMethod.PTDF:
        assert said == [("close line 3", grid.lines[3].get_name()), ("close S3", "S3")]
        assert not res.max_values.Sf.any()
        return
    assert said == []
    flows = []
    for closed in ("line", "switch"):
        changed = build()
        (changed.lines[3] if closed == "line" else changed.switches[-1]).active.set(0, True)
        pf = vz.multi_island_pf(changed, vz.PowerFlowOptions(solver_type=vz.SolverType.DC), n_threads=1,
                                logger=vz.Logger())
        flows.append(pf.Sf[0].real)
    # The branch closed carries what the grid without it sent round (tens of MW); each group's flows are those.
    assert abs(flows[0][3]) > 10 and abs(flows[1][-1]) > 10
    # With line 3 closed the grid is the file's: MATPOWER's DC power flow of it, from the case's reference solution.
    with open(SHARED_DATA / "reference-cases" / "case14.json") as f:
        reference = json.load(f)
    nbr = len(reference["dc"]["pf_mw"])
    np.testing.assert_allclose(flows[0][:nbr], reference["dc"]["pf_mw"], rtol=0, atol=1e-6)
    # With the switch closed, it carries from bus 2 what bus 4 draws beyond what its lines bring (Kirchhoff's law
    # at bus 4, whose load the reference gives).
    ends = [(line.bus_from.get_name(), line.bus_to.get_name()) for line in list(grid.lines) + list(grid.transformers)]
    bus4 = grid.lines[3].bus_to.get_name()
    into_bus4 = sum(-flows[1][k] if f == bus4 else flows[1][k] if t == bus4 else 0.0 for k, (f, t) in enumerate(ends))
    np.testing.assert_allclose(flows[1][-1], reference["bus"]["pd_mw"][3] - into_bus4, rtol=0, atol=1e-6)
    # The later group wins a tie, as the results merge them.
    extremes = np.where(np.abs(flows[0]) > np.abs(flows[1]), flows[0], flows[1])
    np.testing.assert_allclose(res.max_values.Sf[0].real, extremes, rtol=0, atol=1e-6)
