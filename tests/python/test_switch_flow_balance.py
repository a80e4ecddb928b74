"""Kirchhoff's law at every bus of every group of buses that closed switches merged, over every fixture and shared
file with switches and over shared cases with lines made switches, for every solver, with the distributed slack
off and on. Each bus's balance is recomputed here from the grid's devices and the step's results: the loads'
models at the solved |V|, the shunts, the HVDC and converter terminals, every branch's flow (the switches'
included), and the units at the power the solve gave them. The solve saw a group as one bus: what its units give
beyond their set points is what Kirchhoff's law for the group as a whole leaves (the switches inside it cancel
there). With the distributed slack each bus of the group takes that in proportion to the Snom of its units in
service; without it a slack group's own slack bus takes it when a source is in service there, else the units of
the group by their Snom; any other group has only the solve's mismatch left. That share is checked apart, against
what the whole island gives out: the balance of every bus of the island, the buses outside the groups included,
shared among all its units by their Snom, or taken by the slack's group alone."""

from pathlib import Path

import numpy as np
import pytest

import vudezaza as vz

from conftest import SHARED_DATA, SHARED_DATA_MISSING

FIXTURES = Path(__file__).resolve().parents[1] / "data" / "psse"
BRANCH_LISTS = ("lines", "dc_lines", "transformers", "windings", "upfcs", "series_reactances", "switches")
LIMITED = "Using limited features power flow"
SOLVERS = [vz.SolverType.NR, vz.SolverType.PowellDogLeg, vz.SolverType.LM, vz.SolverType.HELM, vz.SolverType.DC,
           vz.SolverType.LACPF]
SHARING = {vz.SolverType.NR, vz.SolverType.PowellDogLeg, vz.SolverType.LM}  # the solvers that apply it
TOLERANCE = 1e-9


def branches(grid):
    return [br for name in BRANCH_LISTS for br in getattr(grid, name)]


def index(grid):
    at = {b.get_idtag(): i for i, b in enumerate(grid.buses)}
    return lambda device_bus: at[device_bus.get_idtag()]


def merged_groups(grid, nc):
    """The groups of grid buses that the compile merged (two buses or more): the reducible branches in service."""
    bus = index(grid)
    parent = list(range(len(grid.buses)))

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    pb = nc.passive_branch_data
    for k, br in enumerate(branches(grid)):
        if pb.reducible[k] and pb.active[k]:
            a, b = find(bus(br.bus_from)), find(bus(br.bus_to))
            parent[max(a, b)] = min(a, b)
    groups = {}
    for i in range(len(grid.buses)):
        groups.setdefault(find(i), []).append(i)
    return [g for g in groups.values() if len(g) > 1]


def unit_q(d, k, q):
    """A unit's reactive power: the split's for one that holds a voltage, else the one its power factor gives."""
    if d.controllable[k]:
        return q[k]
    pf = d.pf[k]
    return np.sqrt((1 - pf * pf) / (pf * pf + 1e-20)) * np.sign(pf + 1e-20) * d.p[k]


def balances(grid, nc, res, log, shared, dc, t=0):
    """Per merged group: the buses' mismatches (MW + j MVAr), the solved unit powers counted as told above, and
    per bus of the group what its units take beyond their set points by that rule and by the island's (None where
    the island has no slack bus of its own role: a generator bus made its slack is not known here)."""
    bus = index(grid)
    nbus = len(grid.buses)
    V = res.voltage[t]
    vm = np.ones(nbus) if dc else np.abs(V)
    part = 0.0 if dc else 1.0
    cut = lambda z: z.real + 1j * part * z.imag  # noqa: E731
    inject = np.zeros(nbus, dtype=complex)   # what the devices inject, units at their set points
    installed = np.zeros(nbus)               # of the units in service
    units = np.zeros(nbus)
    sources = np.zeros(nbus)                 # units and external grids in service

    ld = nc.load_data
    rows = list(grid.loads) + list(grid.static_generators) + list(grid.external_grids) + list(grid.current_injections)
    first_grid = len(grid.loads) + len(grid.static_generators)
    for k, device in enumerate(rows):
        if ld.bus_idx[k] < 0 or not ld.active[k]:
            continue
        b = bus(device.bus)
        inject[b] -= cut(ld.S[k] + np.conj(ld.I[k] + ld.Y[k] * vm[b]) * vm[b])
        if first_grid <= k < first_grid + len(grid.external_grids):
            sources[b] += 1
    for d, devices, q in ((nc.generator_data, grid.generators, res.gen_q[t]),
                          (nc.battery_data, grid.batteries, res.battery_q[t])):
        for k, device in enumerate(devices):
            if d.bus_idx[k] < 0 or not d.active[k]:
                continue
            b = bus(device.bus)
            inject[b] += complex(d.p[k], part * unit_q(d, k, q))
            installed[b] += d.installed_p[k]
            units[b] += 1
            sources[b] += 1
    sd = nc.shunt_data
    for k, device in enumerate(list(grid.shunts) + list(grid.controllable_shunts)):
        if sd.bus_idx[k] < 0 or not sd.active[k]:
            continue
        b = bus(device.bus)
        inject[b] -= cut(np.conj(sd.Y[k]) * vm[b] ** 2)
        if sd.controllable[k]:
            inject[b] += 1j * part * res.shunt_q[t][k]
    # The limited-features solve gives what an HVDC line injects at its ends, the complete one what it takes. The
    # results hold their active power only: at their ends the reactive balance is not checked.
    sign = 1.0 if [e for e in log.entries if e.msg == LIMITED] else -1.0
    hvdc_end = np.zeros(nbus, dtype=bool)
    for k, line in enumerate(grid.hvdc_lines):
        if nc.hvdc_data.active[k]:
            inject[bus(line.bus_from)] += sign * res.Pf_hvdc[t][k]
            inject[bus(line.bus_to)] += sign * res.Pt_hvdc[t][k]
            hvdc_end[bus(line.bus_from)] = hvdc_end[bus(line.bus_to)] = True
    for k, vsc in enumerate(grid.vscs):
        if nc.vsc_data.active[k]:
            inject[bus(vsc.bus_from)] -= res.Pf_vsc[t][k]
            inject[bus(vsc.bus_to)] -= res.St_vsc[t][k]
    inside = np.zeros(nbus, dtype=complex)   # what the switches take
    outside = np.zeros(nbus, dtype=complex)  # what the other branches take
    pb = nc.passive_branch_data
    for k, br in enumerate(branches(grid)):
        to = inside if pb.reducible[k] and pb.active[k] else outside
        to[bus(br.bus_from)] += res.Sf[t][k]
        to[bus(br.bus_to)] += res.St[t][k]

    slack_bus = np.array([b.is_slack for b in grid.buses])
    for k, eg in enumerate(grid.external_grids):
        if ld.bus_idx[first_grid + k] >= 0 and ld.active[first_grid + k] and eg.mode == vz.ExternalGridMode.VD:
            slack_bus[bus(eg.bus)] = True
    groups = merged_groups(grid, nc)
    by_island = island_extra(grid, nc, t, inject - outside - inside, groups, installed, units, sources, shared)
    out = []
    for group in groups:
        g = np.array(group)
        if V[g[0]] == 0:
            continue  # an island without an answer carries nothing
        rep = g[0]
        beyond = -(inject[g] - outside[g]).sum().real  # what the units give beyond their set points
        weights = np.zeros(len(g))
        slack = nc.bus_data.bus_types[rep] == vz.BusMode.Slack
        if shared and installed[g].sum() > 0:
            weights = installed[g]
        elif slack:
            root = next((i for i, b in enumerate(g) if slack_bus[b]), 0)
            if sources[g[root]] > 0 or units[g].sum() == 0:
                weights[root] = 1.0
            elif installed[g].sum() > 0:
                weights = installed[g]
            else:
                weights = units[g]
        extra = beyond * weights / weights.sum() if weights.sum() > 0 else np.zeros(len(g))
        solved = inject[g] + extra
        if slack and units[g].sum() == 0:
            # An external grid or the infinite bus (a slack without any device) gives the reactive power too.
            solved[root] -= 1j * part * (inject[g] - outside[g]).sum().imag
        mismatch = solved - outside[g] - inside[g]
        out.append((g, np.where(hvdc_end[g], mismatch.real, mismatch), extra,
                    None if by_island is None or np.isnan(by_island[g]).any() else by_island[g]))
    return out


def own_slacks(grid, t):
    """The slack buses by their own devices, as the compile finds them before a merge gives a group its strongest
    role: the grid compiled with every switch open."""
    closed = [sw.active.get(t) for sw in grid.switches]
    for sw in grid.switches:
        sw.active.set(t, False)
    try:
        own = vz.compile(grid, vz.Logger(), t)
    finally:
        for sw, state in zip(grid.switches, closed):
            sw.active.set(t, state)
    return np.array([t == vz.BusMode.Slack for t in own.bus_data.bus_types])


def island_extra(grid, nc, t, left, groups, installed, units, sources, shared):
    """What each bus's units give beyond their set points, from the balance of its island as a whole (its buses
    joined by the branches in service; left: what each bus injects with its units at their set points less what all
    its branches take). With the shared slack every unit of the island takes its part by its Snom; without it the
    slack's group takes all, by the rule above. NaN over an island without a slack bus of its own role."""
    nbus = len(grid.buses)
    bus = index(grid)
    parent = list(range(nbus))

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    active = nc.passive_branch_data.active
    for k, br in enumerate(branches(grid)):
        if active[k]:
            a, b = find(bus(br.bus_from)), find(bus(br.bus_to))
            parent[max(a, b)] = min(a, b)
    islands = {}
    for i in range(nbus):
        islands.setdefault(find(i), []).append(i)
    slack = own_slacks(grid, t)
    merged_slack = [t == vz.BusMode.Slack and a for t, a in zip(nc.bus_data.bus_types, nc.bus_data.active)]
    extra = np.zeros(nbus)
    for members in islands.values():
        m = np.array(members)
        given = -left[m].sum().real  # the island's units beyond their set points
        if shared and installed[m].sum() > 0:
            extra[m] = installed[m] * given / installed[m].sum()
            continue
        # A slack whose sources are all out is no slack of its own role: the merge made its group's bus one.
        at = [i for i in m if slack[i]] or [i for i in m if merged_slack[i]]
        if not at:
            extra[m] = np.nan
            continue
        g = np.array(next((g for g in groups if at[0] in g), [at[0]]))
        if sources[at[0]] > 0 or len(g) == 1:
            extra[at[0]] = given
        elif installed[g].sum() > 0:
            extra[g] = installed[g] * given / installed[g].sum()
        elif units[g].sum() > 0:
            extra[g] = units[g] * given / units[g].sum()
        else:
            extra[at[0]] = given
    return extra


def with_lines_as_switches(path, lines):
    """A case whose lines at these positions are out of service, each beside a closed switch between its buses."""
    grid = vz.read_file(str(path), vz.Logger())
    for i in lines:
        line = grid.lines[i]
        grid.add_switch(vz.Switch(1, name="S" + line.get_name(), bus_from=line.bus_from, bus_to=line.bus_to))
        line.active.set(0, False)
    return grid


def _grids():
    found = [(p.name, p) for p in sorted(FIXTURES.glob("*.raw"))]
    if SHARED_DATA is not None:
        for folder in ("psse", "reference-cases"):
            found += [(p.name, p) for p in sorted((SHARED_DATA / folder).glob("*.raw"))]
    return found


def _made():
    """Cases with lines made switches: (name, file, line positions)."""
    made = [("converter_buses: the converter buses' short lines", FIXTURES / "converter_buses.raw", [4, 5])]
    if SHARED_DATA is None:
        return made
    ref, psse = SHARED_DATA / "reference-cases", SHARED_DATA / "psse"
    return made + [
        # A switch at the slack bus (1-2, 1-5) and a loop 2-3-4 with the units of 2 and 3.
        ("case14", ref / "case14.raw", [0, 1, 2, 3, 5]),
        ("case30: the slack's meshes", ref / "case30.raw", list(range(10))),
        ("case118: a strip of meshes and units", ref / "case118.raw", list(range(40))),
        ("case2383wp: every 40th line and a strip", ref / "case2383wp.raw", list(range(0, 2400, 40)) + [
            k for k in range(100, 160) if k % 40 != 0]),
        ("case5_2_lcc: lines at HVDC ends", psse / "case5_2_lcc.raw", [0, 3]),
        ("frankenstein_70: lines at an HVDC end", psse / "frankenstein_70.raw", [1, 2]),
        ("240busWECC: two strips", psse / "240busWECC_2018_PSS_fixedshunt.raw", [0, 1, 3, 4, 5, 10, 11, 12]),
    ]


# (solver, control_Q, the complete features formulation forced): every solver with reactive limits held and not,
# the Newton family in both formulations. HELM does not hold reactive limits: with them judged its answers are not
# converged.
RUNS = [(s, q, f) for s in SOLVERS for q in (False, True) for f in ((False, True) if s in SHARING else (False,))
        if not (s == vz.SolverType.HELM and q)]
RUN_IDS = [f"{s}-{'Q' if q else 'noQ'}-{'complete' if f else 'limited'}" for s, q, f in RUNS]


def solve(grid, solver, shared, control_q=True, generalized=False):
    log = vz.Logger()
    options = vz.PowerFlowOptions(solver_type=solver, retry_with_other_methods=False, distributed_slack=shared,
                                  tolerance=TOLERANCE, max_iter=100, control_Q=control_q)
    return vz.multi_island_pf(grid, options, n_threads=1, logger=log, force_generalized=generalized), log


def check(name, grid, solver, shared, control_q=True, generalized=False, solved=None):
    res, log = solved or solve(grid, solver, shared, control_q, generalized)
    steps = [t for t in range(len(res.converged_values)) if res.converged_values[t]]
    if not steps:
        return False
    for t in steps:
        check_step(name, grid, res, log, solver, shared, t)
    return True


def check_step(name, grid, res, log, solver, shared, t):
    nc = vz.compile(grid, vz.Logger(), t)
    groups = balances(grid, nc, res, log, shared and solver in SHARING, solver == vz.SolverType.DC, t)
    assert groups, f"{name}: no merged group"
    # Every bus balances to rounding but one per group, whose role the group took: it keeps the solve's own
    # mismatch at the group's bus, within the step's error (the largest of the active and reactive residuals, p.u.
    # of Sbase; a linear solver's AC mismatch is large).
    rounding = 1e-6
    mismatch = res.error_values[t] * nc.Sbase + rounding
    names = [b.get_name() for b in grid.buses]
    for g, m, extra, by_island in groups:
        off = [(names[b], complex(np.round(x, 7))) for b, x in zip(g, m) if abs(x) > rounding]
        assert len(off) <= 1 and all(max(abs(x.real), abs(x.imag)) <= mismatch for _, x in off), (
            f"{name}, {solver}, step {t}: Kirchhoff's law fails at {off[:5]} (rounding {rounding:g}, "
            f"mismatch {mismatch:g})")
        # What the units took beyond their set points is what their island gave out, to the solve's mismatches
        # at the island's other buses.
        if by_island is not None:
            np.testing.assert_allclose(extra, by_island, rtol=0, atol=10 * mismatch,
                                       err_msg=f"{name}, {solver}, step {t}: the units of {names[g[0]]}'s group")


@pytest.mark.parametrize("shared", [False, True], ids=["slack", "distributed"])
@pytest.mark.parametrize("solver, control_q, generalized", RUNS, ids=RUN_IDS)
def test_every_file_with_switches_balances_every_merged_bus(solver, control_q, generalized, shared):
    checked = 0
    for name, path in _grids():
        grid = vz.read_file(str(path), vz.Logger())
        if grid is None or not any(br.active.get(0) for br in grid.switches):
            continue
        checked += check(name, grid, solver, shared, control_q, generalized)
    assert checked > 0, "no file with closed switches that the solver answered"


# The linear solvers answer every case here; the iterative ones all but one or two (frankenstein_70 is beyond
# Newton-Raphson at this tolerance with its lines or without them, HELM's series does not reach 240busWECC's
# answer, Powell's dog leg stalls on case2383wp with its switches).
LINEAR = {vz.SolverType.DC, vz.SolverType.LACPF}


@pytest.mark.parametrize("shared", [False, True], ids=["slack", "distributed"])
@pytest.mark.parametrize("solver, control_q, generalized", RUNS, ids=RUN_IDS)
def test_cases_with_lines_made_switches_balance_every_merged_bus(solver, control_q, generalized, shared):
    unanswered = [name for name, path, lines in _made()
                  if not check(name, with_lines_as_switches(path, lines), solver, shared, control_q, generalized)]
    assert len(unanswered) <= (0 if solver in LINEAR else 2), unanswered


def voltage_dependent_ring():
    """The feeder of test_zero_reactance with B3 -S35- B5 -S56- B6 -S63- B3: at B5 a load with constant-current
    and constant-admittance parts, at B6 a shunt and a unit (15 MW, 0.99 p.u.) within +-3 MVAr, which binds."""
    from test_zero_reactance import feeder

    grid = feeder(parallel=True)
    b3 = grid.buses[2]
    b5, b6 = vz.Bus(1, name="B5", Vnom=110.0), vz.Bus(1, name="B6", Vnom=110.0)
    grid.add_bus(b5)
    grid.add_bus(b6)
    for name, f, t in (("S35", b3, b5), ("S56", b5, b6), ("S63", b6, b3)):
        grid.add_switch(vz.Switch(1, name=name, bus_from=f, bus_to=t))
    load = vz.Load(1, name="D5", P=20.0, Q=5.0, Ir=4.0, Ii=1.0, G=6.0, B=-2.0)
    load.bus = b5
    grid.add_load(load)
    shunt = vz.Shunt(1, name="Sh6", G=1.0, B=8.0)
    shunt.bus = b6
    grid.add_shunt(shunt)
    unit = vz.Generator(1, name="G6", P=15.0, vset=0.99, Snom=50.0, Qmin=-3.0, Qmax=3.0)
    unit.bus = b6
    grid.add_generator(unit)
    return grid


def _built():
    """The grids with closed switches that the tests build: (name, builder)."""
    import test_switch_joined_controls as joined
    from test_switch_events import ring
    from test_switch_flows import (SLACK_SOURCES, feeder_with_d5, islands_of_two_solvers, loop_grid, radial,
                                   shared_slack_behind_switches, slack_group)

    built = [("a switch feeding a load", feeder_with_d5), ("a loop of switches", loop_grid),
             ("the slack merged into another bus", lambda: radial(True)),
             ("units behind switches, the slack outside", shared_slack_behind_switches),
             ("a ring closed by a switch", ring), ("two islands", islands_of_two_solvers),
             ("voltage-dependent loads, a shunt, a unit at its limits, in a loop", voltage_dependent_ring)]
    built += [(why, lambda a=at_a, b=at_a2, s=slack: slack_group(a, b, s)) for why, at_a, at_a2, slack, _ in SLACK_SOURCES]
    built += [(f"{why}, limits reached", lambda e=ends: joined.switched(*e, qlim=12.0))
              for why, ends, *_ in joined.CASES]
    return built


@pytest.mark.parametrize("shared", [False, True], ids=["slack", "distributed"])
@pytest.mark.parametrize("solver, control_q, generalized", RUNS, ids=RUN_IDS)
def test_every_grid_built_here_balances_every_merged_bus(solver, control_q, generalized, shared):
    unanswered = [name for name, build in _built() if not check(name, build(), solver, shared, control_q, generalized)]
    # HELM's series does not reach, at this tolerance, the answers of the grids whose units hold different set points.
    assert len(unanswered) <= (8 if solver == vz.SolverType.HELM else 0), unanswered


STEPS = 6


def switching_steps():
    """A (slack, GA) -SA- A2 (GA2); A --AB-- B --BE-- E; B -SBC- C (GC) -SCD- D (GD) -SDB- B, a loop. Loads at A, B,
    D and E that change at every step, and at each step one change: SA open (1), GA out of service (2, GA2 takes
    the balance behind SA), SDB open (3, the loop a tree), SBC open (4), all closed (0, 5)."""
    grid = vz.MultiCircuit(nt=STEPS)
    names = ["A", "A2", "B", "C", "D", "E"]
    bus = {n: vz.Bus(STEPS, name=n, Vnom=110.0, is_slack=n == "A") for n in names}
    for b in bus.values():
        grid.add_bus(b)
    for n, P, snom in (("A", 20.0, 100.0), ("A2", 15.0, 60.0), ("C", 20.0, 100.0), ("D", 10.0, 40.0)):
        unit = vz.Generator(STEPS, name="G" + n, P=P, vset=1.0, Snom=snom)
        unit.bus = bus[n]
        grid.add_generator(unit)
    grid.add_line(vz.Line(STEPS, name="AB", bus_from=bus["A"], bus_to=bus["B"], r=0.01, x=0.1, b=0.01, rate=100.0))
    grid.add_line(vz.Line(STEPS, name="BE", bus_from=bus["B"], bus_to=bus["E"], r=0.02, x=0.12, b=0.0, rate=100.0))
    for n, f, t in (("SA", "A", "A2"), ("SBC", "B", "C"), ("SCD", "C", "D"), ("SDB", "D", "B")):
        grid.add_switch(vz.Switch(STEPS, name=n, bus_from=bus[f], bus_to=bus[t]))
    for n, P, Q in (("A", 5.0, 1.0), ("B", 60.0, 12.0), ("D", 10.0, 3.0), ("E", 25.0, 6.0)):
        load = vz.Load(STEPS, name="D" + n, P=P, Q=Q)
        load.bus = bus[n]
        grid.add_load(load)
        for t in range(STEPS):
            load.P.set(t, P * (0.7 + 0.1 * t))
    grid.switches[0].active.set(1, False)
    grid.generators[0].active.set(2, False)
    grid.switches[3].active.set(3, False)
    grid.switches[1].active.set(4, False)
    return grid


@pytest.mark.parametrize("shared", [False, True], ids=["slack", "distributed"])
@pytest.mark.parametrize("solver", [vz.SolverType.NR, vz.SolverType.LM, vz.SolverType.DC, vz.SolverType.LACPF],
                         ids=str)
def test_the_steps_of_a_study_on_several_threads_balance_every_merged_bus(solver, shared):
    grid = switching_steps()
    options = vz.PowerFlowOptions(solver_type=solver, retry_with_other_methods=False, distributed_slack=shared,
                                  tolerance=TOLERANCE)
    log = vz.Logger()
    res = vz.multi_island_pf(grid, options, n_threads=1, logger=log)
    assert res.converged_values.tolist() == [1] * STEPS
    assert check("switching steps", grid, solver, shared, solved=(res, log))
    # Each worker keeps its own work for the loops' solve: the same bits on four threads.
    many = vz.multi_island_pf(grid, options, n_threads=4, logger=vz.Logger())
    np.testing.assert_array_equal(many.Sf, res.Sf)
    np.testing.assert_array_equal(many.voltage, res.voltage)
