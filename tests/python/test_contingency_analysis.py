"""ContingencyAnalysisOptions, ContingencyAnalysisResults and run_contingencies from Python: defaults, views and
copies, the overload counts, the errors, and an N-1 study of case14 against an own dense DC model."""

from pathlib import Path

import numpy as np
import pytest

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


def test_options_defaults_views_and_copies():
    o = vz.ContingencyAnalysisOptions()
    assert o.contingency_method == vz.ContingencyMethod.PowerFlow
    assert (o.srap_max_power, o.srap_top_n, o.srap_dead_band, o.contingency_dead_band) == (1400.0, 5, 10.0, 0.0)
    assert o.Pf is None
    assert o.pf_options.solver_type == vz.SolverType.DC and o.pf_options.tolerance == 1e-6
    assert o.lin_options.correct_values and o.lin_options.ptdf_threshold == 0.001
    o.pf_options.max_iter = 10
    assert o.pf_options.max_iter == 10
    view = o.pf_options
    del o
    assert view.max_iter == 10  # the view keeps its owner alive
    o = vz.ContingencyAnalysisOptions()
    fresh = vz.PowerFlowOptions(max_iter=3)
    o.pf_options = fresh
    fresh.max_iter = 99
    assert o.pf_options.max_iter == 3
    other = vz.ContingencyAnalysisOptions()
    assert other.pf_options.max_iter == 25  # no sharing between objects made with the defaults
    o.lin_options.lodf_threshold = 0.5
    assert o.lin_options.lodf_threshold == 0.5 and other.lin_options.lodf_threshold == 0.001
    o.Pf = [1, 2, 3]
    assert o.Pf.dtype == np.float64
    o.Pf = None
    assert o.Pf is None
    with pytest.raises(TypeError):
        o.contingency_method = 3


def test_results_counts_and_blocks():
    r = vz.ContingencyAnalysisResults(1, 2, 0, 0, 0, 0, 0, [0], None)
    r.setContingency(np.array([10.0, 20.0]), np.array([0.5, 1.5]), 0)
    np.testing.assert_array_equal(r.br_overload_count, [[0, 1]])
    assert r.br_overload_count.dtype == np.uint64
    r.setContingency(np.array([10.0, 20.0]), np.array([0.5, 1.5]), 0)
    np.testing.assert_array_equal(r.br_overload_count, [[0, 2]])
    np.testing.assert_array_equal(r.max_values.Sf, [[10.0, 20.0]])
    assert not r.avg_values.Sf.any() and not r.std_values.loading.any()
    with pytest.raises(IndexError):
        r.setContingency(np.array([1.0, 2.0]), np.array([0.5, 0.5]), 1)


def test_study_errors():
    grid = vz.MultiCircuit(2)
    with pytest.raises(RuntimeError, match="HELM contingency analysis not implemented"):
        vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.HELM), 4)
    with pytest.raises(ValueError, match="7"):
        vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod(7)))
    with pytest.raises(IndexError):
        vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(), time_indices=[0, 2])
    with pytest.raises(TypeError):
        vz.run_contingencies(grid, None)
    r = vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(), time_indices=[])
    assert r.br_overload_count.shape == (2, 0)


@needs_reference
def test_n_minus_1_of_case14_by_both_methods():
    grid = vz.read_file(str(REFERENCE / "case14.raw"), vz.Logger())
    nc = vz.compile(grid, vz.Logger())
    br = nc.passive_branch_data
    F, T, X = np.asarray(br.F), np.asarray(br.T), np.asarray(br.X)
    m = np.asarray(nc.active_branch_data.tap_module)
    rates = np.asarray(br.contingency_rates)
    nbr, nbus = len(X), len(nc.bus_data.bus_types)
    slack = int(np.flatnonzero(np.array([int(t) for t in nc.bus_data.bus_types]) == 3)[0])
    ns = [i for i in range(nbus) if i != slack]
    P = np.asarray(nc.get_power_injections()).real / 100.0
    flows, kept = [], []
    for k, idtag in enumerate(br.idtag):
        on = np.ones(nbr, dtype=bool)
        on[k] = False
        A = np.zeros((nbr, nbus))
        A[np.arange(nbr)[on], F[on]] = 1.0
        A[np.arange(nbr)[on], T[on]] = -1.0
        b = np.where(on, 1.0 / (X * m), 0.0)
        B = A.T @ (b[:, None] * A)
        if abs(np.linalg.det(B[np.ix_(ns, ns)])) < 1e-9:
            continue  # this outage splits the grid
        theta = np.zeros(nbus)
        theta[ns] = np.linalg.solve(B[np.ix_(ns, ns)], P[ns])
        flows.append(100.0 * b * (A @ theta))
        g = make_group("N-1 %d" % k)
        grid.add_contingency_group(g)
        grid.add_contingency(make_outage(idtag, g))
    flows = np.array(flows)
    pick = np.argmax(np.abs(flows), axis=0)
    expected_max = flows[pick, np.arange(nbr)]
    counts = (np.abs(flows / rates) > 1.0).sum(axis=0)
    for method in (vz.ContingencyMethod.PTDF, vz.ContingencyMethod.PowerFlow):
        options = vz.ContingencyAnalysisOptions(contingency_method=method,
                                                lin_options=vz.LinearAnalysisOptions(False, False, 0.0, 0.0))
        log = vz.Logger()
        r = vz.run_contingencies(grid, options, 2, None, log)
        np.testing.assert_allclose(r.max_values.Sf.real[0], expected_max, rtol=1e-9, atol=1e-8)
        np.testing.assert_array_equal(r.br_overload_count[0], counts)
    grid.contingencies = []
    grid.contingency_groups = []


def _n_minus_1(grid, idtags, skip=()):
    grid.contingencies = []
    grid.contingency_groups = []
    for k, idtag in enumerate(idtags):
        if k in skip:
            continue
        g = make_group("N-1 %d" % k)
        grid.add_contingency_group(g)
        grid.add_contingency(make_outage(idtag, g))


def _warnings(log, start):
    return [e for e in log.entries if e.severity == vz.LogSeverity.Warning and e.msg.startswith(start)]


def _same_bits(a, b):
    for block in ("max_values", "min_values"):
        x, y = getattr(a, block), getattr(b, block)
        for name in ("voltage", "S", "Sf", "St", "loading", "losses", "tap_module", "error_values",
                     "converged_values"):
            if not np.array_equal(getattr(x, name), getattr(y, name)):
                return False
    return np.array_equal(a.br_overload_count, b.br_overload_count)


@needs_reference
def test_power_flow_method_solves_splitting_groups_and_leaves_failed_ones_out_on_any_threads():
    grid = vz.read_file(str(REFERENCE / "case14.raw"), vz.Logger())
    nc = vz.compile(grid, vz.Logger())
    br = nc.passive_branch_data
    F, T = np.asarray(br.F), np.asarray(br.T)
    nbus = len(nc.bus_data.bus_types)

    def splits(k):
        seen, todo = {int(F[k])}, [int(F[k])]
        while todo:
            v = todo.pop()
            for e in range(len(F)):
                if e != k and v in (F[e], T[e]):
                    w = int(T[e] if F[e] == v else F[e])
                    if w not in seen:
                        seen.add(w)
                        todo.append(w)
        return len(seen) < nbus

    cut = {k for k in range(len(F)) if splits(k)}
    assert cut  # bus 8 hangs on one transformer
    pf = vz.PowerFlowOptions(vz.SolverType.NR, retry_with_other_methods=False, control_Q=False, tolerance=1e-10)
    options = vz.ContingencyAnalysisOptions(pf_options=pf, contingency_method=vz.ContingencyMethod.PowerFlow)

    _n_minus_1(grid, br.idtag)
    log = vz.Logger()
    one = vz.run_contingencies(grid, options, 1, None, log)
    named = _warnings(log, "The contingency group splits the grid")
    assert sorted(e.device for e in named) == sorted("N-1 %d" % k for k in cut)
    for threads in (2, 8):
        assert _same_bits(one, vz.run_contingencies(grid, options, threads, None, vz.Logger()))
    assert one.max_values.converged_values[0] == 1
    # Each splitting group alone gives the power flow of the grid without its branch; the extremes take it in.
    branches = {b.get_idtag(): b for kind in ("lines", "transformers") for b in getattr(grid, kind)}
    split_flows = []
    for k in sorted(cut):
        _n_minus_1(grid, br.idtag, skip=set(range(len(F))) - {k})
        alone = vz.run_contingencies(grid, options, 1, None, vz.Logger())
        branch = branches[br.idtag[k]]
        branch.active.set(0, False)
        plain = vz.multi_island_pf(grid, pf, 1)
        branch.active.set(0, True)
        np.testing.assert_allclose(alone.max_values.Sf[0], plain.Sf[0], rtol=0, atol=1e-6)
        split_flows.append(plain.Sf[0])
    _n_minus_1(grid, br.idtag, skip=cut)
    rest = vz.run_contingencies(grid, options, 1)
    np.testing.assert_allclose(np.abs(one.max_values.Sf[0]),
                               np.max(np.abs([rest.max_values.Sf[0]] + split_flows), axis=0), rtol=0, atol=1e-6)

    # A load a hundred times larger than the grid can carry: named, left out, and the step flagged with its error.
    g = make_group("load x100")
    grid.add_contingency_group(g)
    grid.add_contingency(vz.Contingency(device_idtag=grid.loads[2].get_idtag(),
                                        prop=vz.ContingencyOperationTypes.PowerPercentage, value=10000.0, group=g))
    log = vz.Logger()
    failed = vz.run_contingencies(grid, options, 4, None, log)
    named = _warnings(log, "The power flow of the contingency group did not converge")
    assert [e.device for e in named] == ["load x100"] and float(named[0].value) > 1e-6
    assert failed.max_values.converged_values[0] == 0
    assert failed.max_values.error_values[0] == pytest.approx(float(named[0].value), rel=1e-3)
    np.testing.assert_array_equal(failed.max_values.Sf, rest.max_values.Sf)
    np.testing.assert_array_equal(failed.br_overload_count, rest.br_overload_count)
    grid.contingencies = []
    grid.contingency_groups = []


def _dense_dc_flows(nc, out=()):
    # The DC branch flows (MW) of the compiled circuit with the branches `out` taken out: B theta = P by a dense solve.
    br = nc.passive_branch_data
    F, T, X = np.asarray(br.F), np.asarray(br.T), np.asarray(br.X)
    m = np.asarray(nc.active_branch_data.tap_module)
    nbr, nbus = len(X), len(nc.bus_data.bus_types)
    slack = int(np.flatnonzero(np.array([int(t) for t in nc.bus_data.bus_types]) == 3)[0])
    ns = [i for i in range(nbus) if i != slack]
    on = np.ones(nbr, dtype=bool)
    on[list(out)] = False
    A = np.zeros((nbr, nbus))
    A[np.arange(nbr)[on], F[on]] = 1.0
    A[np.arange(nbr)[on], T[on]] = -1.0
    b = np.where(on, 1.0 / (X * m), 0.0)
    B = A.T @ (b[:, None] * A)
    theta = np.zeros(nbus)
    theta[ns] = np.linalg.solve(B[np.ix_(ns, ns)], np.asarray(nc.get_power_injections()).real[ns] / 100.0)
    return 100.0 * b * (A @ theta)


def test_events_that_find_nothing_and_groups_without_events_are_named_by_both_methods():
    # case14 with three groups: one whose only event names no device, one without events, and the outage of the
    # first branch with the same typo beside it. The first two are the base case, the third the outage alone.
    grid = vz.read_file(str(ROOT / "examples" / "data" / "ieee14.raw"), vz.Logger())
    nc = vz.compile(grid, vz.Logger())
    typo = "no-such-line"
    groups = [make_group(name) for name in ("typo", "empty", "branch 0 and a typo")]
    for g in groups:
        grid.add_contingency_group(g)
    grid.add_contingency(make_outage(typo, groups[0]))
    grid.add_contingency(make_outage(nc.passive_branch_data.idtag[0], groups[2]))
    grid.add_contingency(make_outage(typo, groups[2]))
    base, outage = _dense_dc_flows(nc), _dense_dc_flows(nc, out=[0])
    expected_max = np.where(np.abs(outage) >= np.abs(base), outage, base)
    not_found = {vz.ContingencyMethod.PowerFlow: "Contingency device idtag not found",
                 vz.ContingencyMethod.PTDF: "Contingency branch idtag not found"}
    try:
        for method, msg in not_found.items():
            # The default pf_options solve by DC, as the PTDF method's factors do.
            options = vz.ContingencyAnalysisOptions(contingency_method=method,
                                                    lin_options=vz.LinearAnalysisOptions(False, False, 0.0, 0.0))
            log = vz.Logger()
            r = vz.run_contingencies(grid, options, 2, None, log)
            named = [(e.msg, e.device, e.value) for e in log.entries if e.severity == vz.LogSeverity.Warning]
            assert named == [(msg, "typo", typo), ("Contingency group without events", "empty", groups[1].get_idtag()),
                             (msg, "branch 0 and a typo", typo)], method
            np.testing.assert_allclose(r.max_values.Sf.real[0], expected_max, rtol=1e-9, atol=1e-8)
            with pytest.warns(UserWarning) as given:
                unlogged = vz.run_contingencies(grid, options, 2)
            assert len(given) == 1
            assert str(given[0].message).startswith(
                f'run_contingencies recorded 3 Warning entries and was given no logger to keep '
                f'them; the first: "{msg}" at typo, value {typo}. '), given[0].message
            np.testing.assert_array_equal(unlogged.max_values.Sf, r.max_values.Sf)
    finally:
        grid.contingencies = []
        grid.contingency_groups = []


@pytest.mark.parametrize("method", [vz.ContingencyMethod.PowerFlow, vz.ContingencyMethod.PTDF])
def test_a_study_of_many_steps_names_each_event_once(method):
    #   (a) slack, fed by an external grid ---- l ---- (b) load 10 MW, over four steps; a group naming a device that
    #   is not there, and an empty one.
    nt = 4
    grid = vz.MultiCircuit(nt=nt)
    a, b = vz.Bus(nt, "a", Vnom=20.0, is_slack=True), vz.Bus(nt, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    feed = vz.ExternalGrid(nt, "feed")
    feed.bus = a
    grid.add_external_grid(feed)
    grid.add_line(vz.Line(nt, "l", bus_from=a, bus_to=b, x=0.1, rate=100.0))
    load = vz.Load(nt, "ld", P=10.0)
    load.bus = b
    grid.add_load(load)
    typo, empty = make_group("typo"), make_group("empty")
    grid.add_contingency_group(typo)
    grid.add_contingency_group(empty)
    grid.add_contingency(make_outage("nobody", typo))
    for threads in (1, 3):
        log = vz.Logger()
        vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(contingency_method=method), threads, None, log)
        named = [(e.device, e.value) for e in log.entries if e.severity == vz.LogSeverity.Warning]
        assert named == [("typo", "nobody"), ("empty", empty.get_idtag())], threads


def test_no_contingency_group_is_a_warning():
    grid = vz.MultiCircuit(1)
    log = vz.Logger()
    vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(), 1, None, log)
    assert len(_warnings(log, "The study has no contingency group")) == 1


def test_docstrings_say_what_the_extremes_hold():
    assert "largest" in vz.ContingencyAnalysisResults.max_values.__doc__
    assert "smallest" in vz.ContingencyAnalysisResults.min_values.__doc__
    assert "modulus" in vz.ContingencyAnalysisResults.__doc__
    assert ":param n_threads:" in vz.run_contingencies.__doc__
    assert "contingency_method" in vz.ContingencyAnalysisOptions.__doc__


def _mva_versus_mw_grid():
    # B1 (slack, G1) -- 1-2 -- B2 (load 50 MW + 80 Mvar) -- 2-4 -- B4 (condenser C4: 0 MW, holds 1 p.u.)
    #      \                      /
    #       1-3 -- B3 -- 3-2 ----
    # With 1-3 (or 3-2) out, line 1-2 carries all 50 MW and little reactive power, which C4 gives; with 2-4 out (C4
    # cut off) it carries about 34 MW and the load's Mvar: more MVA, fewer MW.
    grid = vz.MultiCircuit(nt=1)
    buses = [vz.Bus(1, "B%d" % i, Vnom=110.0, is_slack=(i == 1)) for i in (1, 2, 3, 4)]
    for bus in buses:
        grid.add_bus(bus)
    for f, t, x in ((1, 2, 0.1), (1, 3, 0.1), (3, 2, 0.1), (2, 4, 0.05)):
        grid.add_line(vz.Line(1, "%d-%d" % (f, t), bus_from=buses[f - 1], bus_to=buses[t - 1], r=0.01, x=x,
                              rate=60.0))
    for name, bus, p in (("G1", 0, 0.0), ("C4", 3, 0.0)):
        unit = vz.Generator(1, name, P=p, vset=1.0)
        unit.bus = buses[bus]
        grid.add_generator(unit)
    load = vz.Load(1, "D2", P=50.0, Q=80.0)
    load.bus = buses[1]
    grid.add_load(load)
    return grid


def _picked(values, largest):
    # Per element, the values of the groups (rows) whose modulus is the extreme one, near ties included.
    m = np.abs(values)
    edge = m.max(axis=0) if largest else m.min(axis=0)
    return [values[np.abs(m[:, i] - edge[i]) <= 1e-7, i] for i in range(values.shape[1])]


def test_the_extremes_are_the_values_of_the_groups_of_largest_and_smallest_modulus():
    grid = _mva_versus_mw_grid()
    pf = vz.PowerFlowOptions(vz.SolverType.NR, retry_with_other_methods=False, control_Q=False, tolerance=1e-10)
    # Each outage alone, as multi_island_pf solves the grid without the line.
    alone = {name: [] for name in ("voltage", "S", "Sf", "St", "If", "It", "loading", "losses")}
    for line in grid.lines:
        line.active.set(0, False)
        r = vz.multi_island_pf(grid, pf, 1)
        line.active.set(0, True)
        assert r.converged_values.tolist() == [1]
        for name, rows in alone.items():
            rows.append(getattr(r, name)[0])
    alone = {name: np.array(rows) for name, rows in alone.items()}
    sf = alone["Sf"][:, 0]  # line 1-2, group by group (1-2, 1-3, 3-2, 2-4 out)
    assert abs(sf[3]) > abs(sf[1]) + 5.0 and sf[3].real < sf[1].real - 10.0  # the fixture shows what it is for

    _n_minus_1(grid, [line.get_idtag() for line in grid.lines])
    ac = vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(pf_options=pf), 1, None, vz.Logger())
    assert ac.max_values.converged_values.tolist() == [1]
    for name, values in alone.items():
        for block, largest in ((ac.max_values, True), (ac.min_values, False)):
            got = getattr(block, name)[0]
            for i, candidates in enumerate(_picked(values, largest)):
                assert np.min(np.abs(candidates - got[i])) < 1e-6, (name, largest, i, got[i], candidates)
    # Line 1-2 keeps the 2-4 outage's flow, whose MW are not the largest MW over the groups.
    np.testing.assert_allclose(ac.max_values.Sf[0, 0], sf[3], rtol=0, atol=1e-6)
    assert ac.max_values.Sf[0, 0].real < sf.real.max() - 10.0
    np.testing.assert_allclose(abs(ac.max_values.loading[0, 0]), abs(sf[3]) / 60.0, rtol=1e-9)
    assert ac.min_values.Sf[0, 0] == 0  # its own outage

    # By PTDF/LODF the flows are MW alone: the largest |P|, that of the groups that send all 50 MW over 1-2 (the
    # outage of 2-4 splits off C4 and is left out).
    dc = vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF), 1,
                              None, vz.Logger())
    nc = vz.compile(grid, vz.Logger())
    flows = np.array([_dense_dc_flows(nc, out=[k]) for k in range(3)])[:, :3]
    for block, pick in ((dc.max_values, np.argmax), (dc.min_values, np.argmin)):
        np.testing.assert_allclose(block.Sf[0, :3].real, [f[pick(np.abs(f))] for f in flows.T], rtol=0, atol=1e-9)
    assert dc.max_values.Sf[0, 0].real == pytest.approx(50.0, abs=1e-9)
    grid.contingencies = []
    grid.contingency_groups = []
