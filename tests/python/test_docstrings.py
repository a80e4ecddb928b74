"""What help() shows: no C++ name in any signature or docstring of the module, and the units of the results."""

import inspect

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
