"""Error entries, and the Warnings of what a call left out (devices it could not place, contingency events that find
nothing), reach the caller without a logger: a call given none issues one UserWarning with their count and the first
of them; a call given a logger warns of nothing, its entries are in the logger."""

import re
import warnings

import pytest

import vudezaza as vz
from conftest import ROOT

EXAMPLE = ROOT / "examples" / "data" / "ieee14.raw"


def two_buses(nt=1, slack=True):
    #   (a) ---- x 0.1 ---- (b) load 10 MW, two units at b holding different voltages; a slack a is fed by an
    #   external grid
    grid = vz.MultiCircuit(nt=nt)
    a, b = vz.Bus(nt, "a", Vnom=20.0, is_slack=slack), vz.Bus(nt, "b", Vnom=20.0)
    grid.add_bus(a)
    grid.add_bus(b)
    if slack:
        feed = vz.ExternalGrid(nt, "feed")
        feed.bus = a
        grid.add_external_grid(feed)
    grid.add_line(vz.Line(nt, "l", bus_from=a, bus_to=b, x=0.1, rate=100.0))
    load = vz.Load(nt, "ld", P=10.0)
    load.bus = b
    grid.add_load(load)
    for name, vset in (("g1", 1.01), ("g2", 1.03)):
        gen = vz.Generator(nt, name, P=5.0, vset=vset)
        gen.bus = b
        grid.add_generator(gen)
    return grid


def with_n_1(grid):
    group = vz.ContingencyGroup(name="N-1 l")
    grid.add_contingency_group(group)
    grid.add_contingency(vz.Contingency(device_idtag=grid.lines[0].get_idtag(), prop=vz.ContingencyOperationTypes.Active,
                                        value=0.0, group=group))
    return grid


def typo_raw(tmp_path):
    # The slack bus's voltage written 1.O6: the record is refused, and with it the bus, its unit and two branches.
    text = EXAMPLE.read_text().replace("1,1.06000,", "1,1.O6000,", 1)
    path = tmp_path / "typo.raw"
    path.write_text(text)
    return path


# name, the call given a logger or None (None: the logger argument left out)
CALLS = [
    ("read_file", lambda tmp_path, log: vz.read_file(str(tmp_path / "nope.raw"), *([log] if log else []))),
    ("read_file", lambda tmp_path, log: vz.read_file(typo_raw(tmp_path), *([log] if log else []))),
    ("compile", lambda tmp_path, log: vz.compile(two_buses(), *([log] if log else []))),
    ("multi_island_pf", lambda tmp_path, log: vz.multi_island_pf(two_buses(3, slack=False), vz.PowerFlowOptions(),
                                                                 n_threads=2, logger=log)),
    ("run_contingencies", lambda tmp_path, log: vz.run_contingencies(
        with_n_1(two_buses(3, slack=False)), vz.ContingencyAnalysisOptions(pf_options=vz.PowerFlowOptions()),
        n_threads=2, logger=log)),
]
IDS = ["read_file-missing", "read_file-typo", "compile", "multi_island_pf", "run_contingencies"]


def entries(n, kind):
    return f"{n} {kind} entr{'y' if n == 1 else 'ies'}"


def errors_of(logger):
    return [e for e in logger.entries if e.severity == vz.LogSeverity.Error]


@pytest.mark.parametrize("name,call", CALLS, ids=IDS)
def test_errors_without_a_logger_give_one_warning(tmp_path, name, call):
    logger = vz.Logger()
    with warnings.catch_warnings(record=True) as given:
        warnings.simplefilter("always")
        call(tmp_path, logger)
    assert given == []
    errors = errors_of(logger)
    assert errors, "the case must record an Error entry"
    with warnings.catch_warnings(record=True) as unlogged:
        warnings.simplefilter("always")
        call(tmp_path, None)
    assert [w.category for w in unlogged] == [UserWarning]
    text = str(unlogged[0].message)
    # The counts are what a logger receives, Warnings beside Errors; the first Error is told with its device (a
    # file, a line, a device).
    told = entries(len(errors), "Error")
    others = [e for e in logger.entries if e.severity == vz.LogSeverity.Warning]
    if others:
        told += " and " + entries(len(others), "Warning")
    first = "the first Error" if others else "the first"
    assert text.startswith(f"{name} recorded {told} and was given no logger to keep"), text
    assert f'{first}: "{errors[0].msg}"' in text and errors[0].device and f"at {errors[0].device}" in text, text
    assert unlogged[0].filename == __file__  # pointed at the caller's line


def test_a_missing_file_is_named():
    with pytest.warns(UserWarning, match=r'^read_file recorded 1 Error entry .*"File not found" at nope\.raw\. '):
        assert vz.read_file("nope.raw") is None
    with pytest.warns(UserWarning, match=r'"Unrecognized file format :\("'):
        assert vz.read_file("nope.txt") is None
    logger = vz.Logger()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert vz.read_file("nope.raw", logger) is None
    assert [(e.msg, e.device) for e in errors_of(logger)] == [("File not found", "nope.raw")]


def test_a_typo_in_the_slack_bus_is_told_with_its_line(tmp_path):
    with pytest.warns(UserWarning) as given:
        grid = vz.read_file(typo_raw(tmp_path))
    assert len(given) == 1
    text = str(given[0].message)
    assert re.search(r"^read_file recorded \d+ Error entr(y|ies) .* at [^,]*line 4, value 1\.O6000", text), text
    assert len(grid.buses) == 13


def test_calls_without_errors_warn_of_nothing_and_each_call_counts_its_own():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        grid = vz.read_file(EXAMPLE)
        vz.compile(grid)
        vz.multi_island_pf(grid, vz.PowerFlowOptions())
    # read_file and compile share one hidden logger across the calls that leave it out: each warns of its own.
    for _ in range(2):
        with pytest.warns(UserWarning, match=r"^read_file recorded 1 Error entry "):
            vz.read_file("nope.raw")


def test_warnings_turned_into_errors_raise():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="multi_island_pf recorded"):
            vz.multi_island_pf(two_buses(slack=False), vz.PowerFlowOptions())


def stray_devices(nt=1):
    #   (a) slack ---- l ---- (b) load 10 MW
    #   plus a load whose bus was never set, and a bus c made but never added to the grid, with a line b - c and a
    #   load at c: those three are left out, each with its own cause.
    grid = vz.MultiCircuit(nt=nt)
    a, b, c = (vz.Bus(nt, name, Vnom=20.0, is_slack=name == "a") for name in "abc")
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_line(vz.Line(nt, "l", bus_from=a, bus_to=b, x=0.1, rate=100.0))
    grid.add_line(vz.Line(nt, "to c", bus_from=b, bus_to=c, x=0.1, rate=100.0))
    for name, bus in (("ld", b), ("no bus", None), ("at c", c)):
        load = vz.Load(nt, name, P=10.0)
        load.bus = bus
        grid.add_load(load)
    return grid


LEFT_OUT = [  # (message, device, value), in the order compile finds them: the loads, then the branches
    ("Device without a bus left out", "no bus", ""),
    ("Device on a bus not in the grid left out", "at c", "c"),
    ("Device on a bus not in the grid left out", "to c", "c"),
]

STRAY_CALLS = [
    ("compile", lambda log: vz.compile(stray_devices(), *([log] if log else []))),
    ("multi_island_pf", lambda log: vz.multi_island_pf(stray_devices(3), vz.PowerFlowOptions(), n_threads=2,
                                                       logger=log)),
    ("run_contingencies", lambda log: vz.run_contingencies(
        with_n_1(stray_devices(3)), vz.ContingencyAnalysisOptions(pf_options=vz.PowerFlowOptions()), n_threads=2,
        logger=log)),
]


@pytest.mark.parametrize("name,call", STRAY_CALLS, ids=[c[0] for c in STRAY_CALLS])
def test_devices_left_out_are_told_with_their_cause(name, call):
    logger = vz.Logger()
    with warnings.catch_warnings(record=True) as given:
        warnings.simplefilter("always")
        call(logger)
    assert given == []
    left_out = [(e.msg, e.device, e.value) for e in logger.entries if "left out" in e.msg]
    assert all(e.severity == vz.LogSeverity.Warning for e in logger.entries if "left out" in e.msg)
    # A study of three steps says each once, with the count of steps.
    steps = "" if name == "compile" else "3 time steps"
    assert left_out == [(m, d, v + ("; " if v and steps else "") + steps) for m, d, v in LEFT_OUT]
    with warnings.catch_warnings(record=True) as unlogged:
        warnings.simplefilter("always")
        call(None)
    assert [w.category for w in unlogged] == [UserWarning]
    text = str(unlogged[0].message)
    warned = sum(e.severity == vz.LogSeverity.Warning for e in logger.entries)
    assert text.startswith(f"{name} recorded {entries(warned, 'Warning')} and was given no logger to keep "
                           'them; the first: "Device without a bus left out" at no bus'), text
    assert unlogged[0].filename == __file__


def test_errors_and_devices_left_out_are_counted_together():
    # The two units of b disagree on its voltage (an Error), and a load has no bus: one warning for both, which names
    # the Error, though compile logs the load first.
    grid = two_buses()
    grid.add_load(vz.Load(1, "no bus", P=1.0))
    with pytest.warns(UserWarning) as given:
        vz.compile(grid)
    assert len(given) == 1
    text = str(given[0].message)
    assert text.startswith("compile recorded 1 Error entry and 1 Warning entry and was given no logger to keep them; "
                           'the first Error: "Different control voltage set points" at b'), text
