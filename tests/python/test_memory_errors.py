"""Memory that is not there: a failed allocation reaches Python as MemoryError, the conversions of results to numpy
and scipy included, and a number of time steps beyond what the process can get is refused at once. Each case runs in
a child whose address space is limited (RLIMIT_AS) to what it maps already plus a little."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import vudezaza

# A sanitizer's own allocator needs room of its own: under an address-space limit it stops the process itself.
pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="an address-space limit leaves the address sanitizer without memory")

CHILD = """
import gc, json, resource, sys, time
sys.path.insert(0, {build!r})
sys.path.insert(0, {tests!r})
from mesh import mesh
import numpy as np
import scipy.sparse
import vudezaza as vz

def mapped():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * resource.getpagesize()

def lattice(n):
    return mesh(vz, n)[0]

{setup}
gc.collect()
resource.setrlimit(resource.RLIMIT_AS, (mapped() + {room}, resource.getrlimit(resource.RLIMIT_AS)[1]))
start = time.monotonic()
try:
    {call}
    outcome, text = "returned", ""
except BaseException as e:
    outcome, text = type(e).__name__, str(e)
print(json.dumps({{"outcome": outcome, "text": text, "took": time.monotonic() - start}}), flush=True)
"""

MiB = 1 << 20
CASES = [
    # setup, room left, the call: each must fail with MemoryError and nothing else
    # Results read again and again, each kept: freed memory the process still maps takes the first copies.
    pytest.param("la = vz.LinearAnalysis(vz.compile(lattice(30), vz.Logger()), False, False)", 4 * MiB,
                 "kept = [la.PTDF for _ in range(100)]", id="dense-result-to-numpy"),
    pytest.param("ym = vz.compile(lattice(120), vz.Logger()).get_admittance_matrices(None)", 4 * MiB,
                 "kept = [ym.Ybus for _ in range(2000)]", id="sparse-result-to-scipy"),
    pytest.param("", 64 * MiB, "vz.MultiCircuit(nt=2**28)", id="time-steps-beyond-the-limit"),
    pytest.param("", 64 * MiB, "vz.Profiledouble(2**28, 0.0, False)", id="dense-profile-beyond-the-limit"),
]


def run(setup, room, call):
    script = CHILD.format(build=str(Path(vudezaza.__file__).parent), tests=str(Path(__file__).resolve().parent),
                          setup=setup, room=room, call=call)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("setup,room,call", CASES)
def test_what_does_not_fit_is_a_memory_error(setup, room, call):
    report = run(setup, room, call)
    assert report["outcome"] == "MemoryError", report


def test_time_steps_are_measured_against_what_the_process_can_get():
    # 2 GiB of time stamps under a limit that leaves 64 MiB: refused at once, naming the count and both sizes, however
    # much the machine holds; 4 MiB of them fit.
    report = run("", 64 * MiB, "vz.MultiCircuit(nt=2**28)")
    assert report["text"].startswith("The time steps do not fit in memory: 268435456 (2.0 GiB; the process can get "
                                     "0.1 GiB)"), report
    assert report["took"] < 10.0  # nothing was allocated first
    assert run("", 64 * MiB, "assert len(vz.MultiCircuit(nt=2**19).time_array) == 2**19")["outcome"] == "returned"
