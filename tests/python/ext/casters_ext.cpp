// Round trips through the casters, for the Python tests only: the shipped module gains no test functions.

#include "core/vector_helpers.h"
#include "python/casters.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace ondrix;

namespace {

// What the engine holds after a load: the compressed-column arrays as plain lists.
template <class T> py::dict sparseStructure(const arma::SpMat<T>& m) {
    // Armadillo may hold element writes in a side cache; the loops below read the compressed
    // arrays directly, so without this sync they could see stale entries.
    m.sync();
    py::dict d;
    d["shape"] = py::make_tuple(m.n_rows, m.n_cols);
    py::list rows, ptrs, values;
    for (arma::uword k = 0; k < m.n_nonzero; ++k) {
        rows.append(m.row_indices[k]);
        values.append(m.values[k]);
    }
    // There is one pointer more than there are columns, hence the <=. Column c owns entries
    // col_ptrs[c] up to but excluding col_ptrs[c + 1], so a full 3 x 3 diagonal gives 0, 1, 2, 3.
    for (arma::uword c = 0; c <= m.n_cols; ++c) {
        ptrs.append(m.col_ptrs[c]);
    }
    d["row_indices"] = rows;
    d["col_ptrs"] = ptrs;
    d["values"] = values;
    return d;
}

// Bound below with read-write attributes, so the casters also run on assigning and reading a
// member, not just on arguments and return values.
struct Holder {
    RealVector values;
    RealMatrix matrix;
    SparseMatrix sparse;
};

} // namespace

// The name here must equal the extension's file name, because Python looks for an init function
// derived from it on import.
PYBIND11_MODULE(vz_testext, m) {
    // Taking and returning the same type sends a value through the caster's load and then its
    // cast, so a Python test can compare what comes back with what it passed.
    m.def("real_vector", [](const RealVector& v) { return v; });
    m.def("complex_vector", [](const ComplexVector& v) { return v; });
    m.def("int_vector", [](const IntVector& v) { return v; });
    m.def("int64_vector", [](const Int64Vector& v) { return v; });
    m.def("index_vector", [](const IndexVector& v) { return v; });
    m.def("real_matrix", [](const RealMatrix& v) { return v; });
    m.def("complex_matrix", [](const ComplexMatrix& v) { return v; });
    // None loads as an empty optional and comes back as None.
    m.def("optional_real_vector", [](const std::optional<RealVector>& v) { return v; });
    // With noconvert, pybind11 never asks the caster to convert this argument, so an input that
    // needs conversion is refused with a TypeError.
    m.def(
        "real_vector_strict", [](const RealVector& v) { return v; }, py::arg("v").noconvert());
    m.def("real_matrix_shape", [](const RealMatrix& v) { return py::make_tuple(v.n_rows, v.n_cols); });

    // Index matrix 0, 1, 2, ... laid out column by column.
    m.def("index_matrix", [](arma::uword rows, arma::uword cols) {
        IndexMatrix out(rows, cols);
        // The linear index runs down each column first: 2 x 3 gives the rows 0 2 4 and 1 3 5.
        for (arma::uword k = 0; k < out.n_elem; ++k) {
            out[k] = k;
        }
        return out;
    });
    m.def("takes_index_matrix", [](const IndexMatrix& v) { return v.n_elem; });

    // Overloads: the first pass takes only arrays of the exact dtype, the second converts.
    m.def("which", [](const RealVector&) { return std::string("real"); });
    // Registration order matters: in the converting pass the overloads are tried from the top, so
    // this one is reached only if the real one refuses the argument.
    m.def("which", [](const IntVector&) { return std::string("int"); });
    m.def("which", [](const ComplexVector&) { return std::string("complex"); });

    m.def("sparse_matrix", [](const SparseMatrix& s) { return s; });
    m.def("complex_sparse_matrix", [](const ComplexSparseMatrix& s) { return s; });
    m.def("int_sparse_matrix", [](const IntSparseMatrix& s) { return s; });
    m.def("sparse_structure", [](const SparseMatrix& s) { return sparseStructure(s); });
    m.def("complex_sparse_structure", [](const ComplexSparseMatrix& s) { return sparseStructure(s); });
    m.def("int_sparse_structure", [](const IntSparseMatrix& s) { return sparseStructure(s); });
    m.def(
        "sparse_strict", [](const SparseMatrix& s) { return s; }, py::arg("s").noconvert());
    m.def("sparse_diagonal", [](arma::uword n, double value) { return sparseDiagonal(n, value); });
    m.def("empty_sparse", [](arma::uword rows, arma::uword cols) { return SparseMatrix(rows, cols); });
    // A matrix changed element by element: its compressed arrays are brought up to date before conversion.
    m.def("sparse_set_elements", [](arma::uword n) {
        SparseMatrix s(n, n);
        for (arma::uword i = 0; i < n; ++i) {
            // Fills the anti-diagonal: n = 3 sets (2, 0) = 1, (1, 1) = 2 and (0, 2) = 3.
            s(n - 1 - i, i) = static_cast<double>(i + 1);
        }
        return s;
    });

    // The buffer checks on a hand-made buffer description, so every refusal text can be reached.
    m.def("buffer_shape", [](const std::string& element, const std::string& format, py::ssize_t itemsize,
                             std::vector<py::ssize_t> shape, bool matrix) {
        std::vector<py::ssize_t> strides(shape.size(), itemsize);
        // The shape may claim far more elements than this one double, so the checks called below
        // must use only the description and never read through the pointer.
        static double dummy[1];
        const py::buffer_info info(dummy, itemsize, format, static_cast<py::ssize_t>(shape.size()), shape, strides);
        py::list out;
        // Generic, so that one lambda accepts the result of both the vector and the matrix check;
        // it returns void, which lets both arms of the conditionals below have the same type.
        auto put = [&out](const auto& dims) {
            for (auto d : dims) {
                out.append(d);
            }
        };
        if (element == "real") {
            matrix ? put(matrixBufferShape<double>(info)) : put(vectorBufferShape<double>(info));
        } else if (element == "complex") {
            matrix ? put(matrixBufferShape<std::complex<double>>(info))
                   : put(vectorBufferShape<std::complex<double>>(info));
        } else if (element == "int") {
            matrix ? put(matrixBufferShape<std::int32_t>(info)) : put(vectorBufferShape<std::int32_t>(info));
        } else if (element == "int64") {
            // The matrix flag has no effect from here on: int64 and the fallback branch, which
            // takes every other element name, run the vector check only.
            put(vectorBufferShape<arma::sword>(info));
        } else {
            put(vectorBufferShape<arma::uword>(info));
        }
        return out;
    });

    py::class_<Holder>(m, "Holder")
        .def(py::init<>())
        .def_readwrite("values", &Holder::values)
        .def_readwrite("matrix", &Holder::matrix)
        .def_readwrite("sparse", &Holder::sparse);
}
