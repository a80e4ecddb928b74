"""What help() shows: a docstring for the module, every class and every option; no C++ name in any signature or
docstring; and the units of the results and of the branch impedances, checked against what the engine computes."""

import inspect
import math
import re
import types

import numpy as np
import pytest

import vudezaza as vz

CPP_MARKS = ("ondrix::", "std::")


def documented_objects(module=vz):
    """(path, object) for every function, method, property and class reachable from the module's namespace."""
    seen = set()
    out = []

    def visit(obj, path):
        if id(obj) in seen:
            return
        seen.add(id(obj))
        out.append((path, obj))
        if isinstance(obj, property):
            for part, accessor in (("fget", obj.fget), ("fset", obj.fset), ("fdel", obj.fdel)):
                if accessor is not None:
                    visit(accessor, f"{path}.{part}")
        elif inspect.ismodule(obj) or inspect.isclass(obj):
            for name, value in vars(obj).items():
                # Enumeration members and plain data are not documented objects.
                if callable(value) or isinstance(value, (property, staticmethod, classmethod)):
                    visit(value, f"{path}.{name}")

    visit(module, module.__name__)
    return out


OBJECTS = documented_objects()


# pybind11 writes a signature line (or an "Overloaded function." list of them) into every function's docstring, and
# a property without a docstring of its own shows its getter's: neither says anything.
SIGNATURE_LINE = re.compile(r"^\s*(\d+\. )?[\w.]*\(.*\)( -> .+)?$|^\s*Overloaded function\.$")


def own_text(doc):
    """What a docstring says beyond the signature lines pybind11 generates."""
    if not isinstance(doc, str):
        return ""
    return "\n".join(line for line in doc.splitlines() if not SIGNATURE_LINE.match(line)).strip()


def undocumented_classes(module):
    """The classes reachable from the module's namespace whose docstring says nothing."""
    return sorted(path for path, obj in documented_objects(module)
                  if inspect.isclass(obj) and not own_text(obj.__doc__))


def undocumented_properties(cls):
    """The properties of a class (its options, for the option classes) whose docstring says nothing."""
    return sorted(name for name, value in vars(cls).items()
                  if isinstance(value, property) and not own_text(value.__doc__))


OPTION_CLASSES = (vz.PowerFlowOptions, vz.ContingencyAnalysisOptions, vz.LinearAnalysisOptions)


def test_the_module_and_every_class_say_what_they_are():
    assert own_text(vz.__doc__).startswith("Power-system simulation")
    assert undocumented_classes(vz) == []
    # The list, by name: each states its summary on the first line.
    for cls in (vz.MultiCircuit, vz.Bus, vz.Line, vz.Generator, vz.Load, vz.Transformer2W, vz.PowerFlowOptions,
                vz.Logger, vz.LogEntry, vz.NumericalCircuit, vz.Profiledouble, vz.SpaseArrayBus):
        assert cls.__doc__.splitlines()[0].endswith("."), cls


def test_every_option_is_documented():
    for cls in OPTION_CLASSES:
        assert undocumented_properties(cls) == [], cls.__name__
    assert len([v for v in vars(vz.PowerFlowOptions).values() if isinstance(v, property)]) == 21


def test_the_checkers_catch_a_class_and_an_option_without_a_docstring():
    # A stand-in module: one class with a docstring and an undocumented property, one class without a docstring.
    stand_in = types.ModuleType("stand_in")

    class Documented:
        """Says what it is."""

        tolerance = property(lambda self: 1e-6, doc="Convergence threshold, p.u. Default 1e-06.")
        max_iter = property(lambda self: 25)
        # A property bound by pybind11 without a docstring shows its getter's: the signature line alone.
        verbose = property(vz.Bus.Vnom.fget)

    class Bare:
        pass

    stand_in.Documented, stand_in.Bare = Documented, Bare
    assert Documented.verbose.__doc__.startswith("(self: vudezaza.Bus) -> float")
    assert undocumented_classes(stand_in) == ["stand_in.Bare"]
    assert undocumented_properties(Documented) == ["max_iter", "verbose"]


def default_text(value):
    """How a docstring writes a default: Python's repr, an enumeration member as Class.member."""
    return str(value) if hasattr(type(value), "__members__") else repr(value)


OPTIONS = [(cls, name) for cls in OPTION_CLASSES for name, v in vars(cls).items() if isinstance(v, property)]


@pytest.mark.parametrize("cls, name", OPTIONS, ids=[f"{c.__name__}.{n}" for c, n in OPTIONS])
def test_every_option_states_the_default_the_code_has(cls, name):
    doc = getattr(cls, name).__doc__
    assert f"Default {default_text(getattr(cls(), name))}" in doc, doc
    assert doc.splitlines()[0].endswith("."), "a one-line summary first"


# Values a power-flow study refuses, with the docstring's word for it: the stated range is the enforced one.
REFUSED = [("tolerance", 0.0), ("tolerance", -1e-6), ("tolerance", math.nan), ("tolerance", math.inf),
           ("max_iter", 0), ("max_iter", -5), ("trust_radius", 0.0), ("trust_radius", -1.0)]


@pytest.mark.parametrize("name, value", REFUSED, ids=[f"{n}={v}" for n, v in REFUSED])
def test_the_stated_range_is_the_enforced_one(name, value):
    assert "ValueError" in getattr(vz.PowerFlowOptions, name).__doc__
    grid = vz.MultiCircuit()
    grid.add_bus(vz.Bus(name="only", is_slack=True))
    with pytest.raises(ValueError, match=name):
        vz.multi_island_pf(grid, vz.PowerFlowOptions(**{name: value}), 1)


def two_bus_ybus(make_branch, Sbase=100.0, vnom=(110.0, 20.0)):
    """Ybus (dense) of a grid of two buses joined by one branch, make_branch(bus_from, bus_to)."""
    grid = vz.MultiCircuit(Sbase=Sbase)
    a = vz.Bus(name="A", Vnom=vnom[0], is_slack=True)
    b = vz.Bus(name="B", Vnom=vnom[1])
    grid.add_bus(a)
    grid.add_bus(b)
    branch = make_branch(a, b)
    (grid.add_transformer if isinstance(branch, vz.Transformer2W) else grid.add_line)(branch)
    return vz.compile(grid, vz.Logger()).get_admittance_matrices(None).Ybus.toarray()


def pi_section(z, y_shunt, a=1.0):
    """Textbook pi section in p.u.: series z, shunt y_shunt split in halves, an ideal tap a at the from end (both
    halves on the impedance's voltage base, so the from half is seen through the tap too)."""
    ys, half = 1 / z, y_shunt / 2
    return np.array([[(ys + half) / a ** 2, -ys / a], [-ys / a, ys + half]])


R, X, G, B = 0.01, 0.1, 0.002, -0.004


@pytest.mark.parametrize("Sbase", [100.0, 50.0])
@pytest.mark.parametrize("nominal_power", [40.0, 400.0])
def test_transformer_impedances_are_per_unit_of_the_grid_base_at_its_rated_voltages(Sbase, nominal_power):
    #   A (110 kV, slack) --[ HV 110 / LV 20: r + jx, g + jb ]-- B (20 kV)
    # The same per-unit numbers whatever Sbase or the transformer's own rating: they are per unit of the grid's base.
    def transformer(hv):
        return lambda a, b: vz.Transformer2W(1, bus_from=a, bus_to=b, HV=hv, LV=20.0, nominal_power=nominal_power,
                                             r=R, x=X, g=G, b=B)
    assert np.allclose(two_bus_ybus(transformer(110.0), Sbase), pi_section(complex(R, X), complex(G, B)))
    # Rated at 115 kV on a 110 kV bus: the impedance is on the 115 kV base, an off-nominal tap 115/110 from the bus.
    assert np.allclose(two_bus_ybus(transformer(115.0), Sbase), pi_section(complex(R, X), complex(G, B), 115 / 110))
    doc = vz.ControllableBranchParent.X.__doc__
    assert "p.u. on the grid's base power Sbase and the transformer's rated voltages HV and LV" in doc
    assert "p.u. on the grid's base power Sbase and the rated voltages" in vz.Transformer2W.__doc__


def test_line_impedances_are_per_unit_for_the_whole_line():
    # The same per-unit pi section whatever the line's length or the grid's base power: not Ohm per km.
    for length, Sbase in ((1.0, 100.0), (80.0, 100.0), (80.0, 10.0)):
        def line(a, b):
            return vz.Line(1, bus_from=a, bus_to=b, r=R, x=X, b=0.03, length=length)
        assert np.allclose(two_bus_ybus(line, Sbase, (110.0, 110.0)), pi_section(complex(R, X), 0.03j))
    for name in ("R", "X", "B"):
        doc = getattr(vz.Line, name).__doc__
        assert "of the whole line" in doc and "p.u. on the grid's base power Sbase" in doc, name


# (device, its parameters, the power it injects at voltage magnitude v, MW + j MVAr), as the docstrings state it.
INJECTIONS = [
    ("Load", {"P": 10.0, "Q": 4.0}, lambda v: -(10 + 4j)),
    ("Load", {"Ir": 10.0, "Ii": 4.0}, lambda v: -v * (10 - 4j)),
    ("Load", {"G": 10.0, "B": 4.0}, lambda v: -v ** 2 * (10 - 4j)),
    ("CurrentInjection", {"Ir": 10.0, "Ii": 4.0}, lambda v: v * (10 - 4j)),
    ("StaticGenerator", {"P": 10.0, "Q": 4.0}, lambda v: 10 + 4j),
    ("Shunt", {"G": 10.0, "B": 4.0}, lambda v: v ** 2 * (-10 + 4j)),
]


@pytest.mark.parametrize("kind, values, injected", INJECTIONS, ids=[f"{k}{sorted(v)}" for k, v, _ in INJECTIONS])
def test_injections_have_the_signs_their_docstrings_state(kind, values, injected):
    #   A (slack) --- x = 0.01 p.u. --- B: device
    # What the device injects at B leaves B through the line: St, the power entering the line at B.
    grid = vz.MultiCircuit()
    a, b = vz.Bus(name="A", Vnom=110.0, is_slack=True), vz.Bus(name="B", Vnom=110.0)
    grid.add_bus(a)
    grid.add_bus(b)
    grid.add_line(vz.Line(1, bus_from=a, bus_to=b, r=0.0, x=0.01))
    device = getattr(vz, kind)(1, **values)
    device.bus = b
    getattr(grid, {"Load": "add_load", "CurrentInjection": "add_current_injection",
                   "StaticGenerator": "add_static_generator", "Shunt": "add_shunt"}[kind])(device)
    res = vz.multi_island_pf(grid, vz.PowerFlowOptions(tolerance=1e-12), 1, logger=vz.Logger())  # A: infinite bus
    assert res.converged_values[0] == 1
    assert abs(res.St[0, 0] - injected(abs(res.voltage[0, 1]))) < 1e-8


def test_the_walk_reaches_the_whole_module():
    paths = {path for path, _ in OBJECTS}
    for expected in ("vudezaza.ProfileBus.get", "vudezaza.BranchParent.__init__", "vudezaza.Assets.add_bus_bar",
                     "vudezaza.ContingencyAnalysisResults.setContingency", "vudezaza.PowerFlowResults.voltage.fget",
                     "vudezaza.Transformer2W.template.fget", "vudezaza.run_contingencies", "vudezaza.read_file"):
        assert expected in paths
    assert sum(isinstance(obj.__doc__, str) for _, obj in OBJECTS) > 1500


def test_no_cpp_name_in_any_docstring():
    found = []
    for path, obj in OBJECTS:
        doc = obj.__doc__
        if isinstance(doc, str):
            found += [f"{path}: {line.strip()}" for line in doc.splitlines() if any(m in line for m in CPP_MARKS)]
    assert not found, "\n".join(found[:40])


# Signatures that named C++ classes because those were registered after the member, each with the Python name it
# must show instead.
SIGNATURES = [
    (vz.ProfileBus.get, "-> vudezaza.Bus"),
    (vz.SpaseArrayPhysicalDevicePtr.init, "data: dict[int, vudezaza.PhysicalDevice]"),
    (vz.BranchParent.bus_from.fget, "-> vudezaza.Bus"),
    (vz.BranchParent.group.fset, "vudezaza.BranchGroup"),
    (vz.ControllableBranchParent.tap_changer.fget, "-> vudezaza.TapChanger"),
    (vz.PhysicalDevice.modelling_authority.fget, "-> vudezaza.ModellingAuthority"),
    (vz.InjectionParent.technologies.fget, "-> vudezaza.Associations"),
    (vz.InjectionParent.__init__, "bus: vudezaza.Bus"),
    (vz.Association.__init__, "api_obj: Union[vudezaza.Fuel, vudezaza.Technology, vudezaza.EmissionGas]"),
    (vz.ContingencyAnalysisResults.setContingency, "results: vudezaza.NumericPowerFlowResults"),
]


@pytest.mark.parametrize("function, text", SIGNATURES, ids=[t for _, t in SIGNATURES])
def test_signatures_name_the_python_classes(function, text):
    assert text in function.__doc__


def test_kinds_without_a_python_class_say_so():
    assert "BusBar has no Python class" in vz.Assets.bus_bars.__doc__
    assert vz.Assets.add_transformer_type.__doc__.startswith("add_transformer_type(self: vudezaza.Assets, val)")
    assert "no Python class" in vz.Transformer2W.template.__doc__
    assert "set_step_val" in vz.ControllableShunt.step.__doc__
    with pytest.raises(TypeError, match="No constructor"):
        vz.NumericPowerFlowResults()


# The unit each result property must state, as the engine computes it.
RESULT_UNITS = {
    "voltage": "p.u.", "S": "MW + j MVAr", "Sf": "MW + j MVAr", "St": "MW + j MVAr", "If": "p.u.", "It": "p.u.",
    "tap_module": "p.u.", "tap_angle": "radians", "loading": "without unit", "losses": "MW + j MVAr",
    "losses_hvdc": "MW", "Pf_hvdc": "MW", "Pt_hvdc": "MW", "loading_hvdc": "1 at its rate", "Pf_vsc": "MW",
    "St_vsc": "MW + j MVAr", "If_vsc": "p.u.", "It_vsc": "p.u.", "losses_vsc": "MW", "loading_vsc": "1 at its rate",
    "gen_q": "MVAr", "battery_q": "MVAr", "shunt_q": "MVAr", "error_values": "p.u.", "converged_values": "int32",
}


def test_every_result_property_states_its_unit_and_shape():
    props = [k for k, v in vars(vz.PowerFlowResults).items() if isinstance(v, property)]
    assert sorted(props) == sorted(RESULT_UNITS)
    for name in props:
        doc = getattr(vz.PowerFlowResults, name).__doc__
        assert RESULT_UNITS[name] in doc, name
        assert "Shape (time steps" in doc, name
    for name, v in vars(vz.ResultsTemplate).items():
        if isinstance(v, property):
            assert v.__doc__, name
    assert "seconds" in vz.ResultsTemplate.time_array.__doc__.lower()
    assert "Seconds" in vz.ResultsTemplate.elapsed.__doc__


EXAMPLE = __import__("pathlib").Path(__file__).resolve().parents[2] / "examples" / "data" / "ieee14.raw"


def test_the_branch_column_order_the_docstrings_give():
    # Power balance at every bus without a shunt: what its devices inject leaves through its branches, Sf at the
    # from ends and St at the to ends. It holds only with the columns in the order the docstring names.
    grid = vz.read_file(str(EXAMPLE), vz.Logger())
    order = "lines, dc_lines, transformers, windings, upfcs, series_reactances, switches"
    assert order in vz.PowerFlowResults.Sf.__doc__
    branches = [b for kind in order.split(", ") for b in getattr(grid, kind)]
    assert len(branches) == 20 and grid.transformers  # both lines and transformers take part
    res = vz.multi_island_pf(grid, vz.PowerFlowOptions(tolerance=1e-10), 1)
    buses = grid.buses  # held, so that each bus keeps one Python object
    position = {id(b): i for i, b in enumerate(buses)}
    with_shunt = {id(s.bus) for s in grid.shunts}
    leaving = [0j] * len(buses)
    for k, br in enumerate(branches):
        leaving[position[id(br.bus_from)]] += res.Sf[0, k]
        leaving[position[id(br.bus_to)]] += res.St[0, k]
    checked = 0
    for bus in buses:
        if id(bus) not in with_shunt:
            i = position[id(bus)]
            assert abs(res.S[0, i] - leaving[i]) < 1e-6, bus
            checked += 1
    assert checked == 13


def test_no_default_but_a_hidden_logger_shows_a_memory_address():
    # An options default is shown by the options it holds. A call's hidden default logger keeps its address: that is
    # how the read_file tests find it.
    found = [path for path, obj in OBJECTS if isinstance(obj.__doc__, str)
             and re.search(r"<vudezaza\.(?!Logger )\w+ object at 0x", obj.__doc__)]
    assert not found, found
    assert "pf_options: vudezaza.PowerFlowOptions = PowerFlowOptions(solver_type=SolverType.DC)" in (
        vz.ContingencyAnalysisOptions.__init__.__doc__)
