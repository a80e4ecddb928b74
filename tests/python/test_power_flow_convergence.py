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
        assert vudezaza.multi_island_pf(overloaded, opts, logger=vudezaza.Logger()).converged_values.tolist() == [0]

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
        res = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(ignore_single_node_islands=True),
                                       logger=vudezaza.Logger())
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
            solver_type=SolverType.HELM, retry_with_other_methods=False, tolerance=1e-9), logger=vudezaza.Logger())
        assert alone.converged_values.tolist() == [0]
        assert units_reactive_power_at_b(alone.voltage[0]) > 20.0
        assert alone.error_values[0] * 100.0 == pytest.approx(units_reactive_power_at_b(alone.voltage[0]) - 5.0,
                                                              rel=1e-6)
        retried = vudezaza.multi_island_pf(limited_unit_grid(), vudezaza.PowerFlowOptions(
            solver_type=SolverType.HELM, tolerance=1e-9), logger=vudezaza.Logger())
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


# A linear study whose linear solver cannot solve an island says why; with retry another solver answers that island,
# and its answer is that solver's whole:
#   B1 (slack, unit G at 1.0 p.u.) --L12 r 0.01, x 0.1-- B2 --L23 r 0.01, x 0-- B3 (load 50 MW + j10 MVAr)
# L23 has no reactance: the DC model has no 1/x for it (Bbus's guard would give 1e20, absorbing L12's 10 p.u. at B2).
# The AC model has its resistance.
def add_chain(grid, names, lines, load=(50.0, 10.0)):
    # names: the buses in a row, the first the slack; lines: (name, x) of each line between two neighbours, r 0.01.
    buses = [vudezaza.Bus(1, name=n, Vnom=110.0, is_slack=i == 0) for i, n in enumerate(names)]
    for bus in buses:
        grid.add_bus(bus)
    for f, (name, x) in enumerate(lines):
        grid.add_line(vudezaza.Line(1, name=name, bus_from=buses[f], bus_to=buses[f + 1], r=0.01, x=x, b=0.0,
                                    rate=100.0))
    gen = vudezaza.Generator(1, name="G" + names[0], vset=1.0)
    gen.bus = buses[0]
    grid.add_generator(gen)
    demand = vudezaza.Load(1, name="D" + names[-1], P=load[0], Q=load[1])
    demand.bus = buses[-1]
    grid.add_load(demand)
    return buses


def zero_reactance_grid():
    grid = vudezaza.MultiCircuit(nt=1)
    add_chain(grid, ["B1", "B2", "B3"], [("L12", 0.1), ("L23", 0.0)])
    return grid


# The same with B4 beyond B3 over x 0.1 (the load at B4): the DC system is not singular, but L23's guarded 1/x would
# absorb the other lines' 10 p.u. at B2 and B3, and its angles would not balance (the slack drawing the load's power
# and B2, B3 giving it twice).
def zero_reactance_mesh_grid():
    grid = vudezaza.MultiCircuit(nt=1)
    add_chain(grid, ["B1", "B2", "B3", "B4"], [("L12", 0.1), ("L23", 0.0), ("L34", 0.1)])
    return grid


ZERO_X_GRIDS = [(zero_reactance_grid, 3), (zero_reactance_mesh_grid, 4)]


def chain_lines(nbus):
    return [(k, k + 1, 0.01, 0.0 if k == 1 else 0.1) for k in range(nbus - 1)]


def bus_powers(V, lines, nbus):
    """S = V conj(Ybus V) in MW + j MVAr, Ybus built here from the series impedances (lines: (f, t, r, x))."""
    Y = np.zeros((nbus, nbus), complex)
    for f, t, r, x in lines:
        y = 1.0 / complex(r, x)
        Y[f, f] += y
        Y[t, t] += y
        Y[f, t] -= y
        Y[t, f] -= y
    return V * np.conj(Y @ V) * 100.0


def dc_study(grid, retry, logger=None, solver=SolverType.DC):
    return vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(solver_type=solver,
                                                                    retry_with_other_methods=retry), logger=logger)


ZERO_X = "Linear DC cannot solve the island: a branch of zero reactance"
NR_FOR_DC = "Island answered by Newton Raphson instead of Linear DC"
ANSWER_FIELDS = ("voltage", "S", "Sf", "St", "losses", "gen_q")


def warnings_of(logger):
    return [(e.msg, e.device, e.value, e.device_property) for e in logger.entries
            if e.severity == vudezaza.LogSeverity.Warning]


class TestLinearSolverFailures:
    @pytest.mark.parametrize("make, nbus", ZERO_X_GRIDS)
    def test_without_retry_the_failure_is_said_and_nothing_is_converged(self, make, nbus):
        logger = vudezaza.Logger()
        res = dc_study(make(), retry=False, logger=logger)
        assert res.converged_values.tolist() == [0]
        island = (f"island of {nbus} buses", ", ".join(f"B{k + 1}" for k in range(nbus)))
        (failure, not_converged) = warnings_of(logger)
        assert failure == (ZERO_X, *island, "L23")
        assert not_converged[0].startswith(f"Limited features power flow did not converge on an island of {nbus} buses")
        assert not_converged[1] == "Linear DC"
        # Nothing answered: no flow, and no reactive power in a DC study.
        assert not res.Sf.any() and not res.S.imag.any() and not res.gen_q.any()

    @pytest.mark.parametrize("make, nbus", ZERO_X_GRIDS)
    def test_with_retry_newton_raphson_answers_whole_and_says_so(self, make, nbus):
        logger = vudezaza.Logger()
        res = dc_study(make(), retry=True, logger=logger)
        assert res.converged_values.tolist() == [1]
        island = (f"island of {nbus} buses", ", ".join(f"B{k + 1}" for k in range(nbus)))
        assert warnings_of(logger) == [(ZERO_X, *island, "L23"), (NR_FOR_DC, *island, "")]
        # Newton-Raphson's answer as a plain Newton-Raphson study gives it, reactive power included.
        nr = vudezaza.multi_island_pf(make(), vudezaza.PowerFlowOptions())
        for name in ANSWER_FIELDS:
            np.testing.assert_array_equal(getattr(res, name), getattr(nr, name), err_msg=name)
        # And it is the AC solution of the grid: the buses between draw nothing, the last its load, the slack's unit
        # gives the load's reactive power and each line's I^2 x, the losses are each line's I^2 z.
        V = res.voltage[0]
        lines = chain_lines(nbus)
        S = bus_powers(V, lines, nbus)
        np.testing.assert_allclose(S[1:], [0.0] * (nbus - 2) + [-50.0 - 10.0j], rtol=0, atol=1e-4)
        np.testing.assert_allclose(res.S[0], S, rtol=0, atol=1e-9)
        losses = [abs((V[f] - V[t]) / complex(r, x)) ** 2 * complex(r, x) * 100.0 for f, t, r, x in lines]
        np.testing.assert_allclose(res.losses[0], losses, rtol=0, atol=1e-9)
        assert res.gen_q[0, 0] == pytest.approx(10.0 + sum(loss.imag for loss in losses), abs=1e-4)

    def test_a_caller_without_logger_hears_of_the_other_solver(self):
        # Both Warnings are counted, the failure first; the substitution is the second.
        with pytest.warns(UserWarning, match=r'recorded 2 Warning entries .* the first: "Linear DC cannot solve the '
                                             r'island: a branch of zero reactance" at island of 3 buses'):
            res = dc_study(zero_reactance_grid(), retry=True)
        assert res.converged_values.tolist() == [1] and res.gen_q.any()

    def test_only_the_island_the_dc_solver_failed_on_is_answered_by_another(self):
        # Island A is DC-solvable: A1 (slack, unit GA) --LA r 0.01, x 0.1-- A2 (load 30 MW + j5 MVAr); island B is
        # the grid above.
        grid = vudezaza.MultiCircuit(nt=1)
        add_chain(grid, ["A1", "A2"], [("LA", 0.1)], load=(30.0, 5.0))
        add_chain(grid, ["B1", "B2", "B3"], [("L12", 0.1), ("L23", 0.0)])
        logger = vudezaza.Logger()
        res = dc_study(grid, retry=True, logger=logger)
        assert res.converged_values.tolist() == [1]
        assert warnings_of(logger) == [(ZERO_X, "island of 3 buses", "B1, B2, B3", "L23"),
                                       (NR_FOR_DC, "island of 3 buses", "B1, B2, B3", "")]
        a_buses, a_branches, b_buses, b_branches = [0, 1], [0], [2, 3, 4], [1, 2]
        # A by the DC model: LA carries the load's 30 MW, A2 lies x P = 0.03 rad below the slack, no reactive power.
        np.testing.assert_allclose(res.S[0, a_buses], [30.0, -30.0], rtol=0, atol=1e-9)
        np.testing.assert_allclose(res.Sf[0, a_branches], [30.0], rtol=0, atol=1e-9)
        assert np.angle(res.voltage[0, 1]) == pytest.approx(-0.03, abs=1e-12)
        for name in ("S", "Sf", "St", "losses"):
            assert not getattr(res, name)[0, a_buses if name == "S" else a_branches].imag.any(), name
        assert res.gen_q[0, 0] == 0.0
        # B as a Newton-Raphson study of the same grid answers it, reactive power included.
        nr = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions())
        for name, cols in (("voltage", b_buses), ("S", b_buses), ("Sf", b_branches), ("St", b_branches),
                           ("losses", b_branches), ("gen_q", [1])):
            np.testing.assert_array_equal(getattr(res, name)[0, cols], getattr(nr, name)[0, cols], err_msg=name)
        assert res.gen_q[0, 1] > 10.0 and res.S[0, b_buses].imag.any()

    def test_a_singular_system_names_the_bus_of_its_failing_column(self):
        # B1 (slack) reaches B2 and B3 over x 0.1 each, and x23 = -0.2 joins them: the DC susceptances of B2 and B3
        # are [[10 - 5, 5], [5, 10 - 5]], of determinant 0. Each line has r 0.01 for the AC model.
        grid = vudezaza.MultiCircuit(nt=1)
        buses = [vudezaza.Bus(1, name=n, Vnom=110.0, is_slack=n == "B1") for n in ("B1", "B2", "B3")]
        for bus in buses:
            grid.add_bus(bus)
        lines = [(0, 1, 0.01, 0.1), (0, 2, 0.01, 0.1), (1, 2, 0.01, -0.2)]
        for f, t, r, x in lines:
            grid.add_line(vudezaza.Line(1, name=f"L{f + 1}{t + 1}", bus_from=buses[f], bus_to=buses[t], r=r, x=x,
                                        b=0.0))
        gen = vudezaza.Generator(1, name="G", vset=1.0)
        gen.bus = buses[0]
        grid.add_generator(gen)
        for k, P in ((1, 20.0), (2, 10.0)):
            load = vudezaza.Load(1, name=f"D{k}", P=P, Q=2.0)
            load.bus = buses[k]
            grid.add_load(load)
        logger = vudezaza.Logger()
        res = dc_study(grid, retry=True, logger=logger)
        (failure, instead) = warnings_of(logger)
        assert failure[:3] == ("Linear DC cannot solve the island: its system is singular", "island of 3 buses",
                               "B1, B2, B3")
        # Either bus: the null vector (1, -1) holds both.
        assert failure[3] in ("B2", "B3")
        assert instead == (NR_FOR_DC, "island of 3 buses", "B1, B2, B3", "")
        assert res.converged_values.tolist() == [1]
        S = bus_powers(res.voltage[0], lines, 3)
        np.testing.assert_allclose(S[1:], [-20.0 - 2.0j, -10.0 - 2.0j], rtol=0, atol=1e-4)

    def test_lacpf_that_cannot_solve_says_so_and_newton_raphson_answers(self):
        # B1 (slack) --L12 x 0.5, no r-- B2 (unit G2 sending 20 MW at 1.0 p.u., a 200 MVAr capacitor). LACPF's
        # system is B2's angle row alone, -Im(Ybus) = -(-2 + 2) = 0 with the capacitor: singular. The AC model holds
        # B2's magnitude, so the capacitor's 200 MVAr go to G2 and nothing is singular.
        grid = vudezaza.MultiCircuit(nt=1)
        buses = [vudezaza.Bus(1, name=n, Vnom=110.0, is_slack=n == "B1") for n in ("B1", "B2")]
        for bus in buses:
            grid.add_bus(bus)
        grid.add_line(vudezaza.Line(1, name="L12", bus_from=buses[0], bus_to=buses[1], r=0.0, x=0.5, b=0.0))
        for name, bus, kw in (("G1", buses[0], dict(vset=1.0)),
                              ("G2", buses[1], dict(P=20.0, vset=1.0, Qmin=-1000.0, Qmax=1000.0))):
            gen = vudezaza.Generator(1, name=name, **kw)
            gen.bus = bus
            grid.add_generator(gen)
        capacitor = vudezaza.Shunt(1, "C2", G=0.0, B=200.0)
        capacitor.bus = buses[1]
        grid.add_shunt(capacitor)
        failure = ("Linear AC cannot solve the island: its system is singular", "island of 2 buses", "B1, B2", "B2")
        logger = vudezaza.Logger()
        alone = dc_study(grid, retry=False, logger=logger, solver=SolverType.LACPF)
        assert alone.converged_values.tolist() == [0]
        said = warnings_of(logger)
        assert said[0] == failure and len(said) == 2
        assert said[1][0].startswith("Limited features power flow did not converge on an island of 2 buses")
        logger = vudezaza.Logger()
        res = dc_study(grid, retry=True, logger=logger, solver=SolverType.LACPF)
        assert res.converged_values.tolist() == [1]
        assert warnings_of(logger) == [failure, ("Island answered by Newton Raphson instead of Linear AC",
                                                 "island of 2 buses", "B1, B2", "")]
        nr = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions())
        for name in ANSWER_FIELDS:
            np.testing.assert_array_equal(getattr(res, name), getattr(nr, name), err_msg=name)
        # By hand: 20 MW over x 0.5 between two buses at 1 p.u. is sin(d) = 0.2 * 0.5; G2 sends (1 - cos d) / 0.5
        # p.u. into the line and takes the capacitor's 200 MVAr.
        d = math.asin(0.1)
        np.testing.assert_allclose(res.voltage[0], [1.0, complex(math.cos(d), math.sin(d))], rtol=0, atol=1e-8)
        assert res.gen_q[0, 1] == pytest.approx((1.0 - math.cos(d)) / 0.5 * 100.0 - 200.0, abs=1e-5)

    def test_the_dc_outage_study_follows_the_same_rule(self):
        # The grid above with a second line B1-B2 (x 0.1); its outage leaves one island, solved on the kept network.
        grid = zero_reactance_grid()
        b1, b2 = grid.buses[0], grid.buses[1]
        spare = vudezaza.Line(1, name="L12b", bus_from=b1, bus_to=b2, r=0.01, x=0.1, b=0.0, rate=100.0)
        grid.add_line(spare)
        group = vudezaza.ContingencyGroup(name="N-1 L12b")
        grid.add_contingency_group(group)
        grid.add_contingency(vudezaza.Contingency(device_idtag=spare.get_idtag(), group=group,
                                                  prop=vudezaza.ContingencyOperationTypes.Active, value=0.0))
        logger = vudezaza.Logger()
        options = vudezaza.ContingencyAnalysisOptions(
            contingency_method=vudezaza.ContingencyMethod.PowerFlow,
            pf_options=vudezaza.PowerFlowOptions(solver_type=SolverType.DC))
        res = vudezaza.run_contingencies(grid, options, 1, logger=logger)
        said = [m for m, *_ in warnings_of(logger)]
        assert ZERO_X in said and NR_FOR_DC in said
        # The outage's answer is the AC one of the grid without L12b, reactive power included (from the base case's
        # voltages: equal within the tolerance).
        spare.active.set(0, False)
        nr = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions())
        for name in ("voltage", "S", "Sf", "St", "losses"):
            np.testing.assert_allclose(getattr(res.max_values, name)[0], getattr(nr, name)[0], rtol=0, atol=1e-3,
                                       err_msg=name)
        assert res.max_values.S[0].imag.any() and res.max_values.Sf[0, :2].imag.any()
