#pragma once

#include "core/types.h"

#include <complex>
#include <memory>
#include <string>

namespace ondrix {

// Sparse LU factorisation of a square compressed-column matrix, the only door to sparse direct solves. Columns are
// ordered by minimum degree on the pattern of A' + A (the sparse solver library's ordering, its only use here) and
// factorised column by column, left-looking (sparse_lu_kernel.h), with threshold partial pivots that prefer the
// diagonal: the diagonal entry is the pivot while it is at least 0.1 times the largest candidate of its column (0.001
// in symmetric mode), otherwise that largest candidate is. Network matrices (Jacobians, admittance and susceptance
// matrices) have a symmetric pattern and pivot on the diagonal, which keeps the fill of the symmetric ordering; a
// matrix with weak or zero diagonal entries still gets row interchanges. No equilibration, no iterative refinement.
//
// No BLAS and no memory shared between objects: factorisations on several threads run side by side at full speed.
// Each object keeps its arrays from one factorisation to the next.
//
// factorize() keeps the column ordering of the previous call while the sparsity pattern is unchanged (same column
// pointers and row indices), and walks the previous factors' patterns while the pivots fall where they fell before,
// so a Newton iteration pays only for the arithmetic; the factors, hence the solutions, are the same bits as those of
// a fresh factorisation.
//
// A singular matrix is a result, not an exception: factorize() returns false, ok() is false, failedColumn() names the
// column of the matrix (in its own numbering) where a zero pivot was met and message() says so. A non-finite entry
// fails the same way, naming its column.
template <class T> class SparseLu {
public:
    using Matrix = arma::SpMat<T>;
    using Vector = arma::Col<T>;
    using Dense = arma::Mat<T>;

    // symmetric: for matrices with a symmetric pattern and a dominant diagonal (a smaller diagonal threshold).
    explicit SparseLu(bool symmetric = false);
    ~SparseLu();
    SparseLu(SparseLu&&) noexcept;
    SparseLu& operator=(SparseLu&&) noexcept;
    SparseLu(const SparseLu&) = delete;
    SparseLu& operator=(const SparseLu&) = delete;

    // Throws std::invalid_argument when A is not square.
    bool factorize(const Matrix& A);

    // Solve in place with the last successful factorisation, one right-hand side per column. Returns false when
    // there is no valid factorisation or the solution is not finite. Throws std::invalid_argument on a row-count
    // mismatch.
    bool solveInPlace(Vector& b);
    bool solveInPlace(Dense& B);
    bool solve(const Vector& b, Vector& x) {
        x = b;
        return solveInPlace(x);
    }

    bool ok() const { return ok_; }
    arma::uword size() const { return n_; }
    // Column of the last factorised matrix with a zero pivot or a non-finite entry, -1 when none.
    long long failedColumn() const { return failed_column_; }
    const std::string& message() const { return message_; }
    // Whether the last factorize() reused the ordering of the one before.
    bool reusedOrdering() const { return reused_; }
    // Stored entries of L and U together, the diagonal counted once; 0 without a factorisation.
    long long factorNonzeros() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool ok_ = false;
    bool reused_ = false;
    arma::uword n_ = 0;
    long long failed_column_ = -1;
    std::string message_;
};

using RealSparseLu = SparseLu<double>;
using ComplexSparseLu = SparseLu<std::complex<double>>;

// One factorisation and one solve of A x = b; false when A is singular or the solution is not finite.
bool sparseSolve(const SparseMatrix& A, const RealVector& b, RealVector& x, bool symmetric = false);
bool sparseSolve(const ComplexSparseMatrix& A, const ComplexVector& b, ComplexVector& x, bool symmetric = false);

} // namespace ondrix
