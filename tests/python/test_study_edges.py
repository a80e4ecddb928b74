"""The edges of a study told alike: a thread count past the work or the machine runs as the machine's own count."""

import time
from pathlib import Path

import numpy as np
import pytest

import vudezaza as vz

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "data" / "ieee14.raw"


def ieee14():
    return vz.read_file(str(EXAMPLE), vz.Logger())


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
