"""Ctrl-C during a long call: KeyboardInterrupt on the calling thread within a second, every worker joined, and the
module as good as before."""

import json
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import vudezaza

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "data" / "ieee14.raw"

CHILD = """
import json, os, signal, sys, time
# A child of a shell job started in the background inherits SIGINT ignored, and Python then keeps it ignored: the
# child asks for Python's own handler, as an interactive interpreter has it.
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path.insert(0, {build!r})
import vudezaza as vz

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
    # n x n buses fed from one corner; the default loads are far beyond what the lattice carries: one power flow that
    # tries every solver for seconds.
    grid = vz.MultiCircuit(nt=1)
    buses = [vz.Bus(1, "b%d" % i, Vnom=110.0, is_slack=(i == 0)) for i in range(n * n)]
    for b in buses:
        grid.add_bus(b)
    for i in range(n * n):
        if i % n + 1 < n:
            grid.add_line(vz.Line(1, "h%d" % i, bus_from=buses[i], bus_to=buses[i + 1], r=0.01, x=0.05, b=0.02))
        if i + n < n * n:
            grid.add_line(vz.Line(1, "v%d" % i, bus_from=buses[i], bus_to=buses[i + n], r=0.01, x=0.05, b=0.02))
    for i in range(1, n * n):
        load = vz.Load(1, "l%d" % i, P=p_mw, Q=0.3 * p_mw)
        load.bus = buses[i]
        grid.add_load(load)
    gen = vz.Generator(1, "g", vset=1.0)
    gen.bus = buses[0]
    grid.add_generator(gen)
    return grid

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

PF = "vz.PowerFlowOptions()"
CA_PF = "vz.ContingencyAnalysisOptions(pf_options=vz.PowerFlowOptions())"
CA_PTDF = "vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF)"
STEPS = "[0] * 2000000"  # one step's row, solved again and again: a long study of small results
CASES = [
    pytest.param("ieee14()", f"vz.multi_island_pf(grid, {PF}, n_threads=1, time_indices={STEPS})",
                 id="power-flow-study-on-the-calling-thread"),
    pytest.param("ieee14()", f"vz.multi_island_pf(grid, {PF}, n_threads=4, time_indices={STEPS})",
                 id="power-flow-study-on-four-threads"),
    pytest.param("with_n_1(ieee14())", f"vz.run_contingencies(grid, {CA_PF}, n_threads=1, time_indices=[0] * 50000)",
                 id="n-1-by-power-flow-on-the-calling-thread"),
    # Thousands of groups of one step, each a power flow of 400 buses (a few thousand groups: building and freeing
    # the study's group tables is no part of the wait).
    pytest.param("with_n_1(lattice(20, 0.5), 8)", f"vz.run_contingencies(grid, {CA_PF}, n_threads=4)",
                 id="n-1-by-power-flow-of-one-step-with-its-groups-on-four-threads"),
    pytest.param("with_n_1(ieee14())",
                 f"vz.run_contingencies(grid, {CA_PTDF}, n_threads=4, time_indices=[0] * 200000)",
                 id="n-1-by-ptdf-on-four-threads"),
    pytest.param("lattice(100)", f"vz.multi_island_pf(grid, {PF})", id="one-long-power-flow"),
]


@pytest.mark.parametrize("grid,call", CASES)
def test_ctrl_c_raises_keyboard_interrupt_within_half_a_second(grid, call):
    script = CHILD.format(build=str(Path(vudezaza.__file__).parent), example=str(EXAMPLE), grid=grid, call=call)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline() == "started\n", child.stderr.read()
        time.sleep(0.5)  # well inside the call
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
        took = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    report = json.loads(out.strip().splitlines()[-1])
    assert "finished" not in report, "the call ended before the signal: make it longer"
    assert err.strip().splitlines()[-1] == "KeyboardInterrupt", err
    assert child.returncode == -signal.SIGINT  # the interpreter's own exit on an uncaught KeyboardInterrupt
    # The call stops within half a second (both processes read the one monotonic clock of the system), the process
    # exits within a second.
    assert report["caught"] - sent < 0.5, f"{report['caught'] - sent:.2f} s from the signal to KeyboardInterrupt"
    assert took < 1.0, f"{took:.2f} s from the signal to the exit"
    # The workers joined: the process has the threads it had before the call (the BLAS pool included).
    assert report["threads_after"] == report["threads_before"]
    assert report["again_converged"] == [1]  # its one row, solved three times
