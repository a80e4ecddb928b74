import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VZ_BUILD_DIR", ROOT / "build"))
# The built modules are imported straight from the build tree; nothing is installed.
sys.path.insert(0, str(BUILD / "python"))

SHARED = ROOT.parent / "shared"
