"""Every ```python block of README.md runs as it stands, from the repository root, so the README stays true."""

import contextlib
import io
import re

import pytest

from conftest import ROOT

README = ROOT / "README.md"


def python_blocks(text):
    """(first line number, source) of each fenced python block, in file order."""
    blocks = []
    for match in re.finditer(r"^```python[ \t]*\n(.*?)^```[ \t]*$", text, flags=re.M | re.S):
        blocks.append((text.count("\n", 0, match.start()) + 2, match.group(1)))
    return blocks


BLOCKS = python_blocks(README.read_text(encoding="utf-8"))


def test_the_readme_has_its_examples():
    # A broken fence would silently drop blocks from the run below.
    assert len(BLOCKS) >= 6
    assert README.read_text(encoding="utf-8").count("```python") == len(BLOCKS)


def test_extraction_keeps_each_block_whole():
    text = "intro\n```python\na = 1\n\nb = 2\n```\nmid\n```\nnot python\n```\n```python\nc = 3\n```\n"
    assert python_blocks(text) == [(3, "a = 1\n\nb = 2\n"), (12, "c = 3\n")]


@pytest.mark.parametrize("line,source", BLOCKS, ids=[f"README.md:{line}" for line, _ in BLOCKS])
def test_readme_block_runs(line, source, monkeypatch):
    monkeypatch.chdir(ROOT)
    # Compiled with its README line numbers, so a failure points at the line of README.md.
    code = compile("\n" * (line - 1) + source, str(README), "exec")
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(code, {"__name__": "__readme__"})
    assert out.getvalue(), "every example prints what it shows"


def test_the_day_of_a_file_is_one_power_flow_per_step(monkeypatch):
    # The README's day of ieee14.raw, where only the loads' P and Q vary: each of its 24 steps must be the one-step
    # power flow of the file read anew with that step's load values set. The units keep the one value the file
    # gives them.
    import numpy as np

    import vudezaza as vz

    (line, source), = [b for b in BLOCKS if "ieee14, one day" in b[1]]
    monkeypatch.chdir(ROOT)
    names = {"__name__": "__readme__"}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile("\n" * (line - 1) + source, str(README), "exec"), names)
    day, res, nt = names["day"], names["res"], names["nt"]
    assert res.converged_values.tolist() == [1] * nt
    moved = [(x.P.to_list(), x.Q.to_list()) for x in day.loads]
    assert all(len(p) == nt and len(q) == nt for p, q in moved)
    assert len({round(p[12] / p[0], 12) for p, _ in moved if p[0]}) == 1  # every load follows the one curve
    assert all(g.P.is_sparse and len(g.P) == 1 for g in day.generators)  # as read: one value for every step
    for t in range(nt):
        one = vz.read_file("examples/data/ieee14.raw", vz.Logger())
        for load, (p, q) in zip(one.loads, moved):
            load.set_P_val(p[t])
            load.set_Q_val(q[t])
        ref = vz.multi_island_pf(one, vz.PowerFlowOptions(tolerance=1e-10), n_threads=1)
        assert ref.converged_values.tolist() == [1]
        np.testing.assert_allclose(res.voltage[t], ref.voltage[0], rtol=0, atol=1e-12, err_msg=f"step {t}")
        np.testing.assert_allclose(res.Sf[t], ref.Sf[0], rtol=0, atol=1e-9, err_msg=f"step {t}")
