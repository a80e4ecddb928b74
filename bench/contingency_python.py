"""N-1 of every line in service of case2383wp from Python, by AC power flow (Newton-Raphson, no reactive limits) on
1 and 8 threads and by PTDF: time per contingency, the median of several runs, with the machine's load.

    /usr/bin/python3 bench/contingency_python.py [runs]
"""

import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_support import quiet_progress, reference_dir  # noqa: E402

import vudezaza as vz  # noqa: E402


def median_seconds(fn, runs):
    times = []
    out = None
    with quiet_progress():
        for _ in range(runs):
            start = time.perf_counter()
            out = fn()
            times.append(time.perf_counter() - start)
    return statistics.median(times), out


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    ref = reference_dir()
    if ref is None:
        print("shared reference cases not found beside the source tree (../shared/data/reference-cases)")
        return
    grid = vz.read_file(str(ref / "case2383wp.raw"), vz.Logger())
    groups = 0
    for line in grid.lines:
        if not line.active.get(0):
            continue
        group = vz.ContingencyGroup(name="N-1 " + line.get_name())
        grid.add_contingency_group(group)
        grid.add_contingency(vz.Contingency(device_idtag=line.get_idtag(), prop=vz.ContingencyOperationTypes.Active,
                                            value=0.0, group=group))
        groups += 1
    print(f"case2383wp: {groups} line outages, load average {os.getloadavg()[0]:.1f} at the start")

    ac = vz.ContingencyAnalysisOptions(
        contingency_method=vz.ContingencyMethod.PowerFlow,
        pf_options=vz.PowerFlowOptions(vz.SolverType.NR, retry_with_other_methods=False, control_Q=False))
    dc = vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF)
    results = {}
    for label, options, threads in (("AC", ac, 1), ("AC", ac, 8), ("PTDF", dc, 1), ("PTDF", dc, 8)):
        seconds, results[(label, threads)] = median_seconds(
            lambda: vz.run_contingencies(grid, options, threads), runs)
        print(f"{label:4s} {threads} thread(s): {seconds:7.3f} s   {seconds / groups * 1e3:7.3f} ms per contingency"
              f"   (median of {runs})")
    one, eight = results[("AC", 1)], results[("AC", 8)]
    same = all((getattr(one.max_values, n) == getattr(eight.max_values, n)).all() for n in ("Sf", "voltage", "loading"))
    print(f"AC on 1 and 8 threads give the same extremes: {'yes' if same else 'no'};"
          f" load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
