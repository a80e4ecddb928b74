"""A closed switch between buses that hold voltages solves as the grid with those two buses made one by hand: every
device and branch of the merged-away bus moved to the kept bus, the kept set point on every unit that held either.
The merged bus holds that set point, the units of both share its reactive power, a plant that held one of them from
afar shares it with the rest, and every formulation and solver meets a square Jacobian."""

import pytest

import vudezaza as vz
from conftest import SHARED_DATA

JOINED = "Buses joined by closed switches hold different voltage set points: the merged bus keeps one"
NOT_SQUARE = "Jacobian not square, check the controls!"
NAMES = ["slack", "a", "b", "c", "d", "e", "ga", "gb"]
PQ, PV, PQV, P, SLACK = vz.BusMode.PQ, vz.BusMode.PV, vz.BusMode.PQV, vz.BusMode.P, vz.BusMode.Slack


def fixture(qlim=9999.0, zero_range=False, nt=1):
    """Eight 110 kV buses: the slack's unit at 1.02, units of their own at a (1.03, two of them) and d (1.01, two
    condensers at P = 0), a plant at ga holding c at 1.015 and one at gb holding b at 1.0 from afar; loads at b, c,
    e. zero_range: every unit without a reactive range (Qmin = Qmax = 0), so that they share by the compile's
    weights."""
    #   slack -- a -- b -- c -- d -- e -- slack,  a -- d,  e -- c,  ga -- c,  gb -- b
    grid = vz.MultiCircuit(nt=nt)
    bus = {}
    for n in NAMES:
        bus[n] = vz.Bus(nt, n, Vnom=110.0, is_slack=n == "slack")
        grid.add_bus(bus[n])
    for f, t, x in [("slack", "a", 0.05), ("a", "b", 0.06), ("b", "c", 0.05), ("c", "d", 0.07), ("d", "e", 0.05),
                    ("e", "slack", 0.06), ("a", "d", 0.08), ("e", "c", 0.09), ("ga", "c", 0.04), ("gb", "b", 0.04)]:
        grid.add_line(vz.Line(nt, f"{f}-{t}", bus_from=bus[f], bus_to=bus[t], r=x / 8, x=x, b=0.02, rate=200.0))
    for n, P, vset, control, snom in [("slack", 0.0, 1.02, None, 300.0), ("a", 40.0, 1.03, None, 100.0),
                                      ("a", 20.0, 1.03, None, 50.0), ("d", 0.0, 1.01, None, 80.0),
                                      ("d", 0.0, 1.01, None, 60.0), ("ga", 35.0, 1.015, "c", 90.0),
                                      ("gb", 25.0, 1.0, "b", 70.0)]:
        lim = (0.0, 0.0) if zero_range else (-qlim, qlim) if n != "slack" else (-9999.0, 9999.0)
        unit = vz.Generator(nt, f"G{n}{len(grid.generators)}", P=P, vset=vset, Qmin=lim[0], Qmax=lim[1], Snom=snom)
        unit.bus = bus[n]
        if control:
            unit.control_bus.fill(bus[control])
        grid.add_generator(unit)
    for n, P, Q in [("b", 50.0, 20.0), ("c", 60.0, 25.0), ("e", 45.0, 15.0)]:
        load = vz.Load(nt, "L" + n, P=P, Q=Q)
        load.bus = bus[n]
        grid.add_load(load)
    return grid, bus


def switched(f, t, **kw):
    grid, bus = fixture(**kw)
    grid.add_switch(vz.Switch(1, name="S", bus_from=bus[f], bus_to=bus[t]))
    return grid


def joined(keep, away, vset, **kw):
    """The same grid with bus away made part of bus keep by hand; vset (when given) on every unit that held
    either."""
    grid, bus = fixture(**kw)
    k, a = bus[keep], bus[away]
    for unit in grid.generators:
        if unit.bus.get_name() == away:
            unit.bus = k
        held = unit.control_bus.get(0)
        if held is not None and held.get_name() == away:
            unit.control_bus.fill(k)
        if vset is not None and (held or unit.bus).get_name() in (keep, away):
            unit.Vset.fill(vset)
    for load in grid.loads:
        if load.bus.get_name() == away:
            load.bus = k
    for line in grid.lines:
        if line.bus_from.get_name() == away:
            line.bus_from = k
        if line.bus_to.get_name() == away:
            line.bus_to = k
    k.is_slack = k.is_slack or a.is_slack
    grid.delete_bus(a)
    return grid


def solve(grid, options, generalized=False):
    logger = vz.Logger()
    res = vz.multi_island_pf(grid, options, logger=logger, force_generalized=generalized)
    assert res.converged_values.tolist() == [1], [(e.msg, e.device, e.value) for e in logger.entries]
    assert not [e for e in logger.entries if e.msg == NOT_SQUARE]
    return res, logger


# (why, switch ends (the first the kept bus), the set point kept, the merged bus's type, other buses' types)
CASES = [
    ("two units of their own", ("a", "d"), 1.03, PV, {"ga": P, "c": PQV, "gb": P, "b": PQV}),
    ("the slack and a unit", ("slack", "a"), 1.02, SLACK, {"d": PV}),
    ("a unit and a bus a plant holds afar", ("a", "c"), 1.03, PV, {"ga": PQ, "gb": P}),
    ("two buses two plants hold afar", ("b", "c"), 1.0, PQV, {"gb": P, "ga": PQ}),
    ("a plant switched to the bus it holds", ("c", "ga"), 1.015, PV, {"gb": P, "b": PQV}),
    ("a plant's bus switched to a bus of no set point", ("e", "ga"), None, P, {"c": PQV}),
    ("a bus held afar switched to the slack", ("slack", "b"), 1.02, SLACK, {"gb": PQ, "ga": P, "c": PQV}),
]
OPTIONS = [
    ("default", {}, {}),
    ("limits reached", {"tolerance": 1e-9}, {"qlim": 12.0}),
    ("distributed slack", {"tolerance": 1e-9, "distributed_slack": True}, {}),
    ("shares without a range", {"tolerance": 1e-9, "control_Q": False}, {"zero_range": True}),
]


class TestSolvedAsOneBus:
    @pytest.mark.parametrize("why, ends, kept, merged_type, others", CASES, ids=[c[0] for c in CASES])
    @pytest.mark.parametrize("label, opts, kw", OPTIONS, ids=[o[0] for o in OPTIONS])
    @pytest.mark.parametrize("generalized", [False, True], ids=["limited", "complete"])
    def test_as_the_grid_joined_by_hand(self, why, ends, kept, merged_type, others, label, opts, kw, generalized):
        keep, away = ends
        res, _ = solve(switched(keep, away, **kw), vz.PowerFlowOptions(**opts), generalized)
        ref, _ = solve(joined(keep, away, kept, **kw), vz.PowerFlowOptions(**opts), generalized)
        rest = [NAMES.index(n) for n in NAMES if n != away]
        assert abs(res.voltage[0, rest] - ref.voltage[0]).max() < 1e-7
        nl = 10  # the lines come first among the branches; the switch after them
        assert abs(res.Sf[0, :nl] - ref.Sf[0, :nl]).max() < 1e-4
        assert abs(res.St[0, :nl] - ref.St[0, :nl]).max() < 1e-4
        assert abs(res.gen_q[0] - ref.gen_q[0]).max() < 1e-4
        # The set point kept is held while no unit is at a limit.
        if kept is not None and label != "limits reached":
            assert abs(res.voltage[0, NAMES.index(keep)]) == pytest.approx(kept, abs=1e-8)
            assert abs(res.voltage[0, NAMES.index(away)]) == pytest.approx(kept, abs=1e-8)

    @pytest.mark.parametrize("why, ends, kept, merged_type, others", CASES, ids=[c[0] for c in CASES])
    def test_the_compiled_types_pair_every_plant_with_one_bus(self, why, ends, kept, merged_type, others):
        logger = vz.Logger()
        nc = vz.compile(switched(*ends), logger)
        types = {n: nc.bus_data.bus_types[i] for i, n in enumerate(NAMES)}
        assert types[ends[0]] == merged_type
        assert {n: types[n] for n in others} == others
        live = [types[n] for i, n in enumerate(NAMES) if nc.bus_data.active[i]]
        assert live.count(P) == live.count(PQV)
        slack_held = [(e.device, e.value) for e in logger.entries
                      if e.msg == "Remote voltage control of a slack bus not applied"]
        assert slack_held == ([("gb", "b")] if ends == ("slack", "b") else [])

    def test_the_steps_of_a_study_whose_switch_opens_and_closes(self):
        # One plan for the steps: each step as the grid of its own switch state solved alone.
        for keep, away in [c[1] for c in CASES]:
            grid, bus = fixture(nt=4)
            switch = vz.Switch(4, name="S", bus_from=bus[keep], bus_to=bus[away])
            for t, closed in enumerate([False, True, True, False]):
                switch.active.set(t, closed)
            grid.add_switch(switch)
            res = vz.multi_island_pf(grid, vz.PowerFlowOptions(tolerance=1e-9), n_threads=2, logger=vz.Logger())
            assert res.converged_values.tolist() == [1, 1, 1, 1]
            alone = [solve(fixture()[0] if not closed else switched(keep, away), vz.PowerFlowOptions(tolerance=1e-9))
                     for closed in (False, True)]
            for t, closed in enumerate([False, True, True, False]):
                assert abs(res.voltage[t] - alone[closed][0].voltage[0]).max() < 1e-9, (keep, away, t)
                assert abs(res.gen_q[t] - alone[closed][0].gen_q[0]).max() < 1e-6, (keep, away, t)

    def test_the_limits_case_reaches_limits(self):
        # Else its rows above would not show the limits acting on merged buses.
        for _, (keep, away), kept, *_ in CASES:
            res, _ = solve(switched(keep, away, qlim=12.0), vz.PowerFlowOptions(tolerance=1e-9))
            assert (abs(abs(res.gen_q[0, 1:]) - 12.0) < 1e-6).any(), (keep, away)

    def test_newton_when_the_last_generator_bus_at_a_limit_comes_back(self):
        # The fixture alone: every generator bus reaches its limit, and one returns to its set point while no bus
        # is left that could switch. Newton's answer is the one the other solvers find.
        for qlim in (12.0, 20.0):
            answers = []
            for solver in (vz.SolverType.NR, vz.SolverType.LM, vz.SolverType.PowellDogLeg):
                options = vz.PowerFlowOptions(solver_type=solver, retry_with_other_methods=False, tolerance=1e-9)
                res, _ = solve(fixture(qlim=qlim)[0], options)
                answers.append(res.voltage[0])
            assert abs(answers[0] - answers[1]).max() < 1e-7
            assert abs(answers[0] - answers[2]).max() < 1e-7

    @pytest.mark.parametrize("generalized", [False, True], ids=["limited", "complete"])
    def test_every_newton_solver(self, generalized):
        for keep, away in [c[1] for c in CASES]:
            for solver in (vz.SolverType.NR, vz.SolverType.LM, vz.SolverType.PowellDogLeg):
                options = vz.PowerFlowOptions(solver_type=solver, retry_with_other_methods=False)
                solve(switched(keep, away), options, generalized)


def wecc():
    return vz.read_file(str(SHARED_DATA / "psse" / "240busWECC_2018_PSS_fixedshunt.raw"), vz.Logger())


@pytest.mark.shared_data
class TestEveryLineASwitch:
    """Every line of a real grid made a closed switch, one at a time: the grid converges with it as it does with
    the line, or the study says it did not and no control left the Jacobian out of shape."""

    @staticmethod
    def sweep(read, lines=None):
        failed = {}
        grid = read()
        for i in range(len(grid.lines)) if lines is None else lines(grid):
            grid = read()
            line = grid.lines[i]
            grid.add_switch(vz.Switch(1, name="S", bus_from=line.bus_from, bus_to=line.bus_to))
            line.active.set(0, False)
            logger = vz.Logger()
            res = vz.multi_island_pf(grid, vz.PowerFlowOptions(), n_threads=1, logger=logger)
            assert not [e for e in logger.entries if e.msg == NOT_SQUARE], line.get_name()
            if not res.converged_values[0]:
                failed[line.get_name()] = [e.msg for e in logger.entries if e.severity == vz.LogSeverity.Warning]
        return failed

    def test_wecc(self):
        assert vz.multi_island_pf(wecc(), vz.PowerFlowOptions(), n_threads=1).converged_values.tolist() == [1]
        failed = self.sweep(wecc)
        # GATES - GATES1 made a switch leaves the series capacitor MIDWAY - GATES1 (x = -0.00998 p.u.) straight
        # between GATES and MIDWAY, whose other paths make +0.0126 p.u.: a loop of nearly no reactance, near series
        # resonance. The DC flow through the capacitor grows from 288 MW to 2058 MW; the AC flow converges down to
        # a tenth of the line's impedance (3.7 GW through the capacitor) and no further. The study says so.
        assert list(failed) == ["3802_3891_1"]
        assert [m for m in failed["3802_3891_1"] if "did not converge on an island of 242 buses" in m]

    @pytest.mark.parametrize("case", ["case118", "case300"])
    def test_reference_cases_where_both_buses_hold_a_voltage(self, case):
        path = SHARED_DATA / "reference-cases" / f"{case}.raw"

        def read():
            return vz.read_file(str(path), vz.Logger())

        def holding(grid):
            types = vz.compile(grid, vz.Logger()).bus_data.bus_types
            at = {b.get_idtag(): i for i, b in enumerate(grid.buses)}
            both = [i for i, line in enumerate(grid.lines)
                    if types[at[line.bus_from.get_idtag()]] != PQ and types[at[line.bus_to.get_idtag()]] != PQ]
            assert both
            return both

        assert self.sweep(read, holding) == {}
