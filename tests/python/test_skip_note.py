"""The suite's first line names the tests it skips and why, and its count is the one pytest reports at the end."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

CONFTEST = Path(__file__).resolve().parent / "conftest.py"

SAMPLE = '''
import pytest

needs_sample = pytest.mark.skipif(True, reason="public PSS/E samples not found beside the source tree (../shared/data/psse)")


@pytest.mark.shared_data
def test_reads_a_reference_case():
    pass


@pytest.mark.shared_data
@pytest.mark.parametrize("case", [14, 118])
def test_each_case(case):
    pass


@needs_sample
def test_reads_a_sample():
    pass


@pytest.mark.skipif(True, reason="the probe module was not built")
def test_needs_a_probe():
    pass


def test_runs():
    pass
'''


def run_suite(tmp_path, files):
    # A copy of the conftest three folders deep, so that the shared data it looks for beside "its" tree is not there.
    folder = tmp_path / "repo" / "tests" / "python"
    folder.mkdir(parents=True)
    shutil.copy(CONFTEST, folder / "conftest.py")
    for name, text in files.items():
        (folder / name).write_text(text)
    env = {k: v for k, v in os.environ.items() if k != "VZ_SOURCE_DIR"}
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(folder)],
                          capture_output=True, text=True, cwd=folder, env=env)
    notes = [line for line in done.stdout.splitlines() if line.startswith("NOTE:")]
    assert len(notes) == 1, done.stdout
    return notes[0], done.stdout


def test_the_first_line_counts_and_names_what_the_run_skips(tmp_path):
    note, out = run_suite(tmp_path, {"test_sample.py": SAMPLE})
    assert out.index("NOTE:") < out.index("passed")
    assert note == ("NOTE: 5 tests are skipped: 4 because the shared data folder ../shared/data is not there beside "
                    "the source tree (test_sample.py 4); 1 because the probe module was not built (test_sample.py 1)")
    assert re.search(r"\b1 passed, 5 skipped\b", out), out


def test_one_cause_is_said_once_and_a_run_without_skips_says_so(tmp_path):
    note, _ = run_suite(tmp_path, {"test_a.py": "import pytest\n\n@pytest.mark.shared_data\ndef test_a():\n    pass\n",
                                   "test_b.py": "def test_b():\n    pass\n"})
    assert note == ("NOTE: 1 test is skipped because the shared data folder ../shared/data is not there beside "
                    "the source tree (test_a.py 1)")
    note, _ = run_suite(tmp_path / "plain", {"test_b.py": "def test_b():\n    pass\n"})
    assert note == ("NOTE: no test is set to skip; the shared data folder ../shared/data is not there beside the "
                    "source tree")


@pytest.mark.parametrize("shared", [True, False], ids=["with-shared-data", "without"])
def test_a_module_skipped_whole_is_named(tmp_path, shared):
    if shared:
        (tmp_path / "shared" / "data").mkdir(parents=True)
    note, _ = run_suite(tmp_path, {"test_ext.py": "import pytest\npytest.importorskip('no_such_module_here')\n"})
    assert note.startswith("NOTE: tests are skipped: all of test_ext.py because could not import")
