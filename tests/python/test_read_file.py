import ctypes
import re
import shutil
from pathlib import Path

import numpy as np
import pytest

import vudezaza
from vudezaza import Assets, Logger, LogSeverity, MultiCircuit, read_file

UNRECOGNIZED = "Unrecognized file format :("


from conftest import ROOT
from conftest import SHARED_DATA as SHARED
from conftest import SHARED_DATA_MISSING


def _data_file(folder, name):
    if SHARED is None:
        pytest.skip(SHARED_DATA_MISSING)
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


# Every device list of a grid, as the README moves them into a grid of more steps.
DEVICE_LISTS = ("areas", "zones", "buses", "lines", "dc_lines", "transformers", "windings", "transformer_3ws",
                "switches", "hvdc_lines", "upfcs", "series_reactances", "vscs", "loads", "generators", "batteries",
                "shunts", "controllable_shunts", "static_generators", "external_grids", "current_injections")
SHIPPED_RAW = [ROOT / "examples" / "data" / "ieee14.raw"] + sorted((ROOT / "tests" / "data" / "psse").glob("rev3*.raw"))


@pytest.mark.parametrize("path", SHIPPED_RAW, ids=[p.name for p in SHIPPED_RAW])
def test_a_read_grid_holds_each_value_for_every_step(path):
    # A file gives each value once: every profile of a read grid is that one value for every step (sparse, no
    # entries), so that its lists moved into a grid of more steps solve each step as the file.
    grid = read_file(str(path), Logger())
    dense = []
    for kind in DEVICE_LISTS:
        for device in getattr(grid, kind):
            for attr in dir(device):
                try:
                    value = getattr(device, attr)
                except TypeError:  # Transformer2W.template, which has no Python class
                    continue
                if type(value).__name__.startswith("Profile") and not value.is_sparse:
                    dense.append(f"{kind} {device.get_name()} {attr}")
    assert not dense
    one = vudezaza.multi_island_pf(grid, vudezaza.PowerFlowOptions(tolerance=1e-10), n_threads=1, logger=Logger())
    longer = MultiCircuit(nt=3, Sbase=float(re.search(r"Sbase ([0-9.]+) MVA", repr(grid)).group(1)))
    for kind in DEVICE_LISTS:
        setattr(longer, kind, getattr(grid, kind))
    res = vudezaza.multi_island_pf(longer, vudezaza.PowerFlowOptions(tolerance=1e-10), n_threads=1, logger=Logger())
    for t in range(3):
        assert res.converged_values[t] == one.converged_values[0]
        np.testing.assert_array_equal(res.voltage[t], one.voltage[0])


def _default_logger():
    # The default is made once at registration; its signature text shows the object, whose address is its id.
    match = re.search(r"logger: vudezaza\.Logger = <vudezaza\.Logger object at (0x[0-9a-fA-F]+)>", read_file.__doc__)
    assert match, read_file.__doc__
    logger = ctypes.cast(int(match.group(1), 16), ctypes.py_object).value
    assert isinstance(logger, Logger)
    return logger


@pytest.mark.shared_data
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
        path = str(tmp_path / name) if name else ""
        assert read_file(path, log) is None
        (entry,) = log.entries
        assert (entry.severity, entry.msg, entry.device, entry.value) == (LogSeverity.Error, UNRECOGNIZED, path, "")

    def test_unrecognized_ending_names_the_path_as_given(self, tmp_path):
        log = Logger()
        path = tmp_path / "case9.m"
        path.write_text("function mpc = case9\n")
        assert read_file(path, log) is None
        (entry,) = log.entries
        assert (entry.msg, entry.device) == (UNRECOGNIZED, str(path))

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
        with pytest.warns(UserWarning) as warned:
            assert read_file("first.txt") is None
            assert read_file("second.txt", verbose=2) is None
        assert len(warned) == 2  # one per call, each for its own entry
        assert _default_logger() is default
        assert [e.msg for e in default.entries[before:]] == [UNRECOGNIZED, UNRECOGNIZED]
        mine = Logger()
        read_file("third.txt", mine)
        assert len(default.entries) == before + 2
        assert len(mine.entries) == 1

    @pytest.mark.shared_data
    def test_reader_findings_go_to_the_callers_logger_only(self):
        # The hand-made v30 file refers to buses that its bus data lacks.
        path = _data_file("psse", "synthetic_data_v30.raw")
        default = _default_logger()
        before = len(default.entries)
        mine = Logger()
        assert read_file(str(path), mine) is not None
        assert mine.to_dict().get("Error"), [e.to_string() for e in mine.entries]
        assert len(default.entries) == before


EXAMPLE_RAW = Path(__file__).resolve().parents[2] / "examples" / "data" / "ieee14.raw"


class TestUnreadableFiles:
    """Every file the readers cannot take gives None and one Error entry naming the path and the reason."""

    @pytest.mark.parametrize(
        "make, msg",
        [
            (lambda d: d / "missing.raw", "File not found"),
            (lambda d: d / "MISSING.Lattora", "File not found"),
            (lambda d: d / "no_folder" / "grid.raw", "File not found"),
            (lambda d: (d / "x.raw").mkdir() or d / "x.raw", "Not a regular file"),
            (lambda d: (d / "x.lattora").mkdir() or d / "x.lattora", "Not a regular file"),
        ],
        ids=["missing-raw", "missing-archive", "missing-folder", "directory-raw", "directory-archive"],
    )
    @pytest.mark.parametrize("as_path", [False, True], ids=["str", "pathlib"])
    def test_none_and_one_error(self, tmp_path, make, msg, as_path):
        path = make(tmp_path)
        log = Logger()
        assert read_file(path if as_path else str(path), log) is None
        (entry,) = log.entries
        assert (entry.severity, entry.msg, entry.device) == (LogSeverity.Error, msg, str(path))

    def test_a_file_that_is_no_archive_names_itself(self, tmp_path):
        path = tmp_path / "broken.lattora"
        path.write_bytes(b"this is not a zip archive")
        log = Logger()
        assert read_file(path, log) is None
        (entry,) = log.entries
        assert (entry.severity, entry.msg, entry.device) == (LogSeverity.Error, "Failed to open ZIP file", str(path))

    def test_pathlib_path_reads_like_its_text(self):
        by_text = read_file(str(EXAMPLE_RAW), Logger())
        by_path = read_file(EXAMPLE_RAW, Logger())
        assert by_text is not None and by_path is not None
        ref = vudezaza.multi_island_pf(by_text, n_threads=1).voltage
        assert (vudezaza.multi_island_pf(by_path, n_threads=1).voltage == ref).all()

    def test_bytes_that_are_not_utf8_reach_python_readable(self, tmp_path):
        # A load ID byte 0x80 on a load whose bus the file lacks: the missing-bus entry names the load, the ID read
        # as Latin-1 (U+0080), so no byte is lost.
        path = tmp_path / "latin.raw"
        path.write_bytes(
            b"0, 100.0, 33\nT\nT\n1,'A',230.0,3\n0\n9,'\x80',1,1,1,10.0,5.0,0,0,0,0,1,1,0\n0\nQ\n"
        )
        log = Logger()
        assert read_file(path, log) is not None
        missing = [e for e in log.entries if e.msg == "Load bus is missing! "]
        assert len(missing) == 1
        assert missing[0].device == "9_\u0080"
        assert log.to_dict()["Error"]["Load bus is missing! "][0][3] == missing[0].device

    def test_latin1_names_of_a_raw_file_keep_their_letters(self, tmp_path):
        # Names of older files are often Latin-1 (0xdc is U with diaeresis, 0xe9 e acute): read as Latin-1, each
        # byte keeps its letter, on the devices and in the compiled circuit, and the file gets one Warning.
        raw = tmp_path / "latin.raw"
        raw.write_bytes(b"0, 100.0, 33\nT\nT\n1,'B\xdcS 1',230.0,3\n2,'Caf\xe9 Nord',230.0,1\n"
                        b"3,'K\xc3\xb6ln',230.0,1\n0\n2,'\xe9',1,1,1,10.0,5.0\n0\n0\n1,'1',0.0\n0\n1,2,'1',0.0,0.1\n"
                        b"2,3,'1',0.0,0.1\n0\nQ\n")
        log = Logger()
        grid = read_file(raw, log)
        assert grid is not None
        names = ["B\u00dcS 1", "Caf\u00e9 Nord", "K\u00f6ln"]
        assert names[0] == "BÜS 1"
        assert [b.get_name() for b in grid.buses] == names
        assert vudezaza.compile(grid).bus_data.names == names
        (load,) = grid.loads
        assert load.get_name() == "2_\u00e9" and load.bus.get_name() == "Caf\u00e9 Nord"
        (entry,) = log.entries
        assert (entry.severity, entry.msg, entry.device, entry.value) == (
            LogSeverity.Warning,
            "Names that are not UTF-8 read as Latin-1",
            "bus line 4",
            "3 records",
        )

    def test_bytes_of_an_archive_that_are_not_utf8_become_replacement_characters(self, tmp_path):
        # JSON is UTF-8 by definition: a byte that is not becomes U+FFFD, so the names still read in Python.
        import zipfile

        archive = tmp_path / "latin.lattora"
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("model_data/time.model", '{"unix": [0]}')
            z.writestr("model_data/bus.model", b'[{"idtag": "a", "name": "Caf\xe9 Nord"}, {"idtag": "b\xe9", '
                                               b'"name": "B\xe8\xe9"}]')
            z.writestr("model_data/load.model", b'[{"idtag": "l", "name": "\xe9", "bus": "b\xe9"}]')
        log = Logger()
        grid = read_file(archive, log)
        assert grid is not None
        assert [e for e in log.entries if e.severity == LogSeverity.Error] == []
        assert [b.get_name() for b in grid.buses] == ["Caf\ufffd Nord", "B\ufffd\ufffd"]
        assert vudezaza.compile(grid).bus_data.names == ["Caf\ufffd Nord", "B\ufffd\ufffd"]
        (load,) = grid.loads
        assert load.bus.get_name() == "B\ufffd\ufffd"
        assert grid.buses[1].get_idtag() == "b\ufffd"

    def test_cut_short_raw_file_warns(self, tmp_path):
        path = tmp_path / "cut.raw"
        path.write_text("0, 100.0, 33\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1\n")
        log = Logger()
        assert read_file(path, log) is not None
        # Cut before its machines, the file leaves its swing bus without one, and says that too.
        assert [e.msg for e in log.entries if e.severity == LogSeverity.Warning] == [
            "The file ends early", "Swing bus without a machine: kept as an infinite bus"]


    # Files of other revisions: read in a layout they do not have, their records would each be refused. Revision 29
    # and older give their buses as I, IDE, PL, QL, GL, BL, IA, VM, VA, 'NAME', BASKV, ZONE, and often no REV.
    OLDER = ("    1,  3,     0.000,     0.000,     0.000,     0.000,   1, 1.06000,    0.0000,'BUS 1   ', 138.0,   1\n"
             "    2,  1,    21.700,    12.700,     0.000,     0.000,   1, 1.04500,   -4.9826,'BUS 2   ', 138.0,   1\n"
             "0 / END OF BUS DATA, BEGIN GENERATOR DATA\n"
             "    1,'1 ',   232.392,   -16.549,    10.000,     0.000,1.06000,     0,   100.000\n"
             "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA\n"
             "    1,     2,'1 ', 0.01938, 0.05917, 0.05280,     0.00,     0.00,     0.00\n0\nQ\n")

    @pytest.mark.parametrize("head, device, value", [
        ("0,   100.00          / PSS/E-29.0    TUE, MAY 11 2004  13:26\n", "line 1", "29"),
        ("0,   100.00 / PSS(R)E-26 RAW\n", "line 1", "26"),
        ("0,   100.00 / IEEE 14 BUS\n", "bus line 4", "29 or older"),
        ("0, 100.00, 36, 0, 1, 60.00 / PSS(R)E 36 RAW\n", "line 1", "36"),
    ], ids=["29 by its writer", "26 by its writer", "older by its bus records", "REV 36"])
    def test_another_revision_is_one_error_and_no_grid(self, tmp_path, head, device, value):
        path = tmp_path / "old.raw"
        path.write_text(head + "TITLE\n\n" + self.OLDER)
        log = Logger()
        with pytest.warns(UserWarning, match="Unsupported PSS/E revision"):
            assert read_file(path) is None
        assert read_file(path, log) is None
        assert [(e.severity, e.msg, e.device, e.value, e.expected_value) for e in log.entries] == [
            (LogSeverity.Error, "Unsupported PSS/E revision", device, value, "30 to 35")]

    def test_a_case_card_of_empty_fields_takes_its_defaults(self, tmp_path):
        path = tmp_path / "card.raw"
        path.write_text(",,,,,\nT\nT\n1,'A',230.0,3\n2,'B',230.0,1\n0\n2,'1',1,1,1,50.0,10.0\n0\n0\n1,'1',50.0\n0\n"
                        "1,2,'1',0.0,0.1\n0\nQ\n")
        log = Logger()
        grid = read_file(path, log)
        assert grid is not None and "Sbase 100 MVA" in repr(grid) and len(grid.lines) == 1
        assert [(e.severity, e.msg, e.device_property, e.value) for e in log.entries] == [
            (LogSeverity.Warning, "The PSS/E revision is not given: 33 is assumed", "", ""),
            (LogSeverity.Warning, "Case identification field left empty: its default is assumed", "IC", "0"),
            (LogSeverity.Warning, "Case identification field left empty: its default is assumed", "SBASE", "100")]


class TestConsole:
    def test_no_progress_bar_into_a_pipe_or_a_file(self, tmp_path, capfd):
        # On a terminal the bar is drawn on standard error (test_console.py); captured here, it is not drawn at all.
        import zipfile

        path = tmp_path / "small.lattora"
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("model_data/time.model", '{"unix": [0]}')
            z.writestr("model_data/circuit.model", '{"Sbase": 100}')
        log = Logger()
        assert read_file(path, log) is not None
        out, err = capfd.readouterr()
        assert out == ""
        assert err == ""
        log.add_error("shown")
        log.print()
        out, err = capfd.readouterr()
        assert "shown" in out and err == ""


class TestDocstrings:
    def test_multi_island_pf_speaks_python(self):
        doc = vudezaza.multi_island_pf.__doc__
        assert doc.startswith("multi_island_pf(grid: MultiCircuit, options: PowerFlowOptions = PowerFlowOptions(),")
        assert "bus_dict: Optional[Dict[Bus, int]] = None" in doc
        assert "ondrix" not in doc
        for word in ("n_threads", "time_indices", "converged_values", "error_values", "-> PowerFlowResults"):
            assert word in doc

    def test_read_file_says_what_it_takes_and_returns(self):
        doc = read_file.__doc__
        assert "Reads a file and returns a MultiCircuit object" in doc
        assert "os.PathLike" in doc and "None" in doc and "ondrix" not in doc


def _archive(path, **members):
    import zipfile

    files = {"model_data/time.model": '{"unix": [0, 3600]}', "model_data/circuit.model": "{}",
             "model_data/bus.model": '[{"idtag": "b"}]'}
    files.update({f"model_data/{k}.model": v for k, v in members.items()})
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text)
    return path


class TestDamagedArchives:
    """What a damaged archive does, as the README lists it: an exception of the stated type, or Error entries."""

    @pytest.mark.parametrize(
        "members, error, text",
        [
            ({"line": '[{"build_status": "Built"}]'}, RuntimeError, "Unrecognized BuildStatus"),
            ({"load": '[{"bus": "b", "P_prof": {"size": 2}}]'}, RuntimeError, "This is not a profile :("),
            ({"time": '{"unix": [0, 1.5]}'}, RuntimeError, "Array contains non-integer elements"),
            (
                {"load": '[{"bus": "b", "P_prof": {"size": 2, "is_sparse": true, "sparse_data": {"map": {"x": 1}}}}]'},
                ValueError,
                "invalid stoul argument",
            ),
            (
                {"load": '[{"bus": "b", "P_prof": {"size": 2, "is_sparse": true, '
                 '"sparse_data": {"map": {"99999999999": 1}}}}]'},
                IndexError,
                "stoul argument out of range",
            ),
            ({"line": '[{"name": "L7", "contingency_factor": 0}]'}, ValueError, "Contingency factor must be positive at L7"),
        ],
        ids=["enumeration", "profile", "time-stamp", "sparse-index", "sparse-index-range", "contingency-factor"],
    )
    def test_faults_that_raise(self, tmp_path, members, error, text):
        path = _archive(tmp_path / "bad.lattora", **members)
        with pytest.raises(error, match=re.escape(text)):
            read_file(path, Logger())

    @pytest.mark.parametrize(
        "circuit", ['{"Sbase": 0}', '{"Sbase": -10}', '{"Sbase": "100"}', '{"Sbase": 1e308}'],
        ids=["zero", "negative", "text", "1e308"]
    )
    def test_base_power_that_is_no_positive_number_gives_no_grid(self, tmp_path, circuit):
        log = Logger()
        assert read_file(_archive(tmp_path / "sbase.lattora", circuit=circuit), log) is None
        assert "Base power outside 0.001 to 1000000 MVA" in log.to_dict()["Error"]

    def test_many_bad_elements_are_one_entry(self, tmp_path):
        log = Logger()
        grid = read_file(_archive(tmp_path / "flood.lattora", load="[" + ",".join(["0"] * 100000) + "]"), log)
        assert grid is not None
        (entry,) = log.entries
        assert (entry.msg, entry.device, entry.value) == ("Wrong JSON type", "model_data/load.model", "100000 times")
        assert entry.device_property == "first at elements 0, 1, 2, 3, 4"

    def test_profile_longer_than_the_time_steps_is_refused(self, tmp_path):
        log = Logger()
        load = '[{"bus": "b", "P": 3, "P_prof": {"size": 3, "is_sparse": false, "default": 3, "dense_data": [1, 2, 4]}}]'
        assert read_file(_archive(tmp_path / "long.lattora", load=load), log) is not None
        (entry,) = log.entries
        assert (entry.severity, entry.msg, entry.value, entry.expected_value) == (
            LogSeverity.Error,
            "Profile longer than the time steps",
            "3",
            "2",
        )
