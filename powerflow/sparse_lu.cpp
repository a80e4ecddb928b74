#include "powerflow/sparse_lu.h"

#include "powerflow/sparse_lu_kernel.h"
#include "powerflow/superlu_bridge.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace ondrix {

namespace {

bool isFinite(double v) {
    return std::isfinite(v);
}

bool isFinite(const std::complex<double>& v) {
    return std::isfinite(v.real()) && std::isfinite(v.imag());
}

template <class T> bool allFinite(const T* v, arma::uword n) {
    for (arma::uword i = 0; i < n; ++i) {
        if (!isFinite(v[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

template <class T> struct SparseLu<T>::Impl {
    double threshold;
    LeftLookingLu<T> lu;
    bool have_ordering = false;
    // The kernel reads 32-bit indices: the pattern is copied once per new pattern and compared on refactorisation.
    std::vector<int> col_ptrs;
    std::vector<int> row_indices;
    std::vector<T> work;

    explicit Impl(bool symmetric) : threshold(symmetric ? 0.001 : 0.1) {}

    bool samePattern(const Matrix& A) const {
        if (!have_ordering || col_ptrs.size() != static_cast<std::size_t>(A.n_cols + 1) ||
            row_indices.size() != static_cast<std::size_t>(A.n_nonzero)) {
            return false;
        }
        for (arma::uword j = 0; j <= A.n_cols; ++j) {
            if (col_ptrs[j] != static_cast<int>(A.col_ptrs[j])) {
                return false;
            }
        }
        for (arma::uword k = 0; k < A.n_nonzero; ++k) {
            if (row_indices[k] != static_cast<int>(A.row_indices[k])) {
                return false;
            }
        }
        return true;
    }
};

template <class T> SparseLu<T>::SparseLu(bool symmetric) : impl_(std::make_unique<Impl>(symmetric)) {}

template <class T> SparseLu<T>::~SparseLu() = default;

template <class T> SparseLu<T>::SparseLu(SparseLu&&) noexcept = default;

template <class T> SparseLu<T>& SparseLu<T>::operator=(SparseLu&&) noexcept = default;

template <class T> bool SparseLu<T>::factorize(const Matrix& A) {
    if (A.n_rows != A.n_cols) {
        throw std::invalid_argument("SparseLu: the matrix is not square: " + std::to_string(A.n_rows) + "x" +
                                    std::to_string(A.n_cols));
    }
    if (A.n_cols >= static_cast<arma::uword>(INT_MAX) || A.n_nonzero >= static_cast<arma::uword>(INT_MAX)) {
        throw std::invalid_argument("SparseLu: the matrix is too large: " + std::to_string(A.n_cols));
    }
    A.sync();
    Impl& s = *impl_;
    ok_ = false;
    failed_column_ = -1;
    message_.clear();
    n_ = A.n_cols;

    if (n_ == 0) {
        s.have_ordering = false;
        reused_ = false;
        ok_ = true;
        return true;
    }

    // A column without stored entries is singular by structure, whatever the ordering.
    for (arma::uword j = 0; j < n_; ++j) {
        if (A.col_ptrs[j] == A.col_ptrs[j + 1]) {
            s.have_ordering = false;
            reused_ = false;
            failed_column_ = static_cast<long long>(j);
            message_ = "SparseLu: the matrix is singular at column " + std::to_string(j);
            return false;
        }
    }

    for (arma::uword j = 0; j < n_; ++j) {
        for (arma::uword p = A.col_ptrs[j]; p < A.col_ptrs[j + 1]; ++p) {
            if (!isFinite(A.values[p])) {
                failed_column_ = static_cast<long long>(j);
                message_ = "SparseLu: the matrix has a non-finite entry in column " + std::to_string(j);
                return false;
            }
        }
    }

    reused_ = s.samePattern(A);
    if (!reused_) {
        s.col_ptrs.assign(A.col_ptrs, A.col_ptrs + n_ + 1);
        s.row_indices.assign(A.row_indices, A.row_indices + A.n_nonzero);
        const int n = static_cast<int>(n_);
        std::vector<int> order(n_);
        minimumDegreeOrder(n, s.col_ptrs.data(), s.row_indices.data(), order.data());
        s.lu.setOrder(n, order.data());
        s.lu.reserve(s.col_ptrs.data(), s.row_indices.data());
        s.work.assign(n_, T(0));
        s.have_ordering = true;
    }

    const int failed = s.lu.factorize(s.col_ptrs.data(), s.row_indices.data(), A.values, s.threshold);
    if (failed == LeftLookingLu<T>::kOk) {
        ok_ = true;
        return true;
    }
    failed_column_ = s.lu.order()[failed];
    if (s.lu.nonFinite()) {
        message_ = "SparseLu: the factors are not finite at column " + std::to_string(failed_column_);
    } else {
        message_ = "SparseLu: the matrix is singular at column " + std::to_string(failed_column_);
    }
    return false;
}

template <class T> long long SparseLu<T>::factorNonzeros() const {
    return ok_ ? impl_->lu.nonzeros() : 0;
}

template <class T> bool SparseLu<T>::solveInPlace(Dense& B) {
    if (B.n_rows != n_) {
        throw std::invalid_argument("SparseLu: right-hand side has " + std::to_string(B.n_rows) + " rows, expected " +
                                    std::to_string(n_));
    }
    if (!ok_) {
        return false;
    }
    if (n_ == 0 || B.n_cols == 0) {
        return true;
    }
    Impl& s = *impl_;
    for (arma::uword c = 0; c < B.n_cols; ++c) {
        s.lu.solve(B.colptr(c), s.work.data());
    }
    if (!allFinite(B.memptr(), B.n_elem)) {
        message_ = "SparseLu: the solution is not finite";
        return false;
    }
    return true;
}

template <class T> bool SparseLu<T>::solveInPlace(Vector& b) {
    Dense view(b.memptr(), b.n_elem, 1, false, true);
    return solveInPlace(view);
}

template class SparseLu<double>;
template class SparseLu<std::complex<double>>;

bool sparseSolve(const SparseMatrix& A, const RealVector& b, RealVector& x, bool symmetric) {
    RealSparseLu lu(symmetric);
    return lu.factorize(A) && lu.solve(b, x);
}

bool sparseSolve(const ComplexSparseMatrix& A, const ComplexVector& b, ComplexVector& x, bool symmetric) {
    ComplexSparseLu lu(symmetric);
    return lu.factorize(A) && lu.solve(b, x);
}

} // namespace ondrix
