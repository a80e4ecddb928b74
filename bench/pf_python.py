"""Power flow from Python on the largest shared reference grid: read time, time per solved step on 1 and 4 threads,
and the time spent copying every result array into numpy against the solve.

    /usr/bin/python3 bench/pf_python.py [repeats]
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_support import quiet_progress, reference_dir  # noqa: E402

import vudezaza  # noqa: E402

RESULT_PROPERTIES = [
    "voltage", "S", "Sf", "St", "If", "It", "tap_module", "tap_angle", "loading", "losses", "losses_hvdc", "Pf_hvdc",
    "Pt_hvdc", "loading_hvdc", "Pf_vsc", "St_vsc", "If_vsc", "It_vsc", "losses_vsc", "loading_vsc", "gen_q",
    "battery_q", "shunt_q", "error_values", "converged_values",
]






def best_of(fn, repeats):
    best = float("inf")
    out = None
    with quiet_progress():
        for _ in range(repeats):
            start = time.perf_counter()
            out = fn()
            best = min(best, time.perf_counter() - start)
    return best, out


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    ref = reference_dir()
    if ref is None:
        print("shared reference cases not found beside the source tree (../shared/data/reference-cases)")
        return
    path = max(ref.glob("*.raw"), key=lambda p: p.stat().st_size)

    read_s, grid = best_of(lambda: vudezaza.read_file(str(path), vudezaza.Logger()), repeats)
    nt = len(grid.time_array)
    opts = vudezaza.PowerFlowOptions(control_Q=False, tolerance=1e-8, max_iter=30)
    with quiet_progress():
        res = vudezaza.multi_island_pf(grid, opts, 1)
    print(f"grid {path.name}: {res.voltage.shape[1]} buses, {res.Sf.shape[1]} branches, {nt} time steps")
    print(f"read_file                      {read_s * 1e3:9.2f} ms")

    # A grid read from a .raw file has one time step: the study is fed that step many times instead.
    steps = nt if nt > 1 else 32
    indices = None if nt > 1 else [0] * steps
    for n_threads in (1, 4):
        solve_s, res = best_of(lambda: vudezaza.multi_island_pf(grid, opts, n_threads, indices), repeats)
        print(f"multi_island_pf {steps} steps, {n_threads} thread(s) {solve_s * 1e3:9.2f} ms"
              f"   {solve_s / steps * 1e3:8.3f} ms/step   converged {int(res.converged_values.min())}")

    single_s, res = best_of(lambda: vudezaza.multi_island_pf(grid, opts, 1), repeats)
    read_all_s, _ = best_of(lambda: [getattr(res, name) for name in RESULT_PROPERTIES], repeats * 4)
    nbytes = sum(getattr(res, name).nbytes for name in RESULT_PROPERTIES)
    print(f"one snapshot solve             {single_s * 1e3:9.2f} ms")
    print(f"read all 25 result arrays      {read_all_s * 1e3:9.3f} ms   ({nbytes / 1e6:.2f} MB,"
          f" {read_all_s / single_s * 100:.2f} % of the solve)")


if __name__ == "__main__":
    main()
