"""The compiled data blocks from Python: defaults of a fresh block, reads that copy, writes that cast and replace."""

import numpy as np
import pytest
import scipy.sparse as sp

import vudezaza as vz

# Kinds: the Python value a property reads as, and a value of another type to assign with the stored result.
F64, C128, I32, I64, U64 = "f64", "c128", "i32", "i64", "u64"
DTYPES = {F64: np.float64, C128: np.complex128, I32: np.int32, I64: np.int64, U64: np.uint64}
COUNT, TEXTS, FLAGS, FLAG, CSC, NAME_MAP = "count", "texts", "flags", "flag", "csc", "name_map"


def enum(e):
    return ("enum", e)


BRANCH_PARENT = [
    ("nelm", COUNT, None), ("nbus", COUNT, None), ("names", TEXTS, ""), ("idtag", TEXTS, ""), ("dc", I64, 0),
    ("active", I32, 1), ("rates", F64, 0), ("contingency_rates", F64, 0), ("protection_rates", F64, 0),
    ("F", I64, 0), ("T", I64, 0), ("mttf", F64, 0), ("mttr", F64, 0), ("contingency_enabled", I32, 1),
    ("monitor_loading", I32, 1), ("overload_cost", F64, 0), ("original_idx", U64, 0), ("reducible", FLAGS, False),
    ("C_branch_bus_f", CSC, None), ("C_branch_bus_t", CSC, None),
]

GENERATOR = [
    ("nelm", COUNT, None), ("nbus", COUNT, None), ("names", TEXTS, ""), ("idtag", TEXTS, ""),
    ("controllable", I32, 0), ("installed_p", F64, 0), ("active", I32, 0), ("p", F64, 0), ("pf", F64, 0),
    ("v", F64, 0), ("qmin", F64, 0), ("qmax", F64, 0), ("q_share", F64, 0), ("mttf", F64, 0), ("mttr", F64, 0),
    ("bus_idx", I64, 0), ("controllable_bus_idx", I64, 0), ("r0", F64, 0), ("r1", F64, 0), ("r2", F64, 0),
    ("x0", F64, 0), ("x1", F64, 0), ("x2", F64, 0), ("dispatchable", I32, 0), ("pmax", F64, 0), ("pmin", F64, 0),
    ("snom", F64, 0), ("cost_0", F64, 0), ("cost_1", F64, 0), ("cost_2", F64, 0), ("startup_cost", F64, 0),
    ("availability", F64, 0), ("ramp_up", F64, 0), ("ramp_down", F64, 0), ("min_time_up", F64, 0),
    ("min_time_down", F64, 0), ("original_idx", U64, 0), ("name_to_idx", NAME_MAP, None), ("is_at_dc_bus", I32, 0),
]

# class name, Python base, own properties in registration order as (name, kind, default of each element).
BLOCKS = {
    "BusData": (None, [
        ("nbus", COUNT, None), ("idtag", TEXTS, ""), ("names", TEXTS, ""), ("active", I32, 1), ("Vbus", C128, 0),
        ("Vmin", F64, 0), ("Vmax", F64, 0), ("Vnom", F64, 0), ("cost_v", F64, 0), ("angle_min", F64, -3.14),
        ("angle_max", F64, 3.14), ("bus_types", enum(vz.BusMode), None), ("is_p_controlled", FLAGS, False),
        ("is_q_controlled", FLAGS, False), ("is_va_controlled", FLAGS, False), ("is_vm_controlled", FLAGS, False),
        ("installed_power", F64, 0), ("srap_available_power", F64, 0), ("is_dc", I64, 0), ("areas", I64, 0),
        ("substations", I64, 0), ("q_shared_total", F64, 0), ("q_fixed", F64, 0), ("ii_fixed", F64, 0),
        ("b_fixed", F64, 0), ("original_idx", U64, 0),
    ]),
    "BranchParentData": (None, BRANCH_PARENT),
    "PassiveBranchData": ("BranchParentData", [
        ("R", F64, 0), ("X", F64, 0), ("G", F64, 0), ("B", F64, 0), ("R0", F64, 0), ("X0", F64, 0), ("G0", F64, 0),
        ("B0", F64, 0), ("R2", F64, 0), ("X2", F64, 0), ("G2", F64, 0), ("B2", F64, 0),
        ("conn", enum(vz.WindingsConnection), "GG"), ("virtual_tap_t", F64, 1), ("virtual_tap_f", F64, 1),
    ]),
    "ActiveBranchData": (None, [
        ("nelm", COUNT, None), ("nbus", COUNT, None), ("is_controlled", I32, 0), ("m_taps", F64, 0),
        ("tau_taps", F64, 0), ("tap_module", F64, 1), ("tap_module_min", F64, 0.1), ("tap_module_max", F64, 1.5),
        ("tap_angle", F64, 0), ("tap_angle_min", F64, -6.28), ("tap_angle_max", F64, 6.28),
        ("tap_module_control_mode", enum(vz.TapModuleControl), "fixed"),
        ("tap_phase_control_mode", enum(vz.TapPhaseControl), "fixed"), ("tap_controlled_buses", I64, 0),
        ("Pset", F64, 0), ("Qset", F64, 0), ("vset", F64, 1), ("any_pf_control", FLAG, False),
    ]),
    "HvdcData": ("BranchParentData", [
        ("dispatchable", I32, 0), ("r", F64, 0), ("Pset", F64, 0), ("Pt", F64, 0), ("Vset_f", F64, 0),
        ("Vset_t", F64, 0), ("Vnf", F64, 0), ("Vnt", F64, 0), ("angle_droop", F64, 0),
        ("control_mode", enum(vz.HvdcControlType), "type_1_Pset"), ("Qmin_f", F64, 0), ("Qmax_f", F64, 0),
        ("Qmin_t", F64, 0), ("Qmax_t", F64, 0), ("pf_f", F64, 0), ("pf_t", F64, 0), ("control_bus_f", I64, -1),
        ("control_bus_t", I64, -1),
    ]),
    "VscData": ("BranchParentData", [
        ("Kdp", F64, 1), ("alpha1", F64, 0), ("alpha2", F64, 0), ("alpha3", F64, 0),
        ("control1", enum(vz.ConverterControlType), "Vm_ac"), ("control2", enum(vz.ConverterControlType), "P_ac"),
        ("control1_val", F64, 1), ("control2_val", F64, 1), ("control1_bus_idx", I64, -1),
        ("control2_bus_idx", I64, -1), ("control1_branch_idx", I64, -1), ("control2_branch_idx", I64, -1),
    ]),
    "GeneratorData": (None, GENERATOR),
    "BatteryData": ("GeneratorData", [
        ("enom", F64, 0), ("e_min", F64, 0), ("e_max", F64, 0), ("min_soc", F64, 0), ("max_soc", F64, 1),
        ("soc_0", F64, 1), ("discharge_efficiency", F64, 1), ("charge_efficiency", F64, 1), ("efficiency", F64, 1),
    ]),
    "LoadData": (None, [
        ("nelm", COUNT, None), ("nbus", COUNT, None), ("names", TEXTS, ""), ("idtag", TEXTS, ""), ("active", I32, 0),
        ("S", C128, 0), ("I", C128, 0), ("Y", C128, 0), ("mttf", F64, 0), ("mttr", F64, 0), ("bus_idx", I64, 0),
        ("cost", F64, 0), ("external_grid", I32, 0), ("original_idx", U64, 0),
    ]),
    "ShuntData": (None, [
        ("nelm", COUNT, None), ("nbus", COUNT, None), ("names", TEXTS, ""), ("idtag", TEXTS, ""), ("active", I32, 0),
        ("controllable", I32, 0), ("Y", C128, 0), ("qmin", F64, 0), ("qmax", F64, 0), ("q_share", F64, 0),
        ("cost", F64, 0), ("mttf", F64, 0), ("mttr", F64, 0), ("bus_idx", I64, 0), ("controllable_bus_idx", I64, 0),
        ("original_idx", U64, 0), ("vset", F64, 0),
    ]),
}

NELM, NBUS = 2, 3


def make(name, nelm=NELM, nbus=NBUS):
    cls = getattr(vz, name)
    return cls(nbus) if name == "BusData" else cls(nelm, nbus)


def all_properties(name):
    base, own = BLOCKS[name]
    return (all_properties(base) if base else []) + own


def property_cases():
    # Every property of every class, inherited ones included: each is read from the derived object.
    return [pytest.param(name, prop, kind, default, id=f"{name}.{prop}")
            for name in BLOCKS for prop, kind, default in all_properties(name)]


def length(name):
    return NBUS if name == "BusData" else NELM


class TestRegistration:
    @pytest.mark.parametrize("name", list(BLOCKS))
    def test_own_properties_in_order(self, name):
        cls = getattr(vz, name)
        own = [k for k, v in vars(cls).items() if isinstance(v, property)]
        assert own == [prop for prop, _, _ in BLOCKS[name][1]]

    @pytest.mark.parametrize("name", list(BLOCKS))
    def test_python_base(self, name):
        base = BLOCKS[name][0]
        obj = make(name)
        if base:
            assert isinstance(obj, getattr(vz, base))
        assert not isinstance(make("ActiveBranchData"), vz.BranchParentData)

    @pytest.mark.parametrize("name", list(BLOCKS))
    def test_constructor_refuses_bad_counts(self, name):
        ctor = getattr(vz, name)
        good = [NBUS] if name == "BusData" else [NELM, NBUS]
        for bad in ([-1] + good[1:], [2.0] + good[1:], good + [1], good[:-1], ["2"] + good[1:]):
            if len(bad) == 0:
                continue
            with pytest.raises(TypeError):
                ctor(*bad)
        with pytest.raises(TypeError):
            ctor(nbus=3) if name == "BusData" else ctor(nelm=2, nbus=3)


@pytest.mark.filterwarnings("ignore::scipy.sparse.SparseEfficiencyWarning")
@pytest.mark.parametrize("name,prop,kind,default", property_cases())
class TestProperties:
    def test_default(self, name, prop, kind, default):
        value = getattr(make(name), prop)
        n = length(name)
        if kind == COUNT:
            assert value == {"nbus": NBUS, "nelm": NELM}[prop] and type(value) is int
        elif kind == FLAG:
            assert value is False
        elif kind == TEXTS:
            assert value == [""] * n
        elif kind == FLAGS:
            assert value == [default] * n
        elif kind == NAME_MAP:
            assert value == {}
        elif kind == CSC:
            assert isinstance(value, sp.csc_matrix) and value.shape == (NELM, NBUS) and value.nnz == 0
            assert value.dtype == np.int32
        elif isinstance(kind, tuple):
            e = kind[1]
            if default is None:  # bus types start at code 0, which no member of BusMode names
                assert len(value) == n
            else:
                assert value == [getattr(e, default)] * n and all(type(v) is e for v in value)
        else:
            assert isinstance(value, np.ndarray) and value.dtype == DTYPES[kind] and value.shape == (n,)
            np.testing.assert_array_equal(value, np.full(n, default, dtype=DTYPES[kind]))

    def test_read_is_a_copy(self, name, prop, kind, default):
        block = make(name)
        first = getattr(block, prop)
        if kind in DTYPES:
            first[0] = 7
        elif kind in (TEXTS, FLAGS) or isinstance(kind, tuple):
            first.append(first[0])
        elif kind == NAME_MAP:
            first["x"] = 1
        elif kind == CSC:
            first[0, 0] = 5
        else:
            return
        again = getattr(block, prop)
        assert again is not first
        if kind == CSC:
            assert again.nnz == 0
        elif kind in DTYPES:
            assert again[0] == default
        else:
            assert len(again) == (0 if kind == NAME_MAP else length(name))

    def test_write_casts_and_replaces(self, name, prop, kind, default):
        block = make(name)
        if kind == COUNT:
            setattr(block, prop, 10)
            assert getattr(block, prop) == 10
            # Only the count changes: no array follows it.
            assert all(len(getattr(block, p)) == length(name)
                       for p, k, _ in all_properties(name) if k in DTYPES or k in (TEXTS, FLAGS))
            return
        # Five entries into a block made for two or three: taken unchanged, the counts stay.
        samples = {
            F64: ([1, 2, 3, 4, 5], np.array([1.0, 2.0, 3.0, 4.0, 5.0])),
            C128: ([1, 2j, 3, 4, 5], np.array([1, 2j, 3, 4, 5], dtype=np.complex128)),
            I32: (np.array([0.7, 1.2, -2.5, 3.0, 9.9]), np.array([0, 1, -2, 3, 9], dtype=np.int32)),
            I64: ((1, -1, 2, -2, 3), np.array([1, -1, 2, -2, 3], dtype=np.int64)),
            U64: (np.array([1, 2, 3, 4, 5], dtype=np.int32), np.array([1, 2, 3, 4, 5], dtype=np.uint64)),
        }
        if kind in samples:
            given, stored = samples[kind]
            setattr(block, prop, given)
            got = getattr(block, prop)
            assert got.dtype == stored.dtype
            np.testing.assert_array_equal(got, stored)
        elif kind == TEXTS:
            setattr(block, prop, ["a", b"b", "\u00e9"])
            assert getattr(block, prop) == ["a", "b", "\u00e9"]
        elif kind == FLAGS:
            setattr(block, prop, (True, False, True, True, False))
            assert getattr(block, prop) == [True, False, True, True, False]
        elif kind == FLAG:
            setattr(block, prop, True)
            assert getattr(block, prop) is True
        elif kind == NAME_MAP:
            setattr(block, prop, {"g2": 1, b"g1": -3})
            assert getattr(block, prop) == {"g1": -3, "g2": 1}
        elif kind == CSC:
            m = sp.csc_matrix(np.array([[1, 0, 0], [0, 0, 1]], dtype=np.int32))
            setattr(block, prop, m)
            np.testing.assert_array_equal(getattr(block, prop).toarray(), m.toarray())
        else:
            e = kind[1]
            members = list(e.__members__.values())
            before = getattr(block, prop)
            setattr(block, prop, members * 2)
            assert getattr(block, prop) == members * 2
            # Members read before the assignment are values of their own.
            assert before == getattr(make(name), prop)
        if prop not in ("nelm", "nbus"):
            counts = [c for c in ("nelm", "nbus") if hasattr(block, c)]
            assert [getattr(block, c) for c in counts] == [{"nbus": NBUS, "nelm": NELM}[c] for c in counts]

    def test_refused_write_keeps_the_field(self, name, prop, kind, default):
        block = make(name)
        before = getattr(block, prop)
        if kind == COUNT:
            bad, error = [-1, 2.0, "3", None], TypeError
        elif kind in DTYPES:
            bad, error = [np.zeros((2, 2)), ["a", object()]], (TypeError, RuntimeError)
        elif kind == TEXTS:
            bad, error = ["ab", [1, 2], None], TypeError
        elif kind == NAME_MAP:
            bad, error = [{"a": 2 ** 40}, {1: 1}, ["a"], None], TypeError
        elif isinstance(kind, tuple):
            bad, error = [[1, 2], [vz.LogSeverity.Error], None], TypeError
        else:
            return
        for value in bad:
            with pytest.raises(error):
                setattr(block, prop, value)
        after = getattr(block, prop)
        if kind in DTYPES:
            np.testing.assert_array_equal(after, before)
        else:
            assert after == before


def test_two_dimensional_array_gives_the_dimension_error():
    bus = vz.BusData(2)
    with pytest.raises(RuntimeError, match="Incompatible buffer dimensions"):
        bus.Vmin = np.zeros((2, 2))


def test_empty_blocks():
    bus = vz.BusData(0)
    assert bus.nbus == 0 and bus.Vmin.shape == (0,) and bus.bus_types == [] and bus.names == []
    gen = vz.GeneratorData(0, 0)
    assert gen.p.shape == (0,) and gen.names == [] and gen.name_to_idx == {}


def test_bus_types_take_members_only():
    bus = vz.BusData(3)
    bus.bus_types = [vz.BusMode.Slack, vz.BusMode.PV, vz.BusMode.PQ]
    with pytest.raises(TypeError):
        bus.bus_types = [3, 2, 1]
    assert bus.bus_types == [vz.BusMode.Slack, vz.BusMode.PV, vz.BusMode.PQ]
