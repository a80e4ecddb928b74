import ctypes
import os
import re
import shutil
from pathlib import Path

import pytest

import vudezaza
from vudezaza import Assets, Logger, LogSeverity, MultiCircuit, read_file

UNRECOGNIZED = "Unrecognized file format :("


def _shared_data():
    """The shared data folder beside the source tree (or beside the main checkout of a worktree)."""
    roots = [Path(os.environ["VZ_SOURCE_DIR"])] if os.environ.get("VZ_SOURCE_DIR") else []
    roots.append(Path(__file__).resolve().parents[2])
    for root in roots:
        for up in (root.parent, root.parent.parent):
            if (up / "shared" / "data").is_dir():
                return up / "shared" / "data"
    return None


SHARED = _shared_data()


def _data_file(folder, name):
    if SHARED is None:
        pytest.skip("the shared data folder ../shared/data is not there; set VZ_SOURCE_DIR to the source tree")
    path = SHARED / folder / name
    if not path.is_file():
        pytest.skip(f"{path} is missing from the shared data")
    return path


def count_bus_records(path):
    """Bus records of a PSS/E raw file, counted without the engine: the records between the header (and, from
    revision 34, the system-wide block) and the first line that starts with the terminator 0."""
    lines = [ln for ln in path.read_text(errors="replace").splitlines() if not ln.lstrip().startswith("@!")]
    fields = [f.strip() for f in lines[0].split("/")[0].split(",")]
    rev = int(float(fields[2])) if len(fields) > 2 and fields[2] else 33

    def first_token(line):
        tokens = re.split(r"[,\s]+", line.split("/")[0].strip())
        return tokens[0] if tokens else ""

    body = iter(lines[3:])
    if rev >= 34:
        for line in body:
            if first_token(line) == "0":
                break
    count = 0
    for line in body:
        if first_token(line) == "0":
            return count
        if line.strip():
            count += 1
    raise AssertionError(f"no end of the bus data in {path}")


# (folder, file, bus count stated by the data's own description, three-winding transformers in it). Each
# three-winding transformer adds its star bus to the grid, after the file's buses.
RAW_FILES = [
    ("psse", "synthetic_data_v30.raw", 3, 1),
    ("psse", "case5_2_lcc.raw", 5, 0),
    ("psse", "frankenstein_70.raw", 9, 1),
    ("psse", "IEEE14_PTIv33.raw", 14, 0),
    ("psse", "240busWECC_2018_PSS_fixedshunt.raw", 243, 0),
    ("reference-cases", "case14.raw", 14, 0),
    ("reference-cases", "case30.raw", 30, 0),
    ("reference-cases", "case118.raw", 118, 0),
    ("reference-cases", "case300.raw", 300, 0),
    ("reference-cases", "case2383wp.raw", 2383, 0),
]


def _default_logger():
    # The default is made once at registration; its signature text shows the object, whose address is its id.
    match = re.search(r"logger: vudezaza\.Logger = <vudezaza\.Logger object at (0x[0-9a-fA-F]+)>", read_file.__doc__)
    assert match, read_file.__doc__
    logger = ctypes.cast(int(match.group(1), 16), ctypes.py_object).value
    assert isinstance(logger, Logger)
    return logger


class TestRawFiles:
    @pytest.mark.parametrize("folder, name, buses, stars", RAW_FILES, ids=[r[1] for r in RAW_FILES])
    def test_bus_count(self, folder, name, buses, stars):
        path = _data_file(folder, name)
        assert count_bus_records(path) == buses, "the independent count disagrees with the data's description"
        grid = read_file(str(path), Logger())
        assert type(grid) is MultiCircuit and isinstance(grid, Assets)
        assert grid.time_array == [0]
        buses += stars
        assert len(grid.buses) == buses
        grid.delete_bus_at(buses - 1)
        assert len(grid.buses) == buses - 1
        with pytest.raises(IndexError, match="^Index out of range for buses.$"):
            grid.delete_bus_at(buses - 1)

    def test_grid_outlives_reads_and_loggers(self):
        path = _data_file("psse", "IEEE14_PTIv33.raw")
        log = Logger()
        first = read_file(str(path), log)
        second = read_file(file_name=str(path), logger=log, verbose=0)
        del log
        first.buses = []
        assert len(second.buses) == 14
        assert second.buses[0] is not None

    def test_upper_case_ending_goes_to_the_raw_reader(self, tmp_path):
        source = _data_file("psse", "case5_2_lcc.raw")
        target = tmp_path / "CASE5.RAW"
        shutil.copy(source, target)
        log = Logger()
        grid = read_file(str(target), log)
        assert len(grid.buses) == 5
        assert UNRECOGNIZED not in log.to_dict().get("Error", {})


class TestDispatch:
    @pytest.mark.parametrize(
        "name",
        ["grid.txt", "grid", "grid.raw.bak", "grid.lattora.zip", "grid.RAWX", ""],
    )
    def test_unrecognized_ending(self, tmp_path, name):
        log = Logger()
        assert read_file(str(tmp_path / name) if name else "", log) is None
        (entry,) = log.entries
        assert (entry.severity, entry.msg, entry.device, entry.value) == (LogSeverity.Error, UNRECOGNIZED, "", "")

    @pytest.mark.parametrize("name", ["missing.raw", "MISSING.Raw", "missing.lattora", "MISSING.LATTORA"])
    def test_known_endings_reach_a_reader(self, tmp_path, name):
        log = Logger()
        assert read_file(str(tmp_path / name), log) is None
        assert UNRECOGNIZED not in log.to_dict().get("Error", {})

    @pytest.mark.parametrize("name", ["broken.lattora", "broken.LaTToRa"])
    def test_a_file_that_is_no_archive_gives_no_grid(self, tmp_path, name):
        path = tmp_path / name
        path.write_bytes(b"this is not a zip archive")
        log = Logger()
        assert read_file(str(path), log) is None
        assert UNRECOGNIZED not in log.to_dict().get("Error", {})

    @pytest.mark.parametrize(
        "call",
        [
            lambda: read_file(None),
            lambda: read_file(3),
            lambda: read_file("a.txt", None),
            lambda: read_file("a.txt", MultiCircuit()),
            lambda: read_file("a.txt", Logger(), 1.5),
            lambda: read_file("a.txt", Logger(), None),
        ],
        ids=["name-none", "name-int", "logger-none", "logger-wrong-class", "verbose-float", "verbose-none"],
    )
    def test_bad_arguments(self, call):
        default = _default_logger()
        before = len(default.entries)
        with pytest.raises(TypeError):
            call()
        assert len(default.entries) == before


class TestDefaultLogger:
    def test_one_shared_default(self):
        default = _default_logger()
        before = len(default.entries)
        assert read_file("first.txt") is None
        assert read_file("second.txt", verbose=2) is None
        assert _default_logger() is default
        assert [e.msg for e in default.entries[before:]] == [UNRECOGNIZED, UNRECOGNIZED]
        mine = Logger()
        read_file("third.txt", mine)
        assert len(default.entries) == before + 2
        assert len(mine.entries) == 1

    def test_reader_findings_go_to_the_callers_logger_only(self):
        # The hand-made v30 file refers to buses that its bus data lacks.
        path = _data_file("psse", "synthetic_data_v30.raw")
        default = _default_logger()
        before = len(default.entries)
        mine = Logger()
        assert read_file(str(path), mine) is not None
        assert mine.to_dict().get("Error"), [e.to_string() for e in mine.entries]
        assert len(default.entries) == before
