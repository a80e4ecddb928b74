"""What converged and error_values mean, the option checks and the answer of a grid that cannot be solved."""

import json
import math
import time
import zipfile

import numpy as np
import pytest

import vudezaza
from vudezaza import SolverType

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
