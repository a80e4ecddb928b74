"""The edges of a study told alike: a grid without a bus in service solves nothing, as a grid of a lone bus without
a source does; a max_iter whose HELM series the process cannot hold is a MemoryError naming the option; and a
thread count past the work or the machine runs as the machine's own count."""

import time
import warnings
from pathlib import Path

import numpy as np
import pytest

import vudezaza as vz

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "data" / "ieee14.raw"
NOTHING_SOLVED = "Nothing solved: no island with a source"
NO_SOURCE = "Island without any source left at zero"
HELM_MEMORY = "The HELM series that max_iter asks for does not fit in memory: "
ERROR, WARNING = vz.LogSeverity.Error, vz.LogSeverity.Warning
SOLVERS = [vz.SolverType.NR, vz.SolverType.DC, vz.SolverType.HELM, vz.SolverType.LACPF]


def empty():
    return vz.MultiCircuit(nt=1)


def bus_out():
    grid = vz.MultiCircuit(nt=1)
    bus = vz.Bus(1, "B1", Vnom=10.0)
    grid.add_bus(bus)
    bus.active.set(0, False)
    return grid


def lone_bus():
    grid = vz.MultiCircuit(nt=1)
    grid.add_bus(vz.Bus(1, "B1", Vnom=10.0))
    return grid


def ieee14():
    return vz.read_file(str(EXAMPLE), vz.Logger())


BEYOND = 2**31 - 1  # the largest max_iter the options take
CASES = [
    # why, grid, options, what the step gives: (converged, error, entries (severity, message, device, value)), or
    # the exception (type, start of its text)
    ("an empty grid solves nothing", empty, {},
     (0, 0.0, [(ERROR, NOTHING_SOLVED, "time step 0", "0 islands")])),
    ("a grid whose only bus is out of service solves nothing", bus_out, {},
     (0, 0.0, [(ERROR, NOTHING_SOLVED, "time step 0", "0 islands")])),
    ("a lone bus without a source solves nothing", lone_bus, {},
     (0, 0.0, [(WARNING, NO_SOURCE, "island of 1 bus", "B1"), (ERROR, NOTHING_SOLVED, "time step 0", "1 island")])),
    ("the complete features solve says it alike", empty, {"solver_type": vz.SolverType.NR, "force_generalized": True},
     (0, 0.0, [(ERROR, NOTHING_SOLVED, "time step 0", "0 islands")])),
    ("HELM's series for the largest max_iter: refused at once", ieee14,
     {"solver_type": vz.SolverType.HELM, "max_iter": BEYOND}, (MemoryError, HELM_MEMORY + f"{BEYOND} (")),
    ("Newton holds nothing per iteration: the largest max_iter solves", ieee14,
     {"solver_type": vz.SolverType.NR, "max_iter": BEYOND}, (1, None, None)),
]


# Each case with every solver, unless it names its own.
RUNS = [pytest.param(make, options, solver, outcome, id=f"{why}-{solver.name}")
        for why, make, options, outcome in CASES
        for solver in ([options["solver_type"]] if "solver_type" in options else SOLVERS)]


@pytest.mark.parametrize("make, options, solver, outcome", RUNS)
def test_edges(make, options, solver, outcome):
    options = {k: v for k, v in options.items() if k != "solver_type"}
    force = options.pop("force_generalized", False)
    logger = vz.Logger()
    call = lambda: vz.multi_island_pf(make(), vz.PowerFlowOptions(solver_type=solver, **options), logger=logger,
                                      force_generalized=force)
    if isinstance(outcome[0], type):
        kind, text = outcome
        start = time.monotonic()
        with pytest.raises(kind) as raised:
            call()
        assert str(raised.value).startswith(text), str(raised.value)
        assert " GiB; the process can get " in str(raised.value)
        assert time.monotonic() - start < 5.0  # nothing was allocated first
        return
    converged, error, expected = outcome
    res = call()
    if converged is not None:
        assert res.converged_values.tolist() == [converged]
    if error is not None:
        assert res.error_values.tolist() == [error]
    if expected is not None:
        assert [(e.severity, e.msg, e.device, e.value) for e in logger.entries
                if e.severity in (ERROR, WARNING)] == expected
        # Without a logger the Error is told all the same.
        with warnings.catch_warnings(record=True) as told:
            warnings.simplefilter("always")
            vz.multi_island_pf(make(), vz.PowerFlowOptions(solver_type=solver, **options), force_generalized=force)
        assert len(told) == 1 and f'"{NOTHING_SOLVED}" at time step 0' in str(told[0].message)


def daily_ieee14(nt=24):
    """The shipped IEEE 14-bus grid over 24 steps of loads between 0.8 and 1.2 of their values, with the N-1 of
    its first five lines."""
    read = ieee14()
    grid = vz.MultiCircuit(nt=nt, name="ieee14, a day", Sbase=100.0)
    for name in ("buses", "lines", "transformers", "loads", "generators", "shunts"):
        setattr(grid, name, getattr(read, name))
    scale = 0.8 + 0.4 * np.random.default_rng(5).random(nt)
    for load in grid.loads:
        load.P.init_dense(load.P.get(0) * scale)
    for line in list(grid.lines)[:5]:
        group = vz.ContingencyGroup(name="N-1 " + line.get_name())
        grid.add_contingency_group(group)
        grid.add_contingency(vz.Contingency(device_idtag=line.get_idtag(), group=group,
                                            prop=vz.ContingencyOperationTypes.Active, value=0.0))
    return grid


def timed(call):
    start = time.monotonic()
    out = call()
    return out, time.monotonic() - start


BLOCKS = ("voltage", "S", "Sf", "St", "loading", "losses", "converged_values", "error_values")


@pytest.mark.parametrize("method", [vz.ContingencyMethod.PowerFlow, vz.ContingencyMethod.PTDF],
                         ids=["power-flow", "ptdf"])
def test_a_thread_count_past_the_work_runs_as_the_machines_own(method):
    # 24 steps of 5 groups asked for 2**31 - 1 threads: each worker kept its own solver or buffers, so this took 189
    # s and 5.4 GB (PTDF: over 90 s). Now the steps and groups take what n_threads=0 takes: the same answers, in
    # about its time.
    grid = daily_ieee14()
    options = vz.ContingencyAnalysisOptions(contingency_method=method,
                                            pf_options=vz.PowerFlowOptions(solver_type=vz.SolverType.NR))
    (machine, t_machine), (beyond, t_beyond) = [
        timed(lambda: vz.run_contingencies(grid, options, n_threads=n, logger=vz.Logger())) for n in (0, 2**31 - 1)]
    for block in ("max_values", "min_values"):
        for name in BLOCKS:
            np.testing.assert_array_equal(getattr(getattr(beyond, block), name),
                                          getattr(getattr(machine, block), name), err_msg=f"{block}.{name}")
    np.testing.assert_array_equal(beyond.br_overload_count, machine.br_overload_count)
    assert t_beyond < 4.0 * t_machine + 1.0, (t_beyond, t_machine)


def test_a_thread_count_past_the_steps_solves_as_the_machines_own():
    grid = daily_ieee14()
    options = vz.PowerFlowOptions(tolerance=1e-10)
    (machine, t_machine), (beyond, t_beyond) = [
        timed(lambda: vz.multi_island_pf(grid, options, n_threads=n, logger=vz.Logger())) for n in (0, 2**31 - 1)]
    for name in BLOCKS:
        np.testing.assert_array_equal(getattr(beyond, name), getattr(machine, name), err_msg=name)
    assert machine.converged_values.all()
    assert t_beyond < 4.0 * t_machine + 1.0, (t_beyond, t_machine)
