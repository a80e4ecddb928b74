"""Every list of a grid read from the public PSS/E samples reads, and holds as many devices as the file has records
of that kind. The records are counted here with a small reader of our own, by the section order and record layouts
of each revision."""

import math

import pytest

import vudezaza
from conftest import ROOT, SHARED_DATA

PSSE = SHARED_DATA / "psse" if SHARED_DATA is not None else None
REFERENCE = SHARED_DATA / "reference-cases" if SHARED_DATA is not None else None
FIXTURES = ROOT / "tests" / "data" / "psse"

try:  # stand-ins for branch classes this tree does not bind yet, so their lists read already
    import vz_standins
except ImportError:
    vz_standins = None


def device_class(name):
    if name is None:
        return None
    return getattr(vudezaza, name, None) or getattr(vz_standins, name, None)

def _raw_files():
    """Every .raw file of the shared data (public files and reference cases) and of the tree's own fixtures, as
    (its folder and name, its path); the shared ones only when the data are there."""
    folders = [("psse", PSSE), ("reference-cases", REFERENCE)] if PSSE else []
    folders += [("tests/data/psse", FIXTURES), ("examples/data", ROOT / "examples" / "data")]
    return [(f"{label}/{p.name}", p) for label, folder in folders for p in sorted(folder.glob("*.raw"))]


# Files with records that are Errors by design, and how many; every other file reads without an Error.
ERRORS = {
    # Records naming buses the file does not have: a machine, a dc line's inverter, a VSC line's converter.
    "psse/synthetic_data_v30.raw": 3,
    # Bus 5 given three times: the repeats are refused (one Error for the number).
    "tests/data/psse/case9_repeated_bus.raw": 1,
}
# A fixture of a value out of range in per unit, whose record is refused: it has tests of its own.
FAULTS = {"tests/data/psse/case9_gj_1e308.raw"}
FILES = [f for f in _raw_files() if f[0] not in FAULTS]

# List property -> Python class of its devices (None: the engine class has no Python class).
LISTS = {
    "areas": "Area", "zones": "Zone", "branch_groups": "BranchGroup", "communities": "Community",
    "contingencies": "Contingency", "contingency_groups": "ContingencyGroup", "countries": "Country",
    "facilities": "Facility", "investments": "Investment", "investment_groups": "InvestmentGroup",
    "modelling_authorities": "ModellingAuthority", "municipalities": "Municipality", "regions": "Region",
    "remedial_actions": "RemedialAction", "remedial_action_groups": "RemedialActionGroup",
    "emission_gases": "EmissionGas", "fuels": "Fuel", "technologies": "Technology", "buses": "Bus",
    "bus_bars": None, "voltage_levels": "VoltageLevel", "substations": "Substation",
    "overhead_line_types": "OverheadLineType", "sequence_line_types": "SequenceLineType",
    "underground_line_types": "UndergroundLineType", "transformer_types": None, "wires": "Wire",
    "dc_lines": "DcLine", "lines": "Line", "hvdc_lines": "HvdcLine", "series_reactances": "SeriesReactance",
    "switches": "Switch", "transformers": "Transformer2W", "transformer_3ws": "Transformer3W", "upfcs": "Upfc",
    "vscs": "Vsc", "windings": "Winding", "batteries": "Battery", "controllable_shunts": "ControllableShunt",
    "current_injections": "CurrentInjection", "external_grids": "ExternalGrid", "generators": "Generator",
    "loads": "Load", "shunts": "Shunt", "static_generators": "StaticGenerator",
}

# Section order by revision, as far as the last section that makes devices (v30 keeps its switched shunts between
# the VSC lines and the impedance tables).
ORDER_30 = ["bus", "load", "generator", "branch", "transformer", "area", "dc2", "vsc", "switched_shunt",
            "impedance", "mtdc", "multisection", "zone", "transfer", "owner", "facts"]
ORDER_31_33 = ["bus", "load", "fixed_shunt", "generator", "branch", "transformer", "area", "dc2", "vsc",
               "impedance", "mtdc", "multisection", "zone", "transfer", "owner", "facts", "switched_shunt"]
ORDER_34_35 = ["bus", "load", "fixed_shunt", "generator", "branch", "switching", "transformer", "area", "dc2", "vsc",
               "impedance", "mtdc", "multisection", "zone", "transfer", "owner", "facts", "switched_shunt"]


def tokens(line):
    """Fields of a data line: separated by commas or blanks, texts quoted with ' or ", a / outside quotes ends the
    data. Two commas in a row give an empty field."""
    out, have, i, n = [], False, 0, len(line)
    while i < n:
        c = line[i]
        if c in " \t":
            i += 1
        elif c == "/":
            break
        elif c == ",":
            if not have:
                out.append("")
            have = False
            i += 1
        elif c in "'\"":
            end = line.find(c, i + 1)
            end = n if end < 0 else end
            out.append(line[i + 1:end])
            have, i = True, end + 1
        else:
            j = i
            while j < n and line[j] not in " \t,/'\"":
                j += 1
            out.append(line[i:j])
            have, i = True, j
    return out


def num(fields, k, default=0.0):
    try:
        return float(fields[k])
    except (IndexError, ValueError):
        return default


def count_records(path):
    lines = [ln.rstrip("\n") for ln in open(path, encoding="latin-1")]
    lines = [ln for ln in lines if not ln.lstrip().startswith("@!")]
    head = tokens(lines[0])
    rev = int(num(head, 2, 33)) or 33
    rest = lines[3:]
    if rev >= 34:
        while rest and tokens(rest[0])[:1] != ["0"]:
            rest = rest[1:]
        rest = rest[1:]
    order = ORDER_30 if rev == 30 else ORDER_31_33 if rev <= 33 else ORDER_34_35
    records = {name: [] for name in order}
    pos = 0
    for section in order:
        while pos < len(rest):
            f = tokens(rest[pos])
            if not f:
                pos += 1
                continue
            if f[0] in ("0", "Q"):
                pos += 1
                break
            if section == "transformer":
                n = 5 if int(num(f, 2)) != 0 else 4
            elif section in ("dc2", "vsc"):
                n = 3
            elif section == "mtdc":
                n = 1 + int(num(f, 1)) + int(num(f, 2)) + int(num(f, 3))
            else:
                n = 1
            records[section].append([tokens(x) for x in rest[pos:pos + n]])
            pos += n
        if f and f[0] == "Q":
            break
    return rev, records


def expected_counts(rev, rec):
    buses = {int(num(r[0], 0)) for r in rec["bus"]}
    kv = {int(num(r[0], 0)): num(r[0], 2) for r in rec["bus"]}

    def at_bus(i):
        return i in buses

    def both(i, j):
        return i >= 1 and j >= 1 and at_bus(i) and at_bus(j)

    exp = dict.fromkeys(LISTS, 0)
    # A bus number given again is refused: the other records name buses by number. Every other record given again
    # is a device of its own.
    exp["buses"] = len(buses)
    exp["areas"] = len(rec["area"])
    exp["zones"] = len(rec["zone"])
    exp["loads"] = sum(at_bus(int(num(r[0], 0))) for r in rec["load"])
    exp["generators"] = sum(at_bus(int(num(r[0], 0))) for r in rec["generator"])
    exp["controllable_shunts"] = sum(at_bus(int(num(r[0], 0))) for r in rec["switched_shunt"])
    shunts = sum(at_bus(int(num(r[0], 0))) for r in rec.get("fixed_shunt", []))
    if rev == 30:
        shunts += sum(num(r[0], 4) != 0.0 or num(r[0], 5) != 0.0 for r in rec["bus"])
    lines = 0
    across = 0  # branch records between two base voltages become transformers of ratio 1
    gi = 9 if rev <= 33 else 19
    for (r,) in rec["branch"]:
        # A negative J marks the metered end in old files; the bus is its absolute value.
        i, j = int(num(r, 0)), abs(int(num(r, 1)))
        if both(i, j):
            if kv[i] > 0 and kv[j] > 0 and kv[i] != kv[j]:
                across += 1
            else:
                lines += 1
            shunts += (num(r, gi) != 0.0 or num(r, gi + 1) != 0.0) + (num(r, gi + 2) != 0.0 or num(r, gi + 3) != 0.0)
    exp["lines"] = lines
    exp["shunts"] = shunts
    exp["switches"] = sum(both(int(num(r[0], 0)), int(num(r[0], 1))) for r in rec.get("switching", []))
    two = [r for r in rec["transformer"] if int(num(r[0], 2)) == 0]
    exp["transformers"] = across + sum(both(int(num(r[0], 0)), int(num(r[0], 1))) for r in two)
    exp["hvdc_lines"] = sum(both(int(num(r[1], 0)), int(num(r[2], 0))) for r in rec["dc2"] + rec["vsc"])
    # Only a FACTS device in series mode 3 with two ends is a UPFC.
    exp["upfcs"] = sum(int(num(r[0], 3)) == 3 and both(int(num(r[0], 1)), int(num(r[0], 2)))
                       for r in rec.get("facts", []))
    # A three-winding transformer becomes a star bus, the transformer and its three windings.
    three = sum(int(num(r[0], 2)) != 0 and both(int(num(r[0], 0)), int(num(r[0], 1))) and at_bus(int(num(r[0], 2)))
                for r in rec["transformer"])
    exp["transformer_3ws"] = three
    exp["windings"] = 3 * three
    exp["buses"] += three
    return exp, three


def test_the_record_counter_on_a_drawn_file(tmp_path):
    # Revision 33: two buses, a load, a generator, a branch with one end shunt, a two-winding transformer, a
    # switched shunt; a comment, quoted text with a slash and a comma, and a load at a bus that is not in the file.
    raw = tmp_path / "drawn.raw"
    raw.write_text(
        "0, 100.0, 33 / head\n\n\n"
        "1,'A/,B', 20.0, 3\n2, 'C', 20.0, 1\n0 / END OF BUS DATA\n"
        "2,'1',1,1,1, 10.0, 2.0\n9,'1',1,1,1, 5.0, 1.0\n0 / END OF LOAD DATA\n"
        "0 / END OF FIXED SHUNT DATA\n"
        "1,'1', 12.0, 0.0\n0 / END OF GENERATOR DATA\n"
        "1, 2,'1', 0.01, 0.1, 0.0, 100, 100, 100, 0.0, 0.5, 0.0, 0.0, 1\n0 / END OF BRANCH DATA\n"
        "1, 2, 0,'1',1,1,1\n0.0, 0.1, 100\n1.0, 0.0\n1.0, 0.0\n0 / END OF TRANSFORMER DATA\n"
        "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n"
        "2,1,0,1,1.05,0.95,0,100.0,'',10.0\n0\nQ\n"
    )
    rev, rec = count_records(raw)
    exp, three = expected_counts(rev, rec)
    assert rev == 33 and three == 0
    assert rec["bus"][0][0][1] == "A/,B"
    assert {k: v for k, v in exp.items() if v} == {
        "buses": 2, "loads": 1, "generators": 1, "lines": 1, "shunts": 1, "transformers": 1,
        "controllable_shunts": 1,
    }


@pytest.mark.shared_data
def test_the_shared_data_are_read_when_there():
    names = {f[0] for f in FILES}
    assert {"psse/frankenstein_70.raw", "reference-cases/case13659pegase.raw"} <= names


@pytest.mark.parametrize("label, path", FILES, ids=[f[0] for f in FILES])
def test_every_list_reads_with_the_files_counts(label, path):
    rev, rec = count_records(path)
    expected, three_winding = expected_counts(rev, rec)
    logger = vudezaza.Logger()
    grid = vudezaza.read_file(str(path), logger)
    assert grid is not None
    errors = [(e.msg, e.device) for e in logger.entries if e.severity == vudezaza.LogSeverity.Error]
    assert len(errors) == ERRORS.get(label, 0), errors
    pending = []
    for list_name, class_name in LISTS.items():
        cls = device_class(class_name)
        if expected[list_name] and cls is None:
            pending.append(f"{list_name} ({class_name})")
            continue
        devices = getattr(grid, list_name)
        assert len(devices) == expected[list_name], list_name
        assert all(isinstance(d, cls) for d in devices), list_name
    # Values, not only counts: the converted loads and generators carry the file's powers.
    buses = {int(num(r[0], 0)) for r in rec["bus"]}
    if label == "tests/data/psse/case9_repeated_bus.raw":
        assert len(rec["bus"]) == 11 and len(buses) == 9
    # From revision 34 a load's distributed generation in service (DGENF 1) nets out of it.
    pl = sum(num(r[0], 5) - (num(r[0], 14) if rev >= 34 and int(num(r[0], 16)) == 1 else 0.0)
             for r in rec["load"] if int(num(r[0], 0)) in buses)
    pg = sum(num(r[0], 2) for r in rec["generator"] if int(num(r[0], 0)) in buses)
    assert math.isclose(sum(ld.P.get(0) for ld in grid.loads), pl, abs_tol=1e-9)
    assert math.isclose(sum(g.P.get(0) for g in grid.generators), pg, abs_tol=1e-9)
    assert expected["transformer_3ws"] == three_winding
    assert not logger.to_dict().get("Warning", {}).get("Three-winding transformer not converted")
    if pending:
        pytest.xfail("lists of classes bound on other branches, read once merged: " + ", ".join(pending))
