"""Signals during a long call: Python's handlers run within a fraction of a second, while every worker of the
engine waits at a safe point. One that raises stops the call, which raises that once its workers have joined (Ctrl-C:
KeyboardInterrupt), and the module is as good as before; when none raises, the call returns what an undisturbed call
returns."""

import json
import os
import random
import signal
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import pytest

import vudezaza

from conftest import SHARED_DATA, SHARED_DATA_MISSING

TESTS = Path(__file__).resolve().parent
EXAMPLE = TESTS.parents[1] / "examples" / "data" / "ieee14.raw"
REFERENCE = SHARED_DATA / "reference-cases" if SHARED_DATA is not None else None
needs_reference = pytest.mark.skipif(REFERENCE is None, reason=SHARED_DATA_MISSING)

# Under the thread sanitizer (its runtime preloaded, with the module of a VZ_TSAN build) the calls run up to twenty
# times slower, and the runtime starts a thread of its own beside the first worker: the bounds on time stretch as
# much, and the process may end a call with that one thread more.
# The address sanitizer's runtime makes them some three times slower (0.06 s from signal to stop becomes 0.19 s on a
# quiet machine), so its bounds stretch too.
UNDER_TSAN = "libtsan" in os.environ.get("LD_PRELOAD", "")
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
SLOWER = 20 if UNDER_TSAN else 4 if UNDER_ASAN else 1


def threads_joined(report):
    return report["threads_after"] - report["threads_before"] in ((0, 1) if UNDER_TSAN else (0,))


def within(seconds, report):
    """The bound of a signal's latency: seconds on a quiet machine, stretched under the sanitizers and by how many
    times slower than a quiet one the child found the machine (busy neighbours slow every stretch between two safe
    points as much)."""
    return seconds * max(SLOWER, report["slowness"])


# The helpers of the child processes: grids and the fixtures' N-1 groups.
PRELUDE = """
import hashlib, json, os, signal, subprocess, sys, time, types
sys.path.insert(0, {build!r})
sys.path.insert(0, {tests!r})
import numpy as np
import vudezaza as vz
from mesh import mesh

def ieee14():
    return vz.read_file({example!r}, vz.Logger())

def reference(name):
    return vz.read_file(os.path.join({reference!r}, name + ".raw"), vz.Logger())

def with_n_1(grid, copies=1, first=None):
    br = vz.compile(grid, vz.Logger()).passive_branch_data
    for _ in range(copies):
        for idtag, name in list(zip(br.idtag, br.names))[:first]:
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

def digests(la):
    # The factors' digests: one analysis of the largest grid (5.6 GB) is held at a time, and one copy of a factor.
    return types.SimpleNamespace(**{{name: hashlib.sha256(getattr(la, name).T).hexdigest()
                                    for name in ("PTDF", "LODF")}})

def raising(sig, frame):
    raise TimeoutError("the handler of signal %d" % sig)

def last_of(n, make):
    # n calls one after the other, each let go before the next (one analysis of the largest grid held at a time).
    made = None
    for _ in range(n):
        made = None
        made = make()
    return made

ARCHIVE = {archive!r}

def groups(grid, count):
    # count N-1 groups, going round the branches as often as it takes.
    br = vz.compile(grid, vz.Logger()).passive_branch_data
    pairs = list(zip(br.idtag, br.names))
    for k in range(count):
        idtag, name = pairs[k % len(pairs)]
        group = vz.ContingencyGroup(name="N-1 %d %s" % (k, name))
        grid.add_contingency_group(group)
        grid.add_contingency(vz.Contingency(device_idtag=idtag, prop=vz.ContingencyOperationTypes.Active, value=0.0,
                                            group=group))
    return grid

def grid_digest(grid):
    # What a read gives: the steps, the buses and the loads with their profiles.
    h = hashlib.sha256(repr(list(grid.time_array)).encode())
    for bus in grid.buses:
        h.update(repr((bus.get_idtag(), bus.get_name(), bus.Vnom, bus.is_slack)).encode())
    for load in grid.loads:
        h.update(repr((load.get_idtag(), load.get_name(), load.bus.get_idtag())).encode())
        for profile in (load.P, load.Q, load.G):
            h.update(np.asarray(profile.to_list()).tobytes())
    return h.hexdigest()

CALIBRATION = mesh(vz, 20, p_mw=0.5, q_mvar=0.15)[0]

def slowness():
    # How many times slower than a quiet machine this one runs now: twenty power flows of a 400-bus mesh take 0.08 s
    # on a quiet one (best of three; never less than 1).
    best = None
    for _ in range(3):
        begun = time.monotonic()
        vz.multi_island_pf(CALIBRATION, vz.PowerFlowOptions(), n_threads=1, time_indices=[0] * 20)
        took = time.monotonic() - begun
        best = took if best is None else min(best, took)
    return max(1.0, best / 0.08)
"""


def child_script(body, archive=None, **fields):
    return (PRELUDE + body).format(build=str(Path(vudezaza.__file__).parent), tests=str(TESTS), example=str(EXAMPLE),
                                   reference=str(REFERENCE), archive=archive, **fields)


def write_steps_archive(path, buses=8000, steps=1000):
    """An archive of 1,000 steps (23 MB, a read of seconds): buses, each with a load whose P, Q and G have a profile;
    the profiles are a few random series (what a read costs does not depend on their variety), so that the archive is
    written in under a second."""
    rnd = random.Random(1)
    series = [",".join(f"{0.8 + 0.4 * rnd.random():.3f}" for _ in range(steps)) for _ in range(7)]
    profiles = [('{"is_sparse": false, "size": %d, "default": 1, "dense_data": [%s]}' % (steps, s)).encode()
                for s in series]
    entries = {
        "config.csv": "Key,Value\nVersion,5\n",
        "model_data/circuit.model": json.dumps({"Sbase": 100, "fBase": 50}),
        "model_data/time.model": json.dumps({"unix": [3600 * t for t in range(steps)]}),
        "model_data/bus.model": json.dumps([{"idtag": f"b{i}", "name": f"bus {i}", "Vnom": 20, "is_slack": i == 0}
                                            for i in range(buses)]),
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name, text in entries.items():
            z.writestr(name, text)
        # One member of 24 million values, written as it is made.
        with z.open("model_data/load.model", "w") as member:
            for i in range(buses):
                member.write(b'%s{"idtag": "ld%d", "name": "load %d", "bus": "b%d"' % (b"," if i else b"[", i, i, i))
                for k, prop in enumerate((b"P", b"Q", b"G")):
                    member.write(b', "%s": 1, "%s_prof": %s' % (prop, prop, profiles[(i + k) % 7]))
                member.write(b"}")
            member.write(b"]")


@pytest.fixture(scope="module")
def steps_archive(tmp_path_factory):
    path = tmp_path_factory.mktemp("archive") / "steps.lattora"
    write_steps_archive(path)
    return str(path)


def archive_of(request, grid):
    # Written for the first case that reads it (grid "ARCHIVE"), not for the others.
    return request.getfixturevalue("steps_archive") if grid == "ARCHIVE" else None


# A call that a signal stops: what it caught, when, and whether the module works as before.
STOPPED_CHILD = """
# A child of a shell job started in the background inherits SIGINT ignored, and Python then keeps it ignored: the
# child asks for Python's own handler, as an interactive interpreter has it.
signal.signal(signal.SIGINT, signal.default_int_handler)
grid = {grid}
slow = slowness()
before = tasks()
{handler}
print("started", flush=True)
armed = None
{arm}
try:
    {call}
    print(json.dumps({{"finished": True}}), flush=True)
except {expected}:
    caught = time.monotonic()
    after = tasks()
    slow = max(slow, slowness())
    again = vz.multi_island_pf(ieee14(), vz.PowerFlowOptions(), n_threads=4, time_indices=[0, 0, 0])
    print(json.dumps({{"caught": caught, "armed": armed, "threads_before": before, "threads_after": after,
                      "again_converged": again.converged_values.tolist(), "slowness": slow}}), flush=True)
    {then}
"""

# How a signal comes to the child, and what it should raise: Python's own SIGINT handler gives KeyboardInterrupt,
# which the child lets end it as the interpreter does; a handler of the program's own raises TimeoutError, on a
# timer's SIGALRM (signal.setitimer, as signal.alarm does) or on a SIGTERM sent from outside (how job schedulers
# stop work). Each: the handler's set-up, how the signal comes (the child arms a timer; None: the parent sends it),
# the exception, and what the child does once it has caught it.
SIGNALS = {
    "SIGINT": ("", None, "KeyboardInterrupt", "raise"),
    "SIGALRM": ("signal.signal(signal.SIGALRM, raising)",
                "armed = time.monotonic() + 0.5; signal.setitimer(signal.ITIMER_REAL, 0.5)", "TimeoutError", "pass"),
    "SIGTERM": ("signal.signal(signal.SIGTERM, raising)", None, "TimeoutError", "pass"),
}

# Every call but the read would take minutes: a call that ran to its end before raising could not pass for one that
# stopped. Each polls often (a step, a group or an iteration takes milliseconds), and what it frees when it stops is
# small. The read takes seconds, longer than the raising handler's bound.
PF = "vz.PowerFlowOptions()"
# A tolerance below the rounding of doubles: each step tries every solver, half a millisecond on 14 buses.
PF_UNREACHABLE = "vz.PowerFlowOptions(tolerance=1e-30)"
CA_PF = "vz.ContingencyAnalysisOptions(pf_options=vz.PowerFlowOptions())"
CA_PF_UNREACHABLE = f"vz.ContingencyAnalysisOptions(pf_options={PF_UNREACHABLE})"
CA_PTDF = "vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF)"
CA_DC = "vz.ContingencyAnalysisOptions(pf_options=vz.PowerFlowOptions(solver_type=vz.SolverType.DC))"
STEPS = "[0] * 1000000"  # one step's row, solved again and again: a long study of small results
LARGEST = "case13659pegase"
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
    # A read of 1,000 steps, most of it one member of 24 million values.
    pytest.param("ARCHIVE", "vz.read_file(grid, vz.Logger())", id="read-of-a-1000-step-archive"),
    # Studies of 10,000 groups, stopped in their start: by PTDF, the tables of the groups and the factors of a
    # 2,500-bus mesh (a second); by DC power flow, the tables and lookups of a 10,000-bus mesh's devices, then groups
    # of a power flow each.
    pytest.param("groups(lattice(50, 0.5), 10000)",
                 f"vz.run_contingencies(grid, {CA_PTDF}, n_threads=1, time_indices=[0] * 1000)",
                 id="start-of-a-10000-group-study-by-ptdf"),
    pytest.param("groups(lattice(100, 0.5), 10000)", f"vz.run_contingencies(grid, {CA_DC}, n_threads=1)",
                 id="start-of-a-10000-group-study-by-dc-power-flow"),
    pytest.param(f"with_n_1(reference({LARGEST!r}), first=10000)", f"vz.run_contingencies(grid, {CA_DC}, n_threads=1)",
                 id="start-of-a-10000-group-study-of-the-largest-reference-case", marks=needs_reference),
    # The factors of the largest shared reference case (13,659 buses, 20,467 branches): seconds of blocks of PTDF
    # columns and LODF columns on every core, and 5.6 GB to fill.
    pytest.param(f"vz.compile(reference({LARGEST!r}), vz.Logger())", "vz.LinearAnalysis(grid, False, True)",
                 id="linear-factors-of-the-largest-reference-case", marks=needs_reference),
    # Its N-1 of 4,000 branches by PTDF: the factors of the network, then the groups of each step.
    pytest.param(f"with_n_1(reference({LARGEST!r}), first=4000)",
                 f"vz.run_contingencies(grid, {CA_PTDF}, n_threads=4, time_indices=[0] * 1000)",
                 id="n-1-by-ptdf-of-the-largest-reference-case", marks=needs_reference),
]


def interrupted(grid, call, sig="SIGINT", archive=None):
    """Runs call on grid in a child, which gets sig (a key of SIGNALS) half a second into the call, and returns the
    child's last report line (parsed, with "sent": when the signal came), its standard error, its exit code and the
    seconds from the signal to its exit. The bench of signals (bench/interrupt_python.py) times the same cases."""
    handler, arm, expected, then = SIGNALS[sig]
    script = child_script(STOPPED_CHILD, archive=archive, grid=grid, call=call, handler=handler, arm=arm or "",
                          expected=expected, then=then)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline() == "started\n", child.stderr.read()
        sent = None
        if arm is None:
            time.sleep(0.5)  # well inside the call
            sent = time.monotonic()
            child.send_signal(getattr(signal, sig))
        out, err = child.communicate(timeout=300)
        took = time.monotonic() - sent if sent is not None else None
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    report = json.loads(out.strip().splitlines()[-1])
    report["sent"] = sent if sent is not None else report.get("armed")
    return report, err, child.returncode, took


@pytest.mark.parametrize("grid,call", CASES)
def test_ctrl_c_raises_keyboard_interrupt_and_joins_the_workers(grid, call, request):
    report, err, returncode, took = interrupted(grid, call, archive=archive_of(request, grid))
    assert "finished" not in report, "the call ended before the signal: make it longer"
    assert err.strip().splitlines()[-1] == "KeyboardInterrupt", err
    assert returncode == -signal.SIGINT  # the interpreter's own exit on an uncaught KeyboardInterrupt
    # The call stops long before it would have ended (both processes read the one monotonic clock of the system):
    # the bounds hold on a machine ten times slower than a quiet one, and on a quiet one the calls take minutes.
    # The half-second target is a figure of bench/interrupt_python.py.
    assert report["caught"] - report["sent"] < 10.0, f"{report['caught'] - report['sent']:.2f} s from the signal"
    assert took < 20.0, f"{took:.2f} s from the signal to the exit"
    # The workers joined: the process has the threads it had before the call (the BLAS pool included).
    assert threads_joined(report), report
    assert report["again_converged"] == [1]  # its one row, solved three times


@pytest.mark.parametrize("sig", ["SIGALRM", "SIGTERM"])
@pytest.mark.parametrize("grid,call", CASES)
def test_a_raising_handler_stops_a_long_call_within_a_second(grid, call, sig, request):
    report, err, returncode, _ = interrupted(grid, call, sig, archive_of(request, grid))
    assert returncode == 0, err
    assert "finished" not in report, "the call ended before the signal: make it longer"
    # The handler ran while the workers waited, and its exception is the call's, raised once they had joined: within
    # a second of the signal on a quiet machine, as many seconds as the machine is slower (the half-second target is
    # a figure of bench/interrupt_python.py).
    delay = report["caught"] - report["sent"]
    assert delay < within(1.0, report), f"{delay:.2f} s from the signal, {report['slowness']:.1f} times slower"
    assert threads_joined(report), report
    assert report["again_converged"] == [1]


# A handler that does not raise (a program's own that counts, or asks "really quit?") lets the call go on from where
# it waited: it returns its full results, those of an undisturbed call of the same grid, to the bit. The child makes
# the undisturbed call first, then the same call while signals come: three SIGINTs from the parent, or a timer's
# SIGALRM every 0.2 s.
COUNTING_CHILD = """
grid = {grid}
slow = slowness()
def call():
    return {call}
def kept(result):
    return {kept}
begun = time.monotonic()
reference = kept(call())
reference_took = time.monotonic() - begun
ran = []
def counting(sig, frame):
    ran.append(time.monotonic())
signal.signal(signal.{sig}, counting)
print(json.dumps({{"reference_took": reference_took}}), flush=True)
if signal.{sig} == signal.SIGALRM:
    signal.setitimer(signal.ITIMER_REAL, 0.2, 0.2)
else:
    time.sleep(0.2)  # the parent's first signal comes inside the call
start = time.monotonic()
results = call()
end = time.monotonic()
signal.setitimer(signal.ITIMER_REAL, 0)
results = kept(results)
same = {{name: bool(np.array_equal(a, b)) for name, a, b in {compared}}}
slow = max(slow, slowness())
print(json.dumps({{"start": start, "end": end, "ran": ran, "same": same, "reference_took": reference_took,
                  "slowness": slow}}), flush=True)
"""

PF_COMPARED = ("[(n, getattr(results, n), getattr(reference, n)) for n in "
               "('voltage', 'Sf', 'St', 'loading', 'losses', 'error_values', 'converged_values')]")
CA_COMPARED = ("[(n + '.' + m, getattr(getattr(results, n), m), getattr(getattr(reference, n), m)) "
               "for n in ('max_values', 'min_values') for m in ('voltage', 'Sf', 'loading')] + "
               "[('br_overload_count', results.br_overload_count, reference.br_overload_count)]")
# Calls of a few seconds, so that every signal comes inside the call.
COUNTED = [
    pytest.param("mesh(vz, 12, nt=1, p_mw=0.5, q_mvar=0.1)[0]",
                 "vz.multi_island_pf(grid, vz.PowerFlowOptions(tolerance=1e-10), n_threads=1, "
                 "time_indices=[0] * 3000)", PF_COMPARED, id="power-flow-study-on-the-calling-thread"),
    pytest.param("mesh(vz, 12, nt=1, p_mw=0.5, q_mvar=0.1)[0]",
                 "vz.multi_island_pf(grid, vz.PowerFlowOptions(tolerance=1e-10), n_threads=4, "
                 "time_indices=[0] * 12000)", PF_COMPARED, id="power-flow-study-on-four-threads"),
    pytest.param("with_n_1(ieee14())",
                 "vz.run_contingencies(grid, vz.ContingencyAnalysisOptions(pf_options=vz.PowerFlowOptions()), "
                 "n_threads=1, time_indices=[0] * 1500)", CA_COMPARED, id="n-1-by-power-flow-on-the-calling-thread"),
    pytest.param("with_n_1(lattice(20, 0.5))",
                 f"vz.run_contingencies(grid, {CA_PTDF}, n_threads=4, time_indices=[0] * 800)", CA_COMPARED,
                 id="n-1-by-ptdf-on-four-threads"),
]
# The largest shared reference case, under a timer's signals alone: each call takes seconds and its reference as
# long. The factors are compared by their digests (what is kept of each call). The thread sanitizer's shadow of
# their 5.6 GB would be more than the machine holds. A process's first analysis of that grid takes seconds, a later
# one a second or less on a quiet machine, which the signals would not fall inside: three in a row, the last kept.
COUNTED_LARGEST = [
    pytest.param(f"vz.compile(reference({LARGEST!r}), vz.Logger())",
                 "last_of(3, lambda: vz.LinearAnalysis(grid, False, True))",
                 "[(n, getattr(results, n), getattr(reference, n)) for n in ('PTDF', 'LODF')]", "digests(result)",
                 id="linear-factors-of-the-largest-reference-case"),
    pytest.param(f"with_n_1(reference({LARGEST!r}), first=4000)",
                 f"vz.run_contingencies(grid, {CA_PTDF}, n_threads=4, time_indices=[0] * 4)", CA_COMPARED, "result",
                 id="n-1-by-ptdf-of-the-largest-reference-case"),
]
# A read, whose grid is compared by its digest, and the start of a study of 10,000 groups by PTDF (its factors and
# tables, then four steps of its groups). A process's later reads take a second or less (its first, seconds): three
# in a row, the last kept.
COUNTED_KEPT = [
    pytest.param("ARCHIVE", "last_of(3, lambda: vz.read_file(grid, vz.Logger()))", "[('grid', results, reference)]",
                 "grid_digest(result)", id="read-of-a-1000-step-archive"),
    pytest.param("groups(lattice(50, 0.5), 10000)",
                 f"vz.run_contingencies(grid, {CA_PTDF}, n_threads=1, time_indices=[0] * 10)", CA_COMPARED, "result",
                 id="start-of-a-10000-group-study-by-ptdf"),
]
# A power flow that tries every solver for seconds, under a timer's signals: the handler runs within a second of each
# in the solvers' first stretches too (each attempt's first factorisation, the series of HELM).
COUNTED_ALARMED = [
    pytest.param("lattice(100)", f"vz.multi_island_pf(grid, {PF}, n_threads=1, time_indices=[0])", PF_COMPARED,
                 "result", id="one-long-power-flow"),
]
COUNTED_CALLS = [pytest.param(*case.values, "result", sig, id=f"{case.id}-{sig}")
                 for case in COUNTED for sig in ("SIGINT", "SIGALRM")] + [
    pytest.param(*case.values, sig, id=f"{case.id}-{sig}")
    for case in COUNTED_KEPT for sig in ("SIGINT", "SIGALRM")] + [
    pytest.param(*case.values, "SIGALRM", id=f"{case.id}-SIGALRM") for case in COUNTED_ALARMED] + [
    pytest.param(*case.values, "SIGALRM", id=f"{case.id}-SIGALRM",
                 marks=[needs_reference, pytest.mark.skipif(UNDER_TSAN, reason="the thread sanitizer's memory")])
    for case in COUNTED_LARGEST]


@pytest.mark.parametrize("grid,call,compared,kept,sig", COUNTED_CALLS)
def test_a_handler_that_does_not_raise_lets_the_call_return_its_full_results(grid, call, compared, kept, sig, request):
    script = child_script(COUNTING_CHILD, archive=archive_of(request, grid), grid=grid, call=call, compared=compared,
                          kept=kept, sig=sig)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    sent = []
    try:
        ready = child.stdout.readline()
        assert ready, child.stderr.read()
        if sig == "SIGINT":
            for _ in range(3):
                time.sleep(0.3)
                sent.append(time.monotonic())
                child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=600)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    report = json.loads(out.strip().splitlines()[-1])
    start, end, ran = report["start"], report["end"], report["ran"]
    assert end - start > 1.2, "the call ended before the signals: make it longer"
    # The handler ran for each signal, inside the call (not once it had ended), each within a second of its signal
    # (as many as the machine is slower than a quiet one).
    if sig == "SIGINT":
        assert len(ran) == 3, report
        assert all(0.0 <= r - s < within(1.0, report) for r, s in zip(ran, sent)), (ran, sent, report["slowness"])
    else:
        ran = [r for r in ran if r <= end]  # the timer may fire once more before the child stops it
        assert len(ran) >= 5, report
        assert all(b - a < within(1.0, report) for a, b in zip([start] + ran, ran + [end])), (start, ran, end,
                                                                                            report["slowness"])
    assert all(start <= r <= end for r in ran), (start, ran, end)
    assert all(report["same"].values()), report["same"]


# A program's own signal handlers change the grid while a study runs on it. They run while every worker waits at a
# safe point, never while one reads the grid (the thread sanitizer finds no race). The study keeps the devices it
# began with: the lines the handler deletes from the grid are still studied, and the buses are kept alive. What the
# handler changes in those devices (the loads' powers) is read by the steps that start after it: every row of the
# results is the solution of the grid either as it was or as the handler left its values, never a mix. A handler that
# raises stops the study.
HANDLER_CHILD = """
NT = 60
def loaded(p_of_t):
    grid, loads = mesh(vz, 12, nt=NT)
    for load in loads:
        load.P.init_dense([p_of_t(t) for t in range(NT)])
        load.Q.init_dense([0.1] * NT)
    return grid, loads

grid, loads = loaded(lambda t: 0.5 + 0.01 * t)
slow = slowness()
options = vz.PowerFlowOptions(tolerance=1e-10)
steps = list(range(NT)) * {repeats}
begun = time.monotonic()
reference = vz.multi_island_pf(grid, options, n_threads={threads}, time_indices=steps)
reference_took = time.monotonic() - begun
edited = vz.multi_island_pf(loaded(lambda t: 1.5)[0], options, n_threads={threads}, time_indices=list(range(NT)))

state = {{"ran": 0, "lines_seen": None, "at": None}}
def handler(sig, frame):
    state["ran"] += 1
    state["at"] = time.monotonic()
    state["lines_seen"] = len(grid.lines)
    for load in loads:
        load.set_P_val(1.5)  # read by the steps that start after the handler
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
rows = None
try:
    res = vz.multi_island_pf(grid, options, n_threads={threads}, time_indices=steps)
    rows = [("before" if np.array_equal(res.voltage[t], reference.voltage[t]) else
             "after" if np.array_equal(res.voltage[t], edited.voltage[t]) else "mixed") for t in range(NT)]
except BaseException as e:
    outcome = type(e).__name__
end = time.monotonic()
slow = max(slow, slowness())
print(json.dumps({{"outcome": outcome, "start": start, "end": end, "at": state["at"], "ran": state["ran"],
                  "lines_seen": state["lines_seen"], "lines_after": len(grid.lines), "rows": rows,
                  "reference_took": reference_took, "slowness": slow}}), flush=True)
"""

HANDLER_CASES = [
    # signal, what the handler does last, the outcome
    pytest.param("SIGALRM", "pass", "returned", id="alarm-handler-changes-the-grid"),
    pytest.param("SIGTERM", "raise SystemExit(3)", "SystemExit", id="term-handler-changes-the-grid-and-exits"),
    pytest.param("SIGINT", "pass", "returned", id="int-handler-changes-the-grid-and-returns"),
    pytest.param("SIGINT", "raise TimeoutError", "TimeoutError", id="int-handler-changes-the-grid-and-raises"),
]


@pytest.mark.parametrize("threads", [1, 4], ids=["on-the-calling-thread", "on-four-threads"])
@pytest.mark.parametrize("sig,then,outcome", HANDLER_CASES)
def test_signal_handlers_that_change_the_grid_run_while_the_workers_wait(sig, then, outcome, threads):
    # 60 steps of a 144-bus mesh, each studied 40 times: seconds of work, so the signal comes well inside the call.
    script = child_script(HANDLER_CHILD, repeats=40, threads=threads, signal=sig, signal_name=sig[3:], then=then)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert report["outcome"] == outcome, (report, done.stderr)
    # The handler ran once, inside the call, and found the grid whole.
    assert report["ran"] == 1
    assert report["start"] < report["at"] < report["end"]
    assert report["lines_seen"] == 2 * 12 * 11 and report["lines_after"] == 0
    if outcome == "returned":
        rows = report["rows"]
        assert "mixed" not in rows, rows
        # The repeats after the handler solved the values it set; the lines it deleted were still studied.
        assert "after" in rows, rows
    else:
        # The study stopped within a second of the handler, well before a whole study's time.
        assert report["end"] - report["at"] < within(1.0, report)
        assert report["end"] - report["start"] < report["reference_took"]
