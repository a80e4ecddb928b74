"""An entry that holds for the whole study (the formulation used, a device's data) is logged once, with the number of
time steps or contingency groups it holds for; entries that differ from step to step stay one per step."""

from pathlib import Path

import numpy as np
import pytest

import vudezaza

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
    # The rest are the groups that split the grid, one Warning each.
    others = [e.msg for e in logger.entries if e.msg not in (USED, NOT_FOUND)]
    assert others and all(m.startswith("The contingency group splits the grid") for m in others), others
