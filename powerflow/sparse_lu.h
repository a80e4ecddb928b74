#pragma once

#include "core/types.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// Fill-reducing ordering of each diagonal block of the block triangular form, chosen from the pattern alone.
//   Automatic            minimum degree; LeastWork on blocks of kNestedDissectionBlock rows or more.
//   MinimumDegree        approximate minimum degree on the pattern of A + A'.
//   ColumnMinimumDegree  column approximate minimum degree (on A'A, no symmetric assumption).
//   NestedDissection     recursive graph bisection of A + A' (METIS), the parts by constrained minimum degree.
//   LeastWork            both of the symmetric ones, keeping the one whose Cholesky factor of A + A' takes fewer
//                        flops (minimum degree on a tie): costs both analyses.
enum class LuOrdering { Automatic, MinimumDegree, ColumnMinimumDegree, NestedDissection, LeastWork };

// Blocks from which the automatic ordering tries nested dissection. Measured on power-grid Jacobians and DC angle
// matrices (case118, case2383wp, lattices of 10,000 and 62,500 buses), minimum degree needed less work on all but
// one (a DC matrix: 8% more predicted, the same time within noise) and the partitioning cost 5 to 12 times its
// analysis: below this size it cannot pay.
constexpr long long kNestedDissectionBlock = 250000;

// Sparse LU factorisation of a square compressed-column matrix, the only door to sparse direct solves (KLU, made for
// circuit matrices: block triangular form, a fill-reducing ordering of each block, left-looking factorisation with
// threshold partial pivots that prefer the diagonal; only the LU's own sources include it).
//
// The symbolic analysis (ordering) depends on the sparsity pattern alone and is kept while the pattern stays the
// same (same column pointers and row indices; entries stored as exact zeros count as part of the pattern), so a
// solver that stores a fixed pattern pays for it once. Two numeric operations:
//   factorize(A)   chooses the pivots from A's values: the factors depend on A alone, whatever the object did before.
//                  On an object holding real factors of the same pattern it first refactors with their pivots and
//                  keeps the result when A's values would choose those very pivots (the same bits without the
//                  search: 30% less time on a 10,000-bus lattice's Jacobian, half less on case2383wp's).
//                  Once a factorize() has met the values of an earlier one again, bit for bit, the factors it
//                  chooses are kept (beside those the refactorisations work in) until another factorize(): a
//                  factorize() of the same values again takes them without any work (a Newton solve's first matrix
//                  at a start that repeats: the calls and time steps of one grid from its set points). Until then
//                  the refactorisations work in them, so that a time series, whose matrices never repeat, holds one
//                  set of factors.
//   refactorize(A) new values on the pattern of the last successful factorisation, keeping its pivot rows: cheaper,
//                  and the factors depend on that earlier factorisation too. It falls back to factorize() when the
//                  pattern changed, when there is no valid factorisation, when a kept pivot became zero, or when
//                  the ratio of the smallest to the largest pivot fell 1000 times below that of the fresh one.
// A Newton solve calls factorize() at its first iteration and refactorize() after, so its result depends on its own
// iterations only, not on what the object solved before (threads then give the same bits as one thread).
//
// A singular matrix is a result, not an exception: the call returns false, ok() is false, failedColumn() names the
// column of the matrix (in its own numbering) where a zero pivot was met and message() says so. A non-finite entry
// fails the same way, naming its column.
template <class T> class SparseLu {
public:
    using Matrix = arma::SpMat<T>;
    using Vector = arma::Col<T>;
    using Dense = arma::Mat<T>;

    // symmetric: for matrices with a symmetric pattern and a dominant diagonal. Both kinds now keep a diagonal pivot
    // down to 1/100 of its column's largest entry; the flag stays for the callers that state it.
    explicit SparseLu(bool symmetric = false, LuOrdering ordering = LuOrdering::Automatic);
    ~SparseLu();
    SparseLu(SparseLu&&) noexcept;
    SparseLu& operator=(SparseLu&&) noexcept;
    SparseLu(const SparseLu&) = delete;
    SparseLu& operator=(const SparseLu&) = delete;

    // Both throw std::invalid_argument when A is not square. pattern_key: nonzero names A's pattern, the caller
    // vouching that every matrix it gives this object under the same key has the same pattern; a call whose key is
    // that of the pattern held skips comparing the pattern entry by entry. 0: compared.
    bool factorize(const Matrix& A, std::uint64_t pattern_key = 0);
    bool refactorize(const Matrix& A, std::uint64_t pattern_key = 0);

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
    // Whether A has the pattern of the last analysis (a factorisation of A would reuse it); pattern_key as above.
    bool hasPattern(const Matrix& A, std::uint64_t pattern_key = 0) const;
    // Whether the last factorisation reused the symbolic analysis of the one before.
    bool reusedOrdering() const { return reused_ordering_; }
    // Whether the last factorisation kept the pivots of the one before (a refactorisation that did not fall back).
    bool reusedPivots() const { return reused_pivots_; }
    // Whether the last factorisation took the kept factors of the same values (factorize()).
    bool reusedFactors() const { return reused_factors_; }
    // Calls of factorize() and refactorize() so far: the factors held are those of the last one.
    std::uint64_t factorisations() const { return factorisations_; }
    // The ordering the last analysis gave the largest diagonal block: MinimumDegree, ColumnMinimumDegree or
    // NestedDissection once a pattern was analysed, Automatic before.
    LuOrdering orderingUsed() const { return ordering_used_; }
    // Symbolic analyses this object has run: one per new pattern.
    std::uint64_t analyses() const { return analyses_; }
    // Stored entries of L and U together (the diagonal counted once, the blocks off the block diagonal included);
    // 0 without a factorisation.
    long long factorNonzeros() const;

private:
    bool factorizeImpl(const Matrix& A, bool keep_pivots, std::uint64_t pattern_key);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool ok_ = false;
    bool reused_ordering_ = false;
    bool reused_pivots_ = false;
    bool reused_factors_ = false;
    std::uint64_t analyses_ = 0;
    std::uint64_t factorisations_ = 0;
    LuOrdering ordering_used_ = LuOrdering::Automatic;
    arma::uword n_ = 0;
    long long failed_column_ = -1;
    std::string message_;
};

// Sparse Cholesky factorisation L L' of a symmetric positive definite matrix, read from its upper triangle (the
// lower one, stored or not, is ignored). No pivots: the factors depend on A alone. The ordering (minimum degree)
// depends on the pattern alone and is kept while the pattern stays the same, as for SparseLu. supernodal: column
// groups with dense kernels (much faster on large factors, through the BLAS); simplicial otherwise.
// A matrix that is not positive definite, or holds a non-finite entry, is a result: factorize() returns false.
class SparseCholesky {
public:
    explicit SparseCholesky(bool supernodal = false);
    ~SparseCholesky();
    SparseCholesky(SparseCholesky&&) noexcept;
    SparseCholesky& operator=(SparseCholesky&&) noexcept;
    SparseCholesky(const SparseCholesky&) = delete;
    SparseCholesky& operator=(const SparseCholesky&) = delete;

    // Throws std::invalid_argument when A is not square.
    bool factorize(const SparseMatrix& A);
    // Solve in place with the last successful factorisation; false without one or when the solution is not finite.
    // Throws std::invalid_argument on a row-count mismatch.
    bool solveInPlace(RealVector& b);

    bool ok() const { return ok_; }
    // Symbolic analyses this object has run: one per new pattern.
    std::uint64_t analyses() const { return analyses_; }
    // Stored entries of L (diagonal included), 0 without a factorisation.
    long long factorNonzeros() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool ok_ = false;
    std::uint64_t analyses_ = 0;
    arma::uword n_ = 0;
};

using RealSparseLu = SparseLu<double>;
using ComplexSparseLu = SparseLu<std::complex<double>>;

// One factorisation and one solve of A x = b; false when A is singular or the solution is not finite.
bool sparseSolve(const SparseMatrix& A, const RealVector& b, RealVector& x, bool symmetric = false);
bool sparseSolve(const ComplexSparseMatrix& A, const ComplexVector& b, ComplexVector& x, bool symmetric = false);

} // namespace ondrix
