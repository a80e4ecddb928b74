import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VZ_BUILD_DIR", ROOT / "build"))
# The built modules are imported straight from the build tree; nothing is installed.
sys.path.insert(0, str(BUILD / "python"))

SHARED = ROOT.parent / "shared"

# The skip text of every test that reads the shared data, the same as the C++ suite's.
SHARED_DATA_MISSING = "the shared data folder ../shared/data is not there beside the source tree"


def _shared_data_dir():
    """The shared data beside the source tree (VZ_SOURCE_DIR or this checkout), or one level further up for a
    worktree in a subfolder; None when it is not there."""
    roots = [Path(os.environ["VZ_SOURCE_DIR"])] if os.environ.get("VZ_SOURCE_DIR") else []
    roots.append(ROOT)
    for root in roots:
        for up in (root.parent, root.parent.parent):
            if (up / "shared" / "data").is_dir():
                return up / "shared" / "data"
    return None


SHARED_DATA = _shared_data_dir()


def pytest_report_header(config):
    # Said once per run: which tests are skipped and why.
    if SHARED_DATA is None:
        return f"NOTE: {SHARED_DATA_MISSING}: the tests that read it are skipped"
    return f"shared data: {SHARED_DATA}"
