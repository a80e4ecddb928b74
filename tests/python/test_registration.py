import os
import subprocess
import sys

import pytest

import vudezaza
from conftest import BUILD

# The 77 classes of the grid model in the order the module registers them, each with its one Python base (None: no
# base of the module).
SUFFIXES = ["double", "bool", "int", "uint", "Bus", "TapModuleControl", "TapPhaseControl", "ConverterControlType",
            "PhysicalDevicePtr"]
EXPECTED = (
    [("SpaseArray" + s, None) for s in SUFFIXES]
    + [("Profile" + s, None) for s in SUFFIXES]
    + [
        ("EditableDevice", None),
        ("PhysicalDevice", "EditableDevice"),
        ("BranchParent", "PhysicalDevice"),
        ("ControllableBranchParent", "BranchParent"),
        ("InjectionParent", "PhysicalDevice"),
        ("GeneratorParent", "InjectionParent"),
        ("LoadParent", "InjectionParent"),
        ("ShuntParent", "InjectionParent"),
        ("GenericAreaGroup", "EditableDevice"),
        ("Area", "GenericAreaGroup"),
        ("Zone", "GenericAreaGroup"),
        ("BranchGroup", "EditableDevice"),
        ("Community", "GenericAreaGroup"),
        ("ContingencyGroup", "EditableDevice"),
        ("Contingency", "EditableDevice"),
        ("Country", "GenericAreaGroup"),
        ("Facility", "GenericAreaGroup"),
        ("InvestmentGroup", "EditableDevice"),
        ("Investment", "EditableDevice"),
        ("ModellingAuthority", "EditableDevice"),
        ("Municipality", "GenericAreaGroup"),
        ("Region", "GenericAreaGroup"),
        ("RemedialActionGroup", "EditableDevice"),
        ("RemedialAction", "EditableDevice"),
        ("Association", None),
        ("Associations", None),
        ("EmissionGas", "EditableDevice"),
        ("Fuel", "EditableDevice"),
        ("Technology", "EditableDevice"),
        ("Substation", "GenericAreaGroup"),
        ("VoltageLevel", "PhysicalDevice"),
        ("Bus", "PhysicalDevice"),
        ("Wire", "EditableDevice"),
        ("WireInTower", None),
        ("OverheadLineType", "EditableDevice"),
        ("SequenceLineType", "EditableDevice"),
        ("TapChanger", None),
        ("UndergroundLineType", "EditableDevice"),
        ("DcLine", "BranchParent"),
        ("HvdcLine", "BranchParent"),
        ("Line", "BranchParent"),
        ("SeriesReactance", "BranchParent"),
        ("Switch", "BranchParent"),
        ("Transformer2W", "ControllableBranchParent"),
        ("Winding", "Transformer2W"),
        ("Transformer3W", "PhysicalDevice"),
        ("Upfc", "BranchParent"),
        ("Vsc", "BranchParent"),
        ("GeneratorQCurve", None),
        ("Load", "LoadParent"),
        ("Generator", "GeneratorParent"),
        ("Battery", "Generator"),
        ("Shunt", "ShuntParent"),
        ("ControllableShunt", "ShuntParent"),
        ("CurrentInjection", "InjectionParent"),
        ("ExternalGrid", "LoadParent"),
        ("StaticGenerator", "LoadParent"),
        ("Assets", None),
        ("MultiCircuit", "Assets"),
    ]
)
EXPECTED_NAMES = [name for name, _ in EXPECTED]

PENDING_ON_MERGE = set()

PRESENT = [(name, base) for name, base in EXPECTED if isinstance(getattr(vudezaza, name, None), type)]


def test_table_holds_77_distinct_classes():
    assert len(EXPECTED) == 77 and len(set(EXPECTED_NAMES)) == 77


def test_every_class_is_registered():
    missing = [name for name in EXPECTED_NAMES if not isinstance(getattr(vudezaza, name, None), type)]
    unexpected = [name for name in missing if name not in PENDING_ON_MERGE]
    assert not unexpected, "not registered: " + ", ".join(unexpected)
    if missing:
        pytest.xfail("not registered until the other binding families are merged: " + ", ".join(missing))


def test_registration_order():
    # The module's namespace keeps the order in which the classes were created in it.
    order = [name for name, value in vars(vudezaza).items() if isinstance(value, type) and name in EXPECTED_NAMES]
    assert order == [name for name, _ in PRESENT]
    # The grid model comes after every enumeration and before the log and study classes.
    names = list(vars(vudezaza))
    assert names.index("ConverterControlType") < names.index("SpaseArraydouble")
    assert names.index("MultiCircuit") < names.index("LogEntry") < names.index("PowerFlowOptions")


@pytest.mark.parametrize("name, base", PRESENT, ids=[n for n, _ in PRESENT])
def test_python_base(name, base):
    cls = getattr(vudezaza, name)
    assert len(cls.__bases__) == 1
    parent = cls.__bases__[0]
    if base is None:
        assert parent.__module__ != "vudezaza" and parent.__name__ == "pybind11_object"
    else:
        assert parent is getattr(vudezaza, base)


CHAINS = [
    ["Winding", "Transformer2W", "ControllableBranchParent", "BranchParent", "PhysicalDevice", "EditableDevice"],
    ["Battery", "Generator", "GeneratorParent", "InjectionParent", "PhysicalDevice", "EditableDevice"],
    ["StaticGenerator", "LoadParent", "InjectionParent"],
    ["ControllableShunt", "ShuntParent", "InjectionParent"],
    ["Substation", "GenericAreaGroup", "EditableDevice"],
    ["Transformer3W", "PhysicalDevice"],
    ["MultiCircuit", "Assets"],
]


@pytest.mark.parametrize("chain", CHAINS, ids=[c[0] for c in CHAINS])
def test_hierarchy_chains(chain):
    missing = [name for name in chain if not hasattr(vudezaza, name)]
    if missing:
        assert set(missing) <= PENDING_ON_MERGE
        pytest.xfail("not registered until merged: " + ", ".join(missing))
    classes = [getattr(vudezaza, name) for name in chain]
    assert [c.__name__ for c in classes[0].__mro__ if c in classes] == chain
    if chain[0] == "Transformer3W":
        assert not issubclass(classes[0], vudezaza.BranchParent)


def test_engine_names_without_a_class():
    for name in ("SparseArray", "BusBar", "TransformerType", "Profileint32", "SpaseArrayint32"):
        assert not hasattr(vudezaza, name)


def probe(scenario):
    env = dict(os.environ, VZ_PROBE=scenario, PYTHONPATH=str(BUILD / "python"))
    return subprocess.run([sys.executable, "-c", "import vz_registration_probe as p; print(p.Shunt.__name__)"],
                          env=env, capture_output=True, text=True, timeout=60)


def probe_built():
    return any((BUILD / "python").glob("vz_registration_probe*.so"))


@pytest.mark.skipif(not probe_built(), reason="the registration probe module was not built (tests/python/registration)")
@pytest.mark.parametrize(
    "scenario, message",
    [
        ("missing-base", "unknown base type"),
        ("twice", "already defined"),
    ],
)
def test_a_failed_registration_fails_the_import(scenario, message):
    done = probe(scenario)
    assert done.returncode != 0
    assert "ImportError" in done.stderr and message in done.stderr, done.stderr


@pytest.mark.skipif(not probe_built(), reason="the registration probe module was not built (tests/python/registration)")
def test_the_same_registration_in_order_imports():
    done = probe("ok")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "Shunt"
