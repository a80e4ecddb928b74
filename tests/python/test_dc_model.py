"""The one DC injection model: the DC power flow, PTDF x P with the phase shifts' own term and the PTDF method's
base flows give the same flows. Checked against an own dense DC model of a small grid, against MATPOWER's rundcpf
on the reference cases, and outage by outage against DC power flows of the outaged grid."""

import json

import numpy as np
import pytest

import vudezaza as vz

from conftest import SHARED_DATA, SHARED_DATA_MISSING

REFERENCE = SHARED_DATA / "reference-cases" if SHARED_DATA is not None else None
PSSE = SHARED_DATA / "psse" if SHARED_DATA is not None else None

SHIFT = np.radians(-6.0)
HVDC_MW, HVDC_R, VNOM = 25.0, 2.0, 230.0
HVDC_LOSS = HVDC_R * (HVDC_MW / VNOM) ** 2  # r I^2 at the sending end, I = P / (Vset Vnom)


def shifter_grid():
    """Six buses at 230 kV, every branch on a loop, so no single outage splits the grid:

        (a) slack, gen 0 --l_ab x .10-- (b) load 60, G 4, Ir 6 --l_bc x .08-- (c) load 40, shunt G 3 MW
         |                               |                                     |
        l_ad x .12             pst b -> e, x .05, -6 degrees                 l_cf x .10
         |                               |                                     |
        (d) gen 30 MW -------l_de x .07-- (e) ---------l_ef x .09------------- (f) load 20

    and an HVDC link d -> c sending 25 MW over r = 2 Ohm. Loads and shunt in MW at 1 p.u.
    """
    grid = vz.MultiCircuit(nt=1)
    buses = {}
    for name in "abcdef":
        buses[name] = vz.Bus(1, name, Vnom=VNOM, is_slack=name == "a")
        grid.add_bus(buses[name])
    for ends, x in (("ab", 0.10), ("bc", 0.08), ("ad", 0.12), ("de", 0.07), ("ef", 0.09), ("cf", 0.10)):
        grid.add_line(vz.Line(1, "l_" + ends, bus_from=buses[ends[0]], bus_to=buses[ends[1]], r=0.01, x=x,
                              b=0.02, rate=100.0))
    grid.add_transformer(vz.Transformer2W(1, "pst", bus_from=buses["b"], bus_to=buses["e"], HV=VNOM, LV=VNOM,
                                          r=0.0, x=0.05, tap_phase=SHIFT, tap_phase_max=1.0, tap_phase_min=-1.0,
                                          rate=100.0))
    for bus, P in (("a", 0.0), ("d", 30.0)):
        gen = vz.Generator(1, "g_" + bus, P=P, vset=1.0)
        gen.bus = buses[bus]
        grid.add_generator(gen)
    for bus, kw in (("b", dict(P=60.0, G=4.0, Ir=6.0)), ("c", dict(P=40.0)), ("f", dict(P=20.0))):
        load = vz.Load(1, "d_" + bus, **kw)
        load.bus = buses[bus]
        grid.add_load(load)
    shunt = vz.Shunt(1, "sh_c", G=3.0, B=5.0)
    shunt.bus = buses["c"]
    grid.add_shunt(shunt)
    grid.add_hvdc_line(vz.HvdcLine(1, name="link", bus_from=buses["d"], bus_to=buses["c"], rate=100.0, pset=HVDC_MW,
                                   r=HVDC_R))
    return grid


# The grid's DC injections by hand (MW): b draws its load's P, Ir and G; c its load, its shunt's G and receives the
# link's 25 MW less the loss; d generates 30 MW and sends 25.
HAND_P = np.array([0.0, -70.0, -43.0 + HVDC_MW - HVDC_LOSS, 30.0 - HVDC_MW, 0.0, -20.0])
# Branches in the compiled order: the lines as added, then the transformer; and the ends as bus positions.
ENDS = [(0, 1), (1, 2), (0, 3), (3, 4), (4, 5), (2, 5), (1, 4)]
XS = np.array([0.10, 0.08, 0.12, 0.07, 0.09, 0.10, 0.05])
TAU = np.array([0, 0, 0, 0, 0, 0, SHIFT])


def dense_dc_flows(active, P_mw, base=100.0):
    """P_f = b (theta_f - theta_t - tau) with B theta = P + A' (b tau), slack at bus 0, by dense algebra."""
    nbr, nbus = len(ENDS), len(P_mw)
    A = np.zeros((nbr, nbus))
    for k, (f, t) in enumerate(ENDS):
        if active[k]:
            A[k, f], A[k, t] = 1.0, -1.0
    b = np.where(active, 1.0 / XS, 0.0)
    B = A.T @ (b[:, None] * A)
    rhs = P_mw / base + A.T @ (b * TAU)
    theta = np.zeros(nbus)
    theta[1:] = np.linalg.solve(B[1:, 1:], rhs[1:])
    return base * b * (A @ theta - TAU)


def dc_options():
    return vz.PowerFlowOptions(solver_type=vz.SolverType.DC, retry_with_other_methods=False)


def dc_flows(grid):
    res = vz.multi_island_pf(grid, dc_options())
    assert res.converged_values.tolist() == [1]
    return res.Sf[0].real


def branches(grid):
    return [br for kind in ("lines", "dc_lines", "transformers", "windings", "upfcs", "series_reactances",
                            "switches") for br in getattr(grid, kind)]


class TestShifterGrid:
    def test_dc_injections_take_every_part_at_one_per_unit(self):
        nc = vz.compile(shifter_grid(), vz.Logger())
        np.testing.assert_allclose(nc.get_dc_injections(), HAND_P, atol=1e-12)

    def test_dc_power_flow_is_the_dense_dc_model(self):
        flows = dc_flows(shifter_grid())
        np.testing.assert_allclose(flows, dense_dc_flows(np.ones(7, bool), HAND_P), rtol=0, atol=1e-9)

    @pytest.mark.parametrize("distributed", [False, True])
    def test_ptdf_of_the_injections_plus_the_shift_flows(self, distributed):
        grid = shifter_grid()
        nc = vz.compile(grid, vz.Logger())
        la = vz.LinearAnalysis(nc, distributed, True)
        shifts = la.get_shift_flows(nc)
        # The shifts alone: the dense model without injections. They do not depend on the slack.
        np.testing.assert_allclose(shifts, dense_dc_flows(np.ones(7, bool), np.zeros(6)), rtol=0, atol=1e-9)
        flows = la.get_flows(nc.get_dc_injections()) + shifts
        if not distributed:
            np.testing.assert_allclose(flows, dc_flows(grid), rtol=0, atol=1e-9)
        else:
            # The imbalance (the link's loss) taken by every bus in equal parts instead of by the slack.
            spread = HAND_P - HAND_P.sum() / len(HAND_P)
            np.testing.assert_allclose(flows, dense_dc_flows(np.ones(7, bool), spread), rtol=0, atol=1e-9)

    def test_dc_answer_has_the_models_active_power_and_no_reactive_power(self):
        grid = shifter_grid()
        res = vz.multi_island_pf(grid, dc_options())
        assert res.converged_values.tolist() == [1]
        for name in ("S", "Sf", "St", "losses", "loading"):
            assert not getattr(res, name)[0].imag.any(), name
        assert not res.losses[0].any()
        assert res.gen_q.shape == (1, 2) and not res.gen_q.any()
        assert res.shunt_q.shape == (1, 1) and not res.shunt_q.any()
        # Each bus's devices at 1 p.u., the shunt's G being the network's: b draws 70, c 40 and gets the link's
        # 25 MW less its loss, d makes 30 and sends 25, f draws 20. The lossless network draws only the shunt's 3 MW,
        # so the slack gives 3 MW more than the others take.
        others = np.array([-70.0, -40.0 + HVDC_MW - HVDC_LOSS, 30.0 - HVDC_MW, 0.0, -20.0])
        np.testing.assert_allclose(res.S[0].real, np.r_[3.0 - others.sum(), others], rtol=0, atol=1e-9)
        # And each bus balances the flows the answer reports, by the dense model's flows.
        flows = dense_dc_flows(np.ones(7, bool), HAND_P)
        leaving = np.zeros(6)
        for k, (f, t) in enumerate(ENDS):
            leaving[f] += flows[k]
            leaving[t] -= flows[k]
        np.testing.assert_allclose(res.S[0].real, leaving + np.array([0, 0, 3.0, 0, 0, 0]), rtol=0, atol=1e-9)

    def test_dc_outage_studies_report_no_reactive_power(self):
        # Each outage by the DC power flow, on the kept network or as a split grid solved anew: no reactive part.
        grid = shifter_grid()
        for branch in branches(grid):
            group = vz.ContingencyGroup(name="N-1 " + branch.get_name())
            grid.add_contingency_group(group)
            grid.add_contingency(vz.Contingency(device_idtag=branch.get_idtag(), group=group,
                                                prop=vz.ContingencyOperationTypes.Active, value=0.0))
        res = outage_study(grid, vz.ContingencyMethod.PowerFlow, threads=1)
        for block in (res.max_values, res.min_values):
            for name in ("S", "Sf", "St", "losses"):
                assert not getattr(block, name)[0].imag.any(), name
            assert block.S[0].real.any()

    def test_shift_flows_of_another_network_size_are_refused(self):
        nc = vz.compile(shifter_grid(), vz.Logger())
        la = vz.LinearAnalysis(nc, False, True)
        smaller = shifter_grid()
        smaller.delete_transformer(smaller.transformers[0])
        with pytest.raises(ValueError, match="branches"):
            la.get_shift_flows(vz.compile(smaller, vz.Logger()))

    def test_ptdf_n_minus_1_is_the_dc_power_flow_of_each_outage(self):
        grid = shifter_grid()
        options = vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF,
                                                lin_options=vz.LinearAnalysisOptions(False, False, 0.0, 0.0))
        for k, branch in enumerate(branches(grid)):
            grid.contingencies = []
            grid.contingency_groups = []
            group = vz.ContingencyGroup(name="N-1 " + branch.get_name())
            grid.add_contingency_group(group)
            grid.add_contingency(vz.Contingency(device_idtag=branch.get_idtag(), group=group,
                                                prop=vz.ContingencyOperationTypes.Active, value=0.0))
            by_ptdf = vz.run_contingencies(grid, options, 1).max_values.Sf[0].real
            branch.active.set(0, False)
            outaged = dc_flows(grid)
            branch.active.set(0, True)
            active = np.ones(7, bool)
            active[k] = False
            np.testing.assert_allclose(outaged, dense_dc_flows(active, HAND_P), rtol=0, atol=1e-9,
                                       err_msg=branch.get_name())
            np.testing.assert_allclose(by_ptdf, outaged, rtol=0, atol=1e-8, err_msg=branch.get_name())


def read_reference(name):
    grid = vz.read_file(str(REFERENCE / f"{name}.raw"), vz.Logger())
    assert grid is not None
    with open(REFERENCE / f"{name}.json") as f:
        return grid, json.load(f)


def published_order(grid, ref):
    """For each published branch (lines, then transformers), the engine's row: rows are paired by their end buses,
    in order, the published transformers first (a branch record between voltage levels is a transformer here,
    listed after the file's own)."""
    nc = vz.compile(grid, vz.Logger())
    numbers = [int(b.get_code()) for b in grid.buses]
    br = nc.passive_branch_data
    rows = {}
    for k, (f, t) in enumerate(zip(br.F, br.T)):
        rows.setdefault((numbers[f], numbers[t]), []).append(k)
    nlines = len(grid.lines)
    order = [None] * len(ref["branch"]["from"])
    published = ref["branch"]
    for transformers in (True, False):
        for i, (f, t) in enumerate(zip(published["from"], published["to"])):
            if bool(published["is_transformer"][i]) != transformers:
                continue
            left = rows[(f, t)]
            k = next(k for k in left if not transformers or k >= nlines)
            left.remove(k)
            order[i] = k
    return np.array(order)


@pytest.mark.shared_data
@pytest.mark.skipif(REFERENCE is None, reason=SHARED_DATA_MISSING)
# case300 has 17 shunts with conductance (1.3 MW in all), case2383wp six phase shifters.
@pytest.mark.parametrize("name", ["case14", "case30", "case118", "case300", "case2383wp"])
def test_dc_power_flow_is_matpower_rundcpf(name):
    grid, ref = read_reference(name)
    res = vz.multi_island_pf(grid, dc_options())
    assert res.converged_values.tolist() == [1]
    order = published_order(grid, ref)
    np.testing.assert_allclose(res.Sf[0].real[order], ref["dc"]["pf_mw"], rtol=0, atol=1e-8)
    va = np.angle(res.voltage[0])
    va_ref = np.radians(ref["dc"]["va_deg"])
    slack = ref["bus"]["type"].index(3)
    np.testing.assert_allclose(va - va[slack], va_ref - va_ref[slack], rtol=0, atol=1e-10)
    # The slack at the file's angle, as rundcpf holds it: the angles as published, not aligned.
    np.testing.assert_allclose(va, va_ref, rtol=0, atol=1e-10)
    # Each bus's power is its units' DC dispatch less its load, the slack's unit taking the lossless balance; the
    # answer has no reactive power.
    at = {number: i for i, number in enumerate(ref["bus"]["number"])}
    expected = -np.array(ref["bus"]["pd_mw"], dtype=float)
    for bus, status, pg in zip(ref["gen"]["bus"], ref["gen"]["status"], ref["dc"]["gen_pg_mw"]):
        expected[at[bus]] += pg if status else 0.0
    np.testing.assert_allclose(res.S[0].real, expected, rtol=0, atol=1e-8)
    assert not res.S[0].imag.any() and not res.gen_q.any()


@pytest.mark.shared_data
@pytest.mark.skipif(REFERENCE is None, reason=SHARED_DATA_MISSING)
@pytest.mark.parametrize("name", ["case2383wp", "case_ACTIVSg10k"])
def test_the_linear_solvers_with_the_default_options(name):
    """Both grids hold units whose reactive limits the linear answers do not meet. DC reports no reactive power at
    all, so no limit is judged on it; LACPF reports its Q and says which bus's units are furthest beyond. Both are
    converged because their system solves, whatever the AC mismatch of their voltages."""
    grid = vz.read_file(str(REFERENCE / f"{name}.raw"), vz.Logger())
    gd = vz.compile(grid, vz.Logger()).generator_data
    qmin, qmax = np.asarray(gd.qmin), np.asarray(gd.qmax)
    on = np.asarray(gd.active) != 0
    for solver in (vz.SolverType.DC, vz.SolverType.LACPF):
        options = vz.PowerFlowOptions(solver_type=solver)
        assert options.control_Q
        log = vz.Logger()
        res = vz.multi_island_pf(grid, options, logger=log)
        assert res.converged_values.tolist() == [1], solver
        assert res.error_values[0] > options.tolerance, solver
        limit_warnings = [e for e in log.entries
                          if e.msg == "LACPF does not apply reactive power limits: units beyond them"]
        if solver == vz.SolverType.DC:
            assert not res.gen_q.any() and not res.battery_q.any() and not res.shunt_q.any()
            for x in (res.S, res.Sf, res.St, res.losses):
                assert not x.imag.any()
            assert not limit_warnings
        else:
            q = res.gen_q[0]
            excess = np.maximum(q - qmax, qmin - q)  # MVAr, as the limits of the compiled units
            assert (excess[on] > 1e-3).sum() > 200
            (e,) = limit_warnings
            assert e.severity == vz.LogSeverity.Warning and float(e.value) > 0.0


def shifted_branches(nc):
    return np.flatnonzero((np.asarray(nc.active_branch_data.tap_angle) != 0)
                          & (np.asarray(nc.passive_branch_data.active) != 0))


def outage_study(grid, method, threads=0, logger=None):
    options = vz.ContingencyAnalysisOptions(contingency_method=method, pf_options=dc_options(),
                                            lin_options=vz.LinearAnalysisOptions(False, False, 0.0, 0.0))
    return vz.run_contingencies(grid, options, threads, logger=logger)


def check_outages(grid, nc, name):
    all_branches = branches(grid)
    for branch in all_branches:
        group = vz.ContingencyGroup(name="N-1 " + branch.get_idtag())
        grid.add_contingency_group(group)
        grid.add_contingency(vz.Contingency(device_idtag=branch.get_idtag(), group=group,
                                            prop=vz.ContingencyOperationTypes.Active, value=0.0))
    # The outages that split the grid, which the PTDF method leaves out (a bridge's LODF column is zero) and the
    # power flows solve island by island, are compared apart from the rest.
    groups = list(grid.contingency_groups)  # one per branch, in the branches' order
    events = list(grid.contingencies)
    # The groups the PTDF method leaves out are those its factors mark (the study names them in one Warning of
    # their count when there are many).
    la = vz.LinearAnalysis(nc, False, False)
    factors = vz.LinearMultiContingencies(grid, groups)
    factors.compute(la.LODF, la.PTDF, 0.0, 0.0)
    splitting = {g.get_idtag() for g, J in zip(groups, factors.multi_contingencies) if J.islanding}
    log = vz.Logger()
    outage_study(grid, vz.ContingencyMethod.PTDF, logger=log)
    told = [e for e in log.entries if e.msg.startswith("The contingency group splits the grid")]
    assert sum(int(e.value.split()[0]) if e.value.endswith(" times") else 1 for e in told) == len(splitting), name
    kept = [g for g in grid.contingency_groups if g.get_idtag() not in splitting]
    grid.contingencies = [c for c in grid.contingencies if c.group.get_idtag() not in splitting]
    grid.contingency_groups = kept
    # Over all other outages, per branch, the flows of largest and smallest modulus: those of DC power flows of each
    # outaged grid.
    by_ptdf = outage_study(grid, vz.ContingencyMethod.PTDF)
    by_dc = outage_study(grid, vz.ContingencyMethod.PowerFlow)
    scale = max(1.0, np.abs(by_dc.max_values.Sf.real).max())
    for block in ("max_values", "min_values"):
        np.testing.assert_allclose(getattr(by_ptdf, block).Sf.real, getattr(by_dc, block).Sf.real, rtol=0,
                                   atol=1e-8 * scale, err_msg=f"{name}: {block}")
    # Outage by outage at the shifters and their neighbours.
    br = nc.passive_branch_data
    shifted = shifted_branches(nc)
    ends = set(np.asarray(br.F)[shifted]) | set(np.asarray(br.T)[shifted])
    near = [k for k, (f, t) in enumerate(zip(br.F, br.T)) if f in ends or t in ends][:6]
    for k in near:
        grid.contingency_groups = [groups[k]]
        grid.contingencies = [events[k]]
        one = outage_study(grid, vz.ContingencyMethod.PTDF, 1).max_values.Sf[0].real
        if not one.any():
            continue  # the outage splits the grid
        all_branches[k].active.set(0, False)
        outaged = dc_flows(grid)
        all_branches[k].active.set(0, True)
        np.testing.assert_allclose(one, outaged, rtol=0, atol=1e-8 * scale,
                                   err_msg=f"{name}: outage of {all_branches[k].get_name()}")


@pytest.mark.shared_data
@pytest.mark.skipif(SHARED_DATA is None, reason=SHARED_DATA_MISSING)
def test_ptdf_outages_of_the_files_with_phase_shifters_are_dc_power_flows():
    # The public PSS/E samples (the 617-bus file with its -6 degree shifter among them when it is there) and
    # case2383wp, each that has a phase shifter in service.
    candidates = sorted(PSSE.glob("*.raw")) if PSSE.is_dir() else []
    candidates.append(REFERENCE / "case2383wp.raw")
    studied = []
    for path in candidates:
        grid = vz.read_file(str(path), vz.Logger()) if path.is_file() else None
        if grid is None:
            continue
        nc = vz.compile(grid, vz.Logger())
        if shifted_branches(nc).size == 0:
            continue
        check_outages(grid, nc, path.name)
        studied.append(path.name)
    if not studied:
        pytest.skip("no shared PSS/E file with a phase shifter in service was found")
