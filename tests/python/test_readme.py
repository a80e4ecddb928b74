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
