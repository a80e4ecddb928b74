"""compile from Python on the largest shared reference grid: time per call, and what reading its matrices costs.

    /usr/bin/python3 bench/compile_python.py [repeats]
"""

import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_support import reference_dir  # noqa: E402

import vudezaza  # noqa: E402




def timed(fn, repeats):
    times = []
    out = None
    for _ in range(repeats):
        start = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - start)
    return times, out


def report(label, times):
    ms = [t * 1e3 for t in times]
    print(f"{label:34s} median {statistics.median(ms):8.3f} ms   min {min(ms):8.3f} ms   max {max(ms):8.3f} ms")


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    ref = reference_dir()
    if ref is None:
        print("shared reference cases not found beside the source tree (../shared/data/reference-cases)")
        return
    path = ref / "case2383wp.raw"
    grid = vudezaza.read_file(str(path), vudezaza.Logger())
    logger = vudezaza.Logger()
    nc = vudezaza.compile(grid, logger)
    print(f"grid {path.name}: {nc.bus_data.nbus} buses, {nc.passive_branch_data.nelm} branches, "
          f"{nc.generator_data.nelm} generators, {nc.load_data.nelm} loads; {repeats} runs, 1 thread")

    report("compile", timed(lambda: vudezaza.compile(grid, logger), repeats)[0])
    report("split_into_islands", timed(lambda: nc.split_into_islands(logger), repeats)[0])
    report("get_admittance_matrices", timed(lambda: nc.get_admittance_matrices(None), repeats)[0])
    adm = nc.get_admittance_matrices(None)
    report("read Ybus as csc_matrix", timed(lambda: adm.Ybus, repeats)[0])
    report("get_simulation_indices", timed(lambda: nc.get_simulation_indices(None), repeats)[0])
    report("read bus_data.Vbus (view + copy)", timed(lambda: nc.bus_data.Vbus, repeats)[0])


if __name__ == "__main__":
    main()
