"""Closed switches report the power they carry. The compile merges the buses a closed switch joins, so the switch
has no voltage difference to compute a flow from: its flow follows from Kirchhoff's current law at the buses it
joined, as the grid numbers them. Expected values come from the loads the switches feed (hand sums), from the
balance of every bus recomputed here from the grid's devices and the results' branch flows, and from the same
circuit drawn without switches."""

import numpy as np
import pytest

import vudezaza as vz

from conftest import SHARED_DATA, SHARED_DATA_MISSING
from test_zero_reactance import feeder

LOOP = "Closed switches in a loop: the smallest flows that balance their buses are reported"
AC = vz.SolverType.NR
DC = vz.SolverType.DC


REFERENCE = SHARED_DATA / "reference-cases" if SHARED_DATA is not None else None
needs_reference = pytest.mark.skipif(REFERENCE is None, reason=SHARED_DATA_MISSING)


def add_bus(grid, name):
    bus = vz.Bus(1, name=name, Vnom=110.0)
    grid.add_bus(bus)
    return bus


def add_load(grid, bus, name, S):
    load = vz.Load(1, name=name, P=S.real, Q=S.imag)
    load.bus = bus
    grid.add_load(load)
    return load


def branches(grid):
    """The branches in the order of the results' columns (the grid's kinds used here)."""
    return list(grid.lines) + list(grid.transformers) + list(grid.switches)


def solve(grid, solver=AC, logger=None, nt=None):
    options = vz.PowerFlowOptions(solver_type=solver, retry_with_other_methods=False)
    if logger is None:
        return vz.multi_island_pf(grid, options, n_threads=1)
    return vz.multi_island_pf(grid, options, n_threads=1, logger=logger)


def imbalance(grid, res, solver, t=0):
    """Per bus of the grid: what its loads and units inject (constant-power loads, units at their set P and the
    reactive power the results give them) less what its branches take (Sf at the from end, St at the to end). Zero
    at every bus but the slack where the answer balances; DC answers have no reactive part."""
    at = {b.get_idtag(): i for i, b in enumerate(grid.buses)}
    S = np.zeros(len(grid.buses), dtype=complex)
    for load in grid.loads:
        if load.active.get(t):
            S[at[load.bus.get_idtag()]] -= complex(load.P.get(t), 0.0 if solver == DC else load.Q.get(t))
    for k, gen in enumerate(grid.generators):
        S[at[gen.bus.get_idtag()]] += complex(gen.P.get(t), res.gen_q[t][k])
    for k, br in enumerate(branches(grid)):
        S[at[br.bus_from.get_idtag()]] -= res.Sf[t][k]
        S[at[br.bus_to.get_idtag()]] -= res.St[t][k]
    slack = np.array([b.is_slack for b in grid.buses])
    return S[~slack]


S35_RATE = 40.0


def feeder_with_d5():
    """The feeder (B1 slack -- L12 -- B2 -- L23b -- B3 -- L34 -- B4, 50 + 10j MW at B4) with B5 behind a closed
    switch S35 from B3 and 20 + 5j MW at B5."""
    grid = feeder(parallel=True)
    b5 = add_bus(grid, "B5")
    grid.add_switch(vz.Switch(1, name="S35", bus_from=grid.buses[2], bus_to=b5, rate=S35_RATE))
    add_load(grid, b5, "D5", 20 + 5j)
    return grid


@pytest.mark.parametrize("solver, carried", [(AC, 20 + 5j), (DC, 20 + 0j)])
def test_a_switch_carries_the_load_behind_it(solver, carried):
    # Before, S35 read 0 in every result while L34 and L23b carried D5's power into B3.
    grid = feeder_with_d5()
    res = solve(grid, solver)
    assert res.converged_values.tolist() == [1]
    k = len(grid.lines)
    np.testing.assert_allclose(res.Sf[0][k], carried, rtol=0, atol=1e-9)
    np.testing.assert_allclose(res.St[0][k], -carried, rtol=0, atol=1e-9)
    assert res.losses[0][k] == 0
    np.testing.assert_allclose(res.loading[0][k], carried / S35_RATE, rtol=1e-6)
    # Every bus balances; B3 to the solve's tolerance, B5 exactly.
    np.testing.assert_allclose(imbalance(grid, res, solver), 0, atol=1e-4)


@pytest.mark.parametrize("solver", [AC, DC, vz.SolverType.PowellDogLeg, vz.SolverType.LM])
def test_voltage_dependent_loads_and_shunts_behind_a_switch(solver):
    # B5 holds a load with constant-current and constant-admittance parts and a shunt: what they draw depends on
    # |V|. B3 holds nothing, so what enters S35 there is what L23b brings less what L34 takes: Kirchhoff's law at
    # B3, from the network's own flows.
    grid = feeder(parallel=True)
    b5 = add_bus(grid, "B5")
    grid.add_switch(vz.Switch(1, name="S35", bus_from=grid.buses[2], bus_to=b5))
    load = vz.Load(1, name="D5", P=20.0, Q=5.0, Ir=4.0, Ii=1.0, G=6.0, B=-2.0)
    load.bus = b5
    grid.add_load(load)
    shunt = vz.Shunt(1, name="Sh5", G=1.0, B=8.0)
    shunt.bus = b5
    grid.add_shunt(shunt)
    res = solve(grid, solver, logger=vz.Logger())
    assert res.converged_values.tolist() == [1]
    k = len(grid.lines)
    np.testing.assert_allclose(res.Sf[0][k], into_b3(grid, res), rtol=0, atol=1e-4)
    if solver == DC:
        # At 1 p.u.: every part at its rating.
        np.testing.assert_allclose(res.Sf[0][k], 20 + 4 + 6 + 1, rtol=0, atol=1e-9)


def into_b3(grid, res):
    """What enters B3 of the feeder from the lines (L23b in, L34 out): at a B3 without devices, what S35 takes."""
    names = [line.get_name() for line in grid.lines]
    return -res.St[0][names.index("L23b")] - res.Sf[0][names.index("L34")]


@pytest.mark.parametrize("solver, force_generalized", [(AC, False), (AC, True), (DC, False)])
def test_an_hvdc_terminal_behind_a_switch(solver, force_generalized):
    # An HVDC link sends 10 MW from B5 to B4: S35 carries D5's 20 MW and the link's 10. The complete formulation
    # reports a terminal's power as what it takes from its bus, the limited one as what it injects.
    grid = feeder_with_d5()
    grid.add_hvdc_line(vz.HvdcLine(1, bus_from=grid.buses[4], bus_to=grid.buses[3], name="H54", rate=100.0,
                                   pset=10.0, r=0.5))
    options = vz.PowerFlowOptions(solver_type=solver, retry_with_other_methods=False)
    res = vz.multi_island_pf(grid, options, n_threads=1, logger=vz.Logger(), force_generalized=force_generalized)
    assert res.converged_values.tolist() == [1]
    k = len(grid.lines)
    np.testing.assert_allclose(res.Sf[0][k].real, 30.0, rtol=0, atol=1e-6)
    np.testing.assert_allclose(res.Sf[0][k], into_b3(grid, res), rtol=0, atol=1e-6)


@pytest.mark.parametrize("reversed_second", [False, True])
def test_a_chain_of_switches_carries_what_lies_beyond_each(reversed_second):
    # B3 -S35- B5 -S56- B6: S35 carries both loads, S56 the one at B6; drawn from B6 to B5, S56 carries it backwards.
    grid = feeder(parallel=True)
    b3, b5, b6 = grid.buses[2], add_bus(grid, "B5"), add_bus(grid, "B6")
    grid.add_switch(vz.Switch(1, name="S35", bus_from=b3, bus_to=b5))
    ends = (b6, b5) if reversed_second else (b5, b6)
    grid.add_switch(vz.Switch(1, name="S56", bus_from=ends[0], bus_to=ends[1]))
    add_load(grid, b5, "D5", 20 + 5j)
    add_load(grid, b6, "D6", 10 + 2j)
    for solver, part in ((AC, 1), (DC, 0)):
        res = solve(grid, solver)
        k = len(grid.lines)
        sign = -1 if reversed_second else 1
        expected = [30 + 7j * part, sign * (10 + 2j * part)]
        np.testing.assert_allclose(res.Sf[0][k:k + 2], expected, rtol=0, atol=1e-9)
        np.testing.assert_allclose(imbalance(grid, res, solver), 0, atol=1e-4)


def loop_grid():
    """B3 -S35- B5 -S56- B6 -S63- B3, 20 + 5j MW at B5 and 10 + 2j at B6. With B3 taking the rest, the smallest
    balancing flows solve L x = R at B5 and B6 (x = 0 at B3) for the triangle's Laplacian L = [[2, -1], [-1, 2]]:
    x5 = -(2 * 20 + 10) / 3, x6 = -(20 + 2 * 10) / 3, and S = x_from - x_to: S35 50/3, S56 -10/3, S63 -40/3 MW (the
    reactive powers likewise: 12/3, -3/3, -9/3)."""
    grid = feeder(parallel=True)
    b3, b5, b6 = grid.buses[2], add_bus(grid, "B5"), add_bus(grid, "B6")
    grid.add_switch(vz.Switch(1, name="S35", bus_from=b3, bus_to=b5))
    grid.add_switch(vz.Switch(1, name="S56", bus_from=b5, bus_to=b6))
    grid.add_switch(vz.Switch(1, name="S63", bus_from=b6, bus_to=b3))
    add_load(grid, b5, "D5", 20 + 5j)
    add_load(grid, b6, "D6", 10 + 2j)
    return grid


@pytest.mark.parametrize("solver, part", [(AC, 1), (DC, 0)])
def test_a_loop_of_switches_gets_the_smallest_balancing_flows_and_a_warning(solver, part):
    grid = loop_grid()
    log = vz.Logger()
    res = solve(grid, solver, logger=log)
    k = len(grid.lines)
    flows = res.Sf[0][k:k + 3]
    expected = np.array([50 + 12j * part, -10 - 3j * part, -40 - 9j * part]) / 3
    np.testing.assert_allclose(flows, expected, rtol=0, atol=1e-9)
    # Balanced, and the smallest such: the loop's flows, taken round it, add up to nothing.
    np.testing.assert_allclose(imbalance(grid, res, solver), 0, atol=1e-4)
    assert abs(flows.sum()) < 1e-9
    said = [(e.severity, e.device) for e in log.entries if e.msg == LOOP]
    assert said == [(vz.LogSeverity.Warning, "S35, S56, S63")]
    # A caller without a logger hears of it.
    with pytest.warns(UserWarning, match=LOOP):
        solve(grid, solver)


def test_the_loop_warning_is_given_once_for_a_study_of_many_steps():
    grid = loop_grid()
    log = vz.Logger()
    options = vz.PowerFlowOptions(retry_with_other_methods=False)
    res = vz.multi_island_pf(grid, options, n_threads=1, time_indices=[0, 0, 0], logger=log)
    assert len([e for e in log.entries if e.msg == LOOP]) == 1
    k = len(grid.lines)
    np.testing.assert_allclose(res.Sf[0][k].real, 50 / 3, rtol=0, atol=1e-9)


def test_a_line_between_merged_groups_carries_what_the_same_circuit_without_switches_carries():
    # Switched: B1 (slack) -S- B1b --L-- B2 -S- B3 -S- B4, loads at B2, B3 and B4. Plain: B1 --L-- B2 with all loads
    # at B2. Every bus but those at the line's ends is merged; the line's flow and the voltages are the plain one's.
    loads = {"B2": 10 + 3j, "B3": 20 + 5j, "B4": 15 + 4j}

    def build(switched):
        grid = vz.MultiCircuit(nt=1)
        names = ["B1", "B1b", "B2", "B3", "B4"] if switched else ["B1", "B2"]
        buses = {n: vz.Bus(1, name=n, Vnom=110.0, is_slack=n == "B1") for n in names}
        for bus in buses.values():
            grid.add_bus(bus)
        unit = vz.Generator(1, name="G1", vset=1.02)
        unit.bus = buses["B1"]
        grid.add_generator(unit)
        start = buses["B1b"] if switched else buses["B1"]
        grid.add_line(vz.Line(1, name="L", bus_from=start, bus_to=buses["B2"], r=0.01, x=0.1, b=0.02, rate=100.0))
        if switched:
            for name, f, t in (("S1", "B1", "B1b"), ("S23", "B2", "B3"), ("S34", "B3", "B4")):
                grid.add_switch(vz.Switch(1, name=name, bus_from=buses[f], bus_to=buses[t]))
        for name, S in loads.items():
            add_load(grid, buses[name if switched else "B2"], "D" + name, S)
        return grid

    switched, plain = build(True), build(False)
    for solver in (AC, DC):
        a, b = solve(switched, solver), solve(plain, solver)
        np.testing.assert_allclose(a.Sf[0][0], b.Sf[0][0], rtol=0, atol=1e-9)
        np.testing.assert_allclose(a.St[0][0], b.St[0][0], rtol=0, atol=1e-9)
        np.testing.assert_allclose(a.voltage[0][[0, 2]], b.voltage[0], rtol=0, atol=1e-12)
        # S1 carries what enters the line; S23 what B3 and B4 draw, S34 what B4 draws.
        part = 1 if solver == AC else 0
        cut = lambda S: S.real + 1j * part * S.imag
        expected = [b.Sf[0][0], cut(loads["B3"] + loads["B4"]), cut(loads["B4"])]
        np.testing.assert_allclose(a.Sf[0][1:], expected, rtol=0, atol=1e-6)


def test_a_unit_on_the_bus_merged_away():
    # G5 (30 MW, holding the voltage) and 20 + 5j MW at B5, merged into B3: the circuit with both at B3. The switch
    # carries the load less the unit, whose reactive power is the plain circuit's.
    def build(switched):
        grid = feeder(parallel=True)
        bus = add_bus(grid, "B5") if switched else grid.buses[2]
        if switched:
            grid.add_switch(vz.Switch(1, name="S35", bus_from=grid.buses[2], bus_to=bus))
        add_load(grid, bus, "D5", 20 + 5j)
        unit = vz.Generator(1, name="G5", P=30.0, vset=1.0)
        unit.bus = bus
        grid.add_generator(unit)
        return grid

    a, b = solve(build(True)), solve(build(False))
    assert a.converged_values.tolist() == [1]
    np.testing.assert_allclose(a.voltage[0][:4], b.voltage[0], rtol=0, atol=1e-12)
    np.testing.assert_allclose(a.gen_q[0], b.gen_q[0], rtol=0, atol=1e-9)
    k = len(b.Sf[0])
    np.testing.assert_allclose(a.Sf[0][:k], b.Sf[0], rtol=0, atol=1e-9)
    np.testing.assert_allclose(a.Sf[0][k], (20 + 5j) - complex(30.0, b.gen_q[0][1]), rtol=0, atol=1e-7)


def radial(with_b0):
    """B0 (5 + 1j MW) -S01- B1 (slack, G1) --L12-- B2 (50 + 10j MW); B0 is the first bus, so it represents the
    group it forms with the slack bus. Without B0 its load sits at B1."""
    grid = vz.MultiCircuit(nt=1)
    names = ["B0", "B1", "B2"] if with_b0 else ["B1", "B2"]
    buses = {n: vz.Bus(1, name=n, Vnom=110.0, is_slack=n == "B1") for n in names}
    for bus in buses.values():
        grid.add_bus(bus)
    unit = vz.Generator(1, name="G1", vset=1.0)
    unit.bus = buses["B1"]
    grid.add_generator(unit)
    grid.add_line(vz.Line(1, name="L12", bus_from=buses["B1"], bus_to=buses["B2"], r=0.01, x=0.1, b=0.0, rate=100.0))
    add_load(grid, buses["B2"], "D2", 50 + 10j)
    add_load(grid, buses["B0" if with_b0 else "B1"], "D0", 5 + 1j)
    if with_b0:
        grid.add_switch(vz.Switch(1, name="S01", bus_from=buses["B0"], bus_to=buses["B1"]))
    return grid


@pytest.mark.parametrize("solver, part", [(AC, 1), (DC, 0)])
def test_the_slack_on_a_bus_merged_into_another(solver, part):
    # The slack's own bus takes what is left over; the switch carries B0's load from B1, into B0: -(5 + 1j).
    a, b = solve(radial(True), solver), solve(radial(False), solver)
    assert a.converged_values.tolist() == [1]
    np.testing.assert_allclose(a.Sf[0][0], b.Sf[0][0], rtol=0, atol=1e-9)
    np.testing.assert_allclose(a.Sf[0][1], -(5 + 1j * part), rtol=0, atol=1e-9)


@pytest.mark.parametrize("method, solver, carried, least", [(vz.ContingencyMethod.PowerFlow, AC, 20 + 5j, 0),
                                                            (vz.ContingencyMethod.PowerFlow, DC, 20 + 0j, 0),
                                                            (vz.ContingencyMethod.PTDF, DC, 20 + 0j, 20)])
def test_the_contingency_study_reports_the_switch_flow(method, solver, carried, least):
    # N-1 of the feeder's lines: S35 carries D5 in every case that supplies B3, nothing in the others (L12 or L23b
    # out), which the linear method leaves out: they split the grid.
    from test_zero_reactance import with_n_minus_1

    grid = with_n_minus_1(feeder_with_d5())
    options = vz.ContingencyAnalysisOptions(contingency_method=method,
                                            pf_options=vz.PowerFlowOptions(solver_type=solver))
    res = vz.run_contingencies(grid, options, n_threads=1, logger=vz.Logger())
    k = len(grid.lines)
    np.testing.assert_allclose(res.max_values.Sf[0][k], carried, rtol=0, atol=1e-9)
    np.testing.assert_allclose(res.min_values.Sf[0][k], least, rtol=0, atol=1e-9)


@needs_reference
@pytest.mark.parametrize("case, lines", [("case14", [0, 5, 12]), ("case118", [3, 40, 100, 150])])
@pytest.mark.parametrize("solver", [AC, DC])
def test_a_line_ended_by_a_switch_leaves_the_rest_of_a_reference_case_as_it_was(case, lines, solver):
    """Some lines of a reference case end at a new bus joined to their old to bus by a closed switch: the same
    circuit. Voltages, the other branches' flows and the units' reactive power equal the plain case's, and each
    switch carries what its line delivers at its to end (-St, by Kirchhoff's law at the new bus)."""
    plain = vz.read_file(str(REFERENCE / f"{case}.raw"), vz.Logger())
    grid = vz.read_file(str(REFERENCE / f"{case}.raw"), vz.Logger())
    nbus = len(grid.buses)
    for i in lines:
        line = grid.lines[i]
        bus = vz.Bus(1, name=f"N{i}", Vnom=line.bus_to.Vnom)
        grid.add_bus(bus)
        grid.add_switch(vz.Switch(1, name=f"S{i}", bus_from=bus, bus_to=line.bus_to))
        line.bus_to = bus
    a, b = solve(grid, solver), solve(plain, solver)
    assert a.converged_values.tolist() == b.converged_values.tolist() == [1]
    nbr = b.Sf.shape[1]
    np.testing.assert_allclose(a.voltage[0][:nbus], b.voltage[0], rtol=0, atol=1e-9)
    np.testing.assert_allclose(a.Sf[0][:nbr], b.Sf[0], rtol=0, atol=1e-6)
    np.testing.assert_allclose(a.St[0][:nbr], b.St[0], rtol=0, atol=1e-6)
    np.testing.assert_allclose(a.gen_q[0], b.gen_q[0], rtol=0, atol=1e-6)
    # The switches come last among the branches; each from its new bus, which takes what the line delivers there.
    np.testing.assert_allclose(a.Sf[0][nbr:], -b.St[0][lines], rtol=0, atol=1e-6)


def splits(grid, k):
    """Whether taking line k out leaves a bus of the grid unreached from the first one over the branches in
    service (transformers and switches included)."""
    ends = [(br.bus_from.get_idtag(), br.bus_to.get_idtag()) for i, br in enumerate(branches(grid))
            if br.active.get(0) and not (i == k)]
    seen, todo = {grid.buses[0].get_idtag()}, [grid.buses[0].get_idtag()]
    while todo:
        b = todo.pop()
        for f, t in ends:
            for x, y in ((f, t), (t, f)):
                if x == b and y not in seen:
                    seen.add(y)
                    todo.append(y)
    return len(seen) < len(grid.buses)


def dc_power_flow(grid):
    res = solve(grid, DC, logger=vz.Logger())
    assert res.converged_values.tolist() == [1]
    return res.Sf[0].real


def linear_flows(grid, distributed=False, correct_values=True):
    nc = vz.compile(grid, vz.Logger())
    la = vz.LinearAnalysis(nc, distributed, correct_values)
    return la, nc, la.get_flows(nc.get_dc_injections()) + la.get_shift_flows(nc)


@pytest.mark.parametrize("build", [feeder_with_d5, loop_grid], ids=["one switch", "loop"])
def test_the_linear_factors_give_the_switch_flows_of_the_dc_power_flow(build):
    grid = build()
    la, nc, flows = linear_flows(grid)
    np.testing.assert_allclose(flows, dc_power_flow(grid), rtol=0, atol=1e-9)
    k = len(grid.lines)
    expected = [20.0] if build is feeder_with_d5 else [50 / 3, -10 / 3, -40 / 3]  # as the power flow tests derive
    np.testing.assert_allclose(flows[k:], expected, rtol=0, atol=1e-9)
    loops = [(e.severity, e.device) for e in la.logger.entries if e.msg == LOOP]
    assert loops == ([(vz.LogSeverity.Warning, "S35, S56, S63")] if build is loop_grid else [])


@pytest.mark.parametrize("method", [vz.ContingencyMethod.PowerFlow, vz.ContingencyMethod.PTDF])
def test_the_contingency_study_tells_of_a_loop_once(method):
    from test_zero_reactance import with_n_minus_1

    log = vz.Logger()
    vz.run_contingencies(with_n_minus_1(loop_grid()), vz.ContingencyAnalysisOptions(contingency_method=method),
                         n_threads=1, logger=log)
    assert len([e for e in log.entries if e.msg == LOOP]) == 1


def test_the_factors_of_a_merged_bus():
    # B5 merged into B3: a unit injected at B5 reaches the network as one at B3 does, and S35 carries it back from
    # B5 to B3 (-1 at its from end, B3); one injected anywhere else does not pass S35.
    la, nc, _ = linear_flows(feeder_with_d5())
    k = len(feeder_with_d5().lines)
    ptdf = np.asarray(la.PTDF)
    np.testing.assert_allclose(ptdf[:k, 4], ptdf[:k, 2], rtol=0, atol=1e-12)
    np.testing.assert_allclose(ptdf[k], [0, 0, 0, 0, -1], rtol=0, atol=1e-12)


@pytest.mark.parametrize("build", [feeder_with_d5, loop_grid], ids=["one switch", "loop"])
def test_a_shared_slack_moves_no_flow_of_balanced_injections(build):
    # Injections that add up to nothing leave no imbalance to share: the factors with and without the shared slack
    # give them the same flows, on the switches too.
    grid = build()
    ref, nc, _ = linear_flows(grid)
    spread, _, _ = linear_flows(grid, distributed=True)
    P = np.asarray(nc.get_dc_injections()).copy()
    P[0] -= P.sum()
    np.testing.assert_allclose(spread.get_flows(P), ref.get_flows(P), rtol=0, atol=1e-9)


@needs_reference
@pytest.mark.parametrize("case, lines", [("case14", [0, 5, 12]), ("case118", [3, 40, 100, 150])])
def test_the_outage_factors_of_switches_agree_with_the_dc_power_flow(case, lines):
    """Some lines of a reference case end at a new bus behind a closed switch. The factors give the DC power flow's
    flows, the switches' included, and the flows after each outage of a line (base + LODF column times its flow)
    are the DC power flow's of the grid without that line."""
    grid = vz.read_file(str(REFERENCE / f"{case}.raw"), vz.Logger())
    for i in lines:
        line = grid.lines[i]
        bus = vz.Bus(1, name=f"N{i}", Vnom=line.bus_to.Vnom)
        grid.add_bus(bus)
        grid.add_switch(vz.Switch(1, name=f"S{i}", bus_from=bus, bus_to=line.bus_to))
        line.bus_to = bus
    la, nc, base = linear_flows(grid, correct_values=False)
    np.testing.assert_allclose(base, dc_power_flow(grid), rtol=0, atol=1e-6)
    # Each switch takes from its new bus what the line delivers there (Kirchhoff's law at that bus), -St = Sf of
    # the lossless DC line.
    delivered = base[:len(grid.lines)][lines]
    np.testing.assert_allclose(base[-len(lines):], delivered, rtol=0, atol=1e-6)
    assert np.abs(delivered).min() > 0.1
    lodf = np.asarray(la.LODF)
    for k in [k for k in range(12) if k not in lines and not splits(grid, k)][:4]:
        grid.lines[k].active.set(0, False)
        after = dc_power_flow(grid)
        grid.lines[k].active.set(0, True)
        expected = base + lodf[:, k] * base[k]
        expected[k] = 0.0
        np.testing.assert_allclose(expected, after, rtol=0, atol=1e-6)


def two_bus_line(S, z):
    """Bus 1 at 1 p.u. feeding S (p.u.) at bus 2 over a line of series impedance z (no shunt): the sending end's
    power. |V2|^2 = u solves u^2 + (2 (P r + Q x) - 1) u + |S|^2 |z|^2 = 0 (its larger root), and the line's
    losses are |I|^2 z with |I|^2 = |S|^2 / u."""
    P, Q, r, x = S.real, S.imag, z.real, z.imag
    b = 2 * (P * r + Q * x) - 1
    u = (-b + np.sqrt(b * b - 4 * abs(S) ** 2 * abs(z) ** 2)) / 2
    return S + abs(S) ** 2 / u * z


def slack_unit_out_behind_a_switch(solver=AC):
    """A (slack, its unit GA out of service, 5 + 1j MW) -S1- A2 (GA2, 10 MW set: the only unit in service, which
    takes the balance); A --L-- B (30 + 6j MW), r 0.01, x 0.1."""
    grid = vz.MultiCircuit(nt=1)
    a = vz.Bus(1, name="A", Vnom=110.0, is_slack=True)
    grid.add_bus(a)
    a2, b = add_bus(grid, "A2"), add_bus(grid, "B")
    for name, bus, active in (("GA", a, False), ("GA2", a2, True)):
        unit = vz.Generator(1, name=name, P=10.0, vset=1.0)
        unit.bus = bus
        unit.active.set(0, active)
        grid.add_generator(unit)
    grid.add_line(vz.Line(1, name="L", bus_from=a, bus_to=b, r=0.01, x=0.1, b=0.0, rate=100.0))
    grid.add_switch(vz.Switch(1, name="S1", bus_from=a, bus_to=a2))
    add_load(grid, a, "DA", 5 + 1j)
    add_load(grid, b, "DB", 30 + 6j)
    return grid


@pytest.mark.parametrize("solver", [AC, vz.SolverType.PowellDogLeg, vz.SolverType.LM, vz.SolverType.HELM])
def test_the_unit_that_takes_the_balance_counts_at_its_solved_power(solver):
    # GA2 gives A's load and all that L takes: 5 + 1j + 100 * two_bus_line(0.3 + 0.06j, 0.01 + 0.1j), 35.10 + 7.95j;
    # S1 carries it from A2 into A. Before, S1 counted GA2 at its 10 MW set point: -10 - 7.95j.
    res = solve(slack_unit_out_behind_a_switch(), solver)
    assert res.converged_values.tolist() == [1]
    expected = -((5 + 1j) + 100 * two_bus_line(0.3 + 0.06j, 0.01 + 0.1j))
    assert expected == pytest.approx(-35.10 - 7.95j, abs=0.01)
    np.testing.assert_allclose(res.Sf[0][1], expected, rtol=0, atol=1e-6)
    np.testing.assert_allclose(res.Sf[0][1], -(5 + 1j) - res.Sf[0][0], rtol=0, atol=1e-9)


def test_the_balance_of_a_dc_slack_counts_at_its_solved_power():
    # The DC model has no losses: GA2 gives both loads, 35 MW.
    res = solve(slack_unit_out_behind_a_switch(), DC)
    assert res.converged_values.tolist() == [1]
    np.testing.assert_allclose(res.Sf[0][1], -35.0, rtol=0, atol=1e-9)


def slack_group(at_a, at_a2, a_is_slack=True):
    """The grid of slack_unit_out_behind_a_switch with these sources at A and at A2, behind S1: None, "unit" or
    "battery" (10 MW set, Snom 100), "unit out" (out of service), "grid" (an external grid holding A's voltage);
    every source holds 1 p.u."""
    grid = vz.MultiCircuit(nt=1)
    a = vz.Bus(1, name="A", Vnom=110.0, is_slack=a_is_slack)
    grid.add_bus(a)
    a2, b = add_bus(grid, "A2"), add_bus(grid, "B")
    for bus, kind in ((a, at_a), (a2, at_a2)):
        name = bus.get_name()
        if kind in ("unit", "unit out"):
            unit = vz.Generator(1, name="G" + name, P=10.0, vset=1.0, Snom=100.0)
            unit.active.set(0, kind == "unit")
            unit.bus = bus
            grid.add_generator(unit)
        elif kind == "battery":
            unit = vz.Battery(1, name="E" + name, P=10.0, vset=1.0, Snom=100.0)
            unit.bus = bus
            grid.add_battery(unit)
        elif kind == "grid":
            source = vz.ExternalGrid(1, name="X" + name, mode=vz.ExternalGridMode.VD)
            source.bus = bus
            grid.add_external_grid(source)
    grid.add_line(vz.Line(1, name="L", bus_from=a, bus_to=b, r=0.01, x=0.1, b=0.0, rate=100.0))
    grid.add_switch(vz.Switch(1, name="S1", bus_from=a, bus_to=a2))
    add_load(grid, a, "DA", 5 + 1j)
    add_load(grid, b, "DB", 30 + 6j)
    return grid


# (why, source at A, source at A2, A flagged slack, the bus whose source takes the balance)
SLACK_SOURCES = [
    ("the slack's own unit takes it, the unit behind keeps its set point", "unit", "unit", True, "A"),
    ("the slack's unit out: the unit behind takes it", "unit out", "unit", True, "A2"),
    ("an infinite bus merged with a unit: the unit, the merged bus's only source, takes it", None, "unit", True, "A2"),
    ("an infinite bus with loads only keeps it", None, None, True, "A"),
    ("an external grid at A takes it, the unit behind keeps its set point", "grid", "unit", False, "A"),
    ("an external grid behind the switch takes it", None, "grid", False, "A2"),
    ("a battery behind an infinite bus takes it", None, "battery", True, "A2"),
    ("a battery at the slack takes it, the unit behind keeps its set point", "battery", "unit", True, "A"),
]


@pytest.mark.parametrize("why, at_a, at_a2, a_is_slack, taker", SLACK_SOURCES, ids=[c[0] for c in SLACK_SOURCES])
@pytest.mark.parametrize("solver, force_generalized", [(AC, False), (AC, True), (DC, False)],
                         ids=["NR limited", "NR complete", "DC"])
def test_the_source_that_takes_a_slack_groups_balance(why, at_a, at_a2, a_is_slack, taker, solver,
                                                      force_generalized):
    # The group gives A's load and what L takes: 5 + 1j + 100 * two_bus_line(0.3 + 0.06j, 0.01 + 0.1j), 35.10 +
    # 7.95j (35 MW in DC). S1 carries from A into A2 what A2's source gives: all of that when it takes the balance,
    # else its set point, with the reactive power the results give it (all of the group's where A holds no source).
    options = vz.PowerFlowOptions(solver_type=solver, retry_with_other_methods=False, tolerance=1e-10)
    grid = slack_group(at_a, at_a2, a_is_slack)
    res = vz.multi_island_pf(grid, options, n_threads=1, logger=vz.Logger(), force_generalized=force_generalized)
    assert res.converged_values.tolist() == [1]
    total = 35.0 + 0j if solver == DC else (5 + 1j) + 100 * two_bus_line(0.3 + 0.06j, 0.01 + 0.1j)
    p_a2 = total.real if taker == "A2" else 10.0 if at_a2 in ("unit", "battery") else 0.0
    q_by_a2 = {"unit": res.gen_q[0][-1] if len(grid.generators) else 0.0,
               "battery": res.battery_q[0][-1] if len(grid.batteries) else 0.0,
               "grid": total.imag, None: 0.0}[at_a2]
    if at_a in (None, "unit out") and at_a2 is not None:
        assert q_by_a2 == pytest.approx(total.imag, abs=1e-6)  # A2's source is the group's only one
    np.testing.assert_allclose(res.Sf[0][1], -complex(p_a2, q_by_a2), rtol=0, atol=1e-6)
    # The line takes what the hand solution sends into it.
    np.testing.assert_allclose(res.Sf[0][0], total - (5 + 1j if solver == AC else 5), rtol=0, atol=1e-6)


def shared_slack_behind_switches():
    """A (slack, GA 20 MW) --L-- B (90 + 10j MW), r 0.01, x 0.1; C and D, each with a unit of 20 MW set (the same
    Snom as GA), behind the closed switches SC (B to C) and SD (B to D). Every unit holds 1 p.u."""
    grid = vz.MultiCircuit(nt=1)
    a = vz.Bus(1, name="A", Vnom=110.0, is_slack=True)
    grid.add_bus(a)
    b, c, d = (add_bus(grid, n) for n in "BCD")
    for name, bus in (("GA", a), ("GC", c), ("GD", d)):
        unit = vz.Generator(1, name=name, P=20.0, vset=1.0, Snom=100.0)
        unit.bus = bus
        grid.add_generator(unit)
    grid.add_line(vz.Line(1, name="L", bus_from=a, bus_to=b, r=0.01, x=0.1, b=0.0, rate=100.0))
    grid.add_switch(vz.Switch(1, name="SC", bus_from=b, bus_to=c))
    grid.add_switch(vz.Switch(1, name="SD", bus_from=b, bus_to=d))
    add_load(grid, b, "DB", 90 + 10j)
    return grid


def shared_slack_by_hand():
    """The three units share the balance by their equal Snom, so each gives P = PA, what L takes at A; both ends at
    1 p.u., B at angle -t: Sf = conj(y) (1 - e^(jt)), St = conj(y) (1 - e^(-jt)) for y = 1 / z. PA solves
    2 PA - Re St = 0.9 (p.u.) by bisection on t; C and D take equal halves of what B's load leaves of L's
    reactive power."""
    y = 1 / (0.01 + 0.1j)

    def ends(t):
        return np.conj(y) * (1 - np.exp(1j * t)), np.conj(y) * (1 - np.exp(-1j * t))

    lo, hi = 0.0, 0.5
    for _ in range(200):
        t = (lo + hi) / 2
        sf, st = ends(t)
        lo, hi = (t, hi) if 2 * sf.real - st.real < 0.9 else (lo, t)
    sf, st = ends((lo + hi) / 2)
    q_unit = (0.1 + st.imag) / 2
    return 100 * complex(sf.real, q_unit)


@pytest.mark.parametrize("solver", [AC, vz.SolverType.PowellDogLeg, vz.SolverType.LM])
@pytest.mark.parametrize("force_generalized", [False, True], ids=["limited", "complete"])
def test_each_unit_behind_a_switch_counts_with_its_share_of_a_distributed_slack(solver, force_generalized):
    # 90 MW and L's losses over three equal units: 30.03 MW each, and SC, SD carry -30.03 each. Before, SD carried
    # GD's 20 MW set point and SC the rest of B's balance: -20.00 and -40.06.
    grid = shared_slack_behind_switches()
    options = vz.PowerFlowOptions(solver_type=solver, distributed_slack=True, tolerance=1e-10)
    res = vz.multi_island_pf(grid, options, n_threads=1, logger=vz.Logger(), force_generalized=force_generalized)
    assert res.converged_values.tolist() == [1]
    unit = shared_slack_by_hand()
    assert unit.real == pytest.approx(30.03, abs=0.005)
    np.testing.assert_allclose(res.Sf[0][1:], [-unit, -unit], rtol=0, atol=1e-6)
    np.testing.assert_allclose(res.Sf[0][0].real, unit.real, rtol=0, atol=1e-6)


def test_without_a_distributed_slack_the_slack_unit_takes_it_all():
    # GA takes the balance; GC and GD keep their 20 MW set points (C, the group's first unit bus, takes the solve's
    # mismatch).
    grid = shared_slack_behind_switches()
    res = vz.multi_island_pf(grid, vz.PowerFlowOptions(tolerance=1e-10), n_threads=1, logger=vz.Logger())
    assert res.converged_values.tolist() == [1]
    np.testing.assert_allclose(res.Sf[0][1:].real, [-20.0, -20.0], rtol=0, atol=1e-6)


def islands_of_two_solvers():
    """Two islands. A0 (slack, GA) -- A1 -- ... -- A7, 5 + 1j MW at each of A1..A7: no reactive limit binds. B1
    (slack, GB: 10 MW set, Snom 100) --LB-- B2 (40 + 10j MW; GB2: 5 MW, Snom 50) -S B- B3 (GB3: 10 MW, Snom 100),
    GB2 and GB3 within +-1 MVAr: their limits bind, which HELM does not hold. Lines of r 0.01, x 0.1; every unit
    holds 1 p.u."""
    grid = vz.MultiCircuit(nt=1)

    def bus(name, slack=False):
        b = vz.Bus(1, name=name, Vnom=110.0, is_slack=slack)
        grid.add_bus(b)
        return b

    def unit(name, at, P, snom, **limits):
        u = vz.Generator(1, name=name, P=P, vset=1.0, Snom=snom, **limits)
        u.bus = at
        grid.add_generator(u)

    def line(name, f, t):
        grid.add_line(vz.Line(1, name=name, bus_from=f, bus_to=t, r=0.01, x=0.1, b=0.0, rate=100.0))

    a = [bus("A0", True)] + [bus(f"A{i}") for i in range(1, 8)]
    unit("GA", a[0], 50.0, 200.0)
    for i in range(7):
        line(f"LA{i}", a[i], a[i + 1])
        add_load(grid, a[i + 1], f"DA{i + 1}", 5 + 1j)
    b1, b2, b3 = bus("B1", True), bus("B2"), bus("B3")
    unit("GB", b1, 10.0, 100.0)
    unit("GB3", b3, 10.0, 100.0, Qmin=-1.0, Qmax=1.0)
    unit("GB2", b2, 5.0, 50.0, Qmin=-1.0, Qmax=1.0)
    line("LB", b1, b2)
    add_load(grid, b2, "DB2", 40 + 10j)
    grid.add_switch(vz.Switch(1, name="SB", bus_from=b2, bus_to=b3))
    return grid


def island_b_by_hand():
    """Island B solved by a small Newton: B1 at 1 p.u., angle 0; the merged B2 at its units' limits (a PQ bus
    giving 2 MVAr); the units share the balance D by Snom (100, 50, 100 of 250): P(B1) = 0.1 + 0.4 D and
    P(B2) = 0.15 + 0.6 D - 0.4 p.u., unknowns the angle and magnitude of B2 and D. Returns GB3's power, MW."""
    y = 1 / (0.01 + 0.1j)
    Y = np.array([[y, -y], [-y, y]])

    def residual(x):
        angle, vm, D = x
        V = np.array([1.0, vm * np.exp(1j * angle)])
        S = V * np.conj(Y @ V)
        return np.array([S[1].real - (0.15 + 0.6 * D - 0.4), S[1].imag - (0.02 - 0.1), S[0].real - (0.1 + 0.4 * D)])

    x = np.array([0.0, 1.0, 0.0])
    for _ in range(20):
        f = residual(x)
        J = np.column_stack([(residual(x + h) - f) / 1e-7 for h in np.eye(3) * 1e-7])
        x = x - np.linalg.solve(J, f)
    assert np.abs(residual(x)).max() < 1e-12
    return 100 * (0.1 + 0.4 * x[2])


def test_each_island_gives_out_its_balance_as_its_own_solver_did():
    # HELM answers island A, but not B (its units are past their limits): Newton-Raphson does, sharing B's balance
    # among GB, GB2 and GB3. Before, the answer of the largest island told every island's: SB carried GB3 at its 10
    # MW set point.
    grid = islands_of_two_solvers()
    log = vz.Logger()
    options = vz.PowerFlowOptions(solver_type=vz.SolverType.HELM, distributed_slack=True, tolerance=1e-10)
    res = vz.multi_island_pf(grid, options, n_threads=1, logger=log)
    assert res.converged_values.tolist() == [1]
    assert [e.device for e in log.entries if e.msg == "Tried solution is garbage"] == ["Holomorphic Embedding"]
    gb3 = island_b_by_hand()
    assert gb3 == pytest.approx(16.01, abs=0.01)
    k = len(grid.lines)
    np.testing.assert_allclose(res.Sf[0][k], -complex(gb3, 1.0), rtol=0, atol=1e-6)
    # Newton-Raphson on both islands gives B's switch the same flow.
    newton = vz.multi_island_pf(grid, vz.PowerFlowOptions(distributed_slack=True, tolerance=1e-10), n_threads=1,
                                logger=vz.Logger())
    np.testing.assert_allclose(newton.Sf[0][k], res.Sf[0][k], rtol=0, atol=1e-6)
