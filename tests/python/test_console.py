"""The progress bar: drawn on standard error when it is a terminal, for a read of an archive and for studies of
more than one time step or contingency group; nothing at all into a pipe or a file."""

import os
import pty
import subprocess
import sys
from pathlib import Path

import pytest

import vudezaza

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "data" / "ieee14.raw"
FULL = "\r100% [" + "." * 50 + "] \n"

PRELUDE = """
import sys, zipfile
sys.path.insert(0, {build!r})
import vudezaza as vz

def grid_of(nt):
    grid = vz.MultiCircuit(nt=nt)
    a = vz.Bus(nt, "a", Vnom=20.0, is_slack=True)
    b = vz.Bus(nt, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_line(vz.Line(nt, "l", bus_from=a, bus_to=b, r=0.01, x=0.1, b=0.02))
    load = vz.Load(nt, "ld", P=30.0, Q=10.0)
    load.bus = b
    grid.add_load(load)
    feed = vz.ExternalGrid(nt, "feed")  # the slack's source: a bare slack would be told in a UserWarning
    feed.bus = a
    grid.add_external_grid(feed)
    return grid

def n_1(grid, branches):
    for idtag, name in branches:
        group = vz.ContingencyGroup(name="N-1 " + name)
        grid.add_contingency_group(group)
        grid.add_contingency(vz.Contingency(device_idtag=idtag, prop=vz.ContingencyOperationTypes.Active,
                                            value=0.0, group=group))
    return grid

def ieee14_n_1(count):
    grid = vz.read_file({example!r}, vz.Logger())
    br = vz.compile(grid, vz.Logger()).passive_branch_data
    return n_1(grid, list(zip(br.idtag, br.names))[:count])

def archive(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("model_data/time.model", '{{"unix": [0]}}')
        z.writestr("model_data/circuit.model", '{{"Sbase": 100}}')
    return path
"""

PF = "vz.PowerFlowOptions()"
CA = "vz.ContingencyAnalysisOptions(contingency_method=vz.ContingencyMethod.PTDF)"
CASES = [
    # (what the child runs, how many draws on a terminal: 0 for no bar)
    pytest.param("vz.read_file(archive({tmp!r}), vz.Logger())", 45, id="archive"),
    pytest.param(f"vz.multi_island_pf(grid_of(1), {PF})", 0, id="power-flow-of-one-step"),
    pytest.param(f"vz.multi_island_pf(grid_of(3), {PF}, n_threads=1)", 3, id="study-of-three-steps"),
    pytest.param(f"vz.multi_island_pf(grid_of(3), {PF}, time_indices=[2])", 0, id="one-step-of-three"),
    # The groups move the bar run by run (a few groups at a time): several draws, however many groups a run takes.
    # With a logger: the outage of the branch to bus 8 splits the grid, which a call without one would warn of.
    pytest.param(f"vz.run_contingencies(ieee14_n_1(20), {CA}, n_threads=1, logger=vz.Logger())", "several",
                 id="n-1-of-one-step"),
    pytest.param(f"vz.run_contingencies(ieee14_n_1(1), {CA})", 0, id="one-group-of-one-step"),
]


def _run(code, tmp_path, terminal):
    script = PRELUDE.format(build=str(Path(vudezaza.__file__).parent), example=str(EXAMPLE)) + code.format(
        tmp=str(tmp_path / "small.lattora")) + "\nprint('done')\n"
    if not terminal:
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return done.stdout, done.stderr
    master, slave = pty.openpty()
    try:
        child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        err = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the child closed the terminal
                break
            if not chunk:
                break
            err += chunk
        out = child.stdout.read().decode()
        assert child.wait(timeout=120) == 0, err
    finally:
        os.close(master)
    # The terminal turns each line break into CR LF.
    return out, err.decode().replace("\r\n", "\n")


@pytest.mark.parametrize("code,draws", CASES)
def test_bar_on_a_terminal_only_for_more_than_one_step_or_group(code, draws, tmp_path):
    out, err = _run(code, tmp_path, terminal=True)
    assert out == "done\n", "nothing of the bar on standard output"
    if draws == 0:
        assert err == ""
    else:
        drawn = err.count("% [")
        assert (drawn >= 2) if draws == "several" else (drawn == draws), err
        assert err.endswith(FULL)
    out, err = _run(code, tmp_path, terminal=False)
    assert (out, err) == ("done\n", ""), "no bar into a pipe"
