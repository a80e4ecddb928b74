#pragma once

#include "core/types.h"
#include "powerflow/zero_pages.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {

// A study result of one row per time step and one column per element, stored step after step: each step's row is
// one contiguous stretch, so the worker that solved the step writes it in one copy and workers on other steps touch
// other pages. (Armadillo's matrices are stored column after column; a row of those is a strided write of every
// element.) byStep() views the storage as an Armadillo matrix of one column per step for whole-matrix work.
//
// Every entry reads as zero until written, without a pass that writes zeros (ZeroPages): rows that a study does not
// write cost nothing until they are read, so a study of a few steps of a long grid costs its steps, not the grid.
template <class T> class StepMatrix {
public:
    using elem_type = T;

    StepMatrix() = default;
    StepMatrix(arma::uword rows, arma::uword cols) : storage_(bytes(rows, cols)) { sizes(rows, cols); }
    // The same for a study that writes the rows flagged in written (one flag per row) whole: where those fill most
    // of the memory, it is taken in huge pages.
    StepMatrix(arma::uword rows, arma::uword cols, const std::vector<char>& written)
        : storage_(checked(rows, cols, written), written, cols * sizeof(T)) {
        sizes(rows, cols);
    }

    // Element (t, i): step t, element i; out of range is the library's index error.
    T& operator()(arma::uword t, arma::uword i) {
        check(t, i);
        return data()[t * n_cols + i];
    }
    const T& operator()(arma::uword t, arma::uword i) const {
        check(t, i);
        return data()[t * n_cols + i];
    }

    // The n_cols entries of row t, contiguous; no bounds check. A matrix without entries has no memory (null).
    T* rowPtr(arma::uword t) { return data() + t * n_cols; }
    const T* rowPtr(arma::uword t) const { return data() + t * n_cols; }

    // A copy of row t (const, so that an assignment to it does not compile: setRow writes a row).
    const arma::Row<T> row(arma::uword t) const {
        check(t, 0, true);
        if (n_cols == 0) {
            return arma::Row<T>();
        }
        return arma::Row<T>(rowPtr(t), n_cols);
    }

    // Row t = v (a vector of the library's, as a row, not conjugated), in one copy. Nothing is written when the
    // length differs: the library's dimension error (std::logic_error).
    template <class V> void setRow(arma::uword t, const V& v) {
        check(t, 0, true);
        if (v.n_elem != n_cols) {
            throw std::logic_error("copy into submatrix: incompatible dimensions: 1x" + std::to_string(n_cols) +
                                   " and 1x" + std::to_string(v.n_elem));
        }
        if (n_cols != 0) {
            std::memcpy(static_cast<void*>(rowPtr(t)), v.memptr(), n_cols * sizeof(T));
        }
    }

    // The storage seen as one column per step (n_cols x n_rows), for whole-matrix sums and comparisons without a
    // copy: a view of this matrix's memory, valid while it lives (a copy of the view owns its own).
    const arma::Mat<T> byStep() const {
        if (n_elem == 0) {
            return arma::Mat<T>(n_cols, n_rows);
        }
        return arma::Mat<T>(const_cast<T*>(data()), n_cols, n_rows, false, true);
    }

    // A copy in the library's own layout, n_rows x n_cols.
    arma::Mat<T> matrix() const { return byStep().st(); }

    // Read only: kept equal to the shape by the constructors.
    arma::uword n_rows = 0;
    arma::uword n_cols = 0;
    arma::uword n_elem = 0;

private:
    static std::size_t bytes(arma::uword rows, arma::uword cols) {
        return static_cast<std::size_t>(rows) * cols * sizeof(T);
    }
    static std::size_t checked(arma::uword rows, arma::uword cols, const std::vector<char>& written) {
        if (written.size() != rows) {
            throw std::invalid_argument("StepMatrix: one flag per row expected, got " + std::to_string(written.size()) +
                                        " for " + std::to_string(rows) + " rows");
        }
        return bytes(rows, cols);
    }
    void sizes(arma::uword rows, arma::uword cols) {
        n_rows = rows;
        n_cols = cols;
        n_elem = rows * cols;
    }
    T* data() { return static_cast<T*>(storage_.data()); }
    const T* data() const { return static_cast<const T*>(storage_.data()); }
    void check(arma::uword t, arma::uword i, bool row_only = false) const {
        if (t >= n_rows || (!row_only && i >= n_cols)) {
            throw std::out_of_range("Mat::operator(): index out of bounds");
        }
    }

    ZeroPages storage_;
};

using ComplexStepMatrix = StepMatrix<std::complex<double>>;
using RealStepMatrix = StepMatrix<double>;

} // namespace ondrix
