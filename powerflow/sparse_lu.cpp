#include "powerflow/sparse_lu.h"

#include <suitesparse/klu.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace ondrix {

namespace {

using Long = SuiteSparse_long;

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

// The library reads complex values as interleaved pairs of doubles, which std::complex<double> arrays are. It takes
// non-const pointers to arrays it only reads.
template <class T> double* asDoubles(const T* v) {
    return reinterpret_cast<double*>(const_cast<T*>(v));
}

// A refactorisation whose smallest pivot fell this far below the fresh factorisation's (relative to the largest)
// is redone with new pivots: a kept pivot row that has become weak would lose digits.
constexpr double kPivotDecay = 1e-3;

} // namespace

template <class T> struct SparseLu<T>::Impl {
    static constexpr bool kComplex = !std::is_same_v<T, double>;

    klu_l_common common;
    klu_l_symbolic* symbolic = nullptr;
    klu_l_numeric* numeric = nullptr;
    // The analysed pattern, in the library's index type.
    std::vector<Long> col_ptrs;
    std::vector<Long> row_indices;
    double fresh_rcond = 0.0; // of the last factorisation that chose its pivots

    explicit Impl(bool symmetric) {
        klu_l_defaults(&common);
        // Pivot tolerance: the diagonal is kept while it is at least this fraction of its column's largest entry.
        common.tol = symmetric ? 0.01 : 0.1;
    }

    ~Impl() {
        freeNumeric();
        if (symbolic) {
            klu_l_free_symbolic(&symbolic, &common);
        }
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void freeNumeric() {
        if (numeric) {
            if constexpr (kComplex) {
                klu_zl_free_numeric(&numeric, &common);
            } else {
                klu_l_free_numeric(&numeric, &common);
            }
        }
    }

    bool samePattern(const Matrix& A) const {
        if (!symbolic || col_ptrs.size() != static_cast<std::size_t>(A.n_cols + 1) ||
            row_indices.size() != static_cast<std::size_t>(A.n_nonzero)) {
            return false;
        }
        for (arma::uword j = 0; j <= A.n_cols; ++j) {
            if (col_ptrs[j] != static_cast<Long>(A.col_ptrs[j])) {
                return false;
            }
        }
        for (arma::uword k = 0; k < A.n_nonzero; ++k) {
            if (row_indices[k] != static_cast<Long>(A.row_indices[k])) {
                return false;
            }
        }
        return true;
    }

    void analyse(const Matrix& A) {
        freeNumeric();
        if (symbolic) {
            klu_l_free_symbolic(&symbolic, &common);
        }
        col_ptrs.assign(A.col_ptrs, A.col_ptrs + A.n_cols + 1);
        row_indices.assign(A.row_indices, A.row_indices + A.n_nonzero);
        symbolic = klu_l_analyze(static_cast<Long>(A.n_cols), col_ptrs.data(), row_indices.data(), &common);
        if (!symbolic) {
            col_ptrs.clear();
            row_indices.clear();
            failWithStatus("analysis");
        }
    }

    // Out of memory or an index overflow: nothing a caller can act on as a singular matrix.
    void failWithStatus(const char* stage) const {
        if (common.status == KLU_OUT_OF_MEMORY) {
            throw std::bad_alloc();
        }
        throw std::runtime_error(std::string("SparseLu: the ") + stage + " failed with status " +
                                 std::to_string(common.status));
    }

    double rcond() {
        if constexpr (kComplex) {
            klu_zl_rcond(symbolic, numeric, &common);
        } else {
            klu_l_rcond(symbolic, numeric, &common);
        }
        return common.rcond;
    }

    bool refactor(const T* values) {
        if constexpr (kComplex) {
            return klu_zl_refactor(col_ptrs.data(), row_indices.data(), asDoubles(values), symbolic, numeric,
                                   &common) != 0 &&
                   common.status == KLU_OK;
        } else {
            return klu_l_refactor(col_ptrs.data(), row_indices.data(), asDoubles(values), symbolic, numeric, &common) !=
                       0 &&
                   common.status == KLU_OK;
        }
    }

    void factor(const T* values) {
        freeNumeric();
        if constexpr (kComplex) {
            numeric = klu_zl_factor(col_ptrs.data(), row_indices.data(), asDoubles(values), symbolic, &common);
        } else {
            numeric = klu_l_factor(col_ptrs.data(), row_indices.data(), asDoubles(values), symbolic, &common);
        }
    }

    void solve(T* B, arma::uword n, arma::uword nrhs) {
        if constexpr (kComplex) {
            klu_zl_solve(symbolic, numeric, static_cast<Long>(n), static_cast<Long>(nrhs), asDoubles(B), &common);
        } else {
            klu_l_solve(symbolic, numeric, static_cast<Long>(n), static_cast<Long>(nrhs), B, &common);
        }
    }
};

template <class T> SparseLu<T>::SparseLu(bool symmetric) : impl_(std::make_unique<Impl>(symmetric)) {}

template <class T> SparseLu<T>::~SparseLu() = default;

template <class T> SparseLu<T>::SparseLu(SparseLu&&) noexcept = default;

template <class T> SparseLu<T>& SparseLu<T>::operator=(SparseLu&&) noexcept = default;

template <class T> bool SparseLu<T>::factorize(const Matrix& A) {
    return factorizeImpl(A, false);
}

template <class T> bool SparseLu<T>::refactorize(const Matrix& A) {
    return factorizeImpl(A, true);
}

template <class T> bool SparseLu<T>::factorizeImpl(const Matrix& A, bool keep_pivots) {
    if (A.n_rows != A.n_cols) {
        throw std::invalid_argument("SparseLu: the matrix is not square: " + std::to_string(A.n_rows) + "x" +
                                    std::to_string(A.n_cols));
    }
    A.sync();
    Impl& s = *impl_;
    const bool had_factors = ok_;
    ok_ = false;
    reused_ordering_ = false;
    reused_pivots_ = false;
    failed_column_ = -1;
    message_.clear();
    n_ = A.n_cols;

    if (n_ == 0) {
        s.freeNumeric();
        ok_ = true;
        return true;
    }

    // A column without stored entries is singular by structure, whatever the ordering.
    for (arma::uword j = 0; j < n_; ++j) {
        if (A.col_ptrs[j] == A.col_ptrs[j + 1]) {
            s.freeNumeric();
            failed_column_ = static_cast<long long>(j);
            message_ = "SparseLu: the matrix is singular at column " + std::to_string(j);
            return false;
        }
    }
    for (arma::uword j = 0; j < n_; ++j) {
        for (arma::uword p = A.col_ptrs[j]; p < A.col_ptrs[j + 1]; ++p) {
            if (!isFinite(A.values[p])) {
                s.freeNumeric();
                failed_column_ = static_cast<long long>(j);
                message_ = "SparseLu: the matrix has a non-finite entry in column " + std::to_string(j);
                return false;
            }
        }
    }

    reused_ordering_ = s.samePattern(A);
    if (!reused_ordering_) {
        s.analyse(A);
        ++analyses_;
    }

    if (keep_pivots && reused_ordering_ && had_factors && s.numeric) {
        if (s.refactor(A.values)) {
            const double rc = s.rcond();
            if (std::isfinite(rc) && rc >= kPivotDecay * s.fresh_rcond) {
                reused_pivots_ = true;
                ok_ = true;
                return true;
            }
        }
    }

    s.factor(A.values);
    if (!s.numeric) {
        if (s.common.status != KLU_SINGULAR) {
            s.failWithStatus("factorisation");
        }
        failed_column_ = s.common.singular_col >= 0 && s.common.singular_col < static_cast<Long>(n_)
                             ? static_cast<long long>(s.common.singular_col)
                             : 0;
        message_ = "SparseLu: the matrix is singular at column " + std::to_string(failed_column_);
        return false;
    }
    s.fresh_rcond = s.rcond();
    ok_ = true;
    return true;
}

template <class T> bool SparseLu<T>::hasPattern(const Matrix& A) const {
    A.sync();
    return impl_->samePattern(A);
}

template <class T> long long SparseLu<T>::factorNonzeros() const {
    const klu_l_numeric* num = impl_->numeric;
    if (!ok_ || !num) {
        return 0;
    }
    // The library counts the diagonal in both L and U.
    return static_cast<long long>(num->lnz + num->unz - num->n + num->nzoff);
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
    impl_->solve(B.memptr(), n_, B.n_cols);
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
