"""What help() shows: no C++ name in any signature or docstring of the module, and the units of the results."""

import inspect
import re

import pytest

import vudezaza as vz

CPP_MARKS = ("ondrix::", "std::")


def documented_objects():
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

    visit(vz, "vudezaza")
    return out


OBJECTS = documented_objects()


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
