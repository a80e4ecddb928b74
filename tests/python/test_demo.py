import os
import subprocess
import sys
from pathlib import Path

import pytest

vudezaza = pytest.importorskip("vudezaza")

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "power_flow.py"

NEEDED = ("Logger", "read_file", "PowerFlowOptions", "multi_island_pf")
MISSING = [name for name in NEEDED if not hasattr(vudezaza, name)]


@pytest.mark.skipif(bool(MISSING), reason="the module lacks " + ", ".join(MISSING) + ", which the example uses")
def test_example_runs_and_converges():
    # Run from another folder: the example finds its grid file beside itself.
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(Path(vudezaza.__file__).parent), env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, str(EXAMPLE)], cwd=str(ROOT.parent), env=env, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Converged: True" in done.stdout, done.stdout
    # The published IEEE 14 solution: bus 14 at 1.036 p.u. and -16.04 degrees, 13.4 MW of losses.
    out = done.stdout.splitlines()
    header = next(i for i, line in enumerate(out) if line.startswith("bus "))
    buses = [line.split() for line in out[header + 1:header + 15]]
    assert [row[0] for row in buses] == [str(i) for i in range(1, 15)], done.stdout
    vm, va = float(buses[13][-2]), float(buses[13][-1])
    assert abs(vm - 1.036) < 1.5e-3 and abs(va + 16.04) < 0.02, done.stdout
    total = [line.split() for line in out if line.startswith("Total losses:")]
    assert total and abs(float(total[0][2]) - 13.4) < 0.05, done.stdout
