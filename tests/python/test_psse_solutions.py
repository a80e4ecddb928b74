"""PSS/E files solve as PSS/E solves them: each fixture is solved by the product (read_file, then multi_island_pf
with the default options) and compared with a hand calculation or with the independent model of psse_model.py."""

import math
import os
from pathlib import Path

import numpy as np
import pytest
from scipy.optimize import brentq

import vudezaza
import psse_model

HERE = Path(__file__).resolve().parent


def _psse_dir():
    roots = [Path(os.environ["VZ_SOURCE_DIR"])] if os.environ.get("VZ_SOURCE_DIR") else []
    roots.append(HERE.parents[1])
    for root in roots:
        for up in (root.parent, root.parent.parent):
            if (up / "shared" / "data" / "psse").is_dir():
                return up / "shared" / "data" / "psse"
    return None


PSSE = _psse_dir()


def raw(buses, loads="", gens="", branches="", transformers="", switched="", impcorr="", rev=33, fixed=""):
    """A whole .raw text of revision 33 or 34 from the records of each section (each line ending in a newline)."""
    head = f"0, 100.0, {rev}, 0, 0, 60.0\nfixture\n\n"
    if rev >= 34:
        head += "0\n"
    sections = [buses, loads, fixed, gens, branches]
    if rev >= 34:
        sections.append("")  # system switching devices
    sections += [transformers, "", "", "", impcorr, "", "", "", "", "", "", switched, "", ""]
    if rev >= 34:
        sections.append("")  # substations
    return head + "".join(s + "0\n" for s in sections) + "Q\n"


def solve(tmp_path, text, generalized=False, **options):
    path = tmp_path / "case.raw"
    path.write_text(text)
    logger = vudezaza.Logger()
    grid = vudezaza.read_file(str(path), logger)
    assert grid is not None, logger.to_dict()
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(**options), logger=logger,
                                   force_generalized=generalized)
    assert res.converged_values.tolist() == [1], logger.to_dict()
    return res.voltage[0], logger, psse_model.Case(text)


def warnings(logger):
    return [(e.msg, e.value) for e in logger.entries if e.severity == vudezaza.LogSeverity.Warning]


# Bus 1 is the slack at 1.0 p.u.; buses at 100 kV unless a case says otherwise.
SLACK = "1,'S',100.0,3,1,1,1,1.0,0.0\n"
SLACK_UNIT = "1,'1',0.0,0.0,9999.0,-9999.0,1.0,0,100.0\n"


class TestSwitchedShunts:
    # Bus 2 hangs on a pure reactance X = 0.1 from the slack, with no load: a susceptance B (p.u.) there gives
    # V2 = 1 / (1 - X B), and a regulated V2 needs B = (1 - 1 / V2) / X = 19.6 MVAr for V2 = 1.02.
    CASES = [
        # (why, MODSW, STAT, VSWHI, VSWLO, BINIT, blocks, expected |V2|)
        ("MODSW 0 is a fixed susceptance BINIT", 0, 1, 1.02, 1.02, 50.0, "2,50.0", 1 / (1 - 0.05)),
        ("a band holds BINIT", 1, 1, 1.10, 0.90, 50.0, "2,50.0", 1 / (1 - 0.05)),
        ("STAT 0 is out of service", 0, 0, 1.02, 1.02, 50.0, "2,50.0", 1.0),
        ("one value regulates within the blocks' reach", 1, 1, 1.02, 1.02, 0.0, "2,50.0", 1.02),
        ("continuous mode regulates the same", 2, 1, 1.02, 1.02, 50.0, "1,-30.0,2,50.0", 1.02),
    ]

    @pytest.mark.parametrize("why, modsw, stat, vhi, vlo, binit, blocks, v2", CASES, ids=[c[0] for c in CASES])
    def test_shunt_alone(self, tmp_path, why, modsw, stat, vhi, vlo, binit, blocks, v2):
        text = raw(SLACK + "2,'B',100.0,1,1,1,1,1.0,0.0\n", gens=SLACK_UNIT, branches="1,2,'1',0.0,0.1,0.0\n",
                   switched=f"2,{modsw},0,{stat},{vhi},{vlo},0,100.0,'',{binit},{blocks}\n")
        V, logger, _ = solve(tmp_path, text)
        assert abs(V[1]) == pytest.approx(v2, abs=1e-8), why
        assert warnings(logger) == []

    def test_blocks_limit_the_susceptance(self, tmp_path):
        # One 10 MVAr block cannot reach what 1.02 needs: the shunt ends at its full 0.1 p.u. and the voltage below
        # its set point, near V2 = 1 / (1 + j0.1 z) with z = 0.01 + j0.1 (the resistance makes the solver iterate
        # and so look at the limits). The engine holds the limit as 10 MVAr at the set point's voltage (10.4 MVAr
        # fixed), which puts V2 2e-4 above the full admittance's value.
        text = raw(SLACK + "2,'B',100.0,1,1,1,1,1.0,0.0\n", gens=SLACK_UNIT, branches="1,2,'1',0.01,0.1,0.0\n",
                   switched="2,1,0,1,1.02,1.02,0,100.0,'',0.0,1,10.0\n")
        V, _, _ = solve(tmp_path, text)
        assert abs(V[1]) == pytest.approx(abs(1 / (1 + 0.1j * complex(0.01, 0.1))), abs=3e-4)
        assert abs(V[1]) < 1.015

    def test_a_unit_keeps_its_set_point(self, tmp_path):
        # A unit at the shunt's bus holds 1.03; the shunt's 1.05 does not override it.
        text = raw(SLACK + "2,'B',100.0,2,1,1,1,1.0,0.0\n", gens=SLACK_UNIT + "2,'1',0.0,0.0,100.0,-100.0,1.03,0,100.0\n",
                   branches="1,2,'1',0.0,0.1,0.0\n", switched="2,1,0,1,1.05,1.05,0,100.0,'',0.0,4,25.0\n")
        V, logger, _ = solve(tmp_path, text)
        assert abs(V[1]) == pytest.approx(1.03, abs=1e-8)
        assert not [e for e in logger.entries if e.severity == vudezaza.LogSeverity.Error]


class TestReactiveLimits:
    # Bus 2: a unit at 1.05 behind z = 0.01 + j0.1 with line charging B = 0.2 (j0.1 at each end) and no load. With
    # no reactive range it gives Q = 0, and the charging alone sets V2 = 1 / (1 + j0.1 z).
    NO_RANGE = 1 / (1 + 0.1j * complex(0.01, 0.1))

    @pytest.mark.parametrize(
        "units, v2",
        [
            ("2,'1',0.0,0.0,0.0,0.0,1.05,0,100.0\n", NO_RANGE),
            # a second unit out of service brings no range
            ("2,'1',0.0,0.0,0.0,0.0,1.05,0,100.0\n2,'2',0.0,0.0,100.0,-100.0,1.05,0,100.0,0,1,0,0,1,0\n", NO_RANGE),
            # in service it does
            ("2,'1',0.0,0.0,0.0,0.0,1.05,0,100.0\n2,'2',0.0,0.0,100.0,-100.0,1.05,0,100.0,0,1,0,0,1,1\n", None),
        ],
        ids=["QT = QB = 0", "with a unit out of service", "with a unit in service"],
    )
    def test_range_is_the_sum_over_units_in_service(self, tmp_path, units, v2):
        text = raw(SLACK + "2,'B',100.0,2,1,1,1,1.0,0.0\n", gens=SLACK_UNIT + units,
                   branches="1,2,'1',0.01,0.1,0.2\n")
        V, _, model = solve(tmp_path, text)
        if v2 is None:
            assert abs(V[1]) == pytest.approx(1.05, abs=1e-8)
        else:
            assert V[1] == pytest.approx(v2, abs=1e-8)
        W, _, _ = psse_model.solve(model)
        np.testing.assert_allclose(V, W, atol=1e-7)


class TestRemoteRegulation:
    # 1 (slack) -- X 0.1 -- 2 (unit, IREG 3, VS 1.03) -- X 0.1 -- 3 (load 30 MVAr). No active power flows, so
    # V2 = V3 + X Q / V3 with V3 held at 1.03.
    BUSES = SLACK + "2,'G',100.0,2,1,1,1,1.0,0.0\n3,'L',100.0,1,1,1,1,1.0,0.0\n"
    BRANCHES = "1,2,'1',0.0,0.1,0.0\n2,3,'1',0.0,0.1,0.0\n"

    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_unit_holds_the_remote_bus(self, tmp_path, generalized):
        text = raw(self.BUSES, loads="3,'1',1,1,1,0.0,30.0\n",
                   gens=SLACK_UNIT + "2,'1',0.0,0.0,200.0,-200.0,1.03,3,100.0\n", branches=self.BRANCHES)
        V, _, model = solve(tmp_path, text, generalized)
        assert abs(V[2]) == pytest.approx(1.03, abs=1e-8)
        assert abs(V[1]) == pytest.approx(1.03 + 0.1 * 0.3 / 1.03, abs=1e-8)
        W, _, limited = psse_model.solve(model)
        assert not limited
        np.testing.assert_allclose(V, W, atol=1e-7)

    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_a_unit_at_its_limit_lets_the_remote_bus_go(self, tmp_path, generalized):
        # 30 MVAr are not enough to hold 1.03: the unit gives 30 MVAr and bus 3 sinks. With no active power the
        # angles are 0 and, per unit on X = 0.1: 10 (V3 V2 - V3^2) = 0.6 into bus 3 and 10 (2 V2^2 - V2 V3 - V2) =
        # 0.3 out of bus 2.
        text = raw(self.BUSES, loads="3,'1',1,1,1,0.0,60.0\n",
                   gens=SLACK_UNIT + "2,'1',0.0,0.0,30.0,-30.0,1.03,3,100.0\n", branches=self.BRANCHES)
        V, _, model = solve(tmp_path, text, generalized)
        W, _, limited = psse_model.solve(model)
        assert limited == {1: 30.0}
        np.testing.assert_allclose(V, W, atol=1e-7)
        assert abs(V[2]) < 1.03
        v2, v3 = np.abs(V[1]), np.abs(V[2])
        assert 10 * (v3 * v2 - v3**2) == pytest.approx(0.6, abs=1e-6)  # the default tolerance
        assert 10 * (2 * v2**2 - v2 * v3 - v2) == pytest.approx(0.3, abs=1e-6)
        assert np.abs(np.angle(V)).max() < 1e-9


class TestRemotePlantsAtTheirLimits:
    """remote_limits.raw: three plants hold buses from afar through their step-up transformers. URBGEN (QT 600)
    cannot hold SUB230 at 0.98 nor CATDOG_G (QT 80) CATDOG at 1.02: both give their QT and the buses they hold sink
    below their set points. HYDRO_G holds HYDRO at 1.04 within its range -100 ... 400. The file stores that
    solution, to 5 decimals."""

    PATH = HERE.parents[1] / "tests" / "data" / "psse" / "remote_limits.raw"
    # Plant bus -> (held bus, VS, QB, QT), as the file's generator records give them.
    PLANTS = {206: (205, 0.98, 0.0, 600.0), 211: (201, 1.04, -100.0, 400.0), 3018: (3008, 1.02, 0.0, 80.0)}

    @classmethod
    def model(cls):
        return psse_model.Case(cls.PATH.read_text())

    def test_the_model_holds_two_plants_at_qt(self):
        model = self.model()
        V, err, limited = psse_model.solve(model, both_ways=True)
        assert err < 1e-6
        assert {model.number[b]: q for b, q in limited.items()} == {206: 600.0, 3018: 80.0}
        index = {n: b for b, n in enumerate(model.number)}
        vm = np.abs(V)
        assert vm[index[205]] < 0.98 and vm[index[3008]] < 1.02  # at QT the held bus is below VS, as it must be
        assert vm[index[201]] == pytest.approx(1.04, abs=1e-9)
        q = (V * np.conj(model.Y @ V))[index[211]].imag * model.sbase  # HYDRO_G's bus has no load
        assert -100.0 < q < 400.0
        np.testing.assert_allclose(V, model.stored_voltages() * np.exp(1j * np.angle(V[index[3011]])), atol=1e-4)

    def test_holding_every_plant_beyond_a_limit_at_once_parks_one_on_the_wrong_side(self):
        # After the first solve all three are beyond a limit, HYDRO_G below QB: held there with the others, it keeps
        # HYDRO at 0.975, below its VS, where it should give more, not its least.
        model = self.model()
        V, err, limited = psse_model.solve(model)
        assert err < 1e-6
        assert {model.number[b]: q for b, q in limited.items()} == {206: 600.0, 211: -100.0, 3018: 80.0}
        assert abs(V[model.number.index(201)]) < 1.0

    @pytest.mark.parametrize("start", ["flat", "stored"])
    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    @pytest.mark.parametrize("solver", [vudezaza.SolverType.NR, vudezaza.SolverType.PowellDogLeg,
                                        vudezaza.SolverType.LM, vudezaza.SolverType.HELM],
                             ids=["NR", "DL", "LM", "HELM"])
    def test_every_solver_lands_on_the_model(self, solver, generalized, start):
        model = self.model()
        W, _, _ = psse_model.solve(model, both_ways=True)
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(str(self.PATH), logger)
        options = vudezaza.PowerFlowOptions(solver_type=solver, initialize_with_existing_solution=start == "stored")
        res = vudezaza.multi_island_pf(grid, options, logger=logger, force_generalized=generalized)
        assert res.converged_values.tolist() == [1], logger.to_dict()
        V = res.voltage[0]
        s = model.slack()[0]
        np.testing.assert_allclose(V * np.exp(-1j * np.angle(V[s])), W * np.exp(-1j * np.angle(W[s])), atol=1e-6)
        index = {n: b for b, n in enumerate(model.number)}
        gen_q = dict(zip([int(g.bus.get_code()) for g in grid.generators], res.gen_q[0]))
        tol = 1e-4  # MVAr: the default tolerance, 1e-6 p.u. on 100 MVA, that gen_q meets
        for plant, (held, vs, qb, qt) in self.PLANTS.items():
            q, vm = gen_q[plant], abs(V[index[held]])
            assert qb - tol <= q <= qt + tol, plant
            if q > qt - tol:
                assert vm < vs, plant
            elif q < qb + tol:
                assert vm > vs, plant
            else:
                assert vm == pytest.approx(vs, abs=1e-8), plant
        assert gen_q[206] == pytest.approx(600.0, abs=tol) and gen_q[3018] == pytest.approx(80.0, abs=tol)

    def test_lacpf_tells_of_the_limits_it_leaves(self):
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(str(self.PATH), logger)
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(solver_type=vudezaza.SolverType.LACPF),
                                       logger=logger)
        assert res.converged_values.tolist() == [1]
        assert ("LACPF does not apply reactive power limits: units beyond them", "100") in warnings(logger)

    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_without_limits_every_plant_holds_its_bus(self, generalized):
        grid = vudezaza.read_file(str(self.PATH), vudezaza.Logger())
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(control_Q=False, tolerance=1e-9),
                                       force_generalized=generalized)
        assert res.converged_values.tolist() == [1]
        model = self.model()
        W, _, limited = psse_model.solve(model, q_limits=False)
        assert not limited
        index = {n: b for b, n in enumerate(model.number)}
        vm = np.abs(res.voltage[0])
        assert [vm[index[held]] for held, *_ in self.PLANTS.values()] == pytest.approx([0.98, 1.04, 1.02], abs=1e-9)
        np.testing.assert_allclose(vm, np.abs(W), atol=1e-7)


class TestUnitsAtLinkEnds:
    """case5_2_lcc: the units at 103 and 104 stand at ends of its LCC links (102 -> 103, 104 -> 105) and hold 1.0
    there with some 830 and 1170 MVAr. With every range cut to -200 ... 200 MVAr they cannot; a link adds no range
    to theirs, so each gives no more than its own and lets its bus go the way that limit says. The two
    formulations model the links apart (the xfail of test_power_flow_samples), so each answer is judged on its own."""

    @pytest.mark.shared_data
    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_the_units_stay_within_their_limits(self, generalized):
        path = PSSE / "case5_2_lcc.raw" if PSSE else None
        if path is None or not path.is_file():
            pytest.skip("case5_2_lcc.raw not found in ../shared/data/psse")
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(str(path), logger)
        for unit in grid.generators:
            unit.set_qmax_set_val(200.0)
            unit.set_qmin_set_val(-200.0)
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), logger=logger,
                                       force_generalized=generalized)
        assert res.converged_values.tolist() == [1], logger.to_dict()
        assert res.error_values[0] < 1e-6
        # The first link sends its set 50 MW: the limited-features solve gives what a link injects at its sending
        # end, the complete one what it takes, so the sign tells which of them answered.
        assert res.Pf_hvdc[0, 0] == pytest.approx(50.0 if generalized else -50.0, abs=1e-6)
        names = [b.get_name() for b in grid.buses]
        vm = np.abs(res.voltage[0])
        tol = 1e-4  # MVAr: the default tolerance on 100 MVA
        for unit, q in zip(grid.generators, res.gen_q[0]):
            bus = unit.bus.get_name()
            if bus == "BUS 102":
                continue  # the slack takes what is left
            assert bus in ("BUS 103", "BUS 104")
            assert abs(q) == pytest.approx(200.0, abs=tol), bus
            v = vm[names.index(bus)]
            assert (v < 1.0) if q > 0 else (v > 1.0), bus


class TestSharedRegulation:
    """Two plants hold one bus: at its set point while their combined reactive range lasts, sharing its reactive
    power by RMPCT; at the limits of both the bus floats.

        1 (slack, 1.0) -- X 0.1 -- 3 (held, load 50 MVAr) -- X 0.1 -- 2 (plant A, RMPCT 60)
                                    |
                                    +------- X 0.2 ------------ 4 (plant B, RMPCT 40)

    No active power flows, so every angle is 0 and a reactance x from bus i to bus j carries Vi (Vi - Vj) / x out of
    i. A plant's reactive power is what leaves its bus: QA = V2 (V2 - V3) / 0.1, QB = V4 (V4 - V3) / 0.2; bus 3
    balances V3 (V2 - V3) / 0.1 + V3 (V4 - V3) / 0.2 = 0.5 + V3 (V3 - 1) / 0.1. Per unit on 100 MVA.
    """

    BUSES = (SLACK + "2,'A',100.0,2,1,1,1,1.0,0.0\n3,'H',100.0,1,1,1,1,1.0,0.0\n"
             "4,'B',100.0,2,1,1,1,1.0,0.0\n")
    BRANCHES = "1,3,'1',0.0,0.1,0.0\n2,3,'1',0.0,0.1,0.0\n4,3,'1',0.0,0.2,0.0\n"
    LOAD = "3,'1',1,1,1,0.0,50.0\n"
    VSET = 1.02

    @staticmethod
    def unit(bus, qmax, ireg, rmpct):
        return f"{bus},'1',0.0,0.0,{qmax},{-qmax},1.02,{ireg},100.0,0,1,0,0,1,1,{rmpct}\n"

    def case(self, tmp_path, qa, qb, generalized, **options):
        text = raw(self.BUSES, loads=self.LOAD, gens=SLACK_UNIT + self.unit(2, qa, 3, 60) + self.unit(4, qb, 3, 40),
                   branches=self.BRANCHES)
        path = tmp_path / "shared.raw"
        path.write_text(text)
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(str(path), logger)
        assert grid is not None
        assert warnings(logger) == []
        # A tight tolerance, for numbers to compare at 1e-7: the shares then meet it too.
        options.setdefault("tolerance", 1e-9)
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(**options), logger=logger,
                                       force_generalized=generalized)
        assert res.converged_values.tolist() == [1], logger.to_dict()
        V = res.voltage[0]
        assert np.abs(np.angle(V)).max() < 1e-9
        return np.abs(V), res.gen_q[0][1:] / 100.0

    @staticmethod
    def held(qa_fixed=None):
        """V2, V4, QA, QB with V3 at 1.02: QA / QB = 60 / 40, or QA fixed and B giving the rest."""
        v3 = TestSharedRegulation.VSET
        demand = 0.5 + v3 * (v3 - 1.0) / 0.1  # what bus 3 must receive from the plants

        def plants(u):  # u = V2 - V3; the balance gives w = V4 - V3
            w = 0.2 * (demand / v3 - u / 0.1)
            return (v3 + u) * u / 0.1, (v3 + w) * w / 0.2, w

        if qa_fixed is None:
            u = brentq(lambda u: plants(u)[0] - 1.5 * plants(u)[1], 0.0, 0.5)
        else:
            u = brentq(lambda u: plants(u)[0] - qa_fixed, 0.0, 0.5)
        qa, qb, w = plants(u)
        return v3 + u, v3 + w, qa, qb

    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    @pytest.mark.parametrize("solver", [vudezaza.SolverType.NR, vudezaza.SolverType.LM,
                                        vudezaza.SolverType.PowellDogLeg], ids=["NR", "LM", "DL"])
    def test_shares_by_rmpct_while_the_range_lasts(self, tmp_path, generalized, solver):
        Vm, Q = self.case(tmp_path, 100.0, 100.0, generalized, solver_type=solver, retry_with_other_methods=False)
        v2, v4, qa, qb = self.held()
        assert Vm[2] == pytest.approx(1.02, abs=1e-8)
        assert Vm[1] == pytest.approx(v2, abs=1e-7) and Vm[3] == pytest.approx(v4, abs=1e-7)
        assert Q == pytest.approx([qa, qb], abs=1e-6)
        assert Q[0] / Q[1] == pytest.approx(1.5, abs=1e-5)

    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_a_plant_at_its_limit_leaves_the_rest_to_the_other(self, tmp_path, generalized):
        # A's 60 % (about 42 MVAr) is beyond its 30: it gives 30, B the rest, and bus 3 stays at 1.02.
        Vm, Q = self.case(tmp_path, 30.0, 100.0, generalized)
        v2, v4, qa, qb = self.held(qa_fixed=0.3)
        assert Vm[2] == pytest.approx(1.02, abs=1e-8)
        assert Q == pytest.approx([0.3, qb], abs=1e-6)
        assert Vm[1] == pytest.approx(v2, abs=1e-7) and Vm[3] == pytest.approx(v4, abs=1e-7)

    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_both_at_their_limits_when_the_range_runs_out(self, tmp_path, generalized):
        # 20 + 15 MVAr cannot hold 1.02 (about 70 are needed): both plants at their limits, bus 3 floats. With
        # QA = 0.2: V2 = (V3 + sqrt(V3^2 + 4 * 0.1 * 0.2)) / 2, and QB = 0.15 likewise over 0.2.
        Vm, Q = self.case(tmp_path, 20.0, 15.0, generalized)

        def v(v3, q, x):
            return (v3 + math.sqrt(v3 * v3 + 4 * x * q)) / 2

        def balance(v3):
            return v3 * (v(v3, 0.2, 0.1) - v3) / 0.1 + v3 * (v(v3, 0.15, 0.2) - v3) / 0.2 - 0.5 - v3 * (v3 - 1) / 0.1

        v3 = brentq(balance, 0.5, 1.02)
        assert v3 < 1.0
        assert Q == pytest.approx([0.2, 0.15], abs=1e-6)
        assert Vm[1:] == pytest.approx([v(v3, 0.2, 0.1), v3, v(v3, 0.15, 0.2)], abs=1e-7)

    def test_without_limits_the_shares_hold_beyond_the_range(self, tmp_path):
        Vm, Q = self.case(tmp_path, 20.0, 15.0, False, control_Q=False)
        v2, v4, qa, qb = self.held()
        assert Vm[2] == pytest.approx(1.02, abs=1e-8)
        assert Q == pytest.approx([qa, qb], abs=1e-6)

    def test_one_plant_leads_the_other_follows(self, tmp_path):
        # Bus types as compiled: plant A holds bus 3 from afar (P, with bus 3 PQV), plant B shares it as a PQ bus;
        # with A at bus 3 itself (PV), B shares it the same way, whichever record comes first.
        M = vudezaza.BusMode
        text = raw(self.BUSES, loads=self.LOAD, gens=SLACK_UNIT + self.unit(2, 100, 3, 60) + self.unit(4, 100, 3, 40),
                   branches=self.BRANCHES)
        path = tmp_path / "types.raw"
        path.write_text(text)
        assert vudezaza.compile(vudezaza.read_file(str(path))).bus_data.bus_types == [M.Slack, M.P, M.PQV, M.PQ]
        buses = SLACK + "3,'H',100.0,2,1,1,1,1.0,0.0\n4,'B',100.0,2,1,1,1,1.0,0.0\n"
        local, remote = self.unit(3, 100, 0, 60), self.unit(4, 100, 3, 40)
        for units in (local + remote, remote + local):
            path.write_text(raw(buses, loads=self.LOAD, gens=SLACK_UNIT + units,
                                branches="1,3,'1',0.0,0.1,0.0\n4,3,'1',0.0,0.2,0.0\n"))
            assert vudezaza.compile(vudezaza.read_file(str(path))).bus_data.bus_types == [M.Slack, M.PV, M.PQ]

    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_a_plant_at_the_held_bus_shares_with_a_remote_one(self, tmp_path, generalized):
        # Plant A stands at bus 3 itself (IREG 0), B at bus 4 holds 3 from afar: QA + V3 (V4 - V3) / 0.2 = the
        # demand, QA / QB = 1.5. Bus 2 and its branch are left out.
        buses = SLACK + "3,'H',100.0,2,1,1,1,1.0,0.0\n4,'B',100.0,2,1,1,1,1.0,0.0\n"
        for order in ((3, 4), (4, 3)):  # the remote plant's record first or last
            units = {3: self.unit(3, 100.0, 0, 60), 4: self.unit(4, 100.0, 3, 40)}
            text = raw(buses, loads=self.LOAD, gens=SLACK_UNIT + units[order[0]] + units[order[1]],
                       branches="1,3,'1',0.0,0.1,0.0\n4,3,'1',0.0,0.2,0.0\n")
            V, logger, _ = solve(tmp_path, text, generalized)
            assert warnings(logger) == []
            v3 = self.VSET
            demand = 0.5 + v3 * (v3 - 1.0) / 0.1

            def share(w):
                qb = (v3 + w) * w / 0.2
                return demand - v3 * w / 0.2 - 1.5 * qb

            w = brentq(share, 0.0, 0.5)
            assert np.abs(V) == pytest.approx([1.0, v3, v3 + w], abs=1e-7), order


    def test_an_island_without_a_slack_keeps_the_shares(self, tmp_path):
        # No swing bus: plant A's bus 3 (the only PV bus with active power) becomes the slack and still leads. Bus 3
        # needs 50 MVAr: QA + V3 (V4 - V3) / 0.2 = 0.5 with QA / QB = 1.5 and QB = V4 (V4 - V3) / 0.2.
        buses = "3,'H',100.0,2,1,1,1,1.0,0.0\n4,'B',100.0,2,1,1,1,1.0,0.0\n"
        gens = "3,'1',10.0,0.0,100.0,-100.0,1.02,0,100.0,0,1,0,0,1,1,60\n" + self.unit(4, 100.0, 3, 40)
        text = raw(buses, loads="3,'1',1,1,1,10.0,50.0\n", gens=gens, branches="4,3,'1',0.0,0.2,0.0\n")
        V, _, _ = solve(tmp_path, text)
        v3 = self.VSET
        w = brentq(lambda w: 0.5 - v3 * w / 0.2 - 1.5 * (v3 + w) * w / 0.2, 0.0, 0.5)
        assert np.abs(V) == pytest.approx([v3, v3 + w], abs=1e-7)


class TestLinesAcrossVoltageLevels:
    def test_branch_record_has_no_ratio(self, tmp_path):
        # 138 kV slack, 69 kV bus with 50 MW over X = 0.1 and no ratio: P = V2 sin(d) / X with V2 = cos(d), so
        # sin(2d) = 2 P X and V2 = cos(asin(0.1) / 2).
        text = raw("1,'S',138.0,3,1,1,1,1.0,0.0\n2,'B',69.0,1,1,1,1,1.0,0.0\n", loads="2,'1',1,1,1,50.0,0.0\n",
                   gens=SLACK_UNIT, branches="1,2,'1',0.0,0.1,0.0\n")
        V, logger, _ = solve(tmp_path, text)
        d = 0.5 * math.asin(0.1)
        assert abs(V[1]) == pytest.approx(math.cos(d), abs=1e-8)
        assert np.angle(V[1]) == pytest.approx(-d, abs=1e-8)
        assert warnings(logger) == [
            ("Non-transformer branches between buses of different base kV solved as transformers of ratio 1", "1")
        ]


class TestThreeWindingTransformers:
    # 138/69/13.8 kV: loads at the 69 and 13.8 kV buses, the 69 kV winding at ratio 1.05 and the 13.8 kV one
    # shifted by 5 degrees. The star bus is the grid's fourth bus.
    BUSES = "1,'H',138.0,3,1,1,1,1.0,0.0\n2,'M',69.0,1,1,1,1,1.0,0.0\n3,'L',13.8,1,1,1,1,1.0,0.0\n"
    LOADS = "2,'1',1,1,1,30.0,10.0\n3,'1',1,1,1,20.0,5.0\n"

    @staticmethod
    def record(stat=1, cw=1, windv=("1.0", "1.05", "1.0")):
        return (f"1,2,3,'1',{cw},1,1,0.0,0.0,2,'T3',{stat}\n"
                "0.004,0.10,100.0,0.006,0.20,100.0,0.008,0.15,100.0,1.0,0.0\n"
                f"{windv[0]},0.0,0.0\n{windv[1]},0.0,0.0\n{windv[2]},0.0,5.0\n")

    @pytest.mark.parametrize("cw, windv", [(1, ("1.0", "1.05", "1.0")), (2, ("138.0", "72.45", "13.8"))],
                             ids=["CW 1", "CW 2 in kV"])
    def test_solution_matches_the_star_model(self, tmp_path, cw, windv):
        text = raw(self.BUSES, loads=self.LOADS, gens=SLACK_UNIT, transformers=self.record(cw=cw, windv=windv))
        V, logger, model = solve(tmp_path, text)
        assert V.shape == (4,)
        W, _, _ = psse_model.solve(model)
        np.testing.assert_allclose(V, W, atol=1e-7)
        assert warnings(logger) == []

    def test_star_of_the_pairwise_impedances(self, tmp_path):
        # Every ratio 1 and no angle; the hand-worked star is z1 = (z12 + z31 - z23) / 2 = 0.003 + j0.025,
        # z2 = (z12 + z23 - z31) / 2 = 0.001 + j0.075, z3 = (z23 + z31 - z12) / 2 = 0.005 + j0.125.
        text = raw(self.BUSES, loads=self.LOADS, gens=SLACK_UNIT,
                   transformers=self.record(windv=("1.0", "1.0", "1.0")).replace(",0.0,5.0\n", ",0.0,0.0\n"))
        V, _, _ = solve(tmp_path, text)
        z1, z2, z3 = 0.003 + 0.025j, 0.001 + 0.075j, 0.005 + 0.125j
        s2, s3 = 0.30 + 0.10j, 0.20 + 0.05j  # p.u.
        # The star: Vs = V1 - z1 (I2 + I3), V2 = Vs - z2 I2, V3 = Vs - z3 I3 with I = conj(S / V); by fixed point.
        vs = v2 = v3 = 1.0 + 0j
        for _ in range(200):
            i2, i3 = np.conj(s2 / v2), np.conj(s3 / v3)
            vs = 1.0 - z1 * (i2 + i3)
            v2, v3 = vs - z2 * i2, vs - z3 * i3
        np.testing.assert_allclose(V[1:], [v2, v3, vs], atol=1e-8)

    def test_stat_0_takes_it_out(self, tmp_path):
        text = raw(self.BUSES, gens=SLACK_UNIT, transformers=self.record(stat=0))
        path = tmp_path / "case.raw"
        path.write_text(text)
        grid = vudezaza.read_file(str(path), vudezaza.Logger())
        # The buses beyond the transformer taken out are islands without any source: left at zero with a
        # Warning each, no Error, and a call without a logger hears of them in one UserWarning.
        log = vudezaza.Logger()
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), logger=log)
        assert [e.value for e in log.entries if e.msg == "Island without any source left at zero"] == ["M", "L"]
        assert not any(e.severity == vudezaza.LogSeverity.Error for e in log.entries)
        assert res.converged_values[0]
        with pytest.warns(UserWarning) as told:
            vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions())
        assert [str(w.message) for w in told] == [
            'multi_island_pf recorded 2 Warning entries and was given no logger to keep them; the first: "Island '
            'without any source left at zero" at island of 1 bus, value M. Pass a Logger to see every entry.']
        assert abs(res.voltage[0, 0]) == pytest.approx(1.0)
        np.testing.assert_array_equal(res.Sf[0], np.zeros(3))


class TestDistributedGeneration:
    @pytest.mark.parametrize("dgenf, p", [(1, 30.0), (0, 50.0)], ids=["DGENF 1 nets out", "DGENF 0 is ignored"])
    def test_load_with_distributed_generation(self, tmp_path, dgenf, p):
        text = raw(SLACK + "2,'B',100.0,1,1,1,1,1.0,0.0\n", gens=SLACK_UNIT, branches="1,2,'1',0.0,0.1,0.0,''\n",
                   loads=f"2,'1',1,1,1,50.0,0.0,0,0,0,0,1,1,0,20.0,0.0,{dgenf}\n", rev=34)
        V, _, _ = solve(tmp_path, text)
        d = 0.5 * math.asin(2 * 0.1 * p / 100.0)
        assert abs(V[1]) == pytest.approx(math.cos(d), abs=1e-8)


class TestStoredGuess:
    def test_start_from_the_files_vm_and_va(self, tmp_path):
        # With use_stored_guess the buses start from the record's VM and VA and the unit's bus is held at its
        # stored VM 1.04 (its VS is the same), not at 1.0.
        text = raw(SLACK + "2,'B',100.0,2,1,1,1,1.04,-3.0\n", loads="2,'1',1,1,1,20.0,5.0\n",
                   gens=SLACK_UNIT + "2,'1',0.0,0.0,100.0,-100.0,1.04,0,100.0\n", branches="1,2,'1',0.01,0.1,0.0\n")
        stored, _, _ = solve(tmp_path, text, use_stored_guess=True)
        default, _, model = solve(tmp_path, text)
        assert abs(stored[1]) == pytest.approx(1.04, abs=1e-8)
        np.testing.assert_allclose(stored, default, atol=1e-8)
        np.testing.assert_allclose(default, psse_model.solve(model)[0], atol=1e-8)


def _stored_case(name):
    if PSSE is None or not (PSSE / name).is_file():
        pytest.skip(f"{name} not found in ../shared/data/psse")
    return (PSSE / name).read_text()


@pytest.mark.shared_data
class TestStoredStates:
    """The public files store a solved operating point. Its mismatch in the independent model tells whether it is
    a solution of the file's data; where it is, the product's default solution lands on it."""

    def test_ieee14(self, tmp_path):
        text = _stored_case("IEEE14_PTIv33.raw")
        model = psse_model.Case(text)
        stored = model.stored_voltages()
        d = model.mismatch(stored)
        others = [b for b in range(model.nbus) if b not in model.slack()]
        # The stored point is the published 14-bus solution rounded to 3 decimals of VM and 2 of VA (degrees):
        # 0.35 MW and 4.2 MVAr at most (bus 4), a solution to that rounding.
        assert np.abs(d.real[others]).max() < 0.5
        assert np.abs(d.imag[others]).max() < 5.0
        V, _, _ = solve(tmp_path, text)
        W, err, limited = psse_model.solve(model)
        assert err < 1e-6 and not limited
        np.testing.assert_allclose(V, W, atol=1e-7)
        dvm = np.abs(np.abs(V) - np.abs(stored))
        dva = np.abs(np.angle(V / V[0]) - np.angle(stored / stored[0]))
        # The exact solution of the data is 1.3e-3 p.u. below the stored VM 1.019 at bus 4 (1.0177, as the file's
        # 4.2 MVAr there say); every other bus is within 1e-3 p.u. and 1e-3 rad.
        assert dvm[3] == pytest.approx(1.33e-3, abs=1e-4)
        assert np.delete(dvm, 3).max() < 1e-3
        assert dva.max() < 1e-3

    @pytest.mark.parametrize("generalized", [False, True], ids=["basic", "generalized"])
    def test_wecc240(self, tmp_path, generalized):
        text = _stored_case("240busWECC_2018_PSS_fixedshunt.raw")
        model = psse_model.Case(text)
        stored = model.stored_voltages()
        d = model.mismatch(stored)
        # Four loads carry a constant-power part of 500 MW + 100 MVAr (buses 1002, 1003, 1004, 1101) that the stored
        # point does not hold: it is no solution of the file as written.
        big = sorted(model.number[b] for b in np.flatnonzero(np.abs(d) > 50.0))
        assert big == [1002, 1003, 1004, 1101]
        for b in np.flatnonzero(np.abs(d) > 50.0):
            assert d[b] == pytest.approx(500 + 100j, abs=1.0)
        # Without those parts it is a solution to a few MVAr (the rounding of VM and VA across short branches)...
        part = "    500.000,    100.000,"
        assert text.count(part) == 4
        text = text.replace(part, "      0.000,      0.000,")
        model = psse_model.Case(text)
        d = model.mismatch(stored)
        others = [b for b in range(model.nbus) if b not in model.slack()]
        assert np.abs(d[others]).max() < 5.0
        # ... with one plant (3731, regulating 3701) at its lower limit QB = -121 MVAr, and the product's default
        # solution lands on it: within 1e-4 p.u. and 1e-4 rad of the stored point, and on the independent model.
        V, _, _ = solve(tmp_path, text, generalized)
        W, err, limited = psse_model.solve(model)
        assert err < 1e-6
        assert {model.number[b]: q for b, q in limited.items()} == {3731: -121.0}
        np.testing.assert_allclose(V, W, atol=1e-7)
        s = model.slack()[0]
        assert np.abs(np.abs(V) - np.abs(stored)).max() < 1e-4
        assert np.abs(np.angle(V / V[s]) - np.angle(stored / stored[s])).max() < 1e-4


class TestRepeatedBus:
    def test_nine_bus_grid_with_a_repeated_bus_solves_as_the_textbook(self):
        # The WSCC nine-bus grid (Anderson and Fouad) with the record of bus 5 given three times: the repeats are
        # refused, and the grid solves to the published solution (|V| to 0.001 p.u., angles to 0.1 degree).
        path = HERE.parents[1] / "tests" / "data" / "psse" / "case9_repeated_bus.raw"
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(path, logger)
        assert len(grid.buses) == 9
        (entry,) = logger.entries
        assert (entry.severity, entry.msg, entry.device) == (
            vudezaza.LogSeverity.Error,
            "Bus number already given: the repeat is refused",
            "bus lines 9, 14",
        )
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-8), n_threads=1)
        assert res.converged_values.tolist() == [1]
        V = res.voltage[0]
        vm = [1.040, 1.025, 1.025, 1.026, 0.996, 1.013, 1.026, 1.016, 1.032]
        va = [0.0, 9.3, 4.7, -2.2, -4.0, -3.7, 3.7, 0.7, 2.0]
        np.testing.assert_allclose(np.abs(V), vm, atol=6e-4)
        np.testing.assert_allclose(np.degrees(np.angle(V)), va, atol=0.06)


# The nine-bus grid of TestRepeatedBus with a record of every kind that becomes a device or an entry: a two-winding
# transformer for 1-4, a three-winding transformer from bus 8 to two load buses, a fixed and a switched shunt, a
# two-terminal and a VSC dc line, an area, a zone and an induction machine. Sections of revision 33, in file order.
NINE_BUS_SECTIONS = {
    "bus": [f"{i},'BUS {i}',230.0,{3 if i == 1 else 2 if i in (2, 3) else 1},1,1,1,1.0,0.0" for i in range(1, 12)],
    "load": ["5,'1',1,1,1,125.0,50.0", "6,'1',1,1,1,90.0,30.0", "8,'1',1,1,1,100.0,35.0",
             "10,'1',1,1,1,10.0,2.0", "11,'1',1,1,1,8.0,1.0"],
    "fixed shunt": ["6,'1',1,0.0,10.0"],
    "generator": ["1,'1',0.0,0.0,9999.0,-9999.0,1.04,0,100.0", "2,'1',163.0,0.0,9999.0,-9999.0,1.025,0,100.0",
                  "3,'1',85.0,0.0,9999.0,-9999.0,1.025,0,100.0"],
    "branch": ["4,5,'1',0.010,0.085,0.176", "4,6,'1',0.017,0.092,0.158", "5,7,'1',0.032,0.161,0.306",
               "6,9,'1',0.039,0.170,0.358", "7,8,'1',0.0085,0.072,0.149", "8,9,'1',0.0119,0.1008,0.209",
               "2,7,'1',0.0,0.0625,0.0", "3,9,'1',0.0,0.0586,0.0"],
    "transformer": ["1,4,0,'1',1,1,1,0,0,2,'T1',1\n0.0,0.0576,100.0\n1.0\n1.0",
                    "8,10,11,'1',1,1,1,0,0,2,'T3',1\n0.001,0.05,100.0,0.001,0.05,100.0,0.001,0.05,100.0\n"
                    "1.0\n1.0\n1.0"],
    "area": ["1,1,0.0,10.0,'AREA 1'"],
    "two-terminal dc": ["'DC 1',1,1.0,20.0,230.0\n5,1,90.0,5.0\n6,1,90.0,18.0"],
    "vsc dc line": ["'VSC 1',1,0.5\n4,1,1,-15.0,1.0,0,0,0,200.0\n9,2,1,15.0,1.0,0,0,0,200.0"],
    "impedance correction": [], "multi-terminal dc": [], "multi-section line": [],
    "zone": ["1,'ZONE 1'"],
    "inter-area transfer": [], "owner": [], "facts device": [],
    "switched shunt": ["9,0,0,1,1.05,0.95,0,100.0,'',20.0,1,20.0"],
    "gne": [],
    "induction machine": ["8,'1',1"],
}


def nine_bus_text(extra=None):
    """The file and the file line of each record's first line, by section; `extra` adds (section, record) at the
    end of its section."""
    text, line, at = "0, 100.0, 33, 0, 0, 60.00 / nine buses, every kind of record\nT\nT\n", 4, {}
    for section, records in NINE_BUS_SECTIONS.items():
        records = records + ([extra[1]] if extra and extra[0] == section else [])
        at[section] = []
        for r in records:
            at[section].append(line)
            text += r + "\n"
            line += r.count("\n") + 1
        text += "0\n"
        line += 1
    return text + "Q\n", at


def grid_lists(grid):
    """Every device of the lists a PSS/E file fills, by name, with the buses it joins and its values."""
    def ends(d):
        return tuple(b.get_name() if b is not None else None
                     for b in (getattr(d, a, None) for a in ("bus", "bus_from", "bus_to", "bus0", "bus1", "bus2")))

    def values(d):
        out = []
        for a in ("P", "Q", "G", "B", "R", "X", "r", "R12", "X12", "Pset", "Vset", "vset", "tap_module", "rate",
                  "active", "Vnom", "is_slack"):
            v = getattr(d, a, None)
            out.append(v.get(0) if hasattr(v, "get") else v if isinstance(v, (int, float, bool)) else None)
        return tuple(out)

    names = ["buses", "loads", "generators", "shunts", "controllable_shunts", "lines", "transformers",
             "transformer_3ws", "windings", "hvdc_lines", "upfcs", "switches", "areas", "zones"]
    return {n: [(d.get_name(), d.get_code(), ends(d), values(d)) for d in getattr(grid, n)] for n in names}


class TestRepeatedRecords:
    """A device given twice is two devices, as the files' other readers read it: the repeat is kept as a device of its
    own, named apart from the first, with one Warning for its kind. A record that others name by number (an area, a
    zone; a bus in TestRepeatedBus) is refused with an Error, and the grid is the clean file's."""

    FIELDS = {"transformer": "I, J, K, CKT", "branch": "I, J, CKT", "area": "I", "zone": "I", "switched shunt": "I",
              "two-terminal dc": "NAME", "vsc dc line": "NAME"}
    KEPT = [
        # (section, the repeated record's place in the clean section, message, identity as the entry shows it, the
        # grid's list of its device, the repeat's name)
        ("load", 0, "Load given again with the same ID: kept as a load of its own", "5_1", "loads", "5_1 (2)"),
        ("generator", 1, "Generator given again with the same ID: kept as a unit of its own", "2_1", "generators",
         "2_1 (2)"),
        ("fixed shunt", 0, "Fixed shunt given again with the same ID: kept as a shunt of its own", "6_1", "shunts",
         "6_1 (2)"),
        ("branch", 0, "Branch given again with the same circuit id: kept as a parallel circuit", "4_5_1", "lines",
         "4_5_1 (2)"),
        ("transformer", 0, "Transformer given again with the same circuit id: kept as a parallel transformer",
         "1_4_1", "transformers", "1_4_1 (2)"),
        ("transformer", 1, "Transformer given again with the same circuit id: kept as a parallel transformer",
         "8_10_11_1", "transformer_3ws", "8_10_11_1 (2)"),
        ("switched shunt", 0, "Switched shunt given again at the same bus: kept as a shunt of its own", "9",
         "controllable_shunts", "CtrlShunt_9 (2)"),
        ("two-terminal dc", 0, "Two-terminal dc line given again with the same name: kept as a line of its own",
         "DC 1", "hvdc_lines", "5_6_1 (2)"),
        ("vsc dc line", 0, "VSC dc line given again with the same name: kept as a line of its own", "VSC 1",
         "hvdc_lines", "4_9_1 (2)"),
    ]
    REFUSED = [
        ("area", 0, "Area number already given: the repeat is refused", "1"),
        ("zone", 0, "Zone number already given: the repeat is refused", "1"),
    ]

    @staticmethod
    def read(tmp_path, text):
        path = tmp_path / "case.raw"
        path.write_text(text)
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(str(path), logger)
        assert grid is not None
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-10), n_threads=1)
        assert res.converged_values.tolist() == [1]
        entries = [(e.severity, e.msg, e.device, e.value, e.expected_value, e.device_property)
                   for e in logger.entries]
        return grid, res, entries

    @pytest.fixture(scope="class")
    def clean(self, tmp_path_factory):
        text, _ = nine_bus_text()
        return self.read(tmp_path_factory.mktemp("clean"), text)

    @pytest.mark.parametrize("section, k, message, identity, kind, name", KEPT, ids=[f"{c[0]} {c[1]}" for c in KEPT])
    def test_the_repeat_is_a_device_of_its_own(self, tmp_path, clean, section, k, message, identity, kind, name):
        grid0, res0, entries0 = clean
        text, at = nine_bus_text((section, NINE_BUS_SECTIONS[section][k]))
        grid, res, entries = self.read(tmp_path, text)
        warning = (vudezaza.LogSeverity.Warning, message, f"{section} line {at[section][-1]}", identity, "",
                   self.FIELDS.get(section, "I, ID"))
        assert warning in entries
        rest = list(entries)
        rest.remove(warning)
        assert rest == entries0
        before, after = grid_lists(grid0), grid_lists(grid)
        for n in before:
            added = [d for d in after[n] if d not in before[n]]
            assert not [d for d in before[n] if d not in after[n]], n
            if n == kind:
                # One more device, named apart, that holds the first one's buses and values.
                (copy,) = added
                base = name.removesuffix(" (2)")
                (first,) = [d for d in before[n] if d[0] == base]
                ends = tuple(e.replace(name, base) if e else e for e in copy[2])  # a star bus is named after its own
                assert copy[0] == name and (ends, copy[3]) == (first[2], first[3])
            elif kind == "transformer_3ws" and n in ("buses", "windings"):
                # Its star bus after the file's buses, and its three windings.
                assert [d[0] for d in added] == ([name + "_bus"] if n == "buses" else
                                                 [f"{name}_W{w}" for w in (1, 2, 3)])
            else:
                assert added == [], n
        assert len({d.get_idtag() for n in before for d in getattr(grid, n)}) == sum(len(after[n]) for n in after)
        n = res0.voltage.shape[1]  # a second star bus comes last
        assert np.abs(res.voltage[:, :n] - res0.voltage).max() > 1e-4, "the repeat is in the power flow"

    @pytest.mark.parametrize("section, k", [(c[0], c[1]) for c in KEPT[:7]], ids=[f"{c[0]} {c[1]}" for c in KEPT[:7]])
    def test_the_repeat_solves_as_a_second_device(self, tmp_path, section, k):
        # The independent model sums every record of a bus and every branch record: a repeat is one more device. The
        # dc lines are left out, since the model has none.
        sections = dict(NINE_BUS_SECTIONS, **{"two-terminal dc": [], "vsc dc line": []})
        sections[section] = sections[section] + [sections[section][k]]
        text = "0, 100.0, 33, 0, 0, 60.00\nT\nT\n" + "".join("".join(r + "\n" for r in v) + "0\n"
                                                         for v in sections.values()) + "Q\n"
        V, _, model = solve(tmp_path, text, tolerance=1e-10)
        W, err, _ = psse_model.solve(model, tol=1e-10)
        assert err < 1e-8
        np.testing.assert_allclose(V, W, atol=1e-8)

    @pytest.mark.parametrize("section, k, message, identity", REFUSED, ids=[c[0] for c in REFUSED])
    def test_a_repeat_that_others_name_by_number_is_refused(self, tmp_path, clean, section, k, message, identity):
        grid0, res0, entries0 = clean
        text, at = nine_bus_text((section, NINE_BUS_SECTIONS[section][k]))
        grid, res, entries = self.read(tmp_path, text)
        error = (vudezaza.LogSeverity.Error, message, f"{section} line {at[section][-1]}", identity,
                 f"once, at {section} line {at[section][k]}", "I")
        assert error in entries
        rest = list(entries)
        rest.remove(error)
        assert rest == entries0
        assert grid_lists(grid) == grid_lists(grid0)
        np.testing.assert_array_equal(res.voltage, res0.voltage)
        np.testing.assert_array_equal(res.Sf, res0.Sf)

    def test_a_repeated_induction_machine_is_kept_and_noted(self, tmp_path, clean):
        # Kept as a machine of its own, as the other devices are; no induction machine becomes a device yet, so the
        # repeat has a "not converted" Warning of its own, named apart, and the grid is the clean one.
        grid0, res0, entries0 = clean
        text, at = nine_bus_text(("induction machine", NINE_BUS_SECTIONS["induction machine"][0]))
        grid, res, entries = self.read(tmp_path, text)
        W = vudezaza.LogSeverity.Warning
        added = [(W, "Induction machine given again with the same ID: kept as a machine of its own",
                  f"induction machine line {at['induction machine'][-1]}", "8_1", "", "I, ID"),
                 (W, "Induction machine not converted", "8_1 (2)", "", "", "")]
        assert [e for e in entries if e not in entries0] == added
        assert [e for e in entries if e not in added] == entries0
        assert grid_lists(grid) == grid_lists(grid0)
        np.testing.assert_array_equal(res.voltage, res0.voltage)

    def test_the_clean_grid_holds_each_record_once(self, clean):
        # Independent of the reader: the loads the file gives, and the power they draw in the solved flow (their
        # models are constant power).
        grid, res, entries = clean
        assert not [e for e in entries if e[0] == vudezaza.LogSeverity.Error]
        assert len(grid.loads) == 5 and len(grid.generators) == 3 and len(grid.transformer_3ws) == 1
        assert math.isclose(sum(ld.P.get(0) for ld in grid.loads), 125 + 90 + 100 + 10 + 8)
        assert len(grid.hvdc_lines) == 2 and len(grid.lines) == 8


DATA = HERE.parents[1] / "tests" / "data" / "psse"


class TestParallelCircuitsOfOneId:
    """Files of some tools give each parallel pair one circuit id and the same data in both records: two circuits,
    as those tools and the other readers of the files take them."""

    @staticmethod
    def numbered(text):
        # The same file with its pairs numbered 1 and 2, as a file that tells its circuits apart.
        seen, lines = {}, []
        for line in text.splitlines():
            if "'BL'" in line:
                ends = tuple(line.split(",")[:2])
                seen[ends] = seen.get(ends, 0) + 1
                line = line.replace("'BL'", f"'{seen[ends]}'")
            lines.append(line)
        assert set(seen.values()) == {2} and len(seen) == 2
        return "\n".join(lines) + "\n"

    def test_the_pairs_solve_as_circuits_1_and_2(self, tmp_path):
        text = (DATA / "parallel_same_ckt.raw").read_text()
        (tmp_path / "numbered.raw").write_text(self.numbered(text))
        grids, results = [], []
        for path in (DATA / "parallel_same_ckt.raw", tmp_path / "numbered.raw"):
            logger = vudezaza.Logger()
            grid = vudezaza.read_file(path, logger)
            res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-10), n_threads=1)
            assert res.converged_values.tolist() == [1]
            grids.append((grid, logger))
            results.append(res)
        (same, same_log), (numbered, numbered_log) = grids
        np.testing.assert_array_equal(results[0].voltage, results[1].voltage)
        np.testing.assert_array_equal(results[0].Sf, results[1].Sf)
        assert [ln.get_name() for ln in same.lines] == ["1_2_1", "1_3_BL", "1_3_BL (2)", "2_3_1", "4_5_1"]
        assert [t.get_name() for t in same.transformers] == ["3_4_BL", "3_4_BL (2)"]
        assert len({d.get_idtag() for d in list(same.lines) + list(same.transformers)}) == 7
        assert [(e.severity, e.msg, e.device, e.value, e.device_property) for e in same_log.entries] == [
            (vudezaza.LogSeverity.Warning, "Branch given again with the same circuit id: kept as a parallel circuit",
             "branch line 21", "1_3_BL", "I, J, CKT"),
            (vudezaza.LogSeverity.Warning,
             "Transformer given again with the same circuit id: kept as a parallel transformer", "transformer line 29",
             "3_4_BL", "I, J, K, CKT"),
        ]
        assert not numbered_log.entries
        # Two equal circuits carry equal halves of the pair's flow: the independent model of one line of half the
        # impedance and twice the charging, and of one transformer of half the impedance, gives the same voltages.
        lines = text.splitlines()
        at = lines.index("1,3,'BL',0.012,0.095,0.180,250.0,250.0,250.0")
        lines[at:at + 2] = ["1,3,'1',0.006,0.0475,0.360"]
        at = lines.index("3,4,0,'BL',1,1,1,0.0,0.0,2,'T3-4',1")
        lines[at:at + 8] = ["3,4,0,'1',1,1,1,0.0,0.0,2,'T3-4',1", "0.001,0.040,100.0", "1.0", "1.0"]
        model = psse_model.Case("\n".join(lines) + "\n")
        assert len(model.sections["branch"]) == 4 and len(model.sections["transformer"]) == 4
        W, err, _ = psse_model.solve(model, tol=1e-10)
        assert err < 1e-8
        np.testing.assert_allclose(results[0].voltage[0], W, atol=1e-8)


class TestValuesOutOfRange:
    """A value a file gives that is no number in per unit, or whose square is none (the power flow squares powers,
    admittances and voltages), is an Error naming the line and the field, as a number that cannot be read is; its
    record is refused, or the field keeps its default. A bound beyond any power is no limit, as Inf is."""

    FIXTURE = DATA / "case9_gj_1e308.raw"

    @staticmethod
    def read(tmp_path, text):
        path = tmp_path / "case.raw"
        path.write_text(text)
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(path, logger)
        entries = [(e.severity, e.msg, e.device, e.value, e.device_property) for e in logger.entries]
        return grid, entries

    def test_a_line_end_conductance_of_1e308_is_refused(self):
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(self.FIXTURE, logger)
        assert [(e.severity, e.msg, e.device, e.value, e.device_property) for e in logger.entries] == [
            (vudezaza.LogSeverity.Error, "Number out of range in per unit", "branch line 24", "1e+308", "GJ")]
        assert "4_5_1" not in [ln.get_name() for ln in grid.lines] and len(grid.lines) == 8
        assert len(grid.shunts) == 0
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-10), n_threads=1)
        assert res.converged_values.tolist() == [1]
        assert np.isfinite(res.voltage).all() and np.isfinite(res.Sf).all()

    # (why, the line of the fixture, the text there, what replaces it, the Error's device, value and field, or
    # None for a bound that is no limit; the list that loses the record, or the list and value of the bound)
    MUTANTS = [
        ("a load of 1e308 MW", 14, "125.0,50.0", "1e308,50.0", ("load line 14", "1e+308", "PL"), "loads"),
        ("a load of -1e308 MVAr", 15, "90.0,30.0", "90.0,-1e308", ("load line 15", "-1e+308", "QL"), "loads"),
        ("a unit of 1e308 MW", 20, "163.0", "1e308", ("generator line 20", "1e+308", "PG"), "generators"),
        ("a machine base of 1e308 MVA", 20, ",0,100.0", ",0,1e308", ("generator line 20", "1e+308", "MBASE"),
         "generators"),
        ("a set point of 1e308", 21, "1.025", "1e308", ("generator line 21", "1e+308", "VS"), "generators"),
        ("a resistance of 1e308", 25, "0.017", "1e308", ("branch line 25", "1e+308", "R"), "lines"),
        ("a reactance of -1e308", 25, "0.092", "-1e308", ("branch line 25", "-1e+308", "X"), "lines"),
        ("a charging of 1e308", 25, "0.158", "1e308", ("branch line 25", "1e+308", "B"), "lines"),
        ("a real beyond a double", 24, "1e308", "1e309", ("branch line 24", "1e309", "GJ"), "lines"),
        ("a stored voltage of 1e308", 7, "1.0,0.0", "1e308,0.0", ("bus line 7", "1e+308", "VM"), None),
        ("a reactive limit of 1e308", 20, "9999.0", "1e308", None, ("generators", 1, "qmax_set", 1e308)),
        ("a reactive limit of -1e308", 20, "-9999.0", "-1e308", None, ("generators", 1, "qmin_set", -1e308)),
        ("a rating of 1e308", 25, "250.0", "1e308", None, ("lines", 2, "rate", 1e308)),
    ]

    @pytest.mark.parametrize("why, line, old, new, error, where", MUTANTS, ids=[m[0] for m in MUTANTS])
    def test_mutants_of_the_nine_bus_grid(self, tmp_path, why, line, old, new, error, where):
        lines = self.FIXTURE.read_text().splitlines()
        lines[23] = lines[23].replace("1e308", "0.0")
        clean, clean_entries = self.read(tmp_path, "\n".join(lines) + "\n")
        assert clean_entries == []
        if line == 24:
            lines[23] = self.FIXTURE.read_text().splitlines()[23]
        assert old in lines[line - 1]
        lines[line - 1] = lines[line - 1].replace(old, new, 1)
        grid, entries = self.read(tmp_path, "\n".join(lines) + "\n")
        if error is None:
            kind, k, attr, value = where
            assert entries == []
            bound = getattr(getattr(grid, kind)[k], attr)
            assert (bound.get(0) if hasattr(bound, "get") else bound) == value
            return
        message = "Number out of range" if new == "1e309" else "Number out of range in per unit"
        assert entries == [(vudezaza.LogSeverity.Error, message) + error]
        if where is None:
            # The bus stays, with the field's default (a flat start).
            assert len(grid.buses) == 9 and grid.buses[3].Vm0 == 1.0
        else:
            assert len(getattr(grid, where)) == len(getattr(clean, where)) - 1
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), n_threads=1)
        assert np.isfinite(res.voltage).all()


class TestWindingRatioOfZero:
    """MATPOWER's writer gives a pure phase shifter WINDV1 = 0, and its reader takes that for ratio 1: the file
    solves as that phase shifter, ratio 1 with its shift, with a Warning naming the transformer and the field. A
    negative ratio is no transformer's: an Error naming the line, and the record is refused."""

    FIXTURE = DATA / "phase_shifter_windv0.raw"
    WINDING = 20  # the file line of winding 1: WINDV1, NOMV1, ANG1 = 0, 0, 10

    def text(self, windv1):
        lines = self.FIXTURE.read_text().splitlines()
        assert lines[self.WINDING - 1].startswith("0, 0,    10,")
        lines[self.WINDING - 1] = windv1 + lines[self.WINDING - 1][1:]
        return "\n".join(lines) + "\n"

    @staticmethod
    def dc_angles(model, shift):
        # B theta = P + the shifter's injections: its flow is (theta1 - theta3 - shift) / x, as PSS/E puts the angle
        # at bus I. Bus 1 is the slack; the units give their PG, the loads take their PL.
        x = {(0, 1): 0.06, (1, 2): 0.08, (0, 2): 0.085}
        B = np.zeros((3, 3))
        for (i, j), xk in x.items():
            B[np.ix_([i, j], [i, j])] += np.array([[1, -1], [-1, 1]]) / xk
        P = (model.gen.real - model.load.real) / 100.0
        P[0] += shift / x[(0, 2)]
        P[2] -= shift / x[(0, 2)]
        theta = np.zeros(3)
        theta[1:] = np.linalg.solve(B[1:, 1:], P[1:])
        return theta

    @staticmethod
    def solved(tmp_path, text, **options):
        # The product's answer and what the read logged (the independent model takes no ratio of 0: it is given 1).
        path = tmp_path / "case.raw"
        path.write_text(text)
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(path, logger)
        solving = vudezaza.Logger()
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(retry_with_other_methods=False, **options),
                                       logger=solving, n_threads=1)
        assert res.converged_values.tolist() == [1], solving.to_dict()
        return res.voltage[0], logger

    @pytest.mark.parametrize("windv1, written", [("0", "0"), ("-0.0", "-0"), ("1e-320", "1e-320")])
    @pytest.mark.parametrize("solver", ["NR", "PowellDogLeg", "LM", "HELM"])
    def test_a_ratio_of_zero_solves_as_ratio_1(self, tmp_path, windv1, written, solver):
        V, logger = self.solved(tmp_path, self.text(windv1), solver_type=getattr(vudezaza.SolverType, solver),
                                tolerance=1e-10)
        assert [(e.severity, e.msg, e.device, e.device_property, e.value) for e in logger.entries] == [
            (vudezaza.LogSeverity.Warning, "Winding ratio of 0: read as ratio 1", "1_3_1", "WINDV1", written)]
        model = psse_model.Case(self.text("1"))
        W, err, at_limit = psse_model.solve(model, tol=1e-11)
        assert err < 1e-8 and not at_limit
        np.testing.assert_allclose(V, W, atol=1e-8)
        # The shift is there: without it bus 3 would stand elsewhere.
        plain, _, _ = psse_model.solve(psse_model.Case(self.text("1").replace("0,    10,", "0,     0,")))
        assert np.abs(plain - W).max() > 0.05

    def test_the_dc_power_flow_holds_the_shift(self, tmp_path):
        V, _ = self.solved(tmp_path, self.text("0"), solver_type=vudezaza.SolverType.DC)
        model = psse_model.Case(self.text("1"))
        np.testing.assert_allclose(np.angle(V), self.dc_angles(model, math.radians(10.0)), atol=1e-10)

    def test_a_negative_ratio_refuses_the_record(self, tmp_path):
        path = tmp_path / "case.raw"
        path.write_text(self.text("-1"))
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(path, logger)
        assert [(e.severity, e.msg, e.device, e.device_property, e.value) for e in logger.entries] == [
            (vudezaza.LogSeverity.Error, "A negative winding ratio", f"transformer line {self.WINDING}", "WINDV1",
             "-1")]
        assert len(grid.transformers) == 0 and len(grid.lines) == 2
        # The grid is the file without that record.
        lines = self.text("1").splitlines()
        del lines[self.WINDING - 3:self.WINDING + 1]
        W, err, _ = psse_model.solve(psse_model.Case("\n".join(lines) + "\n"), tol=1e-11)
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-10), n_threads=1)
        assert res.converged_values.tolist() == [1]
        np.testing.assert_allclose(res.voltage[0], W, atol=1e-8)
