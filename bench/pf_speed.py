"""Power-flow speed from Python: one power flow (median of 30 calls) and a 96-step study per step on 1 and 8 threads,
for case118 and case2383wp of the shared reference cases and a 10,000-bus generated lattice (the lattice of
bench/synthetic_grid.h at its first step, written as a PSS/E file with its transformers and switches as lines).
A grid read from a .raw file has one time step: the study solves it at every step.

    /usr/bin/python3 bench/pf_speed.py [calls] [steps] [side]
The C++ bench bench_pf_speed gives the split of a step into compile, Jacobian, factorisation, solve and results.
"""

import math
import os
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_support import quiet_progress, reference_dir  # noqa: E402

import vudezaza  # noqa: E402






def write_lattice(path, side):
    """A side x side lattice: lines with R 0.01..0.02, X 0.1, B 0.02; a 8..12 MW load (Q 3 MVAr) at every bus; a
    generator at 1.02 p.u. at one bus in ten covering the loads of the ten buses around it; shunts of 5 MVAr at one
    bus in twenty; the slack in the middle."""
    rng = random.Random(11)
    n = side * side
    slack = (side // 2) * side + side // 2
    load = [(8.0 + 4.0 * rng.random()) * 0.8 for _ in range(n)]
    lines = []
    for r in range(side):
        for c in range(side):
            i = r * side + c
            if c + 1 < side:
                lines.append((i, i + 1))
            if r + 1 < side:
                lines.append((i, i + side))
    out = ["0, 100.00, 33, 0, 1, 50.00     / generated lattice", "LATTICE", "BENCH"]
    for i in range(n):
        ide = 3 if i == slack else (2 if i % 10 == 5 else 1)
        vm = 1.02 if ide > 1 else 1.0
        out.append(f"{i + 1},'B{i}',110.0,{ide},1,1,1,{vm:.5f},0.0,1.1,0.9,1.1,0.9")
    out.append("0 / END OF BUS DATA, BEGIN LOAD DATA")
    for i in range(n):
        out.append(f"{i + 1},'1 ',1,1,1,{load[i]:.4f},3.0,0.0,0.0,0.0,0.0,1,1,0")
    out.append("0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA")
    for i in range(7, n, 20):
        out.append(f"{i + 1},'1 ',1,0.0,5.0")
    out.append("0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA")
    gens = list(range(5, n, 10))
    if slack not in gens:
        gens.append(slack)
    for i in sorted(gens):
        pg = 0.0 if i == slack else 1.008 * sum(load[j] for j in range(i - 5, min(n, i + 5)))
        out.append(f"{i + 1},'1 ',{pg:.4f},0.0,9999.0,-9999.0,1.02,0,100.0,0.0,1.0,0.0,0.0,1.0,1,100.0,9999.0,"
                   "-9999.0,1,1.0,0,1.0,0,1.0,0,1.0,0,1.0")
    out.append("0 / END OF GENERATOR DATA, BEGIN BRANCH DATA")
    for k, (f, t) in enumerate(lines):
        r = 0.01 + 0.01 * rng.random()
        out.append(f"{f + 1},{t + 1},'1 ',{r:.5f},0.1,0.02,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1,1,0.0,1,1.0,0,1.0,0,1.0,0,1.0")
    out.append("0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA")
    for section in ["AREA", "TWO-TERMINAL DC", "VSC DC LINE", "IMPEDANCE CORRECTION", "MULTI-TERMINAL DC",
                    "MULTI-SECTION LINE", "ZONE", "INTER-AREA TRANSFER", "OWNER", "FACTS DEVICE", "SWITCHED SHUNT",
                    "GNE", "INDUCTION MACHINE"]:
        out.append(f"0 / END OF PREVIOUS DATA, BEGIN {section} DATA")
    out.append("0 / END OF INDUCTION MACHINE DATA")
    out.append("Q")
    Path(path).write_text("\n".join(out) + "\n")


def options():
    # As the published solutions: no reactive limits, 1e-8.
    return vudezaza.PowerFlowOptions(control_Q=False, tolerance=1e-8, max_iter=30)


def bench_grid(name, grid, calls, steps):
    opts = options()
    with quiet_progress():
        # A young process on this machine runs some tenths of a second slower (case118: 0.22 against 0.14 ms per
        # call, in about half of the runs, with or without the engine's threads); time the settled state.
        start = time.perf_counter()
        while time.perf_counter() - start < 0.5:
            res = vudezaza.multi_island_pf(grid, opts, 1)
        times = []
        for _ in range(calls):
            start = time.perf_counter()
            res = vudezaza.multi_island_pf(grid, opts, 1)
            times.append(time.perf_counter() - start)
    print(f"{name}: {res.voltage.shape[1]} buses, {res.Sf.shape[1]} branches, converged "
          f"{int(res.converged_values[0])}, error {res.error_values[0]:.1e}")
    print(f"  one power flow, median of {calls} calls   {statistics.median(times) * 1e3:9.3f} ms"
          f"   (min {min(times) * 1e3:.3f}, max {max(times) * 1e3:.3f})")
    indices = [0] * steps
    per_step = {}
    for n_threads in (1, 8):
        best = math.inf
        with quiet_progress():
            for _ in range(5):
                start = time.perf_counter()
                res = vudezaza.multi_island_pf(grid, opts, n_threads, indices)
                best = min(best, time.perf_counter() - start)
        per_step[n_threads] = best / steps
        extra = f"   speed-up {per_step[1] / per_step[n_threads]:.2f}" if n_threads > 1 else ""
        print(f"  study of {steps} steps, {n_threads} thread(s)      {per_step[n_threads] * 1e3:9.3f} ms per step "
              f"(best of 5){extra}")


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 96
    side = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    print(f"cores {os.cpu_count()}, load average {os.getloadavg()[0]:.1f} (a shared machine inflates the figures)")
    ref = reference_dir()
    if ref is None:
        print("shared reference cases not found beside the source tree (../shared/data/reference-cases): skipped")
    else:
        for name in ("case118", "case2383wp"):
            grid = vudezaza.read_file(str(ref / f"{name}.raw"), vudezaza.Logger())
            bench_grid(name, grid, calls, steps)
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "lattice.raw"
        write_lattice(path, side)
        logger = vudezaza.Logger()
        grid = vudezaza.read_file(str(path), logger)
    if grid is None:
        print("the generated lattice could not be read:")
        logger.print()
        return
    bench_grid(f"lattice {side} x {side}", grid, calls, steps)


if __name__ == "__main__":
    main()
