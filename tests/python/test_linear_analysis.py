"""LinearAnalysis and the multi-contingency classes from Python: the factors of case14 against an own dense DC model
of the compiled branches, the two get_flows forms, views and copies, and the refusals of None."""

import gc
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp

import vudezaza as vz

ROOT = Path(__file__).resolve().parents[2]


def _reference_dir():
    for up in (ROOT.parent, ROOT.parent.parent):
        d = up / "shared" / "data" / "reference-cases"
        if d.is_dir():
            return d
    return None


REFERENCE = _reference_dir()
needs_reference = pytest.mark.skipif(
    REFERENCE is None, reason="shared reference cases not found beside the source tree (../shared/data/reference-cases)"
)


def make_group(name):
    return vz.ContingencyGroup(name=name)


def make_outage(device_idtag, group):
    return vz.Contingency(device_idtag=device_idtag, prop=vz.ContingencyOperationTypes.Active, value=0.0, group=group)


def dense_dc(nc):
    """PTDF and LODF of the compiled branches by dense algebra: b = 1 / (X m), slack = the bus of type 3."""
    br = nc.passive_branch_data
    F, T, X = np.asarray(br.F), np.asarray(br.T), np.asarray(br.X)
    m = np.asarray(nc.active_branch_data.tap_module)
    active = np.asarray(br.active) != 0
    nbr, nbus = len(X), len(nc.bus_data.bus_types)
    A = np.zeros((nbr, nbus))
    A[np.arange(nbr)[active], F[active]] = 1.0
    A[np.arange(nbr)[active], T[active]] = -1.0
    b = np.where(active, 1.0 / (X * m), 0.0)
    Bf = b[:, None] * A
    B = A.T @ Bf
    slack = int(np.flatnonzero(np.array([int(t) for t in nc.bus_data.bus_types]) == 3)[0])
    ns = [i for i in range(nbus) if i != slack]
    ptdf = np.zeros((nbr, nbus))
    ptdf[:, ns] = np.linalg.solve(B[np.ix_(ns, ns)], Bf[:, ns].T).T
    H = ptdf @ A.T
    d = 1.0 - np.diag(H)
    lodf = np.where(np.abs(d) > 1e-8, H / np.where(np.abs(d) > 1e-8, d, 1.0), 0.0)
    np.fill_diagonal(lodf, -1.0)
    return ptdf, lodf, np.abs(d) <= 1e-8


@pytest.fixture(scope="module")
def case14():
    grid = vz.read_file(str(REFERENCE / "case14.raw"), vz.Logger())
    nc = vz.compile(grid, vz.Logger())
    return grid, nc


def test_options_defaults_and_keywords():
    o = vz.LinearAnalysisOptions()
    assert (o.distribute_slack, o.correct_values, o.ptdf_threshold, o.lodf_threshold) == (False, True, 0.001, 0.001)
    o = vz.LinearAnalysisOptions(ptdfThreshold=0.05, distributeSlack=True)
    assert o.ptdf_threshold == 0.05 and o.distribute_slack
    o.lodf_threshold = 0.2
    assert o.lodf_threshold == 0.2


@needs_reference
def test_factors_equal_a_dense_dc_model(case14):
    _, nc = case14
    la = vz.LinearAnalysis(nc, False, False)
    ptdf, lodf, _ = dense_dc(nc)
    assert la.PTDF.dtype == np.float64 and la.PTDF.shape == ptdf.shape
    np.testing.assert_allclose(la.PTDF, ptdf, rtol=0, atol=1e-10)
    np.testing.assert_allclose(la.LODF, lodf, rtol=0, atol=1e-10)
    corrected = vz.LinearAnalysis(nc, False, True)
    assert np.abs(corrected.LODF).max() <= 1.2
    assert len(la.logger.entries) == 0
    # Copies: changing one read changes nothing else.
    a = la.PTDF
    a[:] = 7.0
    np.testing.assert_allclose(la.PTDF, ptdf, rtol=0, atol=1e-10)


@needs_reference
def test_distributed_slack_shares_the_imbalance_over_every_bus(case14):
    """PTDF P with distributed slack is the DC flow of P whose imbalance all buses share equally, by dense algebra;
    the LODF does not change."""
    _, nc = case14
    ref = vz.LinearAnalysis(nc, False, False)
    dist = vz.LinearAnalysis(nc, True, False)
    br = nc.passive_branch_data
    F, T, X = np.asarray(br.F), np.asarray(br.T), np.asarray(br.X)
    b = 1.0 / (X * np.asarray(nc.active_branch_data.tap_module))
    nbus = len(nc.bus_data.bus_types)
    A = np.zeros((len(X), nbus))
    A[np.arange(len(X)), F] = 1.0
    A[np.arange(len(X)), T] = -1.0
    B = A.T @ (b[:, None] * A)
    slack = int(np.flatnonzero(np.array([int(t) for t in nc.bus_data.bus_types]) == 3)[0])
    ns = [i for i in range(nbus) if i != slack]
    rng = np.random.default_rng(7)
    for P in (np.asarray(nc.get_power_injections()).real, rng.normal(size=nbus), np.eye(nbus)[3]):
        theta = np.zeros(nbus)
        theta[ns] = np.linalg.solve(B[np.ix_(ns, ns)], (P - P.mean())[ns])
        np.testing.assert_allclose(dist.get_flows(P.astype(complex)), b * (A @ theta), rtol=0, atol=1e-10)
    assert np.array_equal(dist.LODF, ref.LODF)


@needs_reference
def test_get_flows_by_number_of_dimensions(case14):
    _, nc = case14
    la = vz.LinearAnalysis(nc, False, False)
    S = np.asarray(nc.get_power_injections())
    f = la.get_flows(S)
    assert f.shape == (la.PTDF.shape[0],)
    np.testing.assert_allclose(f, la.PTDF @ S.real, rtol=0, atol=1e-9)
    np.testing.assert_allclose(la.get_flows(S.real + 5j), f, rtol=0, atol=1e-12)  # imaginary parts never matter
    series = np.vstack([S, 2 * S, np.zeros_like(S)])
    F = la.get_flows(series)
    assert F.shape == (3, la.PTDF.shape[0])
    np.testing.assert_allclose(F[1], 2 * f, rtol=0, atol=1e-9)
    np.testing.assert_allclose(la.get_flows(list(S)), f, rtol=0, atol=1e-12)  # anything numpy converts
    with pytest.raises(ValueError, match=r"Sbus must have shape \(14,\) or \(time steps, 14\); given \(2, 2, 2\)"):
        la.get_flows(np.zeros((2, 2, 2)))
    with pytest.raises(Exception):
        la.get_flows(S[:-1])


@needs_reference
def test_island_texts_reach_the_logger_view():
    grid = vz.read_file(str(REFERENCE / "case14.raw"), vz.Logger())
    nc = vz.compile(grid, vz.Logger())
    active = np.asarray(nc.passive_branch_data.active).copy()
    active[[7, 12]] = 0  # 6-11 and 9-10 out: buses 10 and 11 form an island without generation
    nc.passive_branch_data.active = active
    la = vz.LinearAnalysis(nc, False, True)
    log = la.logger
    del la
    gc.collect()
    assert [e.msg for e in log.entries] == ["No slack bus"]  # the view kept its analysis alive
    ptdf = vz.LinearAnalysis(nc, False, False).PTDF
    assert not ptdf[:, [9, 10]].any() and not ptdf[[7, 12, 14]].any()


def test_contingency_indices_and_multi_contingency_from_arrays():
    ci = vz.ContingencyIndices()
    assert ci.branch_contingency_indices.size == 0 and ci.injections_factors.size == 0
    ci.injections_factors = [0.5, 1]
    assert ci.injections_factors.dtype == np.float64
    np.testing.assert_array_equal(ci.injections_factors, [0.5, 1.0])
    mlodf = sp.csc_matrix(np.array([[-1.0], [1.0]]))
    J = vz.LinearMultiContingency(np.array([0], dtype=np.uint64), np.array([], dtype=np.uint64), mlodf,
                                  sp.csc_matrix((0, 0)), np.array([]))
    assert not J.has_injection_contingencies()
    np.testing.assert_allclose(J.get_contingency_flows(np.array([30.0, 10.0])), [0.0, 40.0])


@needs_reference
def test_multi_contingencies_of_case14(case14):
    grid, nc = case14
    idtags = list(nc.passive_branch_data.idtag)
    groups = []
    for k, idtag in enumerate(idtags):
        g = make_group("N-1 %d" % k)
        grid.add_contingency_group(g)
        grid.add_contingency(make_outage(idtag, g))
        groups.append(g)
    empty = make_group("nothing")
    try:
        # Without a logger the empty group is told in a warning of its own.
        with pytest.warns(UserWarning, match='^LinearMultiContingencies recorded 1 Warning entry .*'
                                             '"Contingency group without events" at nothing, value '):
            mc = vz.LinearMultiContingencies(grid, groups + [empty])
        assert mc.multi_contingencies == []
        la = vz.LinearAnalysis(nc, False, False)
        log = vz.Logger()
        mc.compute(la.LODF, la.PTDF, 0.0, 0.0, log)
        first = mc.multi_contingencies[0]
        mc.compute(la.LODF, la.PTDF, 0.0, 0.0)
        assert len(mc.multi_contingencies) == len(groups) + 1  # replaced, not doubled
        _, _, splits = dense_dc(nc)
        assert [J.islanding for J in mc.multi_contingencies[:-1]] == list(splits)
        assert len(log.entries) == int(splits.sum()) >= 1  # case14 has a radial branch (7-8)
        base = la.get_flows(np.asarray(nc.get_power_injections()))
        post = first.get_contingency_flows(base)  # still whole after the second compute
        assert post[0] == 0.0
        np.testing.assert_allclose(post, base + la.LODF[:, 0] * base[0], rtol=0, atol=1e-9)
        np.testing.assert_allclose(mc.multi_contingencies[-1].get_contingency_flows(base), base)
        assert mc.queryGroup(empty) == []
        assert len(mc.queryGroup(groups[3])) == 1
        assert [g.get_name() for g in mc.contingency_groups_used][:2] == ["N-1 0", "N-1 1"]
        assert set(mc.contingency_group_dict) == {g.get_idtag() for g in groups}
        view = mc.contingency_indices_list[2]
        np.testing.assert_array_equal(view.branch_contingency_indices, [2])
        view.injections_factors = [0.25]
        np.testing.assert_array_equal(mc.contingency_indices_list[2].injections_factors, [0.25])
        with pytest.raises(TypeError):
            mc.queryGroup(None)
        with pytest.raises(TypeError):
            vz.LinearMultiContingencies(grid, [groups[0], None])
        with pytest.raises(TypeError):
            vz.ContingencyIndices([None], {}, {})
        ci = vz.ContingencyIndices(mc.queryGroup(groups[5]), {idtags[5]: 5}, {})
        np.testing.assert_array_equal(ci.branch_contingency_indices, [5])
        # An event the maps do not place is named in the logger given.
        found = vz.Logger()
        vz.ContingencyIndices(mc.queryGroup(groups[5]), {}, {}, found)
        assert [(e.msg, e.value) for e in found.entries] == [("Contingency branch idtag not found", idtags[5])]
        found = vz.Logger()
        vz.LinearMultiContingencies(grid, groups[:2], logger=found)
        assert found.entries == []
    finally:
        grid.contingencies = []
        grid.contingency_groups = []


@pytest.mark.parametrize("distributed", [False, True])
def test_a_grid_without_branches_has_empty_factors_and_studies(distributed):
    # A slack bus with its unit and a bus with a load, no branch: every branch block is empty (no column of an empty
    # matrix is touched on the way, as the sanitizer builds check), and the studies run through it.
    grid = vz.MultiCircuit(nt=1)
    buses = [vz.Bus(1, "B%d" % i, Vnom=20.0, is_slack=(i == 1)) for i in (1, 2)]
    for bus in buses:
        grid.add_bus(bus)
    unit, load = vz.Generator(1, "G1", P=10.0, vset=1.0), vz.Load(1, "D2", P=10.0)
    unit.bus, load.bus = buses
    grid.add_generator(unit)
    grid.add_load(load)
    groups = []
    for device in (unit, load):
        g = make_group(device.get_name() + " at half")
        grid.add_contingency_group(g)
        grid.add_contingency(vz.Contingency(device_idtag=device.get_idtag(), group=g, value=50.0,
                                            prop=vz.ContingencyOperationTypes.PowerPercentage))
        groups.append(g)
    nc = vz.compile(grid, vz.Logger())
    la = vz.LinearAnalysis(nc, distributed, True)
    assert la.PTDF.shape == (0, 2) and la.LODF.shape == (0, 0)
    assert la.get_flows(np.array([10.0, -10.0])).shape == (0,)
    assert la.get_flows(np.ones((3, 2))).shape == (3, 0)
    assert la.get_shift_flows(nc).shape == (0,)
    mc = vz.LinearMultiContingencies(grid, groups)
    mc.compute(la.LODF, la.PTDF, 0.0, 0.0)
    assert [J.islanding for J in mc.multi_contingencies] == [False, False]
    for J in mc.multi_contingencies:
        assert J.get_contingency_flows(np.zeros(0), np.array([5.0, -5.0])).shape == (0,)
    options = vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF,
                                            lin_options=vz.LinearAnalysisOptions(distributeSlack=distributed))
    for threads in (1, 4):
        log = vz.Logger()
        r = vz.run_contingencies(grid, options, threads, None, log)
        assert r.max_values.Sf.shape == (1, 0) and r.br_overload_count.shape == (1, 0)
        assert [e.msg for e in log.entries if e.severity == vz.LogSeverity.Error] == []
