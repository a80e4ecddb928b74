"""Kirchhoff's law at every bus of every group of buses that closed switches merged, over every fixture and shared
file with switches and over shared cases with lines made switches, for every solver, with the distributed slack
off and on. Each bus's balance is recomputed here from the grid's devices and the step's results: the loads'
models at the solved |V|, the shunts, the HVDC and converter terminals, every branch's flow (the switches'
included), and the units at the power the solve gave them. The solve saw a group as one bus: what its units give
beyond their set points is what Kirchhoff's law for the group as a whole leaves (the switches inside it cancel
there). With the distributed slack each bus of the group takes that in proportion to the Snom of its units in
service; without it a slack group's own slack bus takes it when a source is in service there, else the units of
the group by their Snom; any other group has only the solve's mismatch left."""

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


def balances(grid, nc, res, log, shared, dc):
    """Per merged group: the buses' mismatches (MW + j MVAr), the solved unit powers counted as told above."""
    bus = index(grid)
    nbus = len(grid.buses)
    V = res.voltage[0]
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
    for d, devices, q in ((nc.generator_data, grid.generators, res.gen_q[0]),
                          (nc.battery_data, grid.batteries, res.battery_q[0])):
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
            inject[b] += 1j * part * res.shunt_q[0][k]
    # The limited-features solve gives what an HVDC line injects at its ends, the complete one what it takes. The
    # results hold their active power only: at their ends the reactive balance is not checked.
    sign = 1.0 if [e for e in log.entries if e.msg == LIMITED] else -1.0
    hvdc_end = np.zeros(nbus, dtype=bool)
    for k, line in enumerate(grid.hvdc_lines):
        if nc.hvdc_data.active[k]:
            inject[bus(line.bus_from)] += sign * res.Pf_hvdc[0][k]
            inject[bus(line.bus_to)] += sign * res.Pt_hvdc[0][k]
            hvdc_end[bus(line.bus_from)] = hvdc_end[bus(line.bus_to)] = True
    for k, vsc in enumerate(grid.vscs):
        if nc.vsc_data.active[k]:
            inject[bus(vsc.bus_from)] -= res.Pf_vsc[0][k]
            inject[bus(vsc.bus_to)] -= res.St_vsc[0][k]
    inside = np.zeros(nbus, dtype=complex)   # what the switches take
    outside = np.zeros(nbus, dtype=complex)  # what the other branches take
    pb = nc.passive_branch_data
    for k, br in enumerate(branches(grid)):
        to = inside if pb.reducible[k] and pb.active[k] else outside
        to[bus(br.bus_from)] += res.Sf[0][k]
        to[bus(br.bus_to)] += res.St[0][k]

    slack_bus = np.array([b.is_slack for b in grid.buses])
    for k, eg in enumerate(grid.external_grids):
        if ld.bus_idx[first_grid + k] >= 0 and ld.active[first_grid + k] and eg.mode == vz.ExternalGridMode.VD:
            slack_bus[bus(eg.bus)] = True
    out = []
    for group in merged_groups(grid, nc):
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
            if sources[g[root]] > 0:
                weights[root] = 1.0
            elif installed[g].sum() > 0:
                weights = installed[g]
            elif units[g].sum() > 0:
                weights = units[g]
        solved = inject[g] + (beyond * weights / weights.sum() if weights.sum() > 0 else 0.0)
        mismatch = solved - outside[g] - inside[g]
        out.append((g, np.where(hvdc_end[g], mismatch.real, mismatch)))
    return out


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


def solve(grid, solver, shared):
    log = vz.Logger()
    # HELM does not hold reactive limits: with them judged its answers are not converged.
    options = vz.PowerFlowOptions(solver_type=solver, retry_with_other_methods=False, distributed_slack=shared,
                                  tolerance=TOLERANCE, max_iter=100, control_Q=solver != vz.SolverType.HELM)
    return vz.multi_island_pf(grid, options, n_threads=1, logger=log), log


def check(name, grid, solver, shared):
    res, log = solve(grid, solver, shared)
    if not res.converged_values[0]:
        return False
    nc = vz.compile(grid, vz.Logger())
    groups = balances(grid, nc, res, log, shared and solver in SHARING, solver == vz.SolverType.DC)
    assert groups, f"{name}: no merged group"
    # Every bus balances to rounding but one per group, whose role the group took: it keeps the solve's own
    # mismatch at the group's bus, within the step's error (p.u. of Sbase; a linear solver's AC mismatch is large).
    rounding = 1e-6
    mismatch = res.error_values[0] * nc.Sbase + rounding
    names = [b.get_name() for b in grid.buses]
    for g, m in groups:
        off = [(names[b], complex(np.round(x, 7))) for b, x in zip(g, m) if abs(x) > rounding]
        assert len(off) <= 1 and all(abs(x) <= mismatch for _, x in off), (
            f"{name}, {solver}: Kirchhoff's law fails at {off[:5]} (rounding {rounding:g}, mismatch {mismatch:g})")
    return True


@pytest.mark.parametrize("shared", [False, True], ids=["slack", "distributed"])
@pytest.mark.parametrize("solver", SOLVERS, ids=str)
def test_every_file_with_switches_balances_every_merged_bus(solver, shared):
    checked = 0
    for name, path in _grids():
        grid = vz.read_file(str(path), vz.Logger())
        if grid is None or not any(br.active.get(0) for br in grid.switches):
            continue
        checked += check(name, grid, solver, shared)
    assert checked > 0, "no file with closed switches that the solver answered"


# The linear solvers answer every case here; the iterative ones all but one or two (frankenstein_70 is beyond
# Newton-Raphson at this tolerance with its lines or without them, HELM's series does not reach 240busWECC's
# answer, Powell's dog leg stalls on case2383wp with its switches).
LINEAR = {vz.SolverType.DC, vz.SolverType.LACPF}


@pytest.mark.parametrize("shared", [False, True], ids=["slack", "distributed"])
@pytest.mark.parametrize("solver", SOLVERS, ids=str)
def test_cases_with_lines_made_switches_balance_every_merged_bus(solver, shared):
    unanswered = [name for name, path, lines in _made()
                  if not check(name, with_lines_as_switches(path, lines), solver, shared)]
    assert len(unanswered) <= (0 if solver in LINEAR else 2), unanswered
