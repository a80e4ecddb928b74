import os
import sys
from pathlib import Path

import pytest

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


def pytest_configure(config):
    config.addinivalue_line("markers", "shared_data: reads ../shared/data; skipped when it is not there")


def pytest_collection_modifyitems(config, items):
    if SHARED_DATA is None:
        skip = pytest.mark.skip(reason=SHARED_DATA_MISSING)
        for item in items:
            if item.get_closest_marker("shared_data") is not None:
                item.add_marker(skip)


# Modules skipped whole while they were collected (an extension module not built, say), with the reason.
_SKIPPED_MODULES = []


def pytest_collectreport(report):
    if report.skipped and isinstance(report.longrepr, tuple):
        _SKIPPED_MODULES.append((Path(str(report.fspath)).name, str(report.longrepr[2]).removeprefix("Skipped: ")))


def _skip_reason(item):
    """Why the item will be skipped by its marks, or None."""
    # A skipif names the cause; a parameter list left empty by the same cause only says it is empty.
    for mark in item.iter_markers(name="skipif"):
        conditions = mark.args or (mark.kwargs.get("condition"),)
        if any(c is True or (not isinstance(c, str) and bool(c)) for c in conditions):
            return mark.kwargs.get("reason", "skipif")
    for mark in item.iter_markers(name="skip"):
        return mark.kwargs.get("reason", mark.args[0] if mark.args else "unconditional skip")
    return None


def _summary_reason(reason):
    # Each test names the piece of the shared data it lacks; the cause is one.
    if SHARED_DATA is None and "shared" in reason:
        return SHARED_DATA_MISSING
    return reason


def pytest_report_collectionfinish(config, start_path, items):
    """One line before the tests run: which are skipped, and why."""
    by_reason = {}
    for item in items:
        reason = _skip_reason(item)
        if reason is not None:
            files = by_reason.setdefault(_summary_reason(reason), {})
            files[item.path.name] = files.get(item.path.name, 0) + 1
    parts = []
    total = 0
    for reason, files in by_reason.items():
        count = sum(files.values())
        total += count
        listed = ", ".join(f"{name} {n}" for name, n in sorted(files.items()))
        parts.append(f"{count} because {reason} ({listed})")
    for name, reason in _SKIPPED_MODULES:
        parts.append(f"all of {name} because {reason}")
    if not parts:
        where = f"shared data found ({SHARED_DATA})" if SHARED_DATA is not None else SHARED_DATA_MISSING
        return f"NOTE: no test is set to skip; {where}"
    counted = (f"{total} tests are skipped" if total > 1 else "1 test is skipped") if total else "tests are skipped"
    if len(parts) == 1 and not _SKIPPED_MODULES:
        return f"NOTE: {counted}" + parts[0].removeprefix(str(total))
    return f"NOTE: {counted}: " + "; ".join(parts)
