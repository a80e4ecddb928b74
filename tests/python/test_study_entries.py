"""An entry that holds for the whole study (the formulation used, a device's data) is logged once, with the number of
time steps or contingency groups it holds for; entries that differ from step to step stay one per step."""

from pathlib import Path

import numpy as np
import pytest

import vudezaza

from conftest import SHARED_DATA, SHARED_DATA_MISSING

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "data" / "ieee14.raw"
USED = "Using limited features power flow"
SET_POINT = "Voltage set point outside 0.5 .. 1.5 p.u."
NT = 24


def triangle(vset):
    """Three buses in a triangle, 24 steps: the slack's generator at bus 0 with the voltage set point profile vset,
    a load at bus 2 following a daily shape."""
    grid = vudezaza.MultiCircuit(nt=NT)
    buses = [vudezaza.Bus(NT, f"b{i}", Vnom=20.0, is_slack=(i == 0)) for i in range(3)]
    for b in buses:
        grid.add_bus(b)
    for k, (f, t) in enumerate([(0, 1), (1, 2), (0, 2)]):
        grid.add_line(vudezaza.Line(NT, f"l{k}", bus_from=buses[f], bus_to=buses[t], r=0.01, x=0.1, rate=100.0))
    gen = vudezaza.Generator(NT, "g")
    gen.bus = buses[0]
    gen.Vset.init_dense(np.asarray(vset, float))
    grid.add_generator(gen)
    load = vudezaza.Load(NT, "d", Q=10.0)
    load.bus = buses[2]
    load.P.init_dense(40.0 + 20.0 * np.sin(np.linspace(0.0, 2.0 * np.pi, NT, endpoint=False)))
    grid.add_load(load)
    return grid


def entries(logger, msg):
    return [(e.device, e.value) for e in logger.entries if e.msg == msg]


HIGH_ALWAYS = [1.6] * NT
HIGH_AT_TWO = [1.02] * NT
HIGH_AT_TWO[5] = HIGH_AT_TWO[9] = 1.6
RISING = [1.55 + 0.01 * t for t in range(NT)]


class TestPowerFlowStudy:
    # (why, Vset profile, time indices, expected formulation entries, expected set-point entries (device, value))
    CASES = [
        ("every step: once with the count", HIGH_ALWAYS, None, [("", "24 time steps")],
         [("g", "1.6; 24 time steps")]),
        ("the steps asked for", HIGH_ALWAYS, [3, 7], [("", "2 time steps")], [("g", "1.6; 2 time steps")]),
        ("a single step says no count", HIGH_ALWAYS, [4], [("", "")], [("g", "1.6")]),
        ("a finding at two steps only stays one per step", HIGH_AT_TWO, None, [("", "24 time steps")],
         [("g", "1.6"), ("g", "1.6")]),
        ("a value that differs per step stays one per step", RISING, [0, 1, 2], [("", "3 time steps")],
         [("g", "1.55"), ("g", "1.56"), ("g", "1.57")]),
    ]

    @pytest.mark.parametrize("why, vset, indices, used, set_point", CASES, ids=[c[0] for c in CASES])
    @pytest.mark.parametrize("n_threads", [1, 4])
    def test_entries(self, why, vset, indices, used, set_point, n_threads):
        logger = vudezaza.Logger()
        vudezaza.multi_island_pf(triangle(vset), vudezaza.PowerFlowOptions(), n_threads=n_threads,
                                 time_indices=indices, logger=logger)
        assert entries(logger, USED) == used
        assert entries(logger, SET_POINT) == set_point


def ieee14_n_1():
    grid = vudezaza.read_file(str(EXAMPLE), vudezaza.Logger())
    br = vudezaza.compile(grid, vudezaza.Logger()).passive_branch_data
    for idtag, name in zip(br.idtag, br.names):
        group = vudezaza.ContingencyGroup(name="N-1 " + name)
        grid.add_contingency_group(group)
        grid.add_contingency(vudezaza.Contingency(device_idtag=idtag, prop=vudezaza.ContingencyOperationTypes.Active,
                                                  value=0.0, group=group))
    return grid, list(br.F), list(br.T)


def splitting(F, T, nbus):
    """The branches whose outage alone cuts the grid in two, by a search of the remaining network."""
    out = []
    for k in range(len(F)):
        seen, todo = {0}, [0]
        while todo:
            b = todo.pop()
            for j in range(len(F)):
                if j != k and b in (F[j], T[j]):
                    other = T[j] if F[j] == b else F[j]
                    if other not in seen:
                        seen.add(other)
                        todo.append(other)
        if len(seen) < nbus:
            out.append(k)
    return out


@pytest.mark.parametrize("indices, steps", [(None, ""), ([0, 0, 0], "; 3 time steps")], ids=["one-step", "three-steps"])
def test_n_1_says_the_formulation_once_for_the_base_cases_and_once_for_the_groups(indices, steps):
    grid, F, T = ieee14_n_1()
    cut = splitting(F, T, 14)
    assert len(cut) == 1  # the transformer 7-8, bus 8's only link: solved too, island by island
    solved = len(F)
    logger = vudezaza.Logger()
    options = vudezaza.ContingencyAnalysisOptions(pf_options=vudezaza.PowerFlowOptions(control_Q=False))
    vudezaza.run_contingencies(grid, options, n_threads=4, time_indices=indices, logger=logger)
    assert entries(logger, USED) == [("", steps.lstrip("; ")), ("", f"{solved} contingency groups{steps}")]
    # Nothing else repeats per group: the log stays as short as the findings.
    assert len(logger.entries) < 10, [e.msg for e in logger.entries]


NOT_FOUND = "Contingency device idtag not found"


def add_group(grid, name, idtags):
    group = vudezaza.ContingencyGroup(name=name)
    grid.add_contingency_group(group)
    for idtag in idtags:
        grid.add_contingency(vudezaza.Contingency(device_idtag=idtag, prop=vudezaza.ContingencyOperationTypes.Active,
                                                  value=0.0, group=group))
    return group


@pytest.mark.parametrize("indices, steps", [(None, ""), ([0, 0, 0], "; 3 time steps")], ids=["one-step", "three-steps"])
def test_a_group_whose_event_finds_nothing_leaves_the_fold_of_the_others_whole(indices, steps):
    # The group takes the base case's answer and solves nothing: the groups solved still say the formulation once,
    # with their count, and the event is named once for the study (at its first step).
    grid, F, _ = ieee14_n_1()
    add_group(grid, "typo", ["nosuchdevice"])
    solved = len(F)
    logger = vudezaza.Logger()
    options = vudezaza.ContingencyAnalysisOptions(pf_options=vudezaza.PowerFlowOptions(control_Q=False))
    vudezaza.run_contingencies(grid, options, n_threads=4, time_indices=indices, logger=logger)
    assert entries(logger, USED) == [("", steps.lstrip("; ")), ("", f"{solved} contingency groups{steps}")]
    assert entries(logger, NOT_FOUND) == [("typo", "nosuchdevice")]
    assert len(logger.entries) < 10, [e.msg for e in logger.entries]


@pytest.mark.shared_data
@pytest.mark.parametrize("n_threads", [1, 4])
def test_188_groups_of_case118_with_one_event_that_finds_nothing(n_threads):
    # 186 branch outages, a unit's and a typo's. Nine outages split the grid, some solved island by island, whose
    # second island says the formulation a second time: the groups' entry is still one, with the count of the 187
    # groups solved, beside the base case's.
    from conftest import SHARED_DATA
    grid = vudezaza.read_file(str(SHARED_DATA / "reference-cases" / "case118.raw"), vudezaza.Logger())
    branches = [b for kind in ("lines", "transformers") for b in getattr(grid, kind)]
    assert len(branches) == 186
    for b in branches:
        add_group(grid, "N-1 " + b.get_name(), [b.get_idtag()])
    add_group(grid, "unit out", [grid.generators[0].get_idtag()])
    add_group(grid, "typo", ["nosuchdevice"])
    assert len(grid.contingency_groups) == 188
    logger = vudezaza.Logger()
    options = vudezaza.ContingencyAnalysisOptions(
        pf_options=vudezaza.PowerFlowOptions(solver_type=vudezaza.SolverType.NR))
    vudezaza.run_contingencies(grid, options, n_threads=n_threads, logger=logger)
    assert entries(logger, USED) == [("", ""), ("", "187 contingency groups")]
    assert entries(logger, NOT_FOUND) == [("typo", "nosuchdevice")]
    # The rest are the nine groups that split the grid: the one that leaves a bus without a unit has its own Warning,
    # the eight whose islands all keep a unit are one Warning that counts them and names all eight.
    others = [(e.msg, e.value) for e in logger.entries if e.msg not in (USED, NOT_FOUND)]
    assert len(others) == 2 and all(m.startswith("The contingency group splits the grid") for m, _ in others), others
    assert (SPLITS[vudezaza.ContingencyMethod.PowerFlow], "8 times") in others
    (eight,) = [e.device for e in logger.entries if e.msg == SPLITS[vudezaza.ContingencyMethod.PowerFlow]]
    assert len(set(eight.split(", "))) == 8 and "..." not in eight, eight


WIDE = "Voltage angle across the branch beyond 90 degrees"
SPLITS = {vudezaza.ContingencyMethod.PowerFlow: "The contingency group splits the grid: every island keeps a unit",
          vudezaza.ContingencyMethod.PTDF:
              "The contingency group splits the grid: its linear factors only zero the outaged branches"}


def flooding_ieee14(folder, nt=1):
    """The shipped IEEE 14-bus grid with the conductance at bus 9 of the line 9-14 (GI) written 2147483648 p.u., a
    legal real: its DC model draws 2e11 MW there, and the DC angles of every outaged grid cross 90 degrees on many
    branches. With nt > 1 the loads follow 0.9, 1.0, 1.1, ... of their values."""
    lines = EXAMPLE.read_text().split("\n")
    at = next(k for k, line in enumerate(lines) if "BEGIN BRANCH DATA" in line) + 14
    fields = lines[at].split(",")
    assert [f.strip() for f in fields[:2]] == ["9", "14"]
    fields[9] = "2147483648"
    lines[at] = ",".join(fields)
    path = folder / "flooding.raw"
    path.write_text("\n".join(lines))
    read = vudezaza.read_file(str(path), vudezaza.Logger())
    if nt == 1:
        return read
    grid = vudezaza.MultiCircuit(nt=nt, name="flooding", Sbase=100.0)
    for name in ("buses", "lines", "transformers", "loads", "generators", "shunts"):
        setattr(grid, name, getattr(read, name))
    for load in grid.loads:
        load.P.init_dense(load.P.get(0) * (0.9 + 0.1 * np.arange(nt)))
    return grid


def outage_groups(grid, copies):
    """The N-1 of every branch, `copies` times over: "N-1 <branch> #1" for each branch, then "#2", ..."""
    names = []
    for copy in range(1, copies + 1):
        for br in [b for kind in ("lines", "transformers") for b in getattr(grid, kind)]:
            names.append(f"N-1 {br.get_name()} #{copy}")
            add_group(grid, names[-1], [br.get_idtag()])
    return names


def wide_by_dense_dc(nc, out=None):
    """The branches in service beyond 90 degrees in the DC power flow of the compiled circuit with branch `out`
    switched off, by dense algebra: b = 1 / (X m), the slack's island solved from the DC injections at angle 0
    (the other island, bus 8 cut off with its unit, has no branch). Also the smallest |cos| of an angle across a
    branch, how far the count is from turning on rounding."""
    br = nc.passive_branch_data
    F, T, X = np.asarray(br.F), np.asarray(br.T), np.asarray(br.X)
    b = np.where(np.asarray(br.active) != 0, 1.0 / (X * np.asarray(nc.active_branch_data.tap_module)), 0.0)
    if out is not None:
        b[out] = 0.0
    nbus = len(nc.bus_data.bus_types)
    slack = int(np.flatnonzero(np.array([int(t) for t in nc.bus_data.bus_types]) == 3)[0])
    island, todo = {slack}, [slack]
    while todo:
        i = todo.pop()
        for k in np.flatnonzero(b != 0.0):
            for x, y in ((F[k], T[k]), (T[k], F[k])):
                if x == i and y not in island:
                    island.add(int(y))
                    todo.append(int(y))
    assert all((F[k] in island) == (T[k] in island) for k in np.flatnonzero(b != 0.0))
    A = np.zeros((len(b), nbus))
    A[np.arange(len(b)), F] += 1.0
    A[np.arange(len(b)), T] -= 1.0
    B = A.T @ (b[:, None] * A)
    rest = sorted(island - {slack})
    theta = np.zeros(nbus)
    theta[rest] = np.linalg.solve(B[np.ix_(rest, rest)], np.asarray(nc.get_dc_injections())[rest] / nc.Sbase)
    cosines = np.cos(theta[F] - theta[T])[b != 0.0]
    names = np.asarray(br.names)[b != 0.0]
    return list(names[cosines < 0.0]), float(np.abs(cosines).min())


def texts(logger):
    return [(int(e.severity), e.msg, e.device, e.device_class, e.device_property, e.value, e.expected_value)
            for e in logger.entries]


def first_five(names):
    distinct = list(dict.fromkeys(names))
    return ", ".join(distinct[:5]) + (", ..." if len(distinct) > 5 else "")


@pytest.mark.parametrize("method", [vudezaza.ContingencyMethod.PowerFlow, vudezaza.ContingencyMethod.PTDF],
                         ids=["power-flow", "ptdf"])
def test_a_whole_n_1_that_floods_logs_a_few_entries_whatever_its_groups(method, tmp_path):
    # Every outage's DC power flow puts some 9 branches beyond 90 degrees: a Warning per group and branch, 170 entries
    # for one N-1 before they were folded. Now each kind the groups log comes once, with the number of times they
    # logged it: as many entries for the N-1 taken once as for the N-1 taken eight times over, on any threads.
    grid = flooding_ieee14(tmp_path)
    nc = vudezaza.compile(grid, vudezaza.Logger())
    branch_names = list(nc.passive_branch_data.names)
    wide, margin = zip(*(wide_by_dense_dc(nc, k) for k in range(len(branch_names))))
    assert min(margin) > 1e-3
    base_wide, _ = wide_by_dense_dc(nc)
    assert len(base_wide) > 5 and min(len(w) for w in wide) > 0
    counts = []
    for copies in (1, 8):
        grid = flooding_ieee14(tmp_path)
        names = outage_groups(grid, copies)
        options = vudezaza.ContingencyAnalysisOptions(contingency_method=method)  # DC power flows by default
        logs = []
        for n_threads in (1, 4):
            logger = vudezaza.Logger()
            vudezaza.run_contingencies(grid, options, n_threads=n_threads, logger=logger)
            logs.append(logger)
        assert texts(logs[0]) == texts(logs[1])
        logger = logs[0]
        counts.append(len(logger.entries))
        assert len(logger.entries) <= 5, texts(logger)
        # bus 8's transformer, the only bridge, once per copy: every copy named, as every group that splits the grid
        split = [(e.device, e.value) for e in logger.entries if e.msg == SPLITS[method]]
        cut = [n for n in names if n.startswith("N-1 7_8_1 ")]
        assert split == ([(cut[0], split[0][1])] if copies == 1 else [(", ".join(cut), f"{copies} times")])
        angles = [(e.device, e.value, e.expected_value) for e in logger.entries if e.msg == WIDE]
        if method == vudezaza.ContingencyMethod.PTDF:
            assert angles == []
            continue
        # The base case's own, folded as a power flow folds them; then the groups', named by their first branches.
        groups_wide = [name for w in wide for name in w] * copies
        assert angles == [("", f"{len(base_wide)} times", "90"),
                          (first_five(groups_wide), f"{len(groups_wide)} times", "90")]
    assert counts[0] == counts[1]


def test_a_kind_the_groups_log_at_every_step_comes_once_for_the_study(tmp_path):
    grid = flooding_ieee14(tmp_path, nt=3)
    outage_groups(grid, 1)
    expected = []
    base = set()
    for t in range(3):
        nc = vudezaza.compile(grid, vudezaza.Logger(), t_idx=t)
        base.add(len(wide_by_dense_dc(nc)[0]))
        for k in range(len(nc.passive_branch_data.names)):
            names, margin = wide_by_dense_dc(nc, k)
            assert margin > 1e-3
            expected += names
    for n_threads in (1, 4):
        logger = vudezaza.Logger()
        vudezaza.run_contingencies(grid, vudezaza.ContingencyAnalysisOptions(), n_threads=n_threads, logger=logger)
        groups = [(e.device, e.value) for e in logger.entries if e.msg == WIDE and e.device]
        assert groups == [(first_five(expected), f"{len(expected)} times")]
        # The base cases keep their own, alike at every step (the huge conductance rules their angles); the
        # formulation is said once for them and once for the groups.
        (n,) = base
        assert [(e.device, e.value) for e in logger.entries if e.msg == WIDE and not e.device] == [
            ("", f"{n} times; 3 time steps")]
        assert entries(logger, USED) == [("", "3 time steps"), ("", "20 contingency groups; 3 time steps")]


@pytest.mark.shared_data
@pytest.mark.skipif(SHARED_DATA is None, reason=SHARED_DATA_MISSING)
@pytest.mark.parametrize("method", [vudezaza.ContingencyMethod.PowerFlow, vudezaza.ContingencyMethod.PTDF],
                         ids=["power-flow", "ptdf"])
def test_the_whole_n_1_of_case2383wp_with_a_huge_conductance_logs_a_few_entries(method, tmp_path):
    # One branch's GI written 2147483648: about 3.2 million Warnings of branches beyond 90 degrees over the N-1 by DC
    # power flows, and some 640 groups that split the grid, were as many entries.
    lines = (SHARED_DATA / "reference-cases" / "case2383wp.raw").read_text().split("\n")
    at = next(k for k, line in enumerate(lines) if "BEGIN BRANCH DATA" in line) + 1
    fields = lines[at].split(",")
    fields[9] = "2147483648"
    lines[at] = ",".join(fields)
    path = tmp_path / "case2383wp-gi.raw"
    path.write_text("\n".join(lines))
    grid = vudezaza.read_file(str(path), vudezaza.Logger())
    for br in [b for kind in ("lines", "transformers") for b in getattr(grid, kind)]:
        add_group(grid, "N-1 " + br.get_name(), [br.get_idtag()])
    logger = vudezaza.Logger()
    vudezaza.run_contingencies(grid, vudezaza.ContingencyAnalysisOptions(contingency_method=method), n_threads=0,
                               logger=logger)
    assert len(logger.entries) < 50, texts(logger)
    if method == vudezaza.ContingencyMethod.PowerFlow:
        (told,) = [e for e in logger.entries if e.msg == WIDE and e.device]
        assert int(told.value.split()[0]) > 3_000_000
