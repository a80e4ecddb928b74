"""From a signal to the exception: the seconds from a signal to the exception on the calling thread, for the long
calls of tests/python/test_interrupt.py (studies on the calling thread and on four threads, N-1 by power flow and by
PTDF, one power flow of a 10,000-bus mesh, the read of a 1,000-step archive, the starts of studies of 10,000 groups,
the linear factors and the N-1 by PTDF of the largest shared reference case). SIGINT (the default: Python's own handler, KeyboardInterrupt), SIGALRM from a timer or SIGTERM, whose
handlers raise TimeoutError. The target is half a second on a quiet machine.

    /usr/bin/python3 bench/interrupt_python.py [runs] [SIGINT|SIGALRM|SIGTERM]
"""

import os
import statistics
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(ROOT / "tests" / "python"))

import bench_support  # noqa: E402,F401  (the module from the build folder)
from test_interrupt import CASES, interrupted, write_steps_archive  # noqa: E402

TARGET_S = 0.5


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    sig = sys.argv[2] if len(sys.argv) > 2 else "SIGINT"
    print(f"cores {os.cpu_count()}, load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    print(f"seconds from {sig} to the exception, {runs} runs each (target {TARGET_S} s)")
    folder = tempfile.TemporaryDirectory()
    archive = os.path.join(folder.name, "steps.lattora")
    write_steps_archive(archive)
    for case in CASES:
        grid, call = case.values
        skipped = [m.kwargs["reason"] for m in case.marks if m.name == "skipif" and m.args[0]]
        if skipped:
            print(f"  {case.id}: skipped, {skipped[0]}")
            continue
        delays = []
        for _ in range(runs):
            report, err, _, _ = interrupted(grid, call, sig, archive if grid == "ARCHIVE" else None)
            if "caught" not in report:
                print(f"  {case.id}: no exception caught: {err.strip().splitlines()[-1:]}")
                break
            delays.append(report["caught"] - report["sent"])
        if delays:
            verdict = "within" if max(delays) < TARGET_S else "beyond"
            print(f"  {case.id:62} median {statistics.median(delays):6.3f}   max {max(delays):6.3f}   {verdict} target")
    print(f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
