"""Each slack bus holds its own angle (its stored Va0, an external grid's Va) from any start: the flat start and the
stored one reach the same answer, checked against a small Newton power flow of our own with the same angles held."""

import math

import numpy as np
import pytest

import vudezaza as vz

from conftest import SHARED_DATA, SHARED_DATA_MISSING

S = vz.SolverType
INFO = vz.LogSeverity.Information
ERROR = vz.LogSeverity.Error
ANGLES = "Slack buses of one island hold different angles"
SBASE = 100.0

# The triangle: (from, to, r, x, b) in p.u.
LINES = [(0, 1, 0.01, 0.10, 0.02), (1, 2, 0.02, 0.15, 0.03), (0, 2, 0.01, 0.12, 0.0)]
LOAD = 40.0 + 15.0j  # MW + j MVAr at bus 2
VSET = (1.02, 1.0)


def triangle(angles, nt=1, stored=(0.95, -0.3)):
    """Buses s0, s1 (slack buses at the given angles in degrees, None: not a slack, its unit holds its voltage) and
    d (a load, stored at stored = (Vm0, Va0)); a unit on each of s0 and s1."""
    grid = vz.MultiCircuit(nt=nt)
    buses = []
    for i, a in enumerate(angles):
        bus = vz.Bus(nt, f"s{i}", Vnom=110.0, is_slack=a is not None)
        bus.Va0 = math.radians(a) if a is not None else 0.0
        buses.append(bus)
    load_bus = vz.Bus(nt, "d", Vnom=110.0)
    load_bus.Vm0, load_bus.Va0 = stored
    buses.append(load_bus)
    for b in buses:
        grid.add_bus(b)
    for k, (f, t, r, x, b) in enumerate(LINES):
        grid.add_line(vz.Line(nt, f"l{k}", bus_from=buses[f], bus_to=buses[t], r=r, x=x, b=b, rate=1000.0))
    for i in range(len(angles)):
        gen = vz.Generator(nt, f"g{i}", P=0.0 if angles[i] is not None else 20.0, vset=VSET[i])
        gen.bus = buses[i]
        grid.add_generator(gen)
    load = vz.Load(nt, "load", P=LOAD.real, Q=LOAD.imag)
    load.bus = buses[2]
    grid.add_load(load)
    return grid


def ybus():
    Y = np.zeros((3, 3), dtype=complex)
    for f, t, r, x, b in LINES:
        ys = 1.0 / complex(r, x)
        Y[f, f] += ys + 0.5j * b
        Y[t, t] += ys + 0.5j * b
        Y[f, t] -= ys
        Y[t, f] -= ys
    return Y


def newton(held, vset=VSET, tol=1e-14):
    """Our own polar Newton: buses 0 and 1 held at vset and the angles held (radians), bus 2 a PQ bus."""
    Y = ybus()
    V = np.array([vset[0] * np.exp(1j * held[0]), vset[1] * np.exp(1j * held[1]), 1.0 + 0j])
    Sspec = -LOAD / SBASE
    for _ in range(30):
        I = Y @ V
        mis = V[2] * np.conj(I[2]) - Sspec
        if max(abs(mis.real), abs(mis.imag)) < tol:
            return V
        # dS2/dVa2 = j V2 conj(I2) - j V2 conj(Y22 V2); dS2/dVm2 = V2 conj(Y22 V2 / |V2|) + V2 / |V2| conj(I2)
        e = V[2] / abs(V[2])
        dVa = 1j * V[2] * np.conj(I[2]) - 1j * V[2] * np.conj(Y[2, 2] * V[2])
        dVm = V[2] * np.conj(Y[2, 2] * e) + e * np.conj(I[2])
        J = np.array([[dVa.real, dVm.real], [dVa.imag, dVm.imag]])
        dx = np.linalg.solve(J, -np.array([mis.real, mis.imag]))
        V[2] = (abs(V[2]) + dx[1]) * np.exp(1j * (np.angle(V[2]) + dx[0]))
    raise AssertionError("our Newton did not converge")


def branch_flows(V):
    """Sf of each line in MVA, from the voltages."""
    out = []
    for f, t, r, x, b in LINES:
        ys = 1.0 / complex(r, x)
        out.append(V[f] * np.conj((ys + 0.5j * b) * V[f] - ys * V[t]) * SBASE)
    return np.array(out)


def solve(grid, generalized=False, **options):
    logger = vz.Logger()
    res = vz.multi_island_pf(grid, vz.PowerFlowOptions(**options), n_threads=1, logger=logger,
                             force_generalized=generalized)
    return res, logger


def entries(logger, msg):
    return [(e.severity, e.device, e.value) for e in logger.entries if e.msg == msg]


TWO = (10.0, -5.0)


class TestTwoSlacksAtTheirAngles:
    # (solver, complete features formulation, how close its answer is to the exact one)
    CASES = [(S.NR, False, 1e-10), (S.PowellDogLeg, False, 1e-10), (S.LM, False, 1e-9), (S.NR, True, 1e-10),
             (S.PowellDogLeg, True, 1e-10), (S.LM, True, 1e-9), (S.HELM, False, 1e-7)]

    @pytest.mark.parametrize("solver, generalized, close", CASES,
                             ids=[f"{c[0].name}-{'complete' if c[1] else 'limited'}" for c in CASES])
    def test_flat_and_stored_start_give_the_newton_answer_with_both_angles_held(self, solver, generalized, close):
        grid = triangle(TWO)
        exact = newton(np.radians(TWO))
        answers = []
        for stored in (False, True):
            res, logger = solve(grid, generalized, solver_type=solver, tolerance=1e-11, control_Q=False,
                                retry_with_other_methods=False, use_stored_guess=stored)
            assert res.converged_values.tolist() == [1], logger.to_dict()
            V = res.voltage[0]
            np.testing.assert_allclose(V, exact, rtol=0, atol=close)
            np.testing.assert_allclose(res.Sf[0], branch_flows(exact), rtol=0, atol=100 * close)
            np.testing.assert_allclose(np.angle(V[:2]), np.radians(TWO), rtol=0, atol=1e-15)
            answers.append(V)
        np.testing.assert_allclose(answers[0], answers[1], rtol=0, atol=close)

    def test_dc_holds_both_angles(self):
        # The DC model: P2 = b02 (th2 - th0) + b12 (th2 - th1), with b = 1/x and P2 the load's -0.4 p.u.
        th = np.radians(TWO)
        b02, b12, b01 = 1 / 0.12, 1 / 0.15, 1 / 0.10
        th2 = (-LOAD.real / SBASE + b02 * th[0] + b12 * th[1]) / (b02 + b12)
        angles = np.array([th[0], th[1], th2])
        flows = SBASE * np.array([b01 * (th[0] - th[1]), b12 * (th[1] - th2), b02 * (th[0] - th2)])
        answers = []
        for stored in (False, True):
            res, _ = solve(triangle(TWO), solver_type=S.DC, use_stored_guess=stored)
            assert res.converged_values.tolist() == [1]
            np.testing.assert_allclose(np.angle(res.voltage[0]), angles, rtol=0, atol=1e-14)
            np.testing.assert_allclose(res.Sf[0].real, flows, rtol=0, atol=1e-11)
            answers.append(np.angle(res.voltage[0]))  # the magnitudes are the start's
        np.testing.assert_array_equal(answers[0], answers[1])

    def test_lacpf_holds_both_angles(self):
        # Its linear model is near the AC answer; the slacks stand at their angles and the start changes nothing.
        answers = []
        for stored in (False, True):
            res, _ = solve(triangle(TWO), solver_type=S.LACPF, use_stored_guess=stored, control_Q=False)
            assert res.converged_values.tolist() == [1]
            V = res.voltage[0]
            np.testing.assert_allclose(np.angle(V[:2]), np.radians(TWO), rtol=0, atol=1e-15)
            np.testing.assert_allclose(V, newton(np.radians(TWO)), rtol=0, atol=0.02)
            answers.append(V)
        np.testing.assert_array_equal(answers[0], answers[1])

    @pytest.mark.parametrize("options", [dict(initialize_angles=True), dict(initialize_with_existing_solution=True),
                                         dict(distributed_slack=True)],
                             ids=["DC angles", "warm start", "distributed slack"])
    def test_other_starts_and_the_distributed_slack_hold_them_too(self, options):
        # The units' balance is theirs to share: with distributed_slack both slack units share it and the load
        # bus still balances, so the voltages are the same answer.
        res, logger = solve(triangle(TWO, nt=3), tolerance=1e-11, control_Q=False, **options)
        assert res.converged_values.tolist() == [1, 1, 1], logger.to_dict()
        for t in range(3):
            np.testing.assert_allclose(res.voltage[t], newton(np.radians(TWO)), rtol=0, atol=1e-10)

    def test_one_information_entry_names_them_for_the_study(self):
        res, logger = solve(triangle(TWO, nt=3))
        assert res.converged_values.tolist() == [1, 1, 1]
        assert entries(logger, ANGLES) == [(INFO, "s0, s1", "10, -5; 3 time steps")]

    @pytest.mark.parametrize("angles", [(20.0, 20.0), (0.0, 0.0)], ids=["both at 20", "both at 0"])
    def test_slacks_at_one_angle_are_not_told(self, angles):
        res, logger = solve(triangle(angles), tolerance=1e-11, control_Q=False)
        assert res.converged_values.tolist() == [1]
        assert entries(logger, ANGLES) == []
        np.testing.assert_allclose(res.voltage[0], newton(np.radians(angles)), rtol=0, atol=1e-10)


class TestOneSlackTurnsTheAnswer:
    """A single slack at an angle gives the answer of a slack at 0 turned by it, and the same flows."""

    def one_slack(self, angle):
        # s1 is a unit bus, not a slack: the island has s0 alone as its reference.
        return triangle((angle, None))

    @pytest.mark.parametrize("solver", [S.NR, S.PowellDogLeg, S.LM, S.HELM, S.DC, S.LACPF], ids=lambda s: s.name)
    @pytest.mark.parametrize("stored", [False, True], ids=["flat", "stored"])
    def test_every_solver(self, solver, stored):
        turn = np.exp(1j * math.radians(30.0))
        at_zero, _ = solve(self.one_slack(0.0), solver_type=solver, tolerance=1e-10, use_stored_guess=stored)
        turned, _ = solve(self.one_slack(30.0), solver_type=solver, tolerance=1e-10, use_stored_guess=stored)
        assert turned.converged_values.tolist() == at_zero.converged_values.tolist() == [1]
        assert np.angle(turned.voltage[0][0]) == pytest.approx(math.radians(30.0), abs=1e-15)
        # A stored start at the other angle reaches the same answer within the tolerance, the flat one its bits
        # but for rounding.
        atol = 1e-8 if stored else 1e-13
        np.testing.assert_allclose(turned.voltage[0], at_zero.voltage[0] * turn, rtol=0, atol=atol)
        np.testing.assert_allclose(turned.Sf[0], at_zero.Sf[0], rtol=0, atol=1e3 * atol)

    def test_contingency_power_flow_has_the_flows_of_a_slack_at_zero(self):
        results = []
        for angle in (0.0, 30.0):
            grid = self.one_slack(angle)
            for k, line in enumerate(grid.lines[:2]):
                group = vz.ContingencyGroup(name=f"N-1 {k}")
                grid.add_contingency_group(group)
                grid.add_contingency(vz.Contingency(device_idtag=line.get_idtag(), prop=vz.ContingencyOperationTypes.Active,
                                                    value=0.0, group=group))
            options = vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PowerFlow)
            options.pf_options = vz.PowerFlowOptions(solver_type=S.NR, tolerance=1e-10)
            results.append(vz.run_contingencies(grid, options, 1))
        for block in ("max_values", "min_values"):
            a, b = getattr(results[0], block), getattr(results[1], block)
            np.testing.assert_allclose(a.Sf, b.Sf, rtol=0, atol=1e-7)
            np.testing.assert_allclose(a.loading, b.loading, rtol=0, atol=1e-9)
        np.testing.assert_array_equal(results[0].br_overload_count, results[1].br_overload_count)


class TestWhereTheAngleComesFrom:
    def test_compile_starts_a_slack_at_its_angle_and_the_other_buses_flat(self):
        nc = vz.compile(triangle((10.0, None)), vz.Logger())
        V = np.asarray(nc.bus_data.Vbus)
        assert V[0] == pytest.approx(1.02 * np.exp(1j * math.radians(10.0)), abs=1e-15)
        assert V[1] == 1.0 and V[2] == 1.0

    def test_a_generator_bus_made_slack_holds_angle_zero(self):
        # No slack: s1's unit is made the island's slack; its stored angle is a solution's, not one it holds.
        grid = triangle((None, None))
        for bus in grid.buses:
            bus.Va0 = 0.3
        lone = vz.Bus(1, "lone", Vnom=110.0)
        lone.Va0 = 0.3
        grid.add_bus(lone)
        unit = vz.Generator(1, "lone unit", P=0.0, vset=1.01)
        unit.bus = lone
        grid.add_generator(unit)
        answers = []
        for stored in (False, True):
            res, logger = solve(grid, use_stored_guess=stored, tolerance=1e-11)
            assert res.converged_values.tolist() == [1], logger.to_dict()
            V = res.voltage[0]
            # s1, the last unit bus of the triangle with power to give, and the lone bus's unit.
            assert np.angle(V[1]) == 0.0 and abs(V[1]) == pytest.approx(VSET[1], abs=1e-15)
            assert np.angle(V[3]) == 0.0 and abs(V[3]) == pytest.approx(1.01, abs=1e-15)
            answers.append(V)
        np.testing.assert_allclose(answers[0], answers[1], rtol=0, atol=1e-10)

    def test_a_bus_switched_to_a_slack_keeps_its_angle(self):
        grid = triangle((10.0, -5.0))
        extra = vz.Bus(1, "x", Vnom=110.0)
        grid.add_bus(extra)
        grid.add_switch(vz.Switch(1, bus_from=grid.buses[1], bus_to=extra))
        for stored in (False, True):
            res, _ = solve(grid, use_stored_guess=stored, tolerance=1e-11, control_Q=False)
            V = res.voltage[0]
            assert V[3] == V[1]
            np.testing.assert_allclose(V[:3], newton(np.radians(TWO)), rtol=0, atol=1e-10)

    JOINED = "Slack buses joined by closed switches hold different angles: the merged bus keeps one"

    @pytest.mark.parametrize("x_angle, told", [(20.0, [(vz.LogSeverity.Warning, "s1, x", "-5, 20; 3 time steps")]),
                                               (-5.0, [])], ids=["another angle", "the same angle"])
    def test_a_slack_switched_to_another_is_told_when_its_angle_is_lost(self, x_angle, told):
        grid = triangle(TWO, nt=3)
        extra = vz.Bus(3, "x", Vnom=110.0, is_slack=True)
        extra.Va0 = math.radians(x_angle)
        grid.add_bus(extra)
        unit = vz.Generator(3, "gx", P=0.0, vset=VSET[1])
        unit.bus = extra
        grid.add_generator(unit)
        grid.add_switch(vz.Switch(3, bus_from=grid.buses[1], bus_to=extra))
        res, logger = solve(grid, tolerance=1e-11, control_Q=False)
        assert res.converged_values.tolist() == [1, 1, 1]
        assert entries(logger, self.JOINED) == told
        if told:
            assert [e.expected_value for e in logger.entries if e.msg == self.JOINED] == ["-5 (s1)"]
        # The merged bus holds s1's angle; x's is the one lost.
        for t in range(3):
            V = res.voltage[t]
            assert V[3] == V[1]
            np.testing.assert_allclose(V[:3], newton(np.radians(TWO)), rtol=0, atol=1e-10)

    def test_a_bus_with_a_stored_angle_switched_to_a_slack_is_not_told(self):
        # s0, no slack and stored at 23 degrees, comes first: the merge makes it the merged bus, which takes s1's
        # role and angle. A stored angle is a start, not a held one.
        grid = triangle((None, -5.0))
        grid.buses[0].Va0 = 0.4
        grid.add_switch(vz.Switch(1, bus_from=grid.buses[0], bus_to=grid.buses[1]))
        for stored in (False, True):
            res, logger = solve(grid, use_stored_guess=stored, tolerance=1e-11, control_Q=False)
            assert res.converged_values.tolist() == [1], logger.to_dict()
            assert entries(logger, self.JOINED) == []
            V = res.voltage[0]
            assert V[0] == V[1] and np.angle(V[1]) == pytest.approx(math.radians(-5.0), abs=1e-15)

    def test_an_external_grid_holds_its_own_angle(self):
        grid = triangle((None, -5.0))
        grid.buses[0].Va0 = 0.1
        ext = vz.ExternalGrid(1, "ext", Va=math.radians(10.0), mode=vz.ExternalGridMode.VD)
        ext.bus = grid.buses[0]
        grid.add_external_grid(ext)
        grid.generators[0].is_controlled = False  # the external grid holds 1 p.u. there
        for stored in (False, True):
            res, logger = solve(grid, use_stored_guess=stored, tolerance=1e-11, control_Q=False)
            assert res.converged_values.tolist() == [1], logger.to_dict()
            np.testing.assert_allclose(np.angle(res.voltage[0][:2]), np.radians(TWO), rtol=0, atol=1e-15)

    @pytest.mark.parametrize("warm", [False, True], ids=["each step flat", "warm start"])
    def test_an_external_grid_angle_that_moves_is_held_at_every_step(self, warm):
        # The study's steps compile from one plan; a warm start begins at the step before, its slack moved.
        grid = triangle((None, -5.0), nt=3)
        ext = vz.ExternalGrid(3, "ext", mode=vz.ExternalGridMode.VD)
        ext.Va.init_dense(np.radians([10.0, 20.0, -10.0]))
        ext.bus = grid.buses[0]
        grid.add_external_grid(ext)
        grid.generators[0].is_controlled = False
        res, logger = solve(grid, tolerance=1e-11, control_Q=False, initialize_with_existing_solution=warm)
        assert res.converged_values.tolist() == [1, 1, 1], logger.to_dict()
        for t, a in enumerate((10.0, 20.0, -10.0)):
            np.testing.assert_allclose(res.voltage[t], newton(np.radians((a, -5.0)), vset=(1.0, 1.0)), rtol=0,
                                       atol=1e-10)

    @pytest.mark.parametrize("where", ["bus", "external grid"])
    def test_a_held_angle_that_is_not_finite_is_an_error(self, where):
        grid = triangle((10.0, -5.0))
        if where == "bus":
            grid.buses[1].Va0 = math.nan
            named = ("s1", "Va0")
        else:
            ext = vz.ExternalGrid(1, "ext", Va=math.inf, mode=vz.ExternalGridMode.VD)
            ext.bus = grid.buses[1]
            grid.add_external_grid(ext)
            named = ("ext", "Va")
        logger = vz.Logger()
        vz.compile(grid, logger)
        found = [(e.device, e.device_property) for e in logger.entries
                 if e.severity == ERROR and e.msg == "Value not finite"]
        assert found == [named]


@pytest.mark.shared_data
@pytest.mark.skipif(SHARED_DATA is None, reason=SHARED_DATA_MISSING)
def test_case118_from_a_flat_start_has_matpowers_angles_as_they_are():
    import json

    folder = SHARED_DATA / "reference-cases"
    grid = vz.read_file(str(folder / "case118.raw"), vz.Logger())
    with open(folder / "case118.json") as f:
        ref = json.load(f)
    slack = ref["bus"]["type"].index(3)
    assert ref["ac"]["va_deg"][slack] == pytest.approx(30.0)
    for stored in (False, True):
        res = vz.multi_island_pf(grid, vz.PowerFlowOptions(control_Q=False, tolerance=1e-8,
                                                            use_stored_guess=stored))
        assert res.converged_values.tolist() == [1]
        np.testing.assert_allclose(np.angle(res.voltage[0]), np.radians(ref["ac"]["va_deg"]), rtol=0, atol=1e-5)
