import math
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

vz_testext = pytest.importorskip("vz_testext", reason="the converter test module was not built")

FORMAT_TEXT = (
    "The format descriptor strings are not the same. Are you using the right template specialization?"
    "\nFound:{}\nExpected:{}"
)
ITEMSIZE_TEXT = (
    "The type you are storing the data in does not contain the same number of of bytes as the type you are "
    "storing the data in."
)
DIMS_TEXT = "Incompatible buffer dimensions"


def _read_only(values):
    a = np.array(values, dtype=np.float64)
    a.flags.writeable = False
    return a


# (function, input, expected dtype, expected values, why)
DENSE_LOADS = [
    ("real_vector", [1, 2, 3], np.float64, [1.0, 2.0, 3.0], "list of ints arrives as doubles"),
    ("int_vector", np.array([1.7, -2.9]), np.int32, [1, -2], "float64 cast to int32 drops fractions"),
    ("int64_vector", [2**40, -5], np.int64, [2**40, -5], "beyond 32 bits"),
    ("index_vector", np.array([2**63 + 1], dtype=np.uint64), np.uint64, [2**63 + 1], "beyond int64"),
    ("complex_vector", [1, 2j], np.complex128, [1 + 0j, 2j], "mixed list"),
    ("real_vector", 3.0, np.float64, [3.0], "scalar is a one-element vector"),
    ("real_vector", np.array(5), np.float64, [5.0], "0-dimensional array"),
    ("real_vector", np.array([1, 2], dtype=np.int64), np.float64, [1.0, 2.0], "int64 array cast"),
    ("real_vector", _read_only([4.0, 5.0]), np.float64, [4.0, 5.0], "read-only array loads"),
    ("real_vector", np.arange(10.0)[::3], np.float64, [0.0, 3.0, 6.0, 9.0], "strided view in logical order"),
    ("real_vector", np.array([1.0, 2.0], dtype=">f8"), np.float64, [1.0, 2.0], "big-endian input"),
    ("int_vector", np.array([True, False]), np.int32, [1, 0], "booleans"),
    ("real_vector", [], np.float64, [], "empty list"),
    ("index_vector", np.array([], dtype=np.uint64), np.uint64, [], "empty index vector"),
]


@pytest.mark.parametrize("fn,value,dtype,expected,why", DENSE_LOADS, ids=[row[-1] for row in DENSE_LOADS])
def test_dense_vector_loads_and_returns(fn, value, dtype, expected, why):
    out = getattr(vz_testext, fn)(value)
    assert isinstance(out, np.ndarray), why
    assert out.dtype == dtype, why
    assert out.shape == (len(expected),), why
    assert out.tolist() == expected, why


def test_none_is_not_a_number_for_floating_vectors_and_refused_for_integers():
    assert math.isnan(vz_testext.real_vector(None)[0])
    assert math.isnan(vz_testext.complex_vector(None)[0].real)
    for fn in ("int_vector", "int64_vector", "index_vector"):
        with pytest.raises(TypeError, match=r"Numpy\.ndarray\[\]"):
            getattr(vz_testext, fn)(None)
    with pytest.raises(TypeError):
        vz_testext.int_vector("not a number")


@pytest.mark.parametrize("fn", ["real_vector", "complex_vector", "int_vector", "int64_vector", "index_vector"])
@pytest.mark.parametrize("shape", [(3, 2), (3, 1), (1, 1), (0, 3)])
def test_two_dimensional_input_to_a_vector_is_refused(fn, shape):
    with pytest.raises(RuntimeError) as err:
        getattr(vz_testext, fn)(np.zeros(shape))
    assert str(err.value) == DIMS_TEXT


@pytest.mark.parametrize("fn", ["real_matrix", "complex_matrix"])
def test_three_dimensional_input_to_a_matrix_is_refused(fn):
    with pytest.raises(RuntimeError) as err:
        getattr(vz_testext, fn)(np.zeros((2, 2, 2)))
    assert str(err.value) == DIMS_TEXT


def test_matrices_keep_shape_and_values_and_come_back_column_major():
    a = np.arange(6.0).reshape(2, 3)
    out = vz_testext.real_matrix(a)
    assert out.dtype == np.float64 and out.shape == (2, 3)
    assert out.flags.f_contiguous and not out.flags.c_contiguous
    np.testing.assert_array_equal(out, a)
    np.testing.assert_array_equal(vz_testext.real_matrix(a.T), a.T)
    c = np.array([[1 + 2j, 3], [4j, -1]])
    out = vz_testext.complex_matrix(c)
    assert out.dtype == np.complex128
    np.testing.assert_array_equal(out, c)


# (input, expected shape, why)
MATRIX_SHAPES = [
    (5.0, (1, 1), "scalar"),
    (np.arange(4.0), (4, 1), "1-dimensional array is a column"),
    (np.zeros((0, 5)), (0, 5), "no rows"),
    (np.zeros((5, 0)), (5, 0), "no columns"),
    ([[1, 2], [3, 4]], (2, 2), "nested list"),
]


@pytest.mark.parametrize("value,shape,why", MATRIX_SHAPES, ids=[row[-1] for row in MATRIX_SHAPES])
def test_matrix_shapes(value, shape, why):
    assert vz_testext.real_matrix_shape(value) == shape, why
    out = vz_testext.real_matrix(value)
    assert out.shape == shape and out.dtype == np.float64, why


def test_index_matrix_goes_to_python_only():
    out = vz_testext.index_matrix(2, 3)
    assert out.dtype == np.uint64
    np.testing.assert_array_equal(out, [[0, 2, 4], [1, 3, 5]])
    assert out.flags.f_contiguous
    assert vz_testext.index_matrix(0, 5).shape == (0, 5)
    with pytest.raises(TypeError):
        vz_testext.takes_index_matrix(np.zeros((2, 2), dtype=np.uint64))


def test_without_conversion_only_arrays_of_the_exact_dtype_are_taken():
    np.testing.assert_array_equal(vz_testext.real_vector_strict(np.array([1.0, 2.0])), [1.0, 2.0])
    for refused in ([1.0, 2.0], np.array([1, 2], dtype=np.int32), np.array([1.0], dtype=np.float32)):
        with pytest.raises(TypeError):
            vz_testext.real_vector_strict(refused)
    # The dimension check still applies to an array of the right dtype.
    with pytest.raises(RuntimeError, match=DIMS_TEXT):
        vz_testext.real_vector_strict(np.zeros((2, 2)))


# (argument, overload chosen, why)
OVERLOADS = [
    (np.array([1, 2], dtype=np.int32), "int", "exact dtype wins in the first pass"),
    (np.array([1.0]), "real", "float64 array"),
    (np.array([1j]), "complex", "complex array"),
    ([1, 2], "real", "a list converts in the second pass, first overload first"),
    (np.array([1, 2], dtype=np.int8), "real", "no exact match: the first overload converts"),
]


@pytest.mark.parametrize("value,expected,why", OVERLOADS, ids=[row[-1] for row in OVERLOADS])
def test_overload_resolution(value, expected, why):
    assert vz_testext.which(value) == expected, why


def test_optional_real_vector():
    assert vz_testext.optional_real_vector(None) is None
    np.testing.assert_array_equal(vz_testext.optional_real_vector([1, 2]), [1.0, 2.0])
    assert vz_testext.optional_real_vector([]).shape == (0,)
    with pytest.raises(RuntimeError, match=DIMS_TEXT):
        vz_testext.optional_real_vector(np.zeros((2, 2)))


def test_signatures_name_numpy_and_scipy_types():
    assert "real_vector(arg0: Numpy.ndarray[]) -> Numpy.ndarray[]" in vz_testext.real_vector.__doc__
    assert "Optional[Numpy.ndarray[]]" in vz_testext.optional_real_vector.__doc__
    assert "(arg0: scipy.sparse.csc_matrix) -> scipy.sparse.csc_matrix" in vz_testext.sparse_matrix.__doc__


def test_both_directions_copy():
    h = vz_testext.Holder()
    source = np.array([1.0, 2.0, 3.0])
    h.values = source
    source[0] = 100.0
    got = h.values
    assert got.tolist() == [1.0, 2.0, 3.0]
    got[1] = -1.0
    assert h.values.tolist() == [1.0, 2.0, 3.0]
    assert got.flags.owndata
    h.matrix = np.eye(2)
    m = h.matrix
    m[0, 0] = 7.0
    assert h.matrix[0, 0] == 1.0
    h.sparse = sp.csc_matrix(np.eye(2))
    s = h.sparse
    s.data[:] = 9.0
    np.testing.assert_array_equal(h.sparse.toarray(), np.eye(2))


# (element, format, itemsize, shape, matrix, expected dimensions or error text)
BUFFER_CHECKS = [
    ("real", "d", 8, [3], False, [3]),
    ("real", "d", 8, [], False, [1]),
    ("real", "d", 8, [], True, [1, 1]),
    ("real", "d", 8, [4], True, [4, 1]),
    ("real", "d", 8, [2, 3], True, [2, 3]),
    ("int64", "q", 8, [2], False, [2]),
    ("int64", "l", 8, [2], False, [2]),
    ("index", "Q", 8, [2], False, [2]),
    ("index", "L", 8, [2], False, [2]),
    ("int", "i", 4, [2, 2], True, [2, 2]),
    ("complex", "Zd", 16, [2], False, [2]),
    ("real", "f", 4, [3], False, FORMAT_TEXT.format("d", "f")),
    ("int", "l", 8, [3], False, FORMAT_TEXT.format("i", "l")),
    ("index", "q", 8, [3], False, FORMAT_TEXT.format("Q", "q")),
    ("complex", "Zf", 8, [3], False, FORMAT_TEXT.format("Zd", "Zf")),
    ("real", "d", 4, [3], False, ITEMSIZE_TEXT),
    ("real", "d", 8, [3, 1], False, DIMS_TEXT),
    ("real", "d", 8, [1, 1, 1], True, DIMS_TEXT),
    ("real", "d", 8, [2**32], False, DIMS_TEXT),
]


@pytest.mark.parametrize("element,fmt,itemsize,shape,matrix,expected", BUFFER_CHECKS)
def test_buffer_checks(element, fmt, itemsize, shape, matrix, expected):
    if isinstance(expected, list):
        assert vz_testext.buffer_shape(element, fmt, itemsize, shape, matrix) == expected
    else:
        with pytest.raises(RuntimeError) as err:
            vz_testext.buffer_shape(element, fmt, itemsize, shape, matrix)
        assert str(err.value) == expected


# ---- sparse matrices ----

def _structure(m):
    return vz_testext.sparse_structure(m)


def _csc_raw(data, indices, indptr, shape):
    # Built without scipy's checks, the way a caller could hand over damaged arrays.
    m = sp.csc_matrix(shape)
    m.data = np.asarray(data)
    m.indices = np.asarray(indices)
    m.indptr = np.asarray(indptr)
    return m


SPARSE_TYPES = [
    ("sparse_matrix", np.float64, np.array([[1.5, 0, -2], [0, 0, 3]])),
    ("complex_sparse_matrix", np.complex128, np.array([[1j, 0, -2], [0, 0, 3 + 1j]])),
    ("int_sparse_matrix", np.int32, np.array([[7, 0, -2], [0, 0, 3]])),
]


@pytest.mark.parametrize("fn,dtype,dense", SPARSE_TYPES, ids=[row[0] for row in SPARSE_TYPES])
def test_sparse_round_trip(fn, dtype, dense):
    out = getattr(vz_testext, fn)(sp.csc_matrix(dense))
    assert type(out) is sp.csc_matrix
    assert out.dtype == dtype
    assert out.shape == dense.shape
    assert out.nnz == 3
    np.testing.assert_array_equal(out.toarray(), dense)
    np.testing.assert_array_equal(out.indptr, [0, 1, 1, 3])
    np.testing.assert_array_equal(out.indices, [0, 0, 1])


def test_sparse_random_round_trip_matches_dense():
    rng = np.random.default_rng(7)
    m = sp.random(40, 30, density=0.1, format="csc", random_state=rng)
    out = vz_testext.sparse_matrix(m)
    np.testing.assert_array_equal(out.toarray(), m.toarray())
    s = _structure(m)
    np.testing.assert_array_equal(s["col_ptrs"], m.indptr)
    np.testing.assert_array_equal(s["row_indices"], m.indices)


@pytest.mark.parametrize("shape", [(3, 4), (0, 0), (0, 5), (5, 0), (1, 1)])
def test_sparse_without_entries_both_ways(shape):
    out = vz_testext.empty_sparse(*shape)
    assert type(out) is sp.csc_matrix and out.shape == shape
    assert out.data.size == 0 and out.indices.size == 0
    np.testing.assert_array_equal(out.indptr, np.zeros(shape[1] + 1))
    s = _structure(sp.csc_matrix(shape))
    assert s == {"shape": shape, "row_indices": [], "col_ptrs": [0] * (shape[1] + 1), "values": []}
    assert vz_testext.sparse_matrix(sp.csc_matrix(shape)).shape == shape


def test_engine_matrices_reach_python_with_their_values():
    d = vz_testext.sparse_diagonal(3, 1.5)
    np.testing.assert_array_equal(d.toarray(), 1.5 * np.eye(3))
    assert d.nnz == 3
    # Set element by element: the compressed arrays are brought up to date before copying.
    a = vz_testext.sparse_set_elements(3)
    np.testing.assert_array_equal(a.toarray(), [[0, 0, 3], [0, 2, 0], [1, 0, 0]])


def test_explicit_zeros_are_dropped():
    m = sp.csc_matrix((np.array([1.0, 0.0, 2.0]), np.array([0, 1, 2]), np.array([0, 3])), shape=(3, 1))
    assert m.nnz == 3
    assert _structure(m) == {"shape": (3, 1), "row_indices": [0, 2], "col_ptrs": [0, 2], "values": [1.0, 2.0]}


def test_unsorted_and_repeated_indices_are_brought_into_canonical_form():
    # column 0 holds rows 2, 0, 2 (the two entries of row 2 add up); column 1 holds rows 3, 1.
    m = _csc_raw([1.0, 2.0, 3.0, 4.0, 5.0], [2, 0, 2, 3, 1], [0, 3, 5], (4, 2))
    expected_dense = np.array([[2, 0], [0, 5], [4, 0], [0, 4]], dtype=float)
    s = _structure(m)
    assert s["row_indices"] == [0, 2, 1, 3]
    assert s["col_ptrs"] == [0, 2, 4]
    assert s["values"] == [2.0, 4.0, 5.0, 4.0]
    np.testing.assert_array_equal(vz_testext.sparse_matrix(m).toarray(), expected_dense)
    # The caller's object is left as it was.
    assert m.indices.tolist() == [2, 0, 2, 3, 1]
    # Duplicates that cancel leave no stored entry.
    assert _structure(_csc_raw([1.0, -1.0], [0, 0], [0, 2], (1, 1)))["values"] == []


# (data, indices, indptr, shape, message pattern, why)
BROKEN_CSC = [
    ([1.0], [3], [0, 1], (3, 1), r"row index out of range: 3 in column 0 of a matrix with 3 rows", "index = rows"),
    ([1.0], [-1], [0, 1], (3, 1), r"row index out of range", "negative index"),
    ([1.0, 2.0], [0, 99], [0, 1, 2], (2, 2), r"row index out of range: 99 in column 1", "second column"),
    ([1.0], [0], [1, 1], (3, 1), r"indptr must start at 0", "first pointer not 0"),
    ([1.0, 2.0], [0, 1], [0, 2, 1, 2], (3, 3), r"indptr must not decrease", "decreasing pointers"),
    ([1.0], [0], [0, 5], (3, 1), r"indptr must end at the number of stored entries 1, found 5", "pointer past end"),
    ([1.0, 2.0], [0, 1], [0, 1], (3, 1), r"indptr must end at the number of stored entries 2, found 1", "short end"),
    ([1.0], [0], [0, -1], (3, 1), r"indptr must", "negative pointer"),
]


@pytest.mark.parametrize("data,indices,indptr,shape,pattern,why", BROKEN_CSC, ids=[row[-1] for row in BROKEN_CSC])
def test_out_of_range_indices_and_pointers_raise_value_error(data, indices, indptr, shape, pattern, why):
    m = _csc_raw(data, indices, indptr, shape)
    for fn in ("sparse_matrix", "complex_sparse_matrix", "int_sparse_matrix"):
        with pytest.raises(ValueError, match=pattern):
            getattr(vz_testext, fn)(m)


@pytest.mark.parametrize(
    "data,indices,indptr,shape",
    [([1.0, 2.0], [0], [0, 1], (3, 1)), ([1.0], [0], [0, 1, 1], (3, 1))],
    ids=["fewer indices than values", "pointers not columns + 1"],
)
def test_inconsistent_lengths_are_refused(data, indices, indptr, shape):
    with pytest.raises(RuntimeError, match="SpMat::SpMat"):
        vz_testext.sparse_matrix(_csc_raw(data, indices, indptr, shape))


# (input, expected dense, why)
SPARSE_INPUTS = [
    (sp.csr_matrix([[0, 1], [2, 0]]), [[0, 1], [2, 0]], "csr matrix"),
    (sp.coo_matrix([[0, 1], [2, 0]]), [[0, 1], [2, 0]], "coo matrix"),
    (np.array([[0.0, 1.5], [0.0, 0.0]]), [[0, 1.5], [0, 0]], "dense array"),
    ([[0, 1], [2, 0]], [[0, 1], [2, 0]], "list of lists"),
    (sp.csc_matrix(np.array([[3, 0], [0, 4]], dtype=np.int64)), [[3, 0], [0, 4]], "integer data as doubles"),
]


@pytest.mark.parametrize("value,expected,why", SPARSE_INPUTS, ids=[row[-1] for row in SPARSE_INPUTS])
def test_other_inputs_are_converted_by_scipy(value, expected, why):
    out = vz_testext.sparse_matrix(value)
    assert out.dtype == np.float64, why
    np.testing.assert_array_equal(out.toarray(), expected)
    # The sparse loaders convert even for arguments marked as not converting.
    np.testing.assert_array_equal(vz_testext.sparse_strict(value).toarray(), expected)


def test_complex_data_into_a_real_matrix_keeps_the_real_parts():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", np.ComplexWarning)
        s = _structure(sp.csc_matrix(np.array([[1 + 5j, 0], [0, 2j]])))
    # 2j has a real part of zero and is not stored.
    assert s == {"shape": (2, 2), "row_indices": [0], "col_ptrs": [0, 1, 1], "values": [1.0]}


def test_none_is_not_a_sparse_matrix():
    with pytest.raises(TypeError, match=r"scipy\.sparse\.csc_matrix"):
        vz_testext.sparse_matrix(None)
