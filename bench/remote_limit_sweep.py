"""Newton-Raphson on every .raw file at hand, with two builds side by side: converged, error, the Newton iterations
(all attempts of the fall-back list, and the first attempt's), the solver that answered.

    /usr/bin/python3 bench/remote_limit_sweep.py BUILD_A/python BUILD_B/python [--scale 1.0,1.1] [--files F ...]

Each run is its own process (the two modules share a name); the iterations are counted from the verbose print,
whose "Iter N" headers Newton-Raphson writes. A line is printed where the two builds differ in convergence or where
the second needs more iterations."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SHARED = ROOT.parent / "shared" / "data"
if not SHARED.is_dir():
    SHARED = ROOT.parent.parent / "shared" / "data"

WORKER = r"""
import json, os, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
import vudezaza as vz
path, tol, control_q, scale, max_iter = sys.argv[2], float(sys.argv[3]), sys.argv[4] == "1", float(sys.argv[5]), int(sys.argv[6])
retry = sys.argv[7] == "1"
grid = vz.read_file(path, vz.Logger())
if scale != 1.0:
    for ld in grid.loads:
        ld.set_P_val(ld.P.get(0) * scale)
        ld.set_Q_val(ld.Q.get(0) * scale)
opts = vz.PowerFlowOptions(solver_type=vz.SolverType.NR, tolerance=tol, control_Q=control_q, verbose=2,
                           max_iter=max_iter, retry_with_other_methods=retry)
log = vz.Logger()
res = vz.multi_island_pf(grid, opts, n_threads=1, logger=log)
sys.stdout.flush()
entries = [f"{e.msg} | {e.device} | {e.value} | {e.expected_value}" for e in log.entries]
out = {"converged": bool(res.converged_values[0]), "error": float(res.error_values[0]),
       "vm": np.abs(res.voltage[0]).tolist(), "va": np.angle(res.voltage[0]).tolist(), "log": entries[:50]}
with open(os.environ["SWEEP_OUT"], "w") as f:
    json.dump(out, f)
"""


def run(build, path, tol, control_q, scale=1.0, max_iter=25, retry=True):
    with tempfile.TemporaryDirectory() as d:
        out = Path(d) / "out.json"
        printed = Path(d) / "stdout"
        with open(printed, "w") as f:
            p = subprocess.run([sys.executable, "-c", WORKER, build, str(path), str(tol), "1" if control_q else "0",
                                str(scale), str(max_iter), "1" if retry else "0"],
                               stdout=f, stderr=subprocess.PIPE, env={**os.environ, "SWEEP_OUT": str(out)},
                               timeout=1800)
        if p.returncode != 0 or not out.is_file():
            return {"failed": p.stderr.decode()[-500:]}
        r = json.loads(out.read_text())
        attempts = []
        with open(printed) as f:
            for line in f:
                if line.startswith("Iter "):
                    n = int(line.split()[1])
                    if n == 0:
                        attempts.append(0)
                    elif attempts:
                        attempts[-1] = n
        r["attempts"] = attempts
        r["iterations"] = sum(attempts)
        return r


def files():
    out = []
    for d in (SHARED / "psse", SHARED / "reference-cases", ROOT / "tests" / "data" / "psse", ROOT / "examples" / "data"):
        out += sorted(d.glob("*.raw"))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--scale", default="1.0")
    ap.add_argument("--tol", default="1e-6,1e-8")
    ap.add_argument("--files", nargs="*")
    ap.add_argument("--limits", default="1,0")
    ap.add_argument("--json")
    a = ap.parse_args()
    paths = [Path(f) for f in a.files] if a.files else files()
    rows = []
    for path in paths:
        for scale in (float(s) for s in a.scale.split(",")):
            for tol in (float(t) for t in a.tol.split(",")):
                for cq in (x == "1" for x in a.limits.split(",")):
                    b = run(a.before, path, tol, cq, scale)
                    c = run(a.after, path, tol, cq, scale)
                    if "failed" in b or "failed" in c:
                        print(path.name, scale, tol, cq, "FAILED", b.get("failed", ""), c.get("failed", ""))
                        continue
                    dv = max((abs(x - y) for x, y in zip(b["vm"], c["vm"])), default=0.0)
                    flag = ""
                    if b["converged"] != c["converged"]:
                        flag = "CONVERGENCE"
                    elif c["iterations"] > b["iterations"]:
                        flag = "SLOWER"
                    print(f"{path.name:40s} x{scale:<5} tol {tol:g} Q {int(cq)}  before {int(b['converged'])} "
                          f"{b['error']:.2e} {b['attempts']}  after {int(c['converged'])} {c['error']:.2e} "
                          f"{c['attempts']}  dVm {dv:.1e} {flag}", flush=True)
                    rows.append({"file": str(path), "scale": scale, "tol": tol, "control_Q": cq,
                                 "before": {k: b[k] for k in ("converged", "error", "attempts")},
                                 "after": {k: c[k] for k in ("converged", "error", "attempts")}, "dVm": dv})
    if a.json:
        Path(a.json).write_text(json.dumps(rows, indent=1))


if __name__ == "__main__":
    main()
