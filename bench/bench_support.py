"""What the Python benches share: the module from the build folder, the shared reference cases, a quiet console."""

import contextlib
import ctypes
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(Path(os.environ.get("VZ_BUILD_DIR", ROOT / "build")) / "python"))


def reference_dir():
    for up in (ROOT.parent, ROOT.parent.parent):
        d = up / "shared" / "data" / "reference-cases"
        if d.is_dir():
            return d
    return None


@contextlib.contextmanager
def quiet_progress():
    # The engine draws its progress bar through C stdio on standard error; keep it off the figures.
    libc = ctypes.CDLL(None)
    sys.stderr.flush()
    saved = os.dup(2)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 2)
        try:
            yield
        finally:
            libc.fflush(None)
            os.dup2(saved, 2)
            os.close(saved)
