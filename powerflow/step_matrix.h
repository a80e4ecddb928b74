#pragma once

#include "core/types.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {

// A study result of one row per time step and one column per element, stored step after step: each step's row is
// one contiguous stretch, so the worker that solved the step writes it in one copy and workers on other steps touch
// other pages. (Armadillo's matrices are stored column after column; a row of those is a strided write of every
// element.) The storage is an Armadillo matrix of one column per step, which byStep() gives for whole-matrix work.
//
// Built with every entry zero, or, for a study, with only the rows of the steps not studied zeroed: each studied
// row is written whole by its step, so zeroing it first would only add a pass over the memory and touch pages on
// one thread that the workers fill anyway.
template <class T> class StepMatrix {
public:
    using elem_type = T;

    StepMatrix() = default;
    StepMatrix(arma::uword rows, arma::uword cols) : by_step_(cols, rows, arma::fill::zeros) { sizes(); }
    // rows x cols with the rows whose flag is 0 zeroed; the others are left for their writer and hold any bits until
    // written. written holds one flag per row.
    StepMatrix(arma::uword rows, arma::uword cols, const std::vector<char>& written)
        : by_step_(cols, rows, arma::fill::none) {
        sizes();
        if (written.size() != rows) {
            throw std::invalid_argument("StepMatrix: one flag per row expected, got " + std::to_string(written.size()) +
                                        " for " + std::to_string(rows) + " rows");
        }
        if (cols == 0) {
            return;
        }
        // Runs of unwritten rows are one contiguous stretch each.
        for (arma::uword t = 0; t < rows;) {
            if (written[t]) {
                ++t;
                continue;
            }
            arma::uword end = t + 1;
            while (end < rows && !written[end]) {
                ++end;
            }
            std::memset(static_cast<void*>(rowPtr(t)), 0, (end - t) * cols * sizeof(T));
            t = end;
        }
    }

    // Element (t, i): step t, element i; out of range is the library's index error.
    T& operator()(arma::uword t, arma::uword i) {
        check(t, i);
        return by_step_.at(i, t);
    }
    const T& operator()(arma::uword t, arma::uword i) const {
        check(t, i);
        return by_step_.at(i, t);
    }

    // The n_cols entries of row t, contiguous; no bounds check. Taken from the start of the storage, not colptr(),
    // which binds a reference to the first element: a matrix without columns has none (its memory may be null).
    T* rowPtr(arma::uword t) { return by_step_.memptr() + t * n_cols; }
    const T* rowPtr(arma::uword t) const { return by_step_.memptr() + t * n_cols; }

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

    // The storage: one column per step (n_cols x n_rows), for whole-matrix sums and comparisons without a copy.
    const arma::Mat<T>& byStep() const { return by_step_; }

    // A copy in the library's own layout, n_rows x n_cols.
    arma::Mat<T> matrix() const { return by_step_.st(); }

    // Read only: kept equal to the shape by the constructors.
    arma::uword n_rows = 0;
    arma::uword n_cols = 0;
    arma::uword n_elem = 0;

private:
    void sizes() {
        n_rows = by_step_.n_cols;
        n_cols = by_step_.n_rows;
        n_elem = by_step_.n_elem;
    }
    void check(arma::uword t, arma::uword i, bool row_only = false) const {
        if (t >= n_rows || (!row_only && i >= n_cols)) {
            throw std::out_of_range("Mat::operator(): index out of bounds");
        }
    }

    arma::Mat<T> by_step_;
};

using ComplexStepMatrix = StepMatrix<std::complex<double>>;
using RealStepMatrix = StepMatrix<double>;

} // namespace ondrix
