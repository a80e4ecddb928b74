/*
 * Copies vectors, matrices and sparse matrices between Armadillo storage and Python, and registers
 * the pybind11 casters that do so at the binding boundary. On the way in, a caster's load calls a
 * loader, which has numpy cast the object to the element type and lay it out contiguously, then
 * checks the buffer and copies its bytes. On the way out, a buffer description of the engine
 * object is turned into a freshly allocated array. Sparse values go through the same dense helpers
 * as three separate arrays, and incoming ones are validated and put in canonical order before the
 * engine matrix is built.
 */
#pragma once

// Conversions between the engine's numeric vocabulary and numpy arrays / scipy.sparse.csc_matrix. Every binding
// source includes this header, so every binding converts these types the same way. Both directions copy: no numpy
// array views engine memory and no engine object views numpy memory.

#include "core/types.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace ondrix {

namespace py = pybind11;

namespace casters_detail {

template <class T> std::string canonicalFormat() {
    return py::format_descriptor<T>::format();
}

// Byte size and signedness of a one-character struct-module integer code, 0 for anything else. numpy describes its
// integers by the platform's C type of that size (l and L for 64 bits on Linux, q and Q elsewhere).
inline std::size_t integerCodeSize(char code, bool& isSigned) {
    // Signedness follows from letter case, and it is set even for codes that are not integers: 'f'
    // yields isSigned true with size 0. The caller must therefore test the size as well, and a
    // size of 0 can equal no sizeof(T).
    isSigned = code >= 'a' && code <= 'z';
    switch (code) {
    case 'b':
    case 'B':
        return 1;
    case 'h':
    case 'H':
        return sizeof(short);
    case 'i':
    case 'I':
        return sizeof(int);
    case 'l':
    case 'L':
        return sizeof(long);
    case 'q':
    case 'Q':
        return sizeof(long long);
    case 'n':
    case 'N':
        return sizeof(std::size_t);
    default:
        return 0;
    }
}

// Decides by meaning rather than by spelling, because two C types of the same width have different
// codes. On 64-bit Linux pybind11 names std::int64_t "q" while numpy reports "l"; the strings
// differ, but 'l' gives 8 bytes and signed, so the format is accepted.
template <class T> bool formatDenotes(const std::string& format) {
    if (format == canonicalFormat<T>()) {
        return true;
    }
    // Floating and complex types have to match the canonical string exactly; the comparison by
    // size is meant for integers, where width and sign settle the representation.
    if constexpr (std::is_integral_v<T>) {
        std::string code = format;
        // Both prefixes stand for native byte order, so dropping them changes nothing about the
        // bytes. Another order mark such as '>' stays in place, leaves two characters and fails
        // the length test below, which keeps byte-swapped data from being copied as it is.
        if (code.size() == 2 && (code[0] == '@' || code[0] == '=')) {
            code.erase(0, 1);
        }
        if (code.size() != 1) {
            return false;
        }
        bool isSigned = false;
        const std::size_t size = integerCodeSize(code[0], isSigned);
        return size == sizeof(T) && isSigned == std::is_signed_v<T>;
    }
    return false;
}

// Checks a loaded buffer against the element type and returns its dimension counts (preset to 1, so a scalar is a
// one-element vector or a 1 x 1 matrix, and a 1-dimensional array a column).
template <class T, std::size_t Dims> std::array<std::uint32_t, Dims> bufferShape(const py::buffer_info& info) {
    // The checks run from format to item size to dimension count, and the callers copy sizeof(T)
    // bytes per element on the strength of them. With Dims = 2, shape () gives {1, 1}, (5,) gives
    // {5, 1} and (5, 3) gives {5, 3}, while a three-dimensional array throws.
    if (!formatDenotes<T>(info.format)) {
        throw std::runtime_error("The format descriptor strings are not the same. Are you using the right template "
                                 "specialization?\nFound:" +
                                 canonicalFormat<T>() + "\nExpected:" + info.format);
    }
    if (info.itemsize != static_cast<py::ssize_t>(sizeof(T))) {
        throw std::runtime_error("The type you are storing the data in does not contain the same number of of bytes "
                                 "as the type you are storing the data in.");
    }
    // This bound also keeps the loop below inside dims, which has room for Dims counts.
    if (info.ndim > static_cast<py::ssize_t>(Dims)) {
        throw std::runtime_error("Incompatible buffer dimensions");
    }
    std::array<std::uint32_t, Dims> dims;
    dims.fill(1);
    for (py::ssize_t d = 0; d < info.ndim; ++d) {
        // Counts are carried in 32 bits; a larger dimension is refused rather than silently cut.
        if (info.shape[d] < 0 ||
            static_cast<std::uint64_t>(info.shape[d]) > std::numeric_limits<std::uint32_t>::max()) {
            throw std::runtime_error("Incompatible buffer dimensions");
        }
        dims[d] = static_cast<std::uint32_t>(info.shape[d]);
    }
    return dims;
}

// numpy's forced cast to T's dtype with a base-class ndarray result; extraFlags adds a layout requirement.
// Returns a null object with the Python error still set when numpy cannot convert.
template <class T> py::object forceCast(py::handle src, int extraFlags = 0) {
    auto& api = py::detail::npy_api::get();
    // PyArray_FromAny takes over the reference to the dtype, hence release(), and returns a new
    // reference, hence reinterpret_steal. The two zeros set no limit on the number of dimensions,
    // so that check is left to bufferShape. The forced cast permits lossy conversions: 2.7 cast to
    // an integer type becomes 2.
    PyObject* out = api.PyArray_FromAny_(
        src.ptr(), py::dtype::of<T>().release().ptr(), 0, 0,
        py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_ | py::detail::npy_api::NPY_ARRAY_FORCECAST_ | extraFlags, nullptr);
    return py::reinterpret_steal<py::object>(out);
}

// Exact-type test for the pass of overload resolution that forbids conversion. An integer array
// offered to a floating-point parameter fails here, so an overload taking integers gets its chance
// before numpy is asked to cast.
template <class T> bool isEquivalentArray(py::handle src) {
    if (!py::isinstance<py::array>(src)) {
        return false;
    }
    auto& api = py::detail::npy_api::get();
    return api.PyArray_EquivTypes_(py::detail::array_proxy(src.ptr())->descr, py::dtype::of<T>().ptr());
}

template <class T> py::buffer_info requestBuffer(const py::array& arr) {
    // Asking for a writable view of a read-only array would fail, so the request follows the
    // array's own flag. The data is just read here, whichever kind of view comes back.
    const bool writeable = (arr.flags() & py::detail::npy_api::NPY_ARRAY_WRITEABLE_) != 0;
    return arr.request(writeable);
}

template <class Vec> Vec vectorFromBuffer(py::object& arr) {
    using T = typename Vec::elem_type;
    // Contiguity is what allows the single memcpy below. A strided slice such as a[::2] is packed
    // into a new array by this cast; an array that already has the right type and layout costs no
    // further copy.
    py::object converted = forceCast<T>(arr, py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_);
    if (!converted) {
        // The null object comes with a pending Python error, which error_already_set takes over
        // and carries up to the caller.
        throw py::error_already_set();
    }
    arr = converted;
    const py::buffer_info info = requestBuffer<T>(py::reinterpret_borrow<py::array>(arr));
    const auto dims = bufferShape<T, 1>(info);
    Vec out(dims[0]);
    // An empty vector may have no storage, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (dims[0] > 0) {
        std::memcpy(out.memptr(), info.ptr, sizeof(T) * dims[0]);
    }
    return out;
}

template <class Mat> Mat matrixFromBuffer(py::object& arr) {
    using T = typename Mat::elem_type;
    // Armadillo stores matrices column after column, so the array is brought into Fortran order
    // before its bytes are copied. The C-ordered rows [1, 2, 3] and [4, 5, 6] arrive here as 1, 4,
    // 2, 5, 3, 6, which is the engine's layout of the same 2 x 3 matrix.
    py::object converted = forceCast<T>(arr, py::detail::npy_api::NPY_ARRAY_F_CONTIGUOUS_);
    if (!converted) {
        throw py::error_already_set();
    }
    arr = converted;
    const py::buffer_info info = requestBuffer<T>(py::reinterpret_borrow<py::array>(arr));
    const auto dims = bufferShape<T, 2>(info);
    Mat out(dims[0], dims[1]);
    if (out.n_elem > 0) {
        std::memcpy(out.memptr(), info.ptr, sizeof(T) * out.n_elem);
    }
    return out;
}

// Describes the vector's own memory without copying or owning it, so the vector must outlive the
// description and keep its size meanwhile. The const_cast is needed because buffer_info holds a
// non-const pointer; ndarrayFromBufferInfo just reads through it.
template <class Vec> py::buffer_info vectorBufferInfo(const Vec& v) {
    using T = typename Vec::elem_type;
    const auto item = static_cast<py::ssize_t>(sizeof(T));
    return py::buffer_info(v.n_elem ? const_cast<T*>(v.memptr()) : nullptr, item, canonicalFormat<T>(), 1,
                           {static_cast<py::ssize_t>(v.n_elem)}, {item}, false);
}

template <class Mat> py::buffer_info matrixBufferInfo(const Mat& m) {
    using T = typename Mat::elem_type;
    const auto item = static_cast<py::ssize_t>(sizeof(T));
    const auto rows = static_cast<py::ssize_t>(m.n_rows);
    // The strides are in bytes and express column-major order: one item to the next row, a whole
    // column to the next column. A 3 x 2 matrix of 8-byte elements gets {8, 24}. As with
    // vectorBufferInfo, the memory still belongs to the matrix.
    return py::buffer_info(m.n_elem ? const_cast<T*>(m.memptr()) : nullptr, item, canonicalFormat<T>(), 2,
                           {rows, static_cast<py::ssize_t>(m.n_cols)}, {item, item * rows}, false);
}

// A new array of numpy's own memory, laid out as the description's strides (which describe contiguous memory: a
// column-major matrix stays column-major), holding a copy of its bytes. numpy allocates the array before the copy,
// so a failed allocation is its MemoryError (pybind11's array made from a pointer would copy it in a second array
// and hand on a null object when that one fails).
inline py::object ndarrayFromBufferInfo(const py::buffer_info& info) {
    py::array out(py::dtype(info), info.shape, info.strides);
    // Empty objects are described with a null pointer and skip the copy, yet the array keeps its
    // shape: a 0 x 3 matrix becomes an array of shape (0, 3).
    if (info.ptr != nullptr && info.size > 0) {
        std::memcpy(out.mutable_data(), info.ptr, static_cast<std::size_t>(info.size * info.itemsize));
    }
    return std::move(out);
}

template <class Vec> bool loadVector(py::handle src, bool convert, Vec& value) {
    using T = typename Vec::elem_type;
    // Without permission to convert, an object that is not yet an array of an equivalent type is
    // turned down before numpy does any work. Lists and scalars therefore load in the converting
    // pass.
    if (!convert && !isEquivalentArray<T>(src)) {
        return false;
    }
    // This first cast sets no layout and serves to find out whether numpy can convert the object
    // at all. Failure here means "not acceptable" and returns false; errors raised later, in
    // vectorFromBuffer, leave as exceptions.
    py::object arr = forceCast<T>(src);
    if (!arr) {
        // Returning false lets pybind11 try the next overload, and a Python error left pending
        // would surface in some unrelated later call.
        PyErr_Clear();
        return false;
    }
    value = vectorFromBuffer<Vec>(arr);
    return true;
}

// Follows the same steps as loadVector but ends in matrixFromBuffer, so a one-dimensional array of
// n elements loads as an n x 1 matrix. The output parameter is assigned last and keeps its old
// content when the object is refused.
template <class Mat> bool loadMatrix(py::handle src, bool convert, Mat& value) {
    using T = typename Mat::elem_type;
    if (!convert && !isEquivalentArray<T>(src)) {
        return false;
    }
    py::object arr = forceCast<T>(src);
    if (!arr) {
        PyErr_Clear();
        return false;
    }
    value = matrixFromBuffer<Mat>(arr);
    return true;
}

} // namespace casters_detail

// ---- Buffer descriptions of engine objects ----

inline py::buffer_info realVectorBufferInfo(const RealVector& v) {
    return casters_detail::vectorBufferInfo(v);
}
inline py::buffer_info complexVectorBufferInfo(const ComplexVector& v) {
    return casters_detail::vectorBufferInfo(v);
}
inline py::buffer_info intVectorBufferInfo(const IntVector& v) {
    return casters_detail::vectorBufferInfo(v);
}
inline py::buffer_info int64VectorBufferInfo(const Int64Vector& v) {
    return casters_detail::vectorBufferInfo(v);
}
inline py::buffer_info indexVectorBufferInfo(const IndexVector& v) {
    return casters_detail::vectorBufferInfo(v);
}
inline py::buffer_info realMatrixBufferInfo(const RealMatrix& m) {
    return casters_detail::matrixBufferInfo(m);
}
inline py::buffer_info complexMatrixBufferInfo(const ComplexMatrix& m) {
    return casters_detail::matrixBufferInfo(m);
}
inline py::buffer_info indexMatrixBufferInfo(const IndexMatrix& m) {
    return casters_detail::matrixBufferInfo(m);
}

// ---- Engine to numpy (new arrays owning a copy) ----

inline py::object realVectorToNdarray(const RealVector& v) {
    return casters_detail::ndarrayFromBufferInfo(realVectorBufferInfo(v));
}
inline py::object complexVectorToNdarray(const ComplexVector& v) {
    return casters_detail::ndarrayFromBufferInfo(complexVectorBufferInfo(v));
}
inline py::object intVectorToNdarray(const IntVector& v) {
    return casters_detail::ndarrayFromBufferInfo(intVectorBufferInfo(v));
}
inline py::object int64VectorToNdarray(const Int64Vector& v) {
    return casters_detail::ndarrayFromBufferInfo(int64VectorBufferInfo(v));
}
inline py::object indexVectorToNdarray(const IndexVector& v) {
    return casters_detail::ndarrayFromBufferInfo(indexVectorBufferInfo(v));
}
inline py::object realMatrixToNdarray(const RealMatrix& m) {
    return casters_detail::ndarrayFromBufferInfo(realMatrixBufferInfo(m));
}
inline py::object complexMatrixToNdarray(const ComplexMatrix& m) {
    return casters_detail::ndarrayFromBufferInfo(complexMatrixBufferInfo(m));
}
inline py::object indexMatrixToNdarray(const IndexMatrix& m) {
    return casters_detail::ndarrayFromBufferInfo(indexMatrixBufferInfo(m));
}
// A matrix stored row after row (a study result, StepMatrix): a C-ordered copy, one pass over the memory.
template <class StepMat> py::object stepMatrixToNdarray(const StepMat& m) {
    using T = typename StepMat::elem_type;
    // Rows are contiguous here, so the strides are the reverse of matrixBufferInfo: a 3 x 2 matrix
    // of 8-byte elements gets {16, 8}. numpy then reads the memory row by row without a
    // transposition.
    const auto item = static_cast<py::ssize_t>(sizeof(T));
    const auto cols = static_cast<py::ssize_t>(m.n_cols);
    return casters_detail::ndarrayFromBufferInfo(
        py::buffer_info(m.n_elem ? const_cast<T*>(m.rowPtr(0)) : nullptr, item, casters_detail::canonicalFormat<T>(), 2,
                        {static_cast<py::ssize_t>(m.n_rows), cols}, {item * cols, item}, false));
}

// ---- Buffer checks: the dimension list of a loaded buffer, or std::runtime_error ----

template <class T> std::array<std::uint32_t, 1> vectorBufferShape(const py::buffer_info& info) {
    return casters_detail::bufferShape<T, 1>(info);
}

template <class T> std::array<std::uint32_t, 2> matrixBufferShape(const py::buffer_info& info) {
    return casters_detail::bufferShape<T, 2>(info);
}

// ---- numpy buffer to engine (the handle may be replaced by a converted array) ----

inline RealVector realVectorFromBuffer(py::object& arr) {
    return casters_detail::vectorFromBuffer<RealVector>(arr);
}
inline ComplexVector complexVectorFromBuffer(py::object& arr) {
    return casters_detail::vectorFromBuffer<ComplexVector>(arr);
}
inline IntVector intVectorFromBuffer(py::object& arr) {
    return casters_detail::vectorFromBuffer<IntVector>(arr);
}
inline Int64Vector int64VectorFromBuffer(py::object& arr) {
    return casters_detail::vectorFromBuffer<Int64Vector>(arr);
}
inline IndexVector indexVectorFromBuffer(py::object& arr) {
    return casters_detail::vectorFromBuffer<IndexVector>(arr);
}
// Passed by name to cscToSparse as its reader for the stored values, as are the complex and the
// int32 versions below. The element type of the reader must match that of the sparse matrix, since
// the values are then copied through a pointer to that type.
inline RealMatrix realMatrixFromBuffer(py::object& arr) {
    return casters_detail::matrixFromBuffer<RealMatrix>(arr);
}
inline ComplexMatrix complexMatrixFromBuffer(py::object& arr) {
    return casters_detail::matrixFromBuffer<ComplexMatrix>(arr);
}
// Serves the integer sparse loader; no dense caster in this header uses it.
inline arma::Mat<std::int32_t> intMatrixFromBuffer(py::object& arr) {
    return casters_detail::matrixFromBuffer<arma::Mat<std::int32_t>>(arr);
}

// ---- Loaders: fill the value and return true, or return false when the object is not acceptable ----

inline bool ndarrayToRealVector(py::handle src, bool convert, RealVector& value) {
    return casters_detail::loadVector(src, convert, value);
}
inline bool ndarrayToComplexVector(py::handle src, bool convert, ComplexVector& value) {
    return casters_detail::loadVector(src, convert, value);
}
inline bool ndarrayToIntVector(py::handle src, bool convert, IntVector& value) {
    return casters_detail::loadVector(src, convert, value);
}
inline bool ndarrayToInt64Vector(py::handle src, bool convert, Int64Vector& value) {
    return casters_detail::loadVector(src, convert, value);
}
inline bool ndarrayToIndexVector(py::handle src, bool convert, IndexVector& value) {
    return casters_detail::loadVector(src, convert, value);
}
inline bool ndarrayToRealMatrix(py::handle src, bool convert, RealMatrix& value) {
    return casters_detail::loadMatrix(src, convert, value);
}
inline bool ndarrayToComplexMatrix(py::handle src, bool convert, ComplexMatrix& value) {
    return casters_detail::loadMatrix(src, convert, value);
}

inline bool ndarrayToOptionalRealVector(py::handle src, bool convert, std::optional<RealVector>& value) {
    if (!src) {
        return false;
    }
    // None is answered here, ahead of the array path, so that it means "no vector" and does not
    // reach numpy's cast. It is accepted whether or not conversion is allowed.
    if (src.is_none()) {
        value.reset();
        return true;
    }
    // Loading into a local leaves the caller's optional as it was when the object is refused.
    RealVector loaded;
    if (!ndarrayToRealVector(src, convert, loaded)) {
        return false;
    }
    value = std::move(loaded);
    return true;
}

// ---- Sparse matrices <-> scipy.sparse.csc_matrix ----

namespace casters_detail {

// Refuses compressed-column arrays that would make the engine read or write outside its storage, and brings
// unsorted or repeated row indices into canonical form (ascending, duplicates summed, as scipy does), so that the
// engine's sparse algorithms can rely on it. The caller's Python object is never modified.
template <class T>
void canonicaliseCsc(arma::uword rows, arma::uword cols, IndexVector& rowind, IndexVector& colptr,
                     arma::Col<T>& values) {
    const arma::uword nnz = values.n_elem;
    // The caller must have made sure that colptr has cols + 1 entries and rowind as many as
    // values, because these lengths are not tested here. A first pointer of 0, no decrease and a
    // last pointer of nnz together put each column's range inside rowind and values, so the loops
    // that follow can index them directly.
    if (colptr[0] != 0) {
        throw py::value_error("csc_matrix indptr must start at 0, found " + std::to_string(colptr[0]));
    }
    for (arma::uword c = 0; c < cols; ++c) {
        if (colptr[c + 1] < colptr[c]) {
            throw py::value_error("csc_matrix indptr must not decrease: " + std::to_string(colptr[c + 1]) + " after " +
                                  std::to_string(colptr[c]) + " at column " + std::to_string(c));
        }
    }
    if (colptr[cols] != nnz) {
        throw py::value_error("csc_matrix indptr must end at the number of stored entries " + std::to_string(nnz) +
                              ", found " + std::to_string(colptr[cols]));
    }
    // The scan goes on after the first unsorted entry, because the range check still has to cover
    // the remaining ones.
    bool canonical = true;
    for (arma::uword c = 0; c < cols; ++c) {
        for (arma::uword k = colptr[c]; k < colptr[c + 1]; ++k) {
            // Indices are unsigned by now, so a negative one from Python has wrapped to a huge
            // number: -1 becomes the largest uword and is refused by this same comparison.
            if (rowind[k] >= rows) {
                throw py::value_error("csc_matrix row index out of range: " + std::to_string(rowind[k]) +
                                      " in column " + std::to_string(c) + " of a matrix with " + std::to_string(rows) +
                                      " rows");
            }
            // Neighbours are compared within a column, since a new column may start at a lower
            // row. Equality counts as out of order too, because it marks a duplicate.
            if (k > colptr[c] && rowind[k] <= rowind[k - 1]) {
                canonical = false;
            }
        }
    }
    if (canonical) {
        return;
    }
    // Merging can just shrink the data, so nnz entries are enough for the result. For one column
    // with rows {2, 0, 2} and values {1, 5, 4}, the sorted positions are {1, 0, 2}; the output is
    // rows {0, 2}, values {5, 5} and pointers {0, 2}.
    IndexVector newRows(nnz);
    arma::Col<T> newValues(nnz);
    IndexVector newPtr(cols + 1);
    std::vector<arma::uword> order;
    arma::uword out = 0;
    newPtr[0] = 0;
    for (arma::uword c = 0; c < cols; ++c) {
        const arma::uword begin = colptr[c];
        const arma::uword end = colptr[c + 1];
        order.resize(end - begin);
        std::iota(order.begin(), order.end(), begin);
        // Positions are sorted instead of the entries, so rows and values stay paired. Stability
        // keeps duplicates in their stored order, which fixes the order of the additions and with
        // it the rounding of a floating-point sum.
        std::stable_sort(order.begin(), order.end(),
                         [&rowind](arma::uword a, arma::uword b) { return rowind[a] < rowind[b]; });
        const arma::uword columnStart = out;
        for (const arma::uword k : order) {
            // The comparison with columnStart prevents a merge across columns. If the previous
            // column ended at row 2 and this one begins at row 2, newRows[out - 1] matches
            // although the entries are distinct.
            if (out > columnStart && newRows[out - 1] == rowind[k]) {
                newValues[out - 1] += values[k];
            } else {
                newRows[out] = rowind[k];
                newValues[out] = values[k];
                ++out;
            }
        }
        newPtr[c + 1] = out;
    }
    // resize keeps the leading elements, which set_size would not guarantee, so the unused tail
    // left by merged duplicates is cut off here.
    newRows.resize(out);
    newValues.resize(out);
    rowind = std::move(newRows);
    colptr = std::move(newPtr);
    values = std::move(newValues);
}

template <class T> py::object sparseToCsc(const arma::SpMat<T>& m) {
    // Armadillo may hold recent element writes in a cache beside the compressed arrays. sync
    // brings the arrays up to date and has to come before n_nonzero, values, col_ptrs and
    // row_indices are read.
    m.sync();
    py::object cscMatrix = py::module_::import("scipy.sparse").attr("csc_matrix");
    const auto nnz = static_cast<py::ssize_t>(m.n_nonzero);
    const auto ncols1 = static_cast<py::ssize_t>(m.n_cols + 1);
    // Copies one of the three arrays into numpy's memory. V drops the const from the pointer's
    // type, so the same lambda serves the element type of the values and the index type of the
    // other two.
    const auto copied = [](const auto* values, py::ssize_t n) {
        using V = std::remove_cv_t<std::remove_pointer_t<decltype(values)>>;
        const auto item = static_cast<py::ssize_t>(sizeof(V));
        return ndarrayFromBufferInfo(
            py::buffer_info(const_cast<V*>(values), item, canonicalFormat<V>(), 1, {n}, {item}, false));
    };
    py::object data = copied(m.values, nnz);
    py::object indptr = copied(m.col_ptrs, ncols1);
    py::object indices = copied(m.row_indices, nnz);
    // The shape is passed explicitly because scipy would otherwise infer the row count from the
    // largest index and lose empty rows at the bottom.
    py::tuple shape = py::make_tuple(m.n_rows, m.n_cols);
    return cscMatrix(py::make_tuple(data, indices, indptr), shape);
}

template <class T, class ValuesFromBuffer>
bool cscToSparse(py::handle src, arma::SpMat<T>& value, ValuesFromBuffer valuesFromBuffer) {
    if (!src) {
        return false;
    }
    py::object cscMatrix = py::module_::import("scipy.sparse").attr("csc_matrix");
    py::object obj = py::reinterpret_borrow<py::object>(src);
    // The test is for the exact type. Other sparse formats, subclasses and dense arrays go through
    // the csc_matrix constructor, and its refusal means "not acceptable". For an object that has
    // passed this point, bad contents raise an exception instead of returning false.
    if (!obj.get_type().is(cscMatrix)) {
        try {
            obj = cscMatrix(obj);
        } catch (py::error_already_set&) {
            return false;
        }
    }
    py::object data = forceCast<T>(obj.attr("data"));
    if (!data) {
        throw py::error_already_set();
    }
    // scipy commonly stores indices as 32-bit signed integers; the cast brings them to Armadillo's
    // index type, whatever width scipy chose.
    py::object indices = forceCast<arma::uword>(obj.attr("indices"));
    if (!indices) {
        throw py::error_already_set();
    }
    py::object indptr = forceCast<arma::uword>(obj.attr("indptr"));
    if (!indptr) {
        throw py::error_already_set();
    }
    py::object shapeAttr = obj.attr("shape");
    py::tuple shape =
        py::isinstance<py::tuple>(shapeAttr) ? py::reinterpret_borrow<py::tuple>(shapeAttr) : py::tuple(shapeAttr);

    IndexVector rowind = indexVectorFromBuffer(indices);
    IndexVector colptr = indexVectorFromBuffer(indptr);
    // The reader returns a matrix, and the one-dimensional data array arrives as a single column.
    // Its elements are then copied into a Col, the type that canonicaliseCsc and the SpMat
    // constructor take.
    const auto dataMatrix = valuesFromBuffer(data);
    arma::Col<T> values(dataMatrix.memptr(), dataMatrix.n_elem);

    const auto cols = shape[1].template cast<std::uint64_t>();
    const auto rows = shape[0].template cast<std::uint64_t>();

    // Inconsistent lengths are refused by Armadillo's own constructor with its text.
    if (rowind.n_elem == values.n_elem && colptr.n_elem == cols + 1) {
        canonicaliseCsc<T>(rows, cols, rowind, colptr, values);
    }
    value = arma::SpMat<T>(rowind, colptr, values, rows, cols);
    return true;
}

} // namespace casters_detail

inline py::object sparseMatrixToCscMatrix(const SparseMatrix& m) {
    return casters_detail::sparseToCsc(m);
}
inline py::object complexSparseMatrixToCscMatrix(const ComplexSparseMatrix& m) {
    return casters_detail::sparseToCsc(m);
}
inline py::object intSparseMatrixToCscMatrix(const IntSparseMatrix& m) {
    return casters_detail::sparseToCsc(m);
}

inline bool cscMatrixToSparseMatrix(py::handle src, SparseMatrix& value) {
    return casters_detail::cscToSparse(src, value, realMatrixFromBuffer);
}
inline bool cscMatrixToComplexSparseMatrix(py::handle src, ComplexSparseMatrix& value) {
    return casters_detail::cscToSparse(src, value, complexMatrixFromBuffer);
}
inline bool cscMatrixToIntSparseMatrix(py::handle src, IntSparseMatrix& value) {
    return casters_detail::cscToSparse(src, value, intMatrixFromBuffer);
}

} // namespace ondrix

namespace pybind11 {
namespace detail {

// Defines a caster that loads into a local and moves it into pybind11's value member on success.
// cast ignores the return value policy and the parent handle because the result is a fresh copy
// that owns its memory; release() hands its one reference to pybind11.
#define VZ_DENSE_CASTER(Type, loadFn, castFn)                                                                          \
    template <> struct type_caster<Type> {                                                                             \
        PYBIND11_TYPE_CASTER(Type, const_name("Numpy.ndarray[]"));                                                     \
        bool load(handle src, bool convert) {                                                                          \
            Type loaded;                                                                                               \
            if (!loadFn(src, convert, loaded)) {                                                                       \
                return false;                                                                                          \
            }                                                                                                          \
            value = std::move(loaded);                                                                                 \
            return true;                                                                                               \
        }                                                                                                              \
        static handle cast(const Type& src, return_value_policy, handle) { return castFn(src).release(); }             \
    }

VZ_DENSE_CASTER(ondrix::RealVector, ondrix::ndarrayToRealVector, ondrix::realVectorToNdarray);
VZ_DENSE_CASTER(ondrix::ComplexVector, ondrix::ndarrayToComplexVector, ondrix::complexVectorToNdarray);
VZ_DENSE_CASTER(ondrix::IntVector, ondrix::ndarrayToIntVector, ondrix::intVectorToNdarray);
VZ_DENSE_CASTER(ondrix::Int64Vector, ondrix::ndarrayToInt64Vector, ondrix::int64VectorToNdarray);
VZ_DENSE_CASTER(ondrix::IndexVector, ondrix::ndarrayToIndexVector, ondrix::indexVectorToNdarray);
VZ_DENSE_CASTER(ondrix::RealMatrix, ondrix::ndarrayToRealMatrix, ondrix::realMatrixToNdarray);
VZ_DENSE_CASTER(ondrix::ComplexMatrix, ondrix::ndarrayToComplexMatrix, ondrix::complexMatrixToNdarray);

#undef VZ_DENSE_CASTER

// Index matrices go to Python only.
template <> struct type_caster<ondrix::IndexMatrix> {
    PYBIND11_TYPE_CASTER(ondrix::IndexMatrix, const_name("Numpy.ndarray[]"));
    // Refusing whatever is offered means a bound function that takes an IndexMatrix by this caster
    // cannot be called from Python.
    bool load(handle, bool) { return false; }
    static handle cast(const ondrix::IndexMatrix& src, return_value_policy, handle) {
        return ondrix::indexMatrixToNdarray(src).release();
    }
};

// A full specialisation, so it takes precedence over the generic std::optional caster of
// pybind11/stl.h in sources that include both. None and an empty optional correspond in both
// directions.
template <> struct type_caster<std::optional<ondrix::RealVector>> {
    PYBIND11_TYPE_CASTER(std::optional<ondrix::RealVector>, const_name("Optional[Numpy.ndarray[]]"));
    bool load(handle src, bool convert) { return ondrix::ndarrayToOptionalRealVector(src, convert, value); }
    static handle cast(const std::optional<ondrix::RealVector>& src, return_value_policy, handle) {
        if (!src) {
            return none().release();
        }
        return ondrix::realVectorToNdarray(*src).release();
    }
};

// The sparse loaders convert in every pass of overload resolution, whatever the convert flag says.
#define VZ_SPARSE_CASTER(Type, loadFn, castFn)                                                                         \
    template <> struct type_caster<Type> {                                                                             \
        PYBIND11_TYPE_CASTER(Type, const_name("scipy.sparse.csc_matrix"));                                             \
        bool load(handle src, bool) {                                                                                  \
            Type loaded;                                                                                               \
            if (!loadFn(src, loaded)) {                                                                                \
                return false;                                                                                          \
            }                                                                                                          \
            value = std::move(loaded);                                                                                 \
            return true;                                                                                               \
        }                                                                                                              \
        static handle cast(const Type& src, return_value_policy, handle) { return castFn(src).release(); }             \
    }

// Since the sparse loaders convert in the first pass too, a dense array can match a sparse
// parameter there. Where overloads differ in dense against sparse, the order of their registration
// therefore decides which one is taken.
VZ_SPARSE_CASTER(ondrix::SparseMatrix, ondrix::cscMatrixToSparseMatrix, ondrix::sparseMatrixToCscMatrix);
VZ_SPARSE_CASTER(ondrix::ComplexSparseMatrix, ondrix::cscMatrixToComplexSparseMatrix,
                 ondrix::complexSparseMatrixToCscMatrix);
VZ_SPARSE_CASTER(ondrix::IntSparseMatrix, ondrix::cscMatrixToIntSparseMatrix, ondrix::intSparseMatrixToCscMatrix);

#undef VZ_SPARSE_CASTER

} // namespace detail
} // namespace pybind11
