"""The time-series classes SpaseArray<suffix> and Profile<suffix>, run over the nine element types.

Each row of KINDS gives an element type with a default value `a`, a second value `b` and values of the wrong type.
For the device-pointer types `a` is None and `b` a Bus; those rows need a Bus class (the module's own or the test
stand-in) and skip the cases that store a device when there is none.
"""

import gc
import math

import numpy as np
import pytest

import vudezaza as vz

TMC = vz.TapModuleControl
TPC = vz.TapPhaseControl
CCT = vz.ConverterControlType


def _device_module():
    if hasattr(vz, "Bus"):
        return vz
    try:
        import vz_standins
    except ImportError:
        return None
    return vz_standins if vz_standins.available else None


DEVICES = _device_module()
NO_DEVICES = "needs Bus objects: neither vudezaza nor the stand-in module vz_standins provides a Bus class"

BUS = object()  # marks the rows whose second value is a new Bus


class Kind:
    def __init__(self, suffix, a, b, wrong):
        self.suffix, self.a, self._b, self.wrong = suffix, a, b, wrong
        self.array = getattr(vz, "SpaseArray" + suffix)
        self.profile = getattr(vz, "Profile" + suffix)

    @property
    def devices(self):
        return self._b is BUS

    def b(self):
        if self._b is not BUS:
            return self._b
        if DEVICES is None:
            pytest.skip(NO_DEVICES)
        return DEVICES.Bus(1, "b1")

    def __repr__(self):
        return self.suffix


KINDS = [
    Kind("double", 0.0, 2.5, ["1.0", None, 1j, [1.0]]),
    Kind("bool", False, True, [1, 0, 1.0, None, "True", np.int64(1)]),
    Kind("int", 0, -7, [1.5, np.float64(2.0), np.float32(1.0), None, 2**63, "1"]),
    Kind("uint", 0, 7, [-1, 1.5, np.float32(1.0), None, 2**64]),
    Kind("Bus", None, BUS, [1, 0.5, "b", TMC.Vm]),
    Kind("TapModuleControl", TMC.fixed, TMC.Vm, [0, 1, None, TPC.fixed, "Vm"]),
    Kind("TapPhaseControl", TPC.fixed, TPC.Pf, [0, None, TMC.fixed]),
    Kind("ConverterControlType", CCT.Vm_dc, CCT.P_ac, [1, None, TMC.Vm]),
    Kind("PhysicalDevicePtr", None, BUS, [1, "b", 2.0]),
]
WRONG = [pytest.param(k, w, id=f"{k.suffix}-{w!r}") for k in KINDS for w in k.wrong]


def same(x, y):
    """Equal values; devices and None by identity."""
    if x is None or y is None or not isinstance(x, (float, int, bool, TMC, TPC, CCT)):
        return x is y
    return type(x) is type(y) and x == y


def same_list(xs, ys):
    return len(xs) == len(ys) and all(same(x, y) for x, y in zip(xs, ys))


def same_dict(d, e):
    return d.keys() == e.keys() and all(same(d[k], e[k]) for k in d)


def test_eighteen_classes_without_bases():
    for prefix in ("SpaseArray", "Profile"):
        for kind in KINDS:
            cls = getattr(vz, prefix + kind.suffix)
            assert cls.__name__ == prefix + kind.suffix
            assert all(base.__module__ != "vudezaza" for base in cls.__mro__[1:]), cls
    assert not hasattr(vz, "SparseArray")
    assert not hasattr(vz, "Profileint32") and not hasattr(vz, "SpaseArrayint32")
    # A profile has no resize and no item access of its own.
    assert not hasattr(vz.Profiledouble, "resize") and not hasattr(vz.Profiledouble, "__getitem__")


# ---- SpaseArray ----


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_sparse_array_of_defaults(kind):
    a = kind.a
    s = kind.array(3, a)
    assert len(s) == 3 and s.size() == 3 and s
    assert same_list(s.to_list(), [a, a, a])
    assert s.data == {} and s.sparsity == 1.0
    assert same(s.default_value, a)
    assert same(s.get(10), a)  # the size is not consulted on a read
    s.set(1, a)  # the default stores nothing
    assert s.data == {}
    with pytest.raises(ValueError, match="^Index out of bounds$"):
        s.set(3, a)
    s.resize(5)
    assert len(s) == 5 and same_list(s.to_list(), [a] * 5)

    empty = kind.array(0, a)
    assert len(empty) == 0 and not empty and empty.to_list() == []
    assert math.isnan(empty.sparsity)


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_sparse_array_entries(kind):
    a, b = kind.a, kind.b()
    s = kind.array(3, a)
    s.set(1, b)
    assert same_dict(s.data, {1: b}) and s.sparsity == pytest.approx(1 - 1 / 3)
    assert same(s.get(1), b) and same(s.get(0), a)
    assert same_list(s.to_list(), [a, b, a])
    s.set(1, a)  # back to the default: the entry goes
    assert s.data == {}

    s.set(2, b)
    with pytest.raises(ValueError, match="^Index out of bounds$"):
        s.set(3, b)
    assert same_dict(s.data, {2: b}) and len(s) == 3
    d = s.data
    d[0] = b
    d.clear()
    assert same_dict(s.data, {2: b})  # the dict is a copy
    s.resize(2)
    assert s.data == {}
    s.resize(4)
    assert same_list(s.to_list(), [a] * 4)

    s.set(0, b)
    s.fill(b)
    assert same(s.default_value, b) and s.data == {} and len(s) == 4

    # init stores its map unchanged: entries past the size and entries equal to the default stay.
    s.init(2, a, {0: b, 5: b})
    assert same_list(s.to_list(), [b, a]) and same(s.get(5), b)
    assert len(s.data) == 2 and s.sparsity == 0.0
    s.resize(6)
    assert same(s.to_list()[-1], b)
    s.init(2, a, {0: b, 1: b, 7: b})
    assert s.sparsity == -0.5
    s.init(1, a, {0: a})
    assert same_dict(s.data, {0: a}) and s.sparsity == 0.0


def test_sparse_array_nan_default_stores_nan():
    s = vz.SpaseArraydouble(2, math.nan)
    s.set(0, math.nan)
    assert list(s.data) == [0] and math.isnan(s.data[0])


# ---- Profile ----


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_profile_construction_and_bounds(kind):
    a = kind.a
    subscript = "invalid vector<bool> subscript" if kind.suffix == "bool" else "invalid vector subscript"

    dense = kind.profile(3, a, False)
    assert not dense.is_sparse and len(dense) == 3 and dense.size() == 3
    assert same_list(dense.dense_array, [a] * 3) and same_list(dense.to_list(), [a] * 3)
    assert dense.sparsity_threshold == 0.85
    for index in (3, 100):
        with pytest.raises(IndexError, match=f"^{subscript}$"):
            dense.get(index)
        # Past the end of a dense profile nothing is written; the same error as a read.
        with pytest.raises(IndexError, match=f"^{subscript}$"):
            dense.set(index, a)
    assert not dense.is_sparse and len(dense) == 3 and len(dense.dense_array) == 3

    # A store that was never initialised: readable, but refuses every change until init.
    store = dense.sparse_array
    assert len(store) == 0 and store.data == {}
    for change in (lambda: store.set(0, a), lambda: store.fill(a), lambda: store.resize(2)):
        with pytest.raises(RuntimeError, match="^Uninitialized profile!$"):
            change()
    store.init(3, a, {})
    store.set(2, a)
    store.resize(4)
    assert len(store) == 4 and not dense.is_sparse and len(dense) == 3

    sparse = kind.profile(3, a, True)
    assert sparse.is_sparse and sparse.dense_array == [] and len(sparse) == 3
    assert same_list(sparse.to_list(), [a] * 3)
    assert same(sparse.get(7), a)  # a sparse profile answers every index
    with pytest.raises(ValueError, match="^Index out of bounds$"):
        sparse.set(7, a)
    assert len(sparse) == 3

    for is_sparse in (False, True):
        empty = kind.profile(0, a, is_sparse)
        assert len(empty) == 0 and not empty and empty.to_list() == []


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_profile_init_dense_chooses_the_form(kind):
    a, b = kind.a, kind.b()
    p = kind.profile(20, a, False)
    three = [b] * 3 + [a] * 17  # 1 - 3/20 is 0.85: not above the threshold
    p.init_dense(three)
    assert not p.is_sparse and same_list(p.to_list(), three) and same_list(p.dense_array, three)
    two = [a] * 18 + [b] * 2
    p.init_dense(two)
    assert p.is_sparse and p.dense_array == [] and same_list(p.to_list(), two)
    assert same_dict(p.sparse_array.data, {18: b, 19: b})
    # Back to dense: the store keeps its length but loses its entries.
    p.init_dense(three)
    assert not p.is_sparse and p.sparse_array.data == {} and len(p.sparse_array) == 20

    p.init_dense([])
    assert not p.is_sparse and len(p) == 0
    p.init_dense([a] * 5)
    assert p.is_sparse and p.sparse_array.data == {} and len(p) == 5

    p.sparsity_threshold = 1.0
    assert p.is_sparse  # assigning the threshold alone changes nothing
    p.init_dense([a] * 5)
    assert not p.is_sparse
    p.sparsity_threshold = -0.5
    assert not p.is_sparse and p.sparsity_threshold == -0.5
    p.init_dense([b] * 4)
    assert p.is_sparse and same_list(p.to_list(), [b] * 4)


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_profile_fill_set_and_init_sparse(kind):
    a, b = kind.a, kind.b()
    p = kind.profile(4, a, False)
    p.set(3, b)
    assert same(p.get(3), b) and not p.is_sparse
    p.fill(b)
    assert p.is_sparse and len(p) == 4 and p.dense_array == [] and same_list(p.to_list(), [b] * 4)
    # set keeps the form, even when every value then equals the default.
    p.set(1, a)
    assert same_dict(p.sparse_array.data, {1: a})
    p.set(1, b)
    assert p.sparse_array.data == {} and p.is_sparse

    q = kind.profile(4, a, False)
    q.init_sparse(b, {1: a})
    assert q.is_sparse and len(q) == 4 and same_list(q.to_list(), [b, a, b, b])
    # init_sparse leaves the profile's own default alone: init_dense still compares with a.
    q.init_dense([b] * 4)
    assert not q.is_sparse and same_list(q.to_list(), [b] * 4)

    r = kind.profile(4, a, False)
    r.init_sparse(a, {9: b})
    assert same(r.get(9), b) and same_list(r.to_list(), [a] * 4)
    with pytest.raises(ValueError, match="^Index out of bounds$"):
        r.set(9, b)


def test_profile_nan_counts_as_differing():
    p = vz.Profiledouble(2, math.nan, False)
    p.init_dense([math.nan, math.nan])
    assert not p.is_sparse


def test_dense_array_is_a_copy():
    p = vz.Profiledouble(3, 1.0, False)
    values = p.dense_array
    values[0] = 9.0
    assert p.dense_array is not values and p.to_list() == [1.0, 1.0, 1.0]


def _view_of_dropped_profile(kind, b):
    p = kind.profile(3, kind.a, True)
    p.set(1, b)
    return p.sparse_array


@pytest.mark.parametrize("kind", KINDS, ids=repr)
def test_sparse_array_view_acts_on_its_profile(kind):
    a, b = kind.a, kind.b()
    p = kind.profile(3, a, True)
    view = p.sparse_array
    view.set(0, b)
    assert same(p.get(0), b)
    view.resize(5)
    assert len(p) == 5 and same_list(p.to_list(), [b, a, a, a, a])
    p.fill(a)  # replaces the store's contents: the view still sees the profile's store
    assert view.data == {} and len(view) == 5
    p.init_dense([b, b, b])
    assert not p.is_sparse and view.data == {}

    # The profile's only reference is gone; the view keeps it alive and still reads and writes its store.
    view = _view_of_dropped_profile(kind, b)
    gc.collect()
    others = [kind.profile(3, a, True) for _ in range(100)]
    assert same(view.get(1), b) and same_list(view.to_list(), [a, b, a])
    view.set(2, b)
    assert same_dict(view.data, {1: b, 2: b})
    del others


@pytest.mark.parametrize("kind,wrong", WRONG)
def test_values_of_the_wrong_type_are_refused(kind, wrong):
    a = kind.a
    p = kind.profile(3, a, False)
    s = kind.array(3, a)
    refused = [
        lambda: kind.profile(3, wrong, False),
        lambda: kind.array(3, wrong),
        lambda: p.set(0, wrong),
        lambda: p.fill(wrong),
        lambda: p.init_dense([a, wrong, a]),
        lambda: p.init_sparse(wrong, {}),
        lambda: p.init_sparse(a, {0: wrong}),
        lambda: s.set(0, wrong),
        lambda: s.fill(wrong),
        lambda: s.init(3, wrong, {}),
        lambda: s.init(3, a, {1: wrong}),
    ]
    for call in refused:
        with pytest.raises(TypeError, match="incompatible"):
            call()
    assert not p.is_sparse and same_list(p.to_list(), [a] * 3)
    assert len(s) == 3 and s.data == {} and same(s.default_value, a)


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda p, s: p.get(-1), id="get(-1)"),
        pytest.param(lambda p, s: p.get(1.5), id="get(1.5)"),
        pytest.param(lambda p, s: p.get(np.float32(1.0)), id="get(float32)"),
        pytest.param(lambda p, s: p.set(1.0, 2.0), id="set(1.0)"),
        pytest.param(lambda p, s: vz.Profiledouble(-1, 0.0, False), id="Profile(-1)"),
        pytest.param(lambda p, s: vz.Profiledouble(2.0, 0.0, False), id="Profile(2.0)"),
        pytest.param(lambda p, s: p.init_sparse(0.0, {-1: 1.0}), id="key -1"),
        pytest.param(lambda p, s: p.init_sparse(0.0, {1.0: 1.0}), id="key 1.0"),
        pytest.param(lambda p, s: p.init_sparse(0.0, [(1, 1.0)]), id="pairs for dict"),
        pytest.param(lambda p, s: p.init_dense("abc"), id="text for list"),
        pytest.param(lambda p, s: p.init_dense(None), id="None for list"),
        pytest.param(lambda p, s: s.get(-1), id="array get(-1)"),
        pytest.param(lambda p, s: s.get(1.0), id="array get(1.0)"),
        pytest.param(lambda p, s: s.resize(-2), id="resize(-2)"),
        pytest.param(lambda p, s: vz.SpaseArrayuint(2, -1), id="SpaseArrayuint(2, -1)"),
        pytest.param(lambda p, s: vz.ProfileTapModuleControl(2, None, False), id="enum None"),
    ],
)
def test_positions_and_containers_of_the_wrong_type_are_refused(call):
    p = vz.Profiledouble(3, 0.0, False)
    s = vz.SpaseArraydouble(3, 0.0)
    with pytest.raises(TypeError):
        call(p, s)
    assert p.to_list() == [0.0, 0.0, 0.0] and s.data == {}


def test_every_argument_by_keyword():
    p = vz.Profiledouble(n=3, defaultVal=1.0, is_sparse=False)
    p.set(index=0, value=2.0)
    assert p.get(index=0) == 2.0
    p.init_dense(arr=[1.0, 1.0, 3.0])
    p.init_sparse(default_value=1.0, data={2: 3.0})
    p.fill(value=4.0)
    s = vz.SpaseArraydouble(n=2, default_value=0.0)
    s.init(size=3, default_value=0.0, data={0: 1.0})
    s.set(index=1, value=2.0)
    s.fill(value=5.0)
    s.resize(newSize=4)
    assert p.to_list() == [4.0] * 3 and s.to_list() == [5.0] * 4 and s.get(index=0) == 5.0


# ---- Values from numpy and the types handed back ----

DEFAULTS = {"double": 0.0, "int": 0, "uint": 0, "bool": False, "TapModuleControl": TMC.fixed}

NUMPY_INPUTS = [
    # (suffix, input, expected values or TypeError, why)
    ("double", np.array([1.5, 0.0, 2.0]), [1.5, 0.0, 2.0], "float64"),
    ("double", np.array([1.5, 0.0, 2.0], dtype=np.float32), [1.5, 0.0, 2.0], "float32 widened"),
    ("double", np.array([1, 0, 2], dtype=np.int32), [1.0, 0.0, 2.0], "integers are numbers"),
    ("double", np.arange(6.0)[::2], [0.0, 2.0, 4.0], "strided view"),
    ("double", np.array([1 + 1j]), TypeError, "complex"),
    ("double", np.zeros((2, 2)), TypeError, "two dimensions"),
    ("double", np.array(1.0), TypeError, "zero dimensions"),
    ("double", np.array(["1.0"]), TypeError, "text"),
    ("double", (1, 2.5), [1.0, 2.5], "tuple of Python numbers"),
    ("double", [np.float32(0.5), np.int64(3)], [0.5, 3.0], "list of numpy scalars"),
    ("int", np.array([-3, 0, 7], dtype=np.int8), [-3, 0, 7], "int8"),
    ("int", np.array([2**63 - 1], dtype=np.uint64), [2**63 - 1], "largest that fits"),
    ("int", np.array([2**63], dtype=np.uint64), TypeError, "past the signed range"),
    ("int", np.array([1.0, 2.0]), TypeError, "floats"),
    ("int", [np.int32(4), 5], [4, 5], "list of numpy integers"),
    ("uint", np.array([2**64 - 1], dtype=np.uint64), [2**64 - 1], "largest uint64"),
    ("uint", np.array([0, 5], dtype=np.int64), [0, 5], "signed but not negative"),
    ("uint", np.array([1, -1], dtype=np.int64), TypeError, "negative"),
    ("bool", np.array([True, False, True]), [True, False, True], "numpy bools"),
    ("bool", np.array([True, False, True])[::2], [True, True], "strided bools"),
    ("bool", np.array([1, 0], dtype=np.int8), TypeError, "integers are not bools"),
    ("bool", [np.bool_(False), True], [False, True], "list of numpy bools"),
    ("bool", [1, 0], TypeError, "list of integers"),
    ("TapModuleControl", np.array([TMC.Vm, TMC.fixed], dtype=object), [TMC.Vm, TMC.fixed], "object array"),
    ("TapModuleControl", np.array([1, 0]), TypeError, "codes are not members"),
]


@pytest.mark.parametrize("suffix,values,expected,why", NUMPY_INPUTS, ids=[r[3] for r in NUMPY_INPUTS])
def test_init_dense_from_numpy_and_sequences(suffix, values, expected, why):
    p = getattr(vz, "Profile" + suffix)(2, DEFAULTS[suffix], False)
    p.sparsity_threshold = 1.0  # keep it dense so dense_array shows the loaded values
    if expected is TypeError:
        with pytest.raises(TypeError, match="incompatible"):
            p.init_dense(values)
        assert len(p) == 2
        return
    p.init_dense(values)
    assert same_list(p.dense_array, expected)


SCALARS = [
    # (suffix, value given, value read back)
    ("double", 3, 3.0),
    ("double", np.float32(0.5), 0.5),
    ("double", np.float64(-2.25), -2.25),
    ("double", np.int16(7), 7.0),
    ("double", True, 1.0),
    ("int", np.int64(-9), -9),
    ("int", np.uint8(200), 200),
    ("int", -(2**63), -(2**63)),
    ("uint", np.uint64(2**64 - 1), 2**64 - 1),
    ("bool", np.bool_(True), True),
]


@pytest.mark.parametrize("suffix,given,read", SCALARS, ids=[f"{s[0]}-{type(s[1]).__name__}" for s in SCALARS])
def test_scalars_from_numpy_and_types_read_back(suffix, given, read):
    default = DEFAULTS[suffix]
    for is_sparse in (False, True):
        p = getattr(vz, "Profile" + suffix)(3, default, is_sparse)
        p.set(np.int64(1), given)  # a numpy integer is a position too
        got = p.get(np.uint32(1))
        assert type(got) is type(read) and got == read
        assert type(p.to_list()[1]) is type(read) and type(p.to_list()[0]) is type(read)
        s = getattr(vz, "SpaseArray" + suffix)(3, default)
        s.set(2, given)
        assert same(s.get(2), read) and same(s.data[2], read)


def test_enumeration_values_are_new_objects():
    p = vz.ProfileConverterControlType(2, CCT.P_ac, False)
    first, second = p.get(0), p.get(0)
    assert first == CCT.P_ac and type(first) is CCT and first is not second
    assert same_list(p.to_list(), [CCT.P_ac, CCT.P_ac])


# ---- Devices ----


@pytest.mark.skipif(DEVICES is None, reason=NO_DEVICES)
def test_device_profiles_hold_the_devices_themselves():
    b = DEVICES.Bus(1, "b1")
    p = vz.ProfileBus(2, None, True)
    assert p.get(0) is None
    p.set(1, b)
    assert p.get(1) is b and same_list(p.to_list(), [None, b])
    assert p.sparse_array.data[1] is b
    p.set(1, None)
    assert p.sparse_array.data == {}

    # A Bus stored as a PhysicalDevice reads back as the Bus itself.
    q = vz.ProfilePhysicalDevicePtr(3, None, False)
    q.set(2, b)
    assert type(q.get(2)) is type(b) and q.get(2) is b
    assert same_list(q.dense_array, [None, None, b])

    # The profile shares the device: it stays alive after the caller's reference is gone.
    p.init_dense([DEVICES.Bus(1, "kept"), None])
    gc.collect()
    assert p.get(0).get_name() == "kept"

    if hasattr(DEVICES, "Line"):
        with pytest.raises(TypeError):
            p.set(0, DEVICES.Line(1, "l1"))
