import cmath
import csv
import gc
import math
import re
import weakref
from pathlib import Path

import pytest

import vudezaza
from vudezaza import (
    Area,
    BusMode,
    Bus,
    Community,
    Country,
    GenericAreaGroup,
    Logger,
    Municipality,
    PhysicalDevice,
    Profilebool,
    Profiledouble,
    Region,
    Substation,
    VoltageLevel,
    Zone,
    read_file,
)

from conftest import SHARED_DATA

HEX32 = re.compile(r"[0-9a-f]{32}")


def doc_of(function):
    return function.__doc__.split("\n", 2)[2].rstrip("\n")


class TestSubstation:
    def test_defaults(self):
        s = Substation(24)
        assert (s.get_name(), s.get_code()) == ("", "") and HEX32.fullmatch(s.get_idtag())
        for link in ("area", "zone", "country", "community", "region", "municipality"):
            assert getattr(s, link) is None
        assert s.terrain_roughness == 0.0 and (s.latitude, s.longitude) == (0.0, 0.0)
        for name in ("irradiation", "temperature", "wind_speed"):
            profile = getattr(s, name)
            assert len(profile) == 24 and profile.is_sparse and profile.to_list() == [0.0] * 24
        assert isinstance(s, GenericAreaGroup) and s.get_device_type() == vudezaza.DeviceType.SubstationDevice

    def test_nt_is_required_and_unsigned(self):
        for call in (lambda: Substation(), lambda: Substation(-1), lambda: Substation(2.0)):
            with pytest.raises(TypeError):
                call()
        s = Substation(2, "S", "", "C")
        assert (s.get_name(), s.get_code()) == ("S", "C")

    @pytest.mark.parametrize(
        "link, cls, other",
        [
            ("area", Area, Zone),
            ("zone", Zone, Area),
            ("country", Country, Region),
            ("community", Community, Country),
            ("region", Region, Municipality),
            ("municipality", Municipality, Community),
        ],
    )
    def test_links(self, link, cls, other):
        s = Substation(1)
        group = cls("g")
        setattr(s, link, group)
        assert getattr(s, link) is group
        with pytest.raises(TypeError):
            setattr(s, link, other("wrong"))
        assert getattr(s, link) is group
        setattr(s, link, None)
        assert getattr(s, link) is None and group.get_name() == "g"

    def test_profiles_are_own_and_assignment_copies(self):
        s = Substation(3)
        s.irradiation.set(1, 800.0)
        assert s.irradiation.to_list() == [0.0, 800.0, 0.0]
        p = Profiledouble(3, 15.0, False)
        s.temperature = p
        p.set(0, -40.0)
        assert s.temperature.to_list() == [15.0, 15.0, 15.0]
        with pytest.raises(TypeError):
            s.wind_speed = None
        assert len(s.wind_speed) == 3

    def test_docstrings(self):
        assert doc_of(Substation.__init__) == (
            "Constructor for Substation.\n\n:param nt: Number of timesteps\n:param name: Name of the "
            "substation\n:param idtag: ID tag for the substation\n:param code: Code for the substation"
        )
        assert Substation.wind_speed.__doc__ == (
            "The wind speed profile.\n\n:getter: Get the wind speed profile.\n:setter: Set the wind speed profile."
        )


class TestVoltageLevel:
    def test_defaults_and_link(self):
        v = VoltageLevel()
        assert (v.get_name(), v.Vnom, v.substation) == ("VoltageLevel", 1.0, None)
        assert isinstance(v, PhysicalDevice) and v.modelling_authority is None
        s = Substation(1, "S")
        w = VoltageLevel("400 kV", Vnom=400, substation=s)
        assert w.substation is s and w.Vnom == 400.0
        w.substation = None
        assert w.substation is None and s.get_name() == "S"
        with pytest.raises(TypeError):
            w.substation = Area("not a substation")

    def test_keeps_its_substation_alive(self):
        s = Substation(1, "kept")
        ref = weakref.ref(s)
        v = VoltageLevel(substation=s)
        del s
        gc.collect()
        # The engine object lives on in the link; the Python wrapper may be new.
        assert v.substation.get_name() == "kept"
        assert ref() is None or ref() is v.substation


# (argument, property it fills, value given, default)
BUS_ARGS = [
    ("nt", None, 4, 1),
    ("name", None, "N", "Bus"),
    ("idtag", None, "0123456789abcdef0123456789abcdef", None),
    ("code", None, "C", ""),
    ("Vnom", "Vnom", 132.0, 10.0),
    ("vmin", "vmin", 0.95, 0.9),
    ("vmax", "vmax", 1.05, 1.1),
    ("angle_min", "angle_min", -1.0, -6.28),
    ("angle_max", "angle_max", 1.0, 6.28),
    ("r_fault", "r_fault", 0.1, 0.0),
    ("x_fault", "x_fault", 0.2, 0.0),
    ("xpos", "x", 3.0, 0.0),
    ("ypos", "y", 4.0, 0.0),
    ("height", "h", 2.0, 0.0),
    ("width", "w", 5.0, 0.0),
    ("active_default", None, False, True),
    ("is_slack", "is_slack", True, False),
    ("is_dc", "is_dc", True, False),
    ("is_internal", "is_internal", True, False),
    ("area", "area", "Area", None),
    ("zone", "zone", "Zone", None),
    ("substation", "substation", "Substation", None),
    ("voltage_level", "voltage_level", "VoltageLevel", None),
    ("country", "country", "Country", None),
    ("longitude", "longitude", 7.5, 0.0),
    ("latitude", "latitude", 51.0, 0.0),
    ("Vm0", "Vm0", 1.02, 1.0),
    ("Va0", "Va0", 0.1, 0.0),
]


def link_value(kind):
    return Substation(1, "s") if kind == "Substation" else getattr(vudezaza, kind)("g")


class TestBus:
    def test_defaults(self):
        b = Bus()
        for arg, prop, _, default in BUS_ARGS:
            if prop is not None:
                assert getattr(b, prop) == default, prop
        assert (b.get_name(), b.get_code()) == ("Bus", "") and HEX32.fullmatch(b.get_idtag())
        assert (b.angle_cost, b.Qmin_sum, b.Qmax_sum) == (0.0, 0.0, 0.0)
        assert b.active.to_list() == [True]
        # A new bus has a defined type.
        assert b.type == BusMode.PQ
        for name in ("xpos", "ypos", "height", "width", "Vm_cost", "nt", "name"):
            assert not hasattr(b, name)

    def test_every_argument_by_position_and_keyword(self):
        values = [link_value(v) if isinstance(v, str) and p in ("area", "zone", "substation", "voltage_level",
                                                                  "country") else v for _, p, v, _ in BUS_ARGS]
        by_position = Bus(*values)
        by_keyword = Bus(**{a: v for (a, _, _, _), v in reversed(list(zip(BUS_ARGS, values)))})
        for b in (by_position, by_keyword):
            for (arg, prop, _, _), value in zip(BUS_ARGS, values):
                if prop is not None:
                    got = getattr(b, prop)
                    assert got is value if hasattr(value, "get_idtag") else got == value, arg
            assert (b.get_name(), b.get_code(), b.get_idtag()) == ("N", "C", "0123456789abcdef0123456789abcdef")
            assert b.active.to_list() == [False] * 4

    def test_voltage_guess(self):
        b = Bus(Vm0=1.02, Va0=0.1)
        assert b.get_voltage_guess(True) == pytest.approx(cmath.rect(1.02, 0.1), abs=0.0)
        assert b.get_voltage_guess(use_stored_guess=False) == complex(1.0, 0.0)
        assert b.get_voltage_guess() == complex(1.0, 0.0)

    def test_set_active_val(self):
        b = Bus(24, active_default=False)
        assert b.active.to_list() == [False] * 24
        b.set_active_val(True)
        assert b.active.to_list() == [True] * 24 and len(b.active) == 24 and b.active.is_sparse

    def test_active_profile_is_own_and_assignment_copies(self):
        b = Bus(3)
        view = b.active
        view.set(2, False)
        assert b.active.to_list() == [True, True, False]
        ref = weakref.ref(b)
        del b
        gc.collect()
        assert ref() is not None  # the profile keeps its bus alive
        p = Profilebool(3, False, False)
        ref().active = p
        p.set(0, True)
        assert ref().active.to_list() == [False, False, False]
        with pytest.raises(TypeError):
            ref().active = None
        with pytest.raises(TypeError):
            ref().active = Profiledouble(3, 1.0, True)

    def test_type_is_a_view_of_the_field(self):
        b = Bus()
        t = b.type
        b.type = BusMode.Slack
        assert t == BusMode.Slack
        for wrong in (None, 3, "Slack"):
            with pytest.raises(TypeError):
                b.type = wrong
        assert b.type == BusMode.Slack

    @pytest.mark.parametrize("link, cls, wrong", [
        ("area", Area, Zone), ("zone", Zone, Area), ("country", Country, Area),
        ("substation", lambda n: Substation(1, n), Area), ("voltage_level", VoltageLevel, Area),
    ])
    def test_links_refuse_the_wrong_group(self, link, cls, wrong):
        b = Bus()
        group = cls("g")
        setattr(b, link, group)
        with pytest.raises(TypeError):
            setattr(b, link, wrong("x"))
        assert getattr(b, link) is group
        setattr(b, link, None)
        assert getattr(b, link) is None

    def test_generic_area_group_is_no_area(self):
        b = Bus()
        with pytest.raises(TypeError):
            b.area = GenericAreaGroup(vudezaza.DeviceType.AreaDevice, "generic")
        assert b.area is None

    @pytest.mark.parametrize("nt", [-1, 2.5, None])
    def test_bad_nt(self, nt):
        with pytest.raises(TypeError):
            Bus(nt)

    def test_same_wrapper_of_the_most_derived_class(self):
        grid = vudezaza.MultiCircuit()
        grid.add_bus(Bus(1, "a"))
        first = grid.buses[0]
        assert grid.buses[0] is first and grid.buses[0] is grid.buses[0]
        area = Area("north")
        first.area = area
        grid.add_area(area)
        assert grid.areas[0] is area and grid.buses[0].area is area
        # A substation linked as a generic area group would come back as a Substation.
        sub = Substation(1, "s")
        first.substation = sub
        del sub
        gc.collect()
        assert type(grid.buses[0].substation) is Substation

    def test_docstrings(self):
        doc = doc_of(Bus.__init__)
        assert doc.startswith("Constructor for Bus.\n\n:param nt: Number of time steps\n:param name: Name of the bus\n")
        assert doc.endswith(":param Vm0: Initial voltage magnitude\n:param Va0: Initial voltage angle")
        assert doc.count("\n") == 29
        assert Bus.type.__doc__ == "Bus type." and Bus.h.__doc__ == "Height of the bus."
        assert doc_of(Bus.set_active_val) == "set all the active profile values"
        assert doc_of(Bus.get_voltage_guess) == (
            "Get the voltage guess.\n\n:param use_stored_guess: Whether to use the stored guess.\n:return: Complex "
            "voltage guess."
        )


def raw_records(path, section):
    """The records of one section of a PSS/E raw file of revision 33, read with the csv module (quoted with ')."""
    lines = path.read_text(errors="replace").splitlines()
    start = 3 if section == "BUS" else None
    if start is None:
        for i, line in enumerate(lines):
            if line.lstrip().startswith("0") and ("BEGIN " + section + " DATA") in line:
                start = i + 1
                break
    records = []
    for line in lines[start:]:
        if line.lstrip().startswith("@!"):
            continue
        if re.match(r"\s*0\s*(/|$)", line) or line.strip().startswith("Q"):
            break
        records.append([f.strip() for f in next(csv.reader([line], quotechar="'", skipinitialspace=True))])
    return records


def shared_file(*parts):
    path = Path(SHARED_DATA, *parts) if SHARED_DATA is not None else None
    if path is None or not path.is_file():
        pytest.skip(f"{path} is missing: the shared reference data is not there")
    return path


@pytest.mark.shared_data
class TestReadFile:
    def test_case118_buses(self):
        path = shared_file("reference-cases", "case118.raw")
        records = raw_records(path, "BUS")
        assert len(records) == 118
        grid = read_file(str(path), Logger())
        buses = grid.buses
        assert len(buses) == 118
        assert [b.get_name() for b in buses] == [r[1] for r in records]
        assert [b.get_code() for b in buses] == [r[0] for r in records]
        assert [b.Vnom for b in buses] == [float(r[2]) for r in records]
        assert [b.is_slack for b in buses] == [r[3] == "3" for r in records]
        assert all(isinstance(b, Bus) and b.type == BusMode.PQ for b in buses)
        # The file has no area records: no areas, and no bus points to one.
        assert raw_records(path, "AREA") == []
        assert grid.areas == [] and all(b.area is None for b in buses)

    def test_areas_as_the_file_lists_them(self):
        path = shared_file("psse", "240busWECC_2018_PSS_fixedshunt.raw")
        text = path.read_text(errors="replace").splitlines()
        begin = next(i for i, ln in enumerate(text) if "BEGIN AREA DATA" in ln)
        rows = []
        for line in text[begin + 1:]:
            if line.lstrip().startswith("@!"):
                continue
            if re.match(r"\s*0\s*(/|$)", line):
                break
            rows.append([f.strip() for f in next(csv.reader([line], quotechar="'", skipinitialspace=True))])
        assert rows, "the file lists areas"
        grid = read_file(str(path), Logger())
        areas = grid.areas
        assert [(a.get_name(), a.get_code()) for a in areas] == [(r[4], r[0]) for r in rows]
        assert all(type(a) is Area for a in areas)
        by_code = {a.get_code(): a for a in areas}
        for b in grid.buses[:20]:
            assert b.area is None or b.area is by_code[b.area.get_code()]
