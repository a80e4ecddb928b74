"""A contingency study's results keep only extremes over the groups: its log is where a user learns which groups did
not converge, split the grid or were left out. Every such group is named there, however many: a kind of them that
the groups leave more than five of is one entry whose device lists every group, where other kinds name their first
five devices only."""

import numpy as np
import pytest

import vudezaza as vz

from conftest import SHARED_DATA, SHARED_DATA_MISSING

PF, PTDF = vz.ContingencyMethod.PowerFlow, vz.ContingencyMethod.PTDF
FAILED = "The power flow of the contingency group did not converge: its results are left out"
SPLITS = "The contingency group splits the grid: "
SPLITS_LINEAR = SPLITS + "its linear factors only zero the outaged branches"
OPENS = "The contingency group opens a closed switch, whose buses compile merges: the PTDF method leaves it out"
CLOSES = "The contingency group closes a branch that is open at this step: the PTDF method leaves it out"
OUTCOMES = (FAILED, OPENS, CLOSES)


def splits_text(unsupplied):
    if unsupplied == 0:
        return SPLITS + "every island keeps a unit"
    return SPLITS + f"{unsupplied} {'bus is' if unsupplied == 1 else 'buses are'} left without a unit, at 0"


def fixture(n):
    """A strong core and n appendages of each kind, the k-th on core bus c(k % 4):

        p_k  250 MW + 50 MVAr, fed by two lines (x 0.2 each): one alone carries at most some 205 MW, so either
             outage leaves no solution
        s_k  10 MW, on one line: its outage leaves the bus without a unit
        u_k  a 20 MW unit, on one line: its outage leaves an island that keeps its unit
        t_k  5 MW, on a closed switch w_k to c(k) and a line to c(k + 1): no outage splits it off
        o_k  an open line c(k) - c(k + 2)

            c0 ------ c1        core lines x 0.01, c0 - c2 too; a unit holding 1 p.u. at each core bus, c0 the slack
            |  \\      |
            c3 ------ c2

    Groups: the N-1 of every line and switch ("N-1 <name>"), then one closing each open line ("close o_k")."""
    grid = vz.MultiCircuit(nt=1)
    buses = {}

    def bus(name, slack=False):
        buses[name] = vz.Bus(1, name=name, Vnom=230.0, is_slack=slack)
        grid.add_bus(buses[name])

    def line(name, f, t, x, r=0.001):
        grid.add_line(vz.Line(1, name=name, bus_from=buses[f], bus_to=buses[t], r=r, x=x, b=0.0, rate=1000.0))

    def unit(name, at, p):
        g = vz.Generator(1, name=name, P=p, vset=1.0)
        g.bus = buses[at]
        grid.add_generator(g)

    def load(name, at, p, q):
        d = vz.Load(1, name=name, P=p, Q=q)
        d.bus = buses[at]
        grid.add_load(d)

    for i in range(4):
        bus(f"c{i}", slack=i == 0)
        unit(f"g{i}", f"c{i}", 0.0 if i == 0 else 80.0 * n)
    for f, t in ((0, 1), (1, 2), (2, 3), (3, 0), (0, 2)):
        line(f"c{f}c{t}", f"c{f}", f"c{t}", 0.01)
    for k in range(n):
        c, c1, c2 = (f"c{(k + j) % 4}" for j in range(3))
        bus(f"p{k}")
        load(f"d_p{k}", f"p{k}", 250.0, 50.0)
        for side in "ab":
            line(f"p{k}{side}", c, f"p{k}", 0.2, r=0.01)
        bus(f"s{k}")
        load(f"d_s{k}", f"s{k}", 10.0, 2.0)
        line(f"s{k}", c, f"s{k}", 0.05)
        bus(f"u{k}")
        unit(f"g_u{k}", f"u{k}", 20.0)
        line(f"u{k}", c, f"u{k}", 0.05)
        bus(f"t{k}")
        load(f"d_t{k}", f"t{k}", 5.0, 1.0)
        grid.add_switch(vz.Switch(1, name=f"w{k}", bus_from=buses[c], bus_to=buses[f"t{k}"]))
        line(f"t{k}", f"t{k}", c1, 0.05)
        line(f"o{k}", c, c2, 0.05)
        grid.lines[-1].active.set(0, False)
    for br in list(grid.lines) + list(grid.switches):
        add_group(grid, "N-1 " + br.get_name(), [(br, 0.0)])
    for br in [b for b in grid.lines if b.get_name().startswith("o")]:
        add_group(grid, "close " + br.get_name(), [(br, 1.0)])
    return grid


def add_group(grid, name, events):
    group = vz.ContingencyGroup(name=name)
    grid.add_contingency_group(group)
    for device, value in events:
        grid.add_contingency(vz.Contingency(device_idtag=device.get_idtag(), group=group,
                                            prop=vz.ContingencyOperationTypes.Active, value=value))


def branches(grid):
    return list(grid.lines) + list(grid.switches)


def alone(grid, name=None, state=True):
    """The grid with the branch `name` in the given state by itself (the other branches as they are; restored
    afterwards), solved by multi_island_pf: whether it converged, its islands and the buses left at zero."""
    changed = [b for b in branches(grid) if b.get_name() == name]
    assert len(changed) == (1 if name else 0), name
    was = [bool(b.active.get(0)) for b in changed]
    for b in changed:
        b.active.set(0, state)
    try:
        pf = vz.multi_island_pf(grid, vz.PowerFlowOptions(solver_type=vz.SolverType.NR), n_threads=1,
                                logger=vz.Logger())
        islands = len(vz.compile(grid, vz.Logger()).split_into_islands(vz.Logger(), False, False))
    finally:
        for b, active in zip(changed, was):
            b.active.set(0, active)
    return bool(pf.converged_values[0]), islands, int(np.sum(np.abs(pf.voltage[0]) == 0.0))


def outcomes_alone(grid, method):
    """What each group's outcome must say, from the grid with its branch changed by itself: {entry text: groups}."""
    base_converged, base_islands, base_dead = alone(grid)
    assert base_converged and base_dead == 0
    expected = {}
    for group in grid.contingency_groups:
        closing = group.get_name().startswith("close ")
        name = group.get_name().split(" ", 1)[1]
        converged, islands, dead = alone(grid, name, closing)
        told = []
        if method == PTDF:
            # The factors hold outages of what the compile did not merge.
            if closing:
                told.append(CLOSES)
            elif any(s.get_name() == name for s in grid.switches):
                told.append(OPENS)
            elif islands > base_islands:
                told.append(SPLITS_LINEAR)
        else:
            if islands > base_islands:
                told.append(splits_text(dead))
            if not converged:
                told.append(FAILED)
        for text in told:
            expected.setdefault(text, []).append(group.get_name())
    return expected


def named(logger):
    """{entry text: groups named} of the outcome entries, a folded one's device listing its groups; and each entry's
    value."""
    out, values = {}, {}
    for e in logger.entries:
        if e.msg in OUTCOMES or e.msg.startswith(SPLITS):
            assert "..." not in e.device, e.device
            out.setdefault(e.msg, []).extend(e.device.split(", "))
            values.setdefault(e.msg, []).append(e.value)
    return out, values


def texts(logger):
    return [(int(e.severity), e.msg, e.device, e.value, e.expected_value) for e in logger.entries]


@pytest.mark.parametrize("n", [3, 6], ids=["three-of-each", "six-of-each"])
@pytest.mark.parametrize("method", [PF, PTDF], ids=["power-flow", "ptdf"])
@pytest.mark.parametrize("indices, steps", [(None, 1), ([0, 0], 2)], ids=["one-step", "step-twice"])
def test_every_group_that_fails_splits_or_is_left_out_is_named(n, method, indices, steps):
    grid = fixture(n)
    expected = outcomes_alone(grid, method)
    kinds = [FAILED, splits_text(0), splits_text(1)] if method == PF else [SPLITS_LINEAR, OPENS, CLOSES]
    # 2n failed (either line of a pocket) and 2n split by the power-flow method; 2n bridges, n switches opened and n
    # lines closed by the PTDF method.
    assert sorted(expected) == sorted(kinds)
    assert sum(len(v) for v in expected.values()) == 4 * n
    options = vz.ContingencyAnalysisOptions(contingency_method=method,
                                            pf_options=vz.PowerFlowOptions(solver_type=vz.SolverType.NR))
    logs = []
    for n_threads in (1, 4):
        logger = vz.Logger()
        vz.run_contingencies(grid, options, n_threads=n_threads, time_indices=indices, logger=logger)
        logs.append(logger)
    assert texts(logs[0]) == texts(logs[1])
    got, values = named(logs[0])
    assert got == expected
    for text, groups in expected.items():
        if len(groups) > 5:
            # One entry for the kind: every group once, and the times the groups logged it.
            assert values[text] == [f"{len(groups) * steps} times"], text
        else:
            # One entry per group, as it logged it (at every step alike: said once with the count).
            assert len(values[text]) == len(groups), text
            assert all(v.endswith(f"; {steps} time steps") for v in values[text]) == (steps > 1), values[text]
    # The log stays short: the outcomes, what the solves say, no entry per group beyond them.
    assert len(logs[0].entries) < 25, texts(logs[0])


def test_a_caller_without_a_logger_is_warned_with_the_first_groups_only():
    # The warning shows one entry and sends the reader to a logger: of a kind that names every group, it shows the
    # first five, and counts the entries as a logger receives them.
    grid = fixture(6)
    options = vz.ContingencyAnalysisOptions(contingency_method=PTDF)
    logger = vz.Logger()
    vz.run_contingencies(grid, options, n_threads=1, logger=logger)
    told = [e for e in logger.entries if e.severity != vz.LogSeverity.Information]
    first = told[0]
    assert first.msg == SPLITS_LINEAR and len(first.device.split(", ")) == 12
    with pytest.warns(UserWarning) as caught:
        vz.run_contingencies(grid, options, n_threads=1)
    (warning,) = caught
    five = ", ".join(first.device.split(", ")[:5]) + ", ..."
    assert f"recorded {len(told)} Warning entries" in str(warning.message)
    assert f'"{first.msg}" at {five}, value {first.value}.' in str(warning.message)


def scaled_case118(factor):
    grid = vz.read_file(str(SHARED_DATA / "reference-cases" / "case118.raw"), vz.Logger())
    for d in grid.loads:
        d.P.fill(d.P.get(0) * factor)
        d.Q.fill(d.Q.get(0) * factor)
    for g in grid.generators:
        g.P.fill(g.P.get(0) * factor)
    return grid


@pytest.mark.shared_data
@pytest.mark.skipif(SHARED_DATA is None, reason=SHARED_DATA_MISSING)
@pytest.mark.parametrize("method", [PF, PTDF], ids=["power-flow", "ptdf"])
def test_case118_heavily_loaded_names_every_group_that_fails_or_splits(method):
    # Loads and units at 1.9 times their values, AC N-1 of every branch: some groups do not converge, others split
    # the grid (nine bridges). Each group's outcome comes from the grid with the branch out by itself.
    grid = scaled_case118(1.9)
    base = len(vz.compile(grid, vz.Logger()).split_into_islands(vz.Logger(), False, False))
    expected_failed, expected_split = [], []
    pf_options = vz.PowerFlowOptions(solver_type=vz.SolverType.NR)
    for br in list(grid.lines) + list(grid.transformers):
        add_group(grid, "N-1 " + br.get_name(), [(br, 0.0)])
        br.active.set(0, False)
        if len(vz.compile(grid, vz.Logger()).split_into_islands(vz.Logger(), False, False)) > base:
            expected_split.append("N-1 " + br.get_name())
        if method == PF and not vz.multi_island_pf(grid, pf_options, n_threads=1,
                                                   logger=vz.Logger()).converged_values[0]:
            expected_failed.append("N-1 " + br.get_name())
        br.active.set(0, True)
    assert len(expected_split) == 9
    options = vz.ContingencyAnalysisOptions(contingency_method=method, pf_options=pf_options)
    logger = vz.Logger()
    vz.run_contingencies(grid, options, n_threads=4, logger=logger)
    got, _ = named(logger)
    split = sorted(g for text, groups in got.items() if text.startswith(SPLITS) for g in groups)
    assert split == sorted(expected_split)
    if method == PF:
        assert len(expected_failed) > 5
        assert sorted(got[FAILED]) == sorted(expected_failed)
        assert len(set(expected_failed) | set(expected_split)) == 15  # 103-110 out solves: its plants past both limits take turns
