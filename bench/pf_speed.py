"""Power-flow speed from Python.

One power flow (median of the calls) on the shared reference grids case118, case2383wp and case_ACTIVSg10k as read
from their .raw files, with the options of the published solutions (control_Q=False, tolerance 1e-8) and with the
default options (reactive limits held, tolerance 1e-6), then a study of 1,000 hourly steps on 1 and on 8 threads, without and with the warm start
(initialize_with_existing_solution), on a grid built here from Python objects with load profiles: a 50 x 50 grid
of 2,500 buses (lines along every row, and down every fifth column: 1.18 branches per bus, as sparse as
transmission grids), a load at every bus following a daily curve with 2 % noise per step, a generator at one bus in
ten covering the loads around it, the slack in the middle. A .raw file gives a grid of one step, which is why the
study's grid is built here; bench/pf_speed.cpp runs the same studies on the reference grids with load profiles.

    /usr/bin/python3 bench/pf_speed.py [calls] [steps] [side]
"""

import math
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_support import quiet_progress, reference_dir  # noqa: E402

import vudezaza  # noqa: E402


def options(warm=False, stored=False):
    # As the published solutions: no reactive limits, 1e-8 (bench/pf_speed.cpp uses the same).
    return vudezaza.PowerFlowOptions(control_Q=False, tolerance=1e-8, max_iter=30,
                                     initialize_with_existing_solution=warm, use_stored_guess=stored)


def load_average():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def default_options(stored=False):
    # What a caller gets without choosing: reactive limits held (control_Q), tolerance 1e-6.
    return vudezaza.PowerFlowOptions(use_stored_guess=stored)


def one_power_flow(name, grid, calls, stored):
    for label, opts in (("control_Q=False, tolerance 1e-8", options(stored=stored)),
                        ("default options (control_Q on)", default_options(stored=stored))):
        with quiet_progress():
            # A young process on this machine runs some tenths of a second slower; time the settled state.
            start = time.perf_counter()
            while time.perf_counter() - start < 0.5:
                res = vudezaza.multi_island_pf(grid, opts, 1)
            times = []
            for _ in range(calls):
                start = time.perf_counter()
                res = vudezaza.multi_island_pf(grid, opts, 1)
                times.append(time.perf_counter() - start)
        print(f"{name}: {res.voltage.shape[1]} buses, {res.Sf.shape[1]} branches, {label}: converged "
              f"{int(res.converged_values[0])}, error {res.error_values[0]:.1e}"
              f"{' (from the stored state)' if stored else ''}")
        print(f"  one power flow, median of {calls} calls   {statistics.median(times) * 1e3:9.3f} ms"
              f"   (min {min(times) * 1e3:.3f}, max {max(times) * 1e3:.3f})")


def study_grid(side, steps):
    rng = np.random.default_rng(5)
    grid = vudezaza.MultiCircuit(nt=steps)
    n = side * side
    slack = (side // 2) * side + side // 2
    buses = [vudezaza.Bus(steps, f"b{i}", Vnom=110.0, is_slack=(i == slack)) for i in range(n)]
    for b in buses:
        grid.add_bus(b)
    k = 0
    for r in range(side):
        for c in range(side):
            i = r * side + c
            ends = []
            if c + 1 < side:
                ends.append(i + 1)
            if r + 1 < side and c % 5 == 0:
                ends.append(i + side)
            for j in ends:
                grid.add_line(vudezaza.Line(steps, f"l{k}", bus_from=buses[i], bus_to=buses[j],
                                            r=0.002 + 0.002 * rng.random(), x=0.02, b=0.004, rate=100.0))
                k += 1
    daily = 1.0 + 0.15 * np.sin(2.0 * np.pi * np.arange(steps) / 24.0)
    base = 8.0 + 4.0 * rng.random(n)
    for i in range(n):
        p = base[i] * daily * rng.uniform(0.98, 1.02, steps)
        load = vudezaza.Load(steps, f"ld{i}")
        load.bus = buses[i]
        load.P.init_dense(p)
        load.Q.init_dense(0.3 * p)
        grid.add_load(load)
    for i in list(range(5, n, 10)) + ([slack] if slack % 10 != 5 else []):
        cover = 0.0 if i == slack else 1.01 * base[max(0, i - 5):min(n, i + 5)].sum()
        gen = vudezaza.Generator(steps, f"g{i}", vset=1.02)
        gen.bus = buses[i]
        gen.P.init_dense(cover * daily)
        grid.add_generator(gen)
    return grid, k


def study(grid, steps, side, branches):
    print(f"study grid built from Python: {side * side} buses, {branches} lines, {steps} hourly steps")
    for warm in (False, True):
        per_step = {}
        for n_threads in (1, 8):
            best = math.inf
            res = None
            with quiet_progress():
                for _ in range(3):
                    start = time.perf_counter()
                    res = vudezaza.multi_island_pf(grid, options(warm=warm), n_threads)
                    best = min(best, time.perf_counter() - start)
            per_step[n_threads] = best / steps
            extra = f"   speed-up {per_step[1] / per_step[n_threads]:.2f}" if n_threads > 1 else ""
            print(f"  {steps} steps, {n_threads} thread(s), {'warm' if warm else 'cold'} start   "
                  f"{per_step[n_threads] * 1e3:9.3f} ms per step (best of 3), converged "
                  f"{int(res.converged_values.sum())}/{steps}{extra}")


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    side = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    print(f"cores {os.cpu_count()}, load average {load_average()} (a shared machine inflates the figures)")
    ref = reference_dir()
    if ref is None:
        print("shared reference cases not found beside the source tree (../shared/data/reference-cases): skipped")
    else:
        for name, stored in (("case118", False), ("case2383wp", False), ("case_ACTIVSg10k", True)):
            path = ref / f"{name}.raw"
            if path.is_file():
                one_power_flow(name, vudezaza.read_file(str(path), vudezaza.Logger()), calls, stored)
    grid, branches = study_grid(side, steps)
    study(grid, steps, side, branches)
    print(f"load average {load_average()}")


if __name__ == "__main__":
    main()
