"""Arrays of the wrong shape are refused with a ValueError that names the expected and the given shape, and the two
studies answer a negative time index alike."""

import re

import numpy as np
import pytest
import scipy.sparse as sp

import vudezaza as vz


def triangle():
    """B1 (slack) - B2 - B3 - B1: three buses, three lines, a generator at B1 and a load at B3; two time steps."""
    grid = vz.MultiCircuit(2, "triangle")
    buses = [vz.Bus(2, f"B{i}", Vnom=20.0, is_slack=(i == 1)) for i in (1, 2, 3)]
    for b in buses:
        grid.add_bus(b)
    for name, (f, t) in (("L12", (0, 1)), ("L23", (1, 2)), ("L13", (0, 2))):
        grid.add_line(vz.Line(2, name, bus_from=buses[f], bus_to=buses[t], r=0.01, x=0.1, rate=50.0))
    gen, load = vz.Generator(2, "G", P=10.0), vz.Load(2, "D", P=10.0, Q=2.0)
    gen.bus, load.bus = buses[0], buses[2]
    grid.add_generator(gen)
    grid.add_load(load)
    group = vz.ContingencyGroup(name="out L23")
    grid.add_contingency_group(group)
    grid.add_contingency(vz.Contingency(device_idtag=grid.lines[1].get_idtag(), prop=vz.ContingencyOperationTypes.Active,
                                        value=0.0, group=group))
    return grid, group


@pytest.fixture(scope="module")
def study():
    grid, group = triangle()
    la = vz.LinearAnalysis(vz.compile(grid), False, True)
    mc = vz.LinearMultiContingencies(grid, [group])
    mc.compute(la.LODF, la.PTDF, 0.0, 0.0)
    return grid, la, mc


def message(text):
    return "^" + re.escape(text) + "$"


def test_the_factors_of_the_fixture(study):
    _, la, mc = study
    assert la.PTDF.shape == (3, 3) and la.LODF.shape == (3, 3) and len(mc.multi_contingencies) == 1


def test_wrong_shapes(study):
    grid, la, mc = study
    group = mc.multi_contingencies[0]
    results = vz.ContingencyAnalysisResults(3, 3, 0, 0, 1, 0, 0, [0, 3600], None)
    one_column = sp.csc_matrix(np.ones((3, 1)))
    cases = [
        (lambda: la.get_flows(np.ones(4, complex)), "Sbus must have shape (3,) (one power injection per bus); given (4,)"),
        (lambda: la.get_flows(np.ones(2)), "Sbus must have shape (3,) (one power injection per bus); given (2,)"),
        (lambda: la.get_flows(np.ones((24, 2), complex)), "Sbus must have shape (time steps, 3); given (24, 2)"),
        (lambda: la.get_flows(np.ones((2, 3, 1))), "Sbus must have shape (3,) or (time steps, 3); given (2, 3, 1)"),
        (lambda: la.get_flows(1.0), "Sbus must have shape (3,) or (time steps, 3); given ()"),
        (lambda: mc.compute(la.LODF[:2], la.PTDF, 0.0, 0.0), "lodf must have shape (branches, branches); given (2, 3)"),
        (lambda: mc.compute(la.LODF, la.PTDF[:2], 0.0, 0.0),
         "ptdf must have shape (3, buses) (one row per branch of lodf); given (2, 3)"),
        (lambda: group.get_contingency_flows(np.ones(5)),
         "base flows must have shape (3,) (one flow per branch); given (5,)"),
        (lambda: group.get_contingency_flows(np.ones(2), np.ones(3)),
         "base flows must have shape (3,) (one flow per branch); given (2,)"),
        (lambda: vz.LinearMultiContingency(np.array([0, 1], np.uint64), np.array([], np.uint64), one_column,
                                           sp.csc_matrix((0, 0)), np.ones(0)),
         "mlodf_factors_ must have shape (branches, 2) (one column per outaged branch); given (3, 1)"),
        (lambda: vz.LinearMultiContingency(np.array([0], np.uint64), np.array([2], np.uint64), one_column,
                                           sp.csc_matrix(np.ones((2, 1))), np.ones(1)),
         "compensated_ptdf_factors_ must have shape (3, 1) (one column per changed bus); given (2, 1)"),
        (lambda: vz.LinearMultiContingency(np.array([0], np.uint64), np.array([2], np.uint64), one_column,
                                           one_column, np.ones(1)).get_contingency_flows(np.ones(3), np.ones(2)),
         "injections must have shape (buses,) (one per bus; the group changes bus 2); given (2,)"),
        (lambda: results.setContingency(np.ones(4), np.ones(4), 0),
         "ContingencyAnalysisResults: Pf has 4 entries, expected 3"),
        (lambda: results.setContingency(np.ones(3), np.ones(2), 0),
         "ContingencyAnalysisResults: loading has 2 entries, expected 3"),
        (lambda: vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(
            use_provided_flows=True, Pf=np.ones(2), contingency_method=vz.ContingencyMethod.PTDF), 1),
         "ContingencyAnalysisOptions.Pf must have shape (3,) (one flow per branch); given (2,)"),
    ]
    for call, text in cases:
        with pytest.raises(ValueError, match=message(text)):
            call()
    # Nothing was written by the refused merges.
    assert not results.max_values.Sf.any() and not results.br_overload_count.any()


def test_fitting_shapes_still_compute(study):
    grid, la, mc = study
    S = np.array([10.0, 0.0, -10.0]) + 0j
    np.testing.assert_allclose(la.get_flows(S), la.PTDF @ S.real, atol=1e-12)
    np.testing.assert_allclose(la.get_flows(np.vstack([S, 2 * S])), np.vstack([la.PTDF @ S.real, 2 * la.PTDF @ S.real]),
                               atol=1e-12)
    base = la.PTDF @ S.real
    # The outage of L23 moves its flow by the LODF column of L23.
    np.testing.assert_allclose(mc.multi_contingencies[0].get_contingency_flows(base),
                               base + la.LODF[:, 1] * base[1], atol=1e-12)
    # An empty LinearMultiContingency takes base flows of any length and gives them back.
    empty = vz.LinearMultiContingency(np.array([], np.uint64), np.array([], np.uint64), sp.csc_matrix((0, 0)),
                                      sp.csc_matrix((0, 0)), np.ones(0))
    np.testing.assert_array_equal(empty.get_contingency_flows(np.arange(5.0)), np.arange(5.0))
    options = vz.ContingencyAnalysisOptions(use_provided_flows=True, Pf=base * 100.0,
                                            contingency_method=vz.ContingencyMethod.PTDF)
    assert vz.run_contingencies(grid, options, 1).br_overload_count.shape == (2, 3)


@pytest.mark.parametrize("n_threads", [1, 4])
@pytest.mark.parametrize("indices, text", [
    ([-1], "Index out of range for time steps: time index -1 with 2 time steps"),
    ([0, -3], "Index out of range for time steps: time index -3 with 2 time steps"),
    ([2], "Index out of range for time steps: time index 2 with 2 time steps"),
])
def test_time_indices_refused_alike_by_both_studies(study, n_threads, indices, text):
    grid = study[0]
    calls = {
        "multi_island_pf": lambda given: vz.multi_island_pf(grid, vz.PowerFlowOptions(), n_threads, given),
        "run_contingencies": lambda given: vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(), n_threads,
                                                                given),
    }
    for name, call in calls.items():
        with pytest.raises(IndexError, match=message(text)):
            call(indices)
        with pytest.raises(TypeError, match=re.escape(f"{name}(): time_indices must be a list of integers or None")):
            call([0, 1.5])
        with pytest.raises(TypeError):
            call(5)


def test_run_contingencies_signature_keeps_the_list_of_integers():
    assert "time_indices: Optional[List[int]] = None" in vz.run_contingencies.__doc__
