"""What converged and error_values mean, the option checks and the answer of a grid that cannot be solved."""

import json
import math
import time
import zipfile

import numpy as np
import pytest

import vudezaza
from vudezaza import SolverType

from conftest import SHARED_DATA, SHARED_DATA_MISSING

X = 0.1  # per unit, every line and the phase shifter


def write_archive(path, buses, lines=(), loads=(), generators=(), transformers=()):
    # buses: (idtag, is_slack); lines and transformers: (idtag, from, to, X[, tap_phase]); loads: (bus, P, Q);
    # generators: (bus, P, Vset).
    entries = {
        "config.csv": "Key,Value\nVersion,5\n",
        "model_data/circuit.model": json.dumps({"Sbase": 100, "fBase": 50}),
        "model_data/time.model": json.dumps({"unix": [0]}),
        "model_data/bus.model": json.dumps([{"idtag": b, "name": b, "Vnom": 20, "is_slack": s} for b, s in buses]),
        "model_data/line.model": json.dumps(
            [{"idtag": i, "name": i, "bus_from": f, "bus_to": t, "R": 0.0, "X": x, "B": 0.0} for i, f, t, x in lines]
        ),
        "model_data/load.model": json.dumps(
            [{"idtag": f"ld{k}", "name": f"ld{k}", "bus": b, "P": p, "Q": q} for k, (b, p, q) in enumerate(loads)]
        ),
        "model_data/generator.model": json.dumps(
            [
                {"idtag": f"g{k}", "name": f"g{k}", "bus": b, "P": p, "Vset": v}
                for k, (b, p, v) in enumerate(generators)
            ]
        ),
        "model_data/transformer2w.model": json.dumps(
            [
                {"idtag": i, "name": i, "bus_from": f, "bus_to": t, "R": 0.0, "X": x, "HV": 20, "LV": 20, "tap_phase": a}
                for i, f, t, x, a in transformers
            ]
        ),
    }
    with zipfile.ZipFile(path, "w") as z:
        for name, text in entries.items():
            z.writestr(name, text)
    grid = vudezaza.read_file(str(path), vudezaza.Logger())
    assert grid is not None
    return grid


def solve(grid, **options):
    logger = vudezaza.Logger()
    res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(control_Q=False, **options), logger=logger)
    return res, logger


def entries(logger, severity, start):
    return [e for e in logger.entries if e.severity == severity and e.msg.startswith(start)]


#   (a) slack 1.0 ---- x 0.1 ---- (b) load 800 MW
# A line of reactance x carries at most V^2 / (2 x) = 500 MW to a unity power factor load: no voltage solves it.
@pytest.fixture(scope="module")
def overloaded(tmp_path_factory):
    return write_archive(
        tmp_path_factory.mktemp("grids") / "overloaded.lattora",
        [("a", True), ("b", False)],
        lines=[("l", "a", "b", X)],
        loads=[("b", 800.0, 0.0)],
    )


def mismatch_of(V):
    # Largest |S(V) - S_spec| at the load bus (per unit) from the two-bus admittance matrix written out here.
    y = 1.0 / complex(0.0, X)
    Y = np.array([[y, -y], [-y, y]])
    S = V * np.conj(Y @ V)
    d = S[1] - complex(-8.0, 0.0)
    return max(abs(d.real), abs(d.imag))


AC_SOLVERS = [SolverType.NR, SolverType.PowellDogLeg, SolverType.LM, SolverType.HELM]


class TestAGridNoSolverSolves:
    def test_default_options_give_the_smallest_attempt_marked_not_converged(self, overloaded):
        res, logger = solve(overloaded)
        assert res.converged_values.tolist() == [0]
        V = res.voltage[0]
        # The error describes the voltages returned.
        assert res.error_values[0] == pytest.approx(mismatch_of(V), rel=1e-9)
        # Each attempt of the list alone (from the flat start, as nothing with an error above 0.1 seeds another),
        # LACPF, and Newton-Raphson from DC angles: the answer is the smallest of them.
        alone = [solve(overloaded, solver_type=s, retry_with_other_methods=False)[0] for s in AC_SOLVERS]
        alone.append(solve(overloaded, solver_type=SolverType.LACPF, retry_with_other_methods=False)[0])
        alone.append(solve(overloaded, retry_with_other_methods=False, initialize_angles=True)[0])
        errors = [r.error_values[0] for r in alone]
        assert res.error_values[0] == pytest.approx(min(e for e in errors if math.isfinite(e)), rel=1e-12)
        (w,) = entries(logger, vudezaza.LogSeverity.Warning, "Limited features power flow did not converge")
        assert "island of 2 buses" in w.msg
        assert float(w.value) == pytest.approx(res.error_values[0], rel=1e-5)
        assert float(w.expected_value) == 1e-6

    @pytest.mark.parametrize("solver", AC_SOLVERS)
    def test_one_solver_alone_is_not_converged_either(self, overloaded, solver):
        res, logger = solve(overloaded, solver_type=solver, retry_with_other_methods=False)
        assert res.converged_values.tolist() == [0]
        assert res.error_values[0] == pytest.approx(mismatch_of(res.voltage[0]), rel=1e-9)
        assert len(entries(logger, vudezaza.LogSeverity.Warning, "Limited features power flow did not converge")) == 1

    @pytest.mark.parametrize("solver", [SolverType.NR, SolverType.PowellDogLeg, SolverType.LM])
    def test_without_retry_one_attempt_runs(self, overloaded, solver):
        # Each iterative attempt here stops early with an entry naming its solver: without retry there is one.
        res, logger = solve(overloaded, solver_type=solver, retry_with_other_methods=False, max_iter=1000)
        stops = [e.device for e in logger.entries if e.severity == vudezaza.LogSeverity.Information
                 and e.msg in ("Stalled attempt stopped", "Diverging attempt stopped")]
        assert stops == [{SolverType.NR: "Newton-Raphson", SolverType.PowellDogLeg: "Powell's dog leg",
                          SolverType.LM: "Levenberg-Marquardt"}[solver]]
        assert not entries(logger, vudezaza.LogSeverity.Information, "Trying Newton-Raphson from DC angles")
        assert res.converged_values.tolist() == [0]

    def test_stalled_attempts_end_long_before_their_budget(self, overloaded):
        # With 1000 iterations per attempt, every iterative attempt of the list (and the one from DC angles) still
        # ends early, each with an Information entry naming its solver; the answer is the same as with 25.
        res, logger = solve(overloaded, max_iter=1000)
        stops = [e.device for e in logger.entries if e.severity == vudezaza.LogSeverity.Information
                 and e.msg in ("Stalled attempt stopped", "Diverging attempt stopped")]
        assert sorted(stops) == sorted(["Newton-Raphson", "Powell's dog leg", "Levenberg-Marquardt", "Newton-Raphson"])
        assert res.converged_values.tolist() == [0]
        assert res.error_values[0] == pytest.approx(mismatch_of(res.voltage[0]), rel=1e-9)
        assert res.error_values[0] == pytest.approx(solve(overloaded)[0].error_values[0], rel=1e-6)

    def test_a_linear_study_is_converged_when_its_system_is_solved(self, overloaded):
        for solver in (SolverType.DC, SolverType.LACPF):
            res, _ = solve(overloaded, solver_type=solver)
            assert res.converged_values.tolist() == [1], solver

    def test_a_runaway_attempt_does_not_spend_its_iterations(self, tmp_path):
        # A chain of 2,000 buses from one slack, each loaded far beyond what the chain can carry, with a budget of
        # a thousand iterations per attempt: the study still ends with a finite best attempt, not converged.
        n = 2000
        buses = [(f"b{i}", i == 0) for i in range(n)]
        lines = [(f"l{i}", f"b{i}", f"b{i + 1}", 0.01) for i in range(n - 1)]
        loads = [(f"b{i}", 50.0, 10.0) for i in range(1, n)]
        grid = write_archive(tmp_path / "chain.lattora", buses, lines=lines, loads=loads)
        start = time.perf_counter()
        res, logger = solve(grid, max_iter=1000)
        elapsed = time.perf_counter() - start
        assert res.converged_values.tolist() == [0]
        assert math.isfinite(res.error_values[0])
        assert len(entries(logger, vudezaza.LogSeverity.Warning, "Limited features power flow did not converge")) == 1
        # Each Newton-type attempt stops once it stalls, long before its thousand iterations: the behaviour; the
        # bound on the time (a few seconds on a quiet machine) holds on one ten times slower.
        assert entries(logger, vudezaza.LogSeverity.Information, "Stalled attempt stopped")
        assert elapsed < 60.0, f"{elapsed:.2f} s"


#   (a) slack ==== phase shifter 2 rad, x 0.1 ==== (b) ---- x 0.1 ---- (c) load 20 MVAr ---- x 0.1 ---- (a)
# The shifter drives a large flow around the loop: the angles at b and c are far from the flat start, and
# Newton-Raphson from there goes astray, while from the DC angles (which know the shift) it converges.
@pytest.fixture(scope="module")
def shifted_loop(tmp_path_factory):
    return write_archive(
        tmp_path_factory.mktemp("grids") / "loop.lattora",
        [("a", True), ("b", False), ("c", False)],
        lines=[("l1", "b", "c", X), ("l2", "c", "a", X)],
        loads=[("c", 0.0, 20.0)],
        transformers=[("t", "a", "b", X, 2.0)],
    )


class TestNewtonFromDcAngles:
    def test_a_failed_newton_attempt_is_followed_by_one_from_dc_angles(self, shifted_loop):
        # The attempt from the flat start fails, so the one from DC angles runs next (an Information entry tells) and
        # ends converged: the step is converged.
        res, logger = solve(shifted_loop, tolerance=1e-8)
        assert res.converged_values.tolist() == [1]
        assert res.error_values[0] < 1e-8
        (e,) = entries(logger, vudezaza.LogSeverity.Information, "Trying Newton-Raphson from DC angles")
        assert e.device == "Newton Raphson"
        same, _ = solve(shifted_loop, retry_with_other_methods=False, tolerance=1e-8, initialize_angles=True)
        np.testing.assert_allclose(res.voltage, same.voltage, atol=1e-7)
        # Power balance from the flows: the load bus draws exactly its load, bus b nothing; the loop is lossless.
        S = res.S[0]
        assert S[2] == pytest.approx(complex(0.0, -20.0), abs=1e-5)
        assert S[1] == pytest.approx(0.0, abs=1e-5)
        assert abs(np.sum(res.losses[0].real)) < 1e-5

    @pytest.mark.parametrize("solver", [SolverType.NR, SolverType.PowellDogLeg])
    def test_without_retry_the_solver_runs_once(self, shifted_loop, solver):
        res, logger = solve(shifted_loop, solver_type=solver, retry_with_other_methods=False)
        assert res.converged_values.tolist() == [0]
        assert res.error_values[0] >= 1e-6
        assert not entries(logger, vudezaza.LogSeverity.Information, "Trying Newton-Raphson from DC angles")
        # Nor a study whose angles were initialised: its first attempt already started from them.
        res, logger = solve(shifted_loop, retry_with_other_methods=False, initialize_angles=True)
        assert res.converged_values.tolist() == [1]
        assert not entries(logger, vudezaza.LogSeverity.Information, "Trying Newton-Raphson from DC angles")


class TestOptionChecks:
    # (options, text in the ValueError)
    BAD = [
        (dict(tolerance=-1.0), "tolerance must be a finite number above 0, got -1"),
        (dict(tolerance=0.0), "tolerance must be a finite number above 0, got 0"),
        (dict(tolerance=math.nan), "tolerance must be a finite number above 0, got nan"),
        (dict(tolerance=math.inf), "tolerance must be a finite number above 0, got inf"),
        (dict(max_iter=0), "max_iter must be at least 1, got 0"),
        (dict(max_iter=-3), "max_iter must be at least 1, got -3"),
        (dict(trust_radius=0.0), "trust_radius must be a number above 0, got 0"),
        (dict(trust_radius=-1.0), "trust_radius must be a number above 0, got -1"),
        (dict(trust_radius=math.nan), "trust_radius must be a number above 0, got nan"),
    ]

    @pytest.mark.parametrize("options,text", BAD, ids=[t for _, t in BAD])
    def test_values_no_study_can_run_with_raise_value_error(self, overloaded, options, text):
        with pytest.raises(ValueError, match=text):
            vudezaza.multi_island_pf(overloaded, vudezaza.PowerFlowOptions(**options))

    def test_options_are_stored_as_given_and_checked_when_the_study_starts(self, overloaded):
        opts = vudezaza.PowerFlowOptions(tolerance=-1.0)
        assert opts.tolerance == -1.0
        opts.tolerance = 1e-6
        assert vudezaza.multi_island_pf(overloaded, opts).converged_values.tolist() == [0]

    @pytest.mark.parametrize(
        "solver,name",
        [
            (SolverType.IWAMOTO, "Iwamoto-Newton-Raphson"),
            (SolverType.GAUSS, "Gauss-Seidel"),
            (SolverType.NoSolver, "No Solver"),
            (SolverType.BFS, "Backwards-Forward substitution"),
        ],
    )
    def test_a_solver_no_solve_runs_is_named_in_a_warning(self, tmp_path, solver, name):
        grid = write_archive(
            tmp_path / "two.lattora", [("a", True), ("b", False)], lines=[("l", "a", "b", X)], loads=[("b", 20, 5)]
        )
        res, logger = solve(grid, solver_type=solver, retry_with_other_methods=False)
        assert res.converged_values.tolist() == [0]
        (w,) = entries(logger, vudezaza.LogSeverity.Warning, "Solver not available")
        assert w.msg == "Solver not available in the limited features power flow"
        assert w.device == name
        # With retry the others solve it; the warning stays.
        res, logger = solve(grid, solver_type=solver)
        assert res.converged_values.tolist() == [1]
        assert len(entries(logger, vudezaza.LogSeverity.Warning, "Solver not available")) == 1


def test_helm_says_it_does_not_apply_reactive_limits(tmp_path):
    grid = write_archive(
        tmp_path / "pv.lattora",
        [("a", True), ("b", False)],
        lines=[("l", "a", "b", X)],
        loads=[("b", 20, 5)],
        generators=[("b", 10, 1.0)],
    )
    logger = vudezaza.Logger()
    vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(solver_type=SolverType.HELM), logger=logger)
    assert len(entries(logger, vudezaza.LogSeverity.Warning, "HELM does not apply reactive power limits")) == 1
    logger = vudezaza.Logger()
    vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(solver_type=SolverType.HELM, control_Q=False), logger=logger)
    assert not entries(logger, vudezaza.LogSeverity.Warning, "HELM")


class TestManySingleBusIslands:
    def test_isolated_buses_are_cheap(self, tmp_path):
        # 20,000 buses without a branch or a device, every tenth a slack: 0.3 ms and 43 kB each before, here a few
        # microseconds.
        n = 20000
        grid = write_archive(tmp_path / "lone.lattora", [(f"b{i}", i % 10 == 0) for i in range(n)])
        logger = vudezaza.Logger()
        start = time.perf_counter()
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(), n_threads=1, logger=logger)
        elapsed = time.perf_counter() - start
        assert elapsed < 1.0, f"{elapsed:.2f} s"
        # A slack keeps its voltage; a bus without one has no source either: it stays at zero and leaves the step
        # converged.
        V = res.voltage[0]
        np.testing.assert_array_equal(V[::10], 1.0)
        assert np.count_nonzero(V) == n // 10
        assert res.converged_values.tolist() == [1]
        assert res.error_values.tolist() == [0.0]
        # One entry for the 18,000 islands without a source: their count and the first of them.
        (e,) = entries(logger, vudezaza.LogSeverity.Warning, "Island without any source left at zero")
        assert e.value == f"{n - n // 10} times"
        assert e.device_property == "first at the islands of the buses 1, 2, 3, 4, 5"
        assert not entries(logger, vudezaza.LogSeverity.Error, "Not solving power flow")
        # Without them only the slacks are left out too: the step is converged.
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(ignore_single_node_islands=True))
        assert res.converged_values.tolist() == [1]
        assert np.count_nonzero(res.voltage[0]) == 0


# What converged means for each solver, and what control_Q does with it (the README's section 9):
#   (a) slack, 1.0 p.u. --- r 0.01, x 0.1 --- (b) unit holding 1.05 p.u. within [-5, 5] MVAr, load 20 MW + 10 MVAr
# Holding 1.05 p.u. at b takes far more than 5 MVAr: Newton-Raphson puts the unit at its limit and lets b's voltage
# fall; the linear solvers solve their one system and are converged.
def limited_unit_grid():
    grid = vudezaza.MultiCircuit(nt=1)
    a = vudezaza.Bus(1, name="a", Vnom=110.0, is_slack=True)
    b = vudezaza.Bus(1, name="b", Vnom=110.0)
    for bus in (a, b):
        grid.add_bus(bus)
    grid.add_line(vudezaza.Line(1, name="l", bus_from=a, bus_to=b, r=0.01, x=0.1, b=0.0, rate=100.0))
    for name, bus, kw in (("ga", a, dict(vset=1.0)), ("gb", b, dict(P=0.0, vset=1.05, Qmin=-5.0, Qmax=5.0))):
        gen = vudezaza.Generator(1, name=name, **kw)
        gen.bus = bus
        grid.add_generator(gen)
    load = vudezaza.Load(1, name="d", P=20.0, Q=10.0)
    load.bus = b
    grid.add_load(load)
    return grid


def units_reactive_power_at_b(V):
    """What the unit at b gives (MVAr): what b sends into the line, by the line's own admittance, and the load's
    10 MVAr."""
    y = 1.0 / complex(0.01, 0.1)
    return (V[1] * np.conj(y * (V[1] - V[0]))).imag * 100.0 + 10.0


LIMIT_WARNING = "LACPF does not apply reactive power limits: units beyond them"


class TestLinearAnswersAndReactiveLimits:
    def test_newton_raphson_holds_the_limit(self):
        logger = vudezaza.Logger()
        res = vudezaza.multi_island_pf(limited_unit_grid(), vudezaza.PowerFlowOptions(tolerance=1e-9), logger=logger)
        assert res.converged_values.tolist() == [1]
        V = res.voltage[0]
        assert units_reactive_power_at_b(V) == pytest.approx(5.0, abs=1e-5)
        assert res.gen_q[0, 1] == pytest.approx(5.0, abs=1e-5) and abs(V[1]) < 1.05
        assert not entries(logger, vudezaza.LogSeverity.Warning, "LACPF")

    def test_lacpf_is_converged_beyond_the_limit_and_says_so(self):
        logger = vudezaza.Logger()
        res = vudezaza.multi_island_pf(limited_unit_grid(), vudezaza.PowerFlowOptions(solver_type=SolverType.LACPF),
                                       logger=logger)
        assert res.converged_values.tolist() == [1]
        V = res.voltage[0]
        q = units_reactive_power_at_b(V)
        assert abs(V[1]) == pytest.approx(1.05, abs=1e-12) and q > 20.0
        assert res.gen_q[0, 1] == pytest.approx(q, rel=1e-9)
        (e,) = entries(logger, vudezaza.LogSeverity.Warning, LIMIT_WARNING)
        assert e.device == "b" and float(e.value) == pytest.approx(q - 5.0, rel=1e-5) and e.expected_value == "0"
        # Without control_Q nothing is said, and the answer is the same.
        logger = vudezaza.Logger()
        off = vudezaza.multi_island_pf(limited_unit_grid(),
                                       vudezaza.PowerFlowOptions(solver_type=SolverType.LACPF, control_Q=False),
                                       logger=logger)
        assert not entries(logger, vudezaza.LogSeverity.Warning, "LACPF")
        np.testing.assert_array_equal(off.voltage, res.voltage)

    def test_dc_has_no_reactive_power_to_judge(self):
        logger = vudezaza.Logger()
        res = vudezaza.multi_island_pf(limited_unit_grid(), vudezaza.PowerFlowOptions(solver_type=SolverType.DC),
                                       logger=logger)
        assert res.converged_values.tolist() == [1]
        assert not res.gen_q.any() and not res.S.imag.any()
        # The model's balance: b draws its 20 MW, the slack gives them over the lossless line.
        np.testing.assert_allclose(res.S[0], [20.0, -20.0], rtol=0, atol=1e-9)
        np.testing.assert_allclose(res.Sf[0], [20.0], rtol=0, atol=1e-9)
        assert not [e for e in logger.entries if e.severity == vudezaza.LogSeverity.Warning]

    def test_helm_beyond_the_limit_is_not_converged(self):
        # HELM does not hold the limit: alone, its answer beyond it is not converged; with retry, Newton-Raphson's
        # answer at the limit is taken.
        alone = vudezaza.multi_island_pf(limited_unit_grid(), vudezaza.PowerFlowOptions(
            solver_type=SolverType.HELM, retry_with_other_methods=False, tolerance=1e-9))
        assert alone.converged_values.tolist() == [0]
        assert units_reactive_power_at_b(alone.voltage[0]) > 20.0
        assert alone.error_values[0] * 100.0 == pytest.approx(units_reactive_power_at_b(alone.voltage[0]) - 5.0,
                                                              rel=1e-6)
        retried = vudezaza.multi_island_pf(limited_unit_grid(), vudezaza.PowerFlowOptions(
            solver_type=SolverType.HELM, tolerance=1e-9))
        assert retried.converged_values.tolist() == [1]
        assert units_reactive_power_at_b(retried.voltage[0]) == pytest.approx(5.0, abs=1e-5)


def _reference_grid(name):
    if SHARED_DATA is None:
        pytest.skip(SHARED_DATA_MISSING)
    path = SHARED_DATA / "reference-cases" / f"{name}.raw"
    if not path.is_file():
        pytest.skip(f"{path.name} not found in {path.parent}")
    grid = vudezaza.read_file(str(path), vudezaza.Logger())
    assert grid is not None
    return grid


@pytest.mark.shared_data
@pytest.mark.parametrize("name", ["case2383wp", "case_ACTIVSg10k"])
def test_what_converged_means_holds_for_every_solver(name):
    # The default options (reactive limits held, retry on), one study per solver. An AC answer that reads converged
    # has every unit within its reactive limits, the slack's units (which take the balance) apart; DC and LACPF read
    # converged once their system solves: DC reports no reactive power at all, LACPF its own, with the Warning naming
    # the bus furthest beyond its units' limits.
    grid = _reference_grid(name)
    nc = vudezaza.compile(grid, vudezaza.Logger())
    gd = nc.generator_data
    bus = np.asarray(gd.bus_idx)
    qmin, qmax = np.asarray(gd.qmin), np.asarray(gd.qmax)
    on = (np.asarray(gd.active) != 0) & (np.asarray(gd.controllable) != 0)
    slack = np.asarray(nc.bus_data.bus_types)[bus] == int(vudezaza.BusMode.Slack)
    tol_mvar = 1e-6 * nc.Sbase
    for solver in (SolverType.NR, SolverType.PowellDogLeg, SolverType.LM, SolverType.HELM, SolverType.DC,
                   SolverType.LACPF):
        logger = vudezaza.Logger()
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(solver_type=solver), logger=logger)
        assert res.converged_values.tolist() == [1], solver
        q = res.gen_q[0]
        excess = np.maximum(q - qmax, qmin - q)
        warned = entries(logger, vudezaza.LogSeverity.Warning, LIMIT_WARNING)
        if solver == SolverType.DC:
            assert not q.any() and not res.battery_q.any() and not res.shunt_q.any()
            for field in ("S", "Sf", "St", "losses"):
                assert not getattr(res, field)[0].imag.any(), field
            assert not res.losses.any() and not warned
        elif solver == SolverType.LACPF:
            # Per voltage-holding bus, its units' total against the sum of their limits.
            held = np.unique(bus[on & ~slack])
            bus_excess = [max(q[on & (bus == b)].sum() - qmax[on & (bus == b)].sum(),
                              qmin[on & (bus == b)].sum() - q[on & (bus == b)].sum()) for b in held]
            worst = held[int(np.argmax(bus_excess))]
            assert max(bus_excess) > 1.0
            (e,) = warned
            assert e.device == nc.bus_data.names[worst]
            assert float(e.value) == pytest.approx(max(bus_excess), rel=1e-5)
        else:
            assert excess[on & ~slack].max() < tol_mvar, solver
            assert not warned
