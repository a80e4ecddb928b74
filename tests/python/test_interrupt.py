"""Ctrl-C during a long call: KeyboardInterrupt on the calling thread, every worker joined, and the module as good
as before; a program's own signal handlers run only once the workers have joined."""

import json
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import vudezaza

TESTS = Path(__file__).resolve().parent
EXAMPLE = TESTS.parents[1] / "examples" / "data" / "ieee14.raw"

CHILD = """
import json, os, signal, sys, time
# A child of a shell job started in the background inherits SIGINT ignored, and Python then keeps it ignored: the
# child asks for Python's own handler, as an interactive interpreter has it.
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path.insert(0, {build!r})
sys.path.insert(0, {tests!r})
import vudezaza as vz
from mesh import mesh

def ieee14():
    return vz.read_file({example!r}, vz.Logger())

def with_n_1(grid, copies=1):
    br = vz.compile(grid, vz.Logger()).passive_branch_data
    for _ in range(copies):
        for idtag, name in zip(br.idtag, br.names):
            group = vz.ContingencyGroup(name="N-1 " + name)
            grid.add_contingency_group(group)
            grid.add_contingency(vz.Contingency(device_idtag=idtag, prop=vz.ContingencyOperationTypes.Active,
                                                value=0.0, group=group))
    return grid

def lattice(n, p_mw=30.0):
    # The default loads are far beyond what the mesh carries: one power flow that tries every solver for seconds.
    return mesh(vz, n, p_mw=p_mw, q_mvar=0.3 * p_mw)[0]

def tasks():
    return len(os.listdir("/proc/self/task"))

grid = {grid}
before = tasks()
print("started", flush=True)
try:
    {call}
    print(json.dumps({{"finished": True}}), flush=True)
except KeyboardInterrupt:
    caught = time.monotonic()
    after = tasks()
    again = vz.multi_island_pf(ieee14(), vz.PowerFlowOptions(), n_threads=4, time_indices=[0, 0, 0])
    print(json.dumps({{"caught": caught, "threads_before": before, "threads_after": after,
                      "again_converged": again.converged_values.tolist()}}), flush=True)
    raise
"""

# Every call would take minutes: a call that ran to its end before raising could not pass for one that stopped. Each
# polls often (a step, a group or an iteration takes milliseconds), and what it frees when it stops is small.
PF = "vz.PowerFlowOptions()"
# A tolerance below the rounding of doubles: each step tries every solver, half a millisecond on 14 buses.
PF_UNREACHABLE = "vz.PowerFlowOptions(tolerance=1e-30)"
CA_PF = "vz.ContingencyAnalysisOptions(pf_options=vz.PowerFlowOptions())"
CA_PF_UNREACHABLE = f"vz.ContingencyAnalysisOptions(pf_options={PF_UNREACHABLE})"
CA_PTDF = "vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF)"
STEPS = "[0] * 1000000"  # one step's row, solved again and again: a long study of small results
CASES = [
    pytest.param("ieee14()", f"vz.multi_island_pf(grid, {PF_UNREACHABLE}, n_threads=1, time_indices={STEPS})",
                 id="power-flow-study-on-the-calling-thread"),
    pytest.param("ieee14()", f"vz.multi_island_pf(grid, {PF_UNREACHABLE}, n_threads=4, time_indices={STEPS})",
                 id="power-flow-study-on-four-threads"),
    pytest.param("with_n_1(ieee14())", f"vz.run_contingencies(grid, {CA_PF}, n_threads=1, time_indices=[0] * 50000)",
                 id="n-1-by-power-flow-on-the-calling-thread"),
    # Thousands of groups of one step, each a power flow of 400 buses (a few thousand groups: building and freeing
    # the study's group tables is no part of the wait).
    pytest.param("with_n_1(lattice(20, 0.5), 8)", f"vz.run_contingencies(grid, {CA_PF_UNREACHABLE}, n_threads=4)",
                 id="n-1-by-power-flow-of-one-step-with-its-groups-on-four-threads"),
    # N-1 of a 400-bus mesh, 760 groups a step.
    pytest.param("with_n_1(lattice(20, 0.5))",
                 f"vz.run_contingencies(grid, {CA_PTDF}, n_threads=4, time_indices=[0] * 20000)",
                 id="n-1-by-ptdf-on-four-threads"),
    # Ten steps of a power flow that takes seconds: the first is stopped from inside.
    pytest.param("lattice(100)", f"vz.multi_island_pf(grid, {PF}, n_threads=1, time_indices=[0] * 10)",
                 id="one-long-power-flow"),
]


def interrupted(grid, call):
    """Runs call on grid in a child, sends it SIGINT half a second into the call, and returns the child's last report
    line (parsed), its standard error, its exit code and the seconds from the signal to its exit. The Ctrl-C bench
    (bench/interrupt_python.py) times the same cases."""
    script = CHILD.format(build=str(Path(vudezaza.__file__).parent), tests=str(TESTS), example=str(EXAMPLE), grid=grid,
                          call=call)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline() == "started\n", child.stderr.read()
        time.sleep(0.5)  # well inside the call
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
        took = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    report = json.loads(out.strip().splitlines()[-1])
    report["sent"] = sent
    return report, err, child.returncode, took


@pytest.mark.parametrize("grid,call", CASES)
def test_ctrl_c_raises_keyboard_interrupt_and_joins_the_workers(grid, call):
    report, err, returncode, took = interrupted(grid, call)
    assert "finished" not in report, "the call ended before the signal: make it longer"
    assert err.strip().splitlines()[-1] == "KeyboardInterrupt", err
    assert returncode == -signal.SIGINT  # the interpreter's own exit on an uncaught KeyboardInterrupt
    # The call stops long before it would have ended (both processes read the one monotonic clock of the system):
    # the bounds hold on a machine ten times slower than a quiet one, and on a quiet one the calls take minutes.
    # The half-second target is a figure of bench/interrupt_python.py.
    assert report["caught"] - report["sent"] < 10.0, f"{report['caught'] - report['sent']:.2f} s from the signal"
    assert took < 20.0, f"{took:.2f} s from the signal to the exit"
    # The workers joined: the process has the threads it had before the call (the BLAS pool included).
    assert report["threads_after"] == report["threads_before"]
    assert report["again_converged"] == [1]  # its one row, solved three times


# A program's own signal handlers change the grid while a study runs on it. Python runs them once every worker
# has joined, never in the middle: each step studied sees the grid as it was when the call began. SIGINT stops the
# study (KeyboardInterrupt, or what the handler raised); any other signal lets it finish, and its handler runs before
# the call returns.
HANDLER_CHILD = """
import json, os, signal, subprocess, sys, time
sys.path.insert(0, {build!r})
sys.path.insert(0, {tests!r})
import numpy as np
import vudezaza as vz
from mesh import mesh

NT = 60
grid, loads = mesh(vz, 12, nt=NT)
for load in loads:
    load.P.init_dense([0.5 + 0.01 * t for t in range(NT)])
    load.Q.init_dense([0.1] * NT)

options = vz.PowerFlowOptions(tolerance=1e-10)
steps = list(range(NT)) * {repeats}
begun = time.monotonic()
reference = vz.multi_island_pf(grid, options, n_threads={threads}, time_indices=steps)
reference_took = time.monotonic() - begun

state = {{"ran": 0, "lines_seen": None}}
def handler(sig, frame):
    state["ran"] += 1
    state["lines_seen"] = len(grid.lines)
    for load in loads:
        load.set_P_val(5.0)  # a step that read these would solve another grid
    while grid.lines:
        grid.delete_line_at(0)
    while len(grid.buses) > 1:
        grid.delete_bus_at(len(grid.buses) - 1)
    {then}

signal.signal(signal.{signal}, handler)
if signal.{signal} == signal.SIGALRM:
    signal.setitimer(signal.ITIMER_REAL, 0.3)
else:
    # Sent from another process, as a user would (a preloaded sanitizer runtime is not handed on to it).
    env = {{k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}}
    subprocess.Popen(["sh", "-c", "sleep 0.3 && kill -{signal_name} %d" % os.getpid()], env=env)
start = time.monotonic()
outcome = "returned"
converged = None
same = None
try:
    res = vz.multi_island_pf(grid, options, n_threads={threads}, time_indices=steps)
    converged = int(res.converged_values.sum())
    same = bool(np.array_equal(res.voltage, reference.voltage))
except BaseException as e:
    outcome = type(e).__name__
took = time.monotonic() - start
print(json.dumps({{"outcome": outcome, "took": took, "ran": state["ran"], "lines_seen": state["lines_seen"],
                  "lines_after": len(grid.lines), "converged": converged, "same": same,
                  "reference_took": reference_took}}), flush=True)
"""

HANDLER_CASES = [
    # signal, what the handler does last, the outcome, whether the study ran to its end
    pytest.param("SIGALRM", "pass", "returned", True, id="alarm-handler-changes-the-grid"),
    pytest.param("SIGTERM", "raise SystemExit(3)", "SystemExit", True, id="term-handler-changes-the-grid-and-exits"),
    pytest.param("SIGINT", "pass", "KeyboardInterrupt", False, id="int-handler-changes-the-grid-and-returns"),
    pytest.param("SIGINT", "raise TimeoutError", "TimeoutError", False, id="int-handler-changes-the-grid-and-raises"),
]


@pytest.mark.parametrize("threads", [1, 4], ids=["on-the-calling-thread", "on-four-threads"])
@pytest.mark.parametrize("sig,then,outcome,finished", HANDLER_CASES)
def test_signal_handlers_run_after_the_workers_have_joined(sig, then, outcome, finished, threads):
    # 60 steps of a 144-bus mesh, each studied 40 times: seconds of work, so the signal comes well inside the call.
    script = HANDLER_CHILD.format(build=str(Path(vudezaza.__file__).parent), tests=str(TESTS), repeats=40,
                                  threads=threads, signal=sig, signal_name=sig[3:], then=then)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert report["took"] > 0.3, "the call ended before the signal: make it longer"
    assert report["outcome"] == outcome, (report, done.stderr)
    # The handler ran once, before the call returned, and found the grid whole: no step was left to run after it.
    assert report["ran"] == 1
    assert report["lines_seen"] == 2 * 12 * 11 and report["lines_after"] == 0
    if not finished:
        # SIGINT stopped the study: it ended well before a whole study's time.
        assert report["took"] < report["reference_took"]
    if outcome == "returned":
        # Every step solved the grid as it was when the call began, to the bit.
        assert report["converged"] == 60 and report["same"] is True
