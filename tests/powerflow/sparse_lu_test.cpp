#include "powerflow/sparse_lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ondrix {
namespace {

SparseMatrix fromDense(const RealMatrix& D) {
    return SparseMatrix(D);
}

// A sparse, unsymmetric, diagonally weak matrix that needs row pivoting: a ring with a zero diagonal entry.
SparseMatrix ringMatrix(arma::uword n) {
    RealMatrix D(n, n, arma::fill::zeros);
    for (arma::uword i = 0; i < n; ++i) {
        D(i, i) = (i % 7 == 3) ? 0.0 : 4.0 + 0.1 * static_cast<double>(i);
        D(i, (i + 1) % n) = -1.5;
        D((i + 2) % n, i) = 0.75 + 0.01 * static_cast<double>(i);
    }
    return fromDense(D);
}

struct SolveCase {
    std::string why;
    std::function<SparseMatrix()> make;
};

TEST(SparseLu, SolutionsMatchDenseSolve) {
    const std::vector<SolveCase> cases = {
        {"needs pivoting: zero on the diagonal",
         [] {
             return fromDense(RealMatrix{{0.0, 2.0, 0.0}, {1.0, 0.0, 3.0}, {0.0, 4.0, 5.0}});
         }},
        {"1 x 1", [] { return fromDense(RealMatrix(1, 1, arma::fill::value(-2.5))); }},
        {"ring of 60 buses with zero diagonals", [] { return ringMatrix(60); }},
        {"random sparse, dominant diagonal",
         [] {
             arma::arma_rng::set_seed(7);
             SparseMatrix A = arma::sprandu<SparseMatrix>(200, 200, 0.03);
             A.diag() += 10.0;
             return A;
         }},
    };
    for (const auto& c : cases) {
        const SparseMatrix A = c.make();
        const RealMatrix D(A);
        RealMatrix B(A.n_rows, 3);
        for (arma::uword j = 0; j < B.n_cols; ++j) {
            for (arma::uword i = 0; i < B.n_rows; ++i) {
                B(i, j) = std::sin(1.0 + static_cast<double>(i) + 3.0 * static_cast<double>(j));
            }
        }
        const RealMatrix expected = arma::solve(D, B);

        RealSparseLu lu;
        ASSERT_TRUE(lu.factorize(A)) << c.why << ": " << lu.message();
        RealMatrix X = B;
        ASSERT_TRUE(lu.solveInPlace(X)) << c.why;
        EXPECT_LT(arma::abs(X - expected).max(), 1e-10) << c.why;

        RealVector x;
        ASSERT_TRUE(lu.solve(RealVector(B.col(1)), x)) << c.why;
        EXPECT_LT(arma::abs(x - expected.col(1)).max(), 1e-10) << c.why;
        // The residual is an independent check of the dense reference as well.
        EXPECT_LT(arma::abs(D * x - B.col(1)).max(), 1e-9) << c.why;
    }
}

TEST(SparseLu, WeakDiagonalsStillGetRowInterchanges) {
    // Each diagonal entry is far below the threshold times its column's largest entry: taking it as pivot would
    // multiply the off-diagonal entries by up to 1e12 and lose about that many digits.
    struct Case {
        std::string why;
        RealMatrix D;
        RealVector x; // the solution, chosen first; b = D x
        bool symmetric;
    };
    RealMatrix chain(40, 40, arma::fill::zeros);
    for (arma::uword i = 0; i < 40; ++i) {
        chain(i, i) = 1e-12 * static_cast<double>(i + 1);
        chain((i + 1) % 40, i) = 2.0 + 0.05 * static_cast<double>(i);
        chain(i, (i + 1) % 40) = 1.0;
    }
    const std::vector<Case> cases = {
        {"2 x 2, tiny pivot on the diagonal", RealMatrix{{1e-12, 1.0}, {1.0, 1.0}}, RealVector{1.0, 2.0}, false},
        {"2 x 2 in symmetric mode", RealMatrix{{1e-12, 1.0}, {1.0, 1.0}}, RealVector{1.0, 2.0}, true},
        {"3 x 3, the second column needs the interchange",
         RealMatrix{{4.0, 1.0, 0.0}, {1.0, 0.25 + 1e-11, 2.0}, {0.0, 3.0, 1.0}}, RealVector{-1.0, 0.5, 3.0}, false},
        {"ring of 40 with tiny diagonals", chain, arma::linspace<RealVector>(-2.0, 3.0, 40), false},
    };
    for (const auto& c : cases) {
        const RealVector b = c.D * c.x;
        RealSparseLu lu(c.symmetric);
        ASSERT_TRUE(lu.factorize(SparseMatrix(c.D))) << c.why << ": " << lu.message();
        RealVector x;
        ASSERT_TRUE(lu.solve(b, x)) << c.why;
        EXPECT_LT(arma::abs(x - c.x).max(), 1e-12 * arma::abs(c.x).max()) << c.why;
    }
}

TEST(SparseLu, FactorNonzerosCountTheDiagonalOnce) {
    struct Case {
        std::string why;
        RealMatrix D;
        long long nonzeros;
    };
    RealMatrix dense(6, 6);
    for (arma::uword j = 0; j < 6; ++j) {
        for (arma::uword i = 0; i < 6; ++i) {
            dense(i, j) = i == j ? 10.0 : 1.0 / static_cast<double>(1 + i + 2 * j);
        }
    }
    const std::vector<Case> cases = {
        {"diagonal: nothing but pivots", arma::diagmat(arma::linspace<RealVector>(1.0, 9.0, 9)), 9},
        {"dense 6 x 6: full L and U", dense, 36},
        {"1 x 1", RealMatrix(1, 1, arma::fill::value(3.0)), 1},
    };
    for (const auto& c : cases) {
        RealSparseLu lu;
        EXPECT_EQ(lu.factorNonzeros(), 0) << c.why << ": nothing factorised yet";
        ASSERT_TRUE(lu.factorize(SparseMatrix(c.D))) << c.why;
        EXPECT_EQ(lu.factorNonzeros(), c.nonzeros) << c.why;
    }
}

TEST(SparseLu, MemoryLeftByAnEarlierFactorisationGivesTheSameBits) {
    // A factorisation takes over the memory of one that ended on the same thread; whatever that holds must not
    // show in the factors.
    const SparseMatrix A = ringMatrix(90);
    const RealVector b = arma::linspace<RealVector>(1.0, -1.0, 90);
    RealVector first;
    {
        RealSparseLu lu;
        ASSERT_TRUE(lu.factorize(A));
        ASSERT_TRUE(lu.solve(b, first));
    }
    {
        // Larger and denser, so its memory is what the next one finds.
        arma::arma_rng::set_seed(11);
        SparseMatrix big = arma::sprandu<SparseMatrix>(400, 400, 0.05);
        big.diag() += 20.0;
        RealSparseLu lu;
        ASSERT_TRUE(lu.factorize(big));
    }
    RealSparseLu lu;
    ASSERT_TRUE(lu.factorize(A));
    RealVector again;
    ASSERT_TRUE(lu.solve(b, again));
    EXPECT_EQ(arma::abs(again - first).max(), 0.0);
    EXPECT_LT(arma::abs(RealMatrix(A) * again - b).max(), 1e-12);
}

TEST(SparseLu, HeavyFillBeyondTheFirstGuessSolves) {
    // A 14 x 14 x 14 grid of unknowns fills its factors some twenty times past the matrix, past the library's first
    // guess of their size, so its arrays grow during the factorisation.
    const arma::uword m = 14;
    const arma::uword n = m * m * m;
    const auto id = [m](arma::uword i, arma::uword j, arma::uword k) { return (i * m + j) * m + k; };
    std::vector<arma::uword> rows;
    std::vector<arma::uword> cols;
    std::vector<double> vals;
    const auto add = [&](arma::uword r, arma::uword c, double v) {
        rows.push_back(r);
        cols.push_back(c);
        vals.push_back(v);
    };
    for (arma::uword i = 0; i < m; ++i) {
        for (arma::uword j = 0; j < m; ++j) {
            for (arma::uword k = 0; k < m; ++k) {
                const arma::uword a = id(i, j, k);
                add(a, a, 6.5);
                if (i + 1 < m) {
                    add(a, id(i + 1, j, k), -1.0);
                    add(id(i + 1, j, k), a, -1.1);
                }
                if (j + 1 < m) {
                    add(a, id(i, j + 1, k), -1.0);
                    add(id(i, j + 1, k), a, -0.9);
                }
                if (k + 1 < m) {
                    add(a, id(i, j, k + 1), -1.0);
                    add(id(i, j, k + 1), a, -1.05);
                }
            }
        }
    }
    arma::umat locations(2, rows.size());
    for (arma::uword e = 0; e < rows.size(); ++e) {
        locations(0, e) = rows[e];
        locations(1, e) = cols[e];
    }
    const SparseMatrix A(locations, RealVector(vals), n, n);
    const RealVector x = arma::linspace<RealVector>(-1.0, 1.0, n);
    RealSparseLu lu;
    ASSERT_TRUE(lu.factorize(A)) << lu.message();
    EXPECT_GT(lu.factorNonzeros(), 15 * static_cast<long long>(A.n_nonzero));
    RealVector y;
    ASSERT_TRUE(lu.solve(RealVector(A * x), y));
    EXPECT_LT(arma::abs(y - x).max(), 1e-12);
}

TEST(SparseLu, ComplexSolutionsMatchDenseSolve) {
    using C = std::complex<double>;
    ComplexMatrix D(4, 4, arma::fill::zeros);
    D(0, 0) = C(0, -10);
    D(0, 1) = C(1, 5);
    D(1, 0) = C(1, 5);
    D(1, 1) = C(0.5, -12);
    D(1, 3) = C(0, 7);
    D(2, 2) = C(0, 0);
    D(2, 3) = C(2, 1);
    D(3, 2) = C(-1, 3);
    D(3, 1) = C(0, 7);
    D(3, 3) = C(0.2, -9);
    const ComplexVector b = {C(1, 0), C(0, 1), C(-2, 0.5), C(0.3, 0.3)};
    ComplexVector x;
    ASSERT_TRUE(sparseSolve(ComplexSparseMatrix(D), b, x));
    EXPECT_LT(arma::abs(x - arma::solve(D, b)).max(), 1e-12);
}

TEST(SparseLu, SingularMatricesNameTheFailingColumn) {
    struct Case {
        std::string why;
        RealMatrix D;
        long long column; // -1: any column
    };
    RealMatrix empty_col = arma::diagmat(RealVector{1, 2, 3, 4, 5});
    empty_col(2, 2) = 0.0;
    const std::vector<Case> cases = {
        {"empty column 2", empty_col, 2},
        {"two equal columns", RealMatrix{{1, 1, 0}, {2, 2, 1}, {0, 0, 3}}, -1},
        {"all zeros", RealMatrix(3, 3, arma::fill::zeros), 0},
        {"empty row 1", RealMatrix{{1, 1, 0}, {0, 0, 0}, {0, 1, 3}}, -1},
    };
    for (const auto& c : cases) {
        RealSparseLu lu;
        EXPECT_FALSE(lu.factorize(SparseMatrix(c.D))) << c.why;
        EXPECT_FALSE(lu.ok()) << c.why;
        ASSERT_GE(lu.failedColumn(), 0) << c.why;
        EXPECT_LT(lu.failedColumn(), static_cast<long long>(c.D.n_cols)) << c.why;
        if (c.column >= 0) {
            EXPECT_EQ(lu.failedColumn(), c.column) << c.why;
            EXPECT_EQ(lu.message(), "SparseLu: the matrix is singular at column " + std::to_string(c.column));
        }
        RealVector b(c.D.n_rows, arma::fill::ones);
        EXPECT_FALSE(lu.solveInPlace(b)) << c.why << ": no solve from a failed factorisation";
    }
}

TEST(SparseLu, NonFiniteEntriesAreAFailedSolve) {
    RealMatrix D{{1, 0}, {0, 2}};
    D(1, 1) = std::numeric_limits<double>::quiet_NaN();
    RealVector x;
    EXPECT_FALSE(sparseSolve(SparseMatrix(D), RealVector{1, 1}, x));
}

TEST(SparseLu, SamePatternReusesOrderingWithIdenticalResults) {
    const SparseMatrix A1 = ringMatrix(80);
    SparseMatrix A2 = A1;
    // New values on the same pattern, as a fresh Jacobian of the next Newton iteration.
    for (arma::uword k = 0; k < A2.n_nonzero; ++k) {
        arma::access::rw(A2.values[k]) = A1.values[k] * (1.0 + 0.3 * std::cos(static_cast<double>(k)));
    }
    RealVector b = arma::linspace<RealVector>(-1.0, 2.0, 80);

    RealSparseLu reused;
    ASSERT_TRUE(reused.factorize(A1));
    EXPECT_FALSE(reused.reusedOrdering());
    ASSERT_TRUE(reused.factorize(A2));
    EXPECT_TRUE(reused.reusedOrdering());
    RealVector x_reused;
    ASSERT_TRUE(reused.solve(b, x_reused));

    RealSparseLu fresh;
    ASSERT_TRUE(fresh.factorize(A2));
    RealVector x_fresh;
    ASSERT_TRUE(fresh.solve(b, x_fresh));

    EXPECT_EQ(arma::abs(x_reused - x_fresh).max(), 0.0) << "same factors, same bits";
    EXPECT_LT(arma::abs(RealMatrix(A2) * x_reused - b).max(), 1e-12);

    // A changed pattern takes a new ordering and still solves right.
    SparseMatrix A3 = A2;
    A3(0, 40) = 0.5;
    ASSERT_TRUE(reused.factorize(A3));
    EXPECT_FALSE(reused.reusedOrdering());
    ASSERT_TRUE(reused.solve(b, x_reused));
    EXPECT_LT(arma::abs(RealMatrix(A3) * x_reused - b).max(), 1e-12);
}

TEST(SparseLu, SamePatternGivesTheBitsOfAFreshFactorisationAtEverySize) {
    // Small matrices keep their factors in a block of their own, large ones refill the library's arrays when every
    // pivot was on the diagonal; either way a refactorisation must equal a fresh one bit for bit.
    struct Case {
        std::string why;
        std::function<SparseMatrix()> make;
    };
    const auto banded = [](arma::uword n) {
        // Dominant diagonal: every pivot on it.
        arma::umat loc(2, 3 * n);
        RealVector val(3 * n);
        arma::uword e = 0;
        for (arma::uword i = 0; i < n; ++i) {
            const arma::uword far = (i + 97) % n;
            loc(0, e) = i;
            loc(1, e) = i;
            val(e++) = 5.0 + std::sin(static_cast<double>(i));
            loc(0, e) = far;
            loc(1, e) = i;
            val(e++) = -1.0 - 0.5 * std::cos(static_cast<double>(i));
            loc(0, e) = i;
            loc(1, e) = far;
            val(e++) = -1.5;
        }
        return SparseMatrix(loc, val, n, n, true, true);
    };
    const std::vector<Case> cases = {
        {"small, diagonal pivots", [&] { return banded(300); }},
        {"large, diagonal pivots", [&] { return banded(7000); }},
        {"large ring with zero diagonals: row interchanges", [] { return ringMatrix(7000); }},
    };
    for (const auto& c : cases) {
        const SparseMatrix A1 = c.make();
        const RealVector b = arma::linspace<RealVector>(-1.0, 2.0, A1.n_rows);
        RealSparseLu reused;
        ASSERT_TRUE(reused.factorize(A1)) << c.why;
        RealVector x_reused;
        for (int step = 1; step <= 3; ++step) {
            SparseMatrix A = A1;
            for (arma::uword k = 0; k < A.n_nonzero; ++k) {
                arma::access::rw(A.values[k]) *= 1.0 + 0.2 * std::cos(static_cast<double>(k * step));
            }
            ASSERT_TRUE(reused.factorize(A)) << c.why << ", step " << step;
            EXPECT_TRUE(reused.reusedOrdering()) << c.why;
            ASSERT_TRUE(reused.solve(b, x_reused)) << c.why;
            RealSparseLu fresh;
            ASSERT_TRUE(fresh.factorize(A)) << c.why;
            RealVector x_fresh;
            ASSERT_TRUE(fresh.solve(b, x_fresh)) << c.why;
            EXPECT_EQ(arma::abs(x_reused - x_fresh).max(), 0.0) << c.why << ", step " << step;
            const double scale = arma::abs(A).max() * arma::abs(x_reused).max();
            EXPECT_LT(arma::abs(A * x_reused - b).max(), 1e-13 * scale) << c.why << ", step " << step;
        }
    }
}

TEST(SparseLu, RefactorisationKeepsPivotsAndAnalysesOncePerPattern) {
    // A Newton solve: one pattern, new values at every iteration. The analysis runs once, the refactorisations keep
    // the pivots, every solution solves its own system, and a new pattern is analysed once more.
    const SparseMatrix A1 = ringMatrix(120);
    const RealVector b = arma::linspace<RealVector>(-1.0, 2.0, 120);
    RealSparseLu lu;
    EXPECT_EQ(lu.analyses(), 0u);
    ASSERT_TRUE(lu.factorize(A1));
    EXPECT_FALSE(lu.reusedPivots());
    for (int step = 1; step <= 4; ++step) {
        SparseMatrix A = A1;
        for (arma::uword k = 0; k < A.n_nonzero; ++k) {
            arma::access::rw(A.values[k]) *= 1.0 + 0.05 * step * std::cos(static_cast<double>(k));
        }
        ASSERT_TRUE(lu.refactorize(A)) << "step " << step;
        EXPECT_TRUE(lu.reusedOrdering()) << "step " << step;
        EXPECT_TRUE(lu.reusedPivots()) << "step " << step;
        RealVector x;
        ASSERT_TRUE(lu.solve(b, x));
        EXPECT_LT(arma::abs(RealMatrix(A) * x - b).max(), 1e-12) << "step " << step;
    }
    EXPECT_EQ(lu.analyses(), 1u);
    SparseMatrix A3 = A1;
    A3(0, 60) = 0.5;
    ASSERT_TRUE(lu.refactorize(A3)) << "a new pattern falls back to a fresh factorisation";
    EXPECT_FALSE(lu.reusedPivots());
    EXPECT_EQ(lu.analyses(), 2u);
}

TEST(SparseLu, APatternKeyHoldsOnlyForThePatternItWasGivenWith) {
    // Two patterns of one size and entry count: the ring and its transpose. A key names the pattern analysed with
    // it until another pattern is analysed; every solution solves its own system.
    const SparseMatrix A = ringMatrix(60);
    const SparseMatrix B = SparseMatrix(A.t());
    ASSERT_EQ(A.n_nonzero, B.n_nonzero);
    const RealVector b = arma::linspace<RealVector>(-1.0, 2.0, 60);
    const auto solves = [&](RealSparseLu& lu, const SparseMatrix& M) {
        RealVector x;
        return lu.solve(b, x) && arma::abs(RealMatrix(M) * x - b).max() < 1e-12;
    };
    RealSparseLu lu;
    ASSERT_TRUE(lu.factorize(A, 7));
    EXPECT_TRUE(lu.hasPattern(A, 7));
    EXPECT_TRUE(lu.hasPattern(A, 0));
    EXPECT_FALSE(lu.hasPattern(B, 0));
    SparseMatrix A2 = A;
    A2 *= 1.5;
    ASSERT_TRUE(lu.refactorize(A2, 7));
    EXPECT_TRUE(lu.reusedOrdering());
    EXPECT_TRUE(solves(lu, A2));
    // Another pattern, without a key: the key named the one it replaced.
    ASSERT_TRUE(lu.factorize(B, 0));
    EXPECT_EQ(lu.analyses(), 2u);
    EXPECT_FALSE(lu.hasPattern(A, 7));
    EXPECT_TRUE(solves(lu, B));
    ASSERT_TRUE(lu.factorize(A, 7));
    EXPECT_EQ(lu.analyses(), 3u);
    EXPECT_TRUE(solves(lu, A));
    // A key met first on a matrix of the pattern held names that pattern from then on.
    ASSERT_TRUE(lu.refactorize(A2, 9));
    EXPECT_TRUE(lu.hasPattern(A, 9));
    EXPECT_FALSE(lu.hasPattern(B, 0));
    EXPECT_EQ(lu.analyses(), 3u);
}

TEST(SparseLu, RefactorisationWithAVanishedPivotChoosesNewPivots) {
    // [[a, 1], [1, 1]] factorised at a = 4 pivots on the diagonal; at a = 0 the kept pivot is zero and at a = 1e-14
    // it is tiny: both must be factorised again with a row interchange and still solve to full accuracy.
    const auto make = [](double a) { return SparseMatrix(RealMatrix{{a, 1.0}, {1.0, 1.0}}); };
    struct Case {
        std::string why;
        double a;
    };
    const std::vector<Case> cases = {{"zero pivot", 0.0}, {"tiny pivot", 1e-14}};
    for (const auto& c : cases) {
        RealSparseLu lu;
        SparseMatrix A = make(4.0);
        ASSERT_TRUE(lu.factorize(A));
        SparseMatrix B = A;
        arma::access::rw(B.values[0]) = c.a; // stored, so the pattern stays
        ASSERT_TRUE(lu.refactorize(B)) << c.why;
        EXPECT_FALSE(lu.reusedPivots()) << c.why;
        const RealVector x_true{0.25, -3.0};
        RealVector x;
        ASSERT_TRUE(lu.solve(RealVector(RealMatrix(B) * x_true), x)) << c.why;
        EXPECT_LT(arma::abs(x - x_true).max(), 1e-14) << c.why;
    }
}

TEST(SparseLu, TheFirstMatrixAgainTakesItsKeptFactors) {
    // Sequences of a Newton solve's factorize() (F) and refactorize() (R) on one pattern, as repeated solves make
    // them. Whatever was kept, every factorisation must give the bits that its own definition gives: F those of a
    // new object, R those of the object as the F before it left it. F of the values of the last F takes the kept
    // factors (no work), also after refactorisations that chose other pivots, once the object has met such a
    // repeat: before, the refactorisations work in the factors of the F (one set held), and the first repeat
    // factorises again.
    const SparseMatrix A0 = ringMatrix(120);
    const auto variant = [&](int k) {
        SparseMatrix A = A0;
        for (arma::uword p = 0; p < A.n_nonzero; ++p) {
            arma::access::rw(A.values[p]) *= 1.0 + 0.05 * k * std::cos(static_cast<double>(p + k));
        }
        return A;
    };
    // Stored diagonals near zero: the kept pivots become tiny, and a refactorisation chooses new ones.
    SparseMatrix weak = variant(1);
    for (arma::uword j = 0; j < weak.n_cols; ++j) {
        for (arma::uword p = weak.col_ptrs[j]; p < weak.col_ptrs[j + 1]; ++p) {
            if (weak.row_indices[p] == j) {
                arma::access::rw(weak.values[p]) *= 1e-12;
            }
        }
    }
    SparseMatrix signed_zero = A0;
    arma::access::rw(signed_zero.values[1]) = 0.0;
    SparseMatrix minus_zero = signed_zero;
    arma::access::rw(minus_zero.values[1]) = -0.0;
    struct Op {
        bool fresh;
        SparseMatrix A;
        bool takes_kept = false;
        bool new_pivots = false; // a refactorisation that must choose other pivots
    };
    struct Case {
        std::string why;
        std::vector<Op> ops;
    };
    const std::vector<Case> cases = {
        {"the first matrix again after refactorisations",
         {{true, A0},
          {false, variant(1)},
          {false, variant(2)},
          {true, A0},
          {false, variant(3)},
          {false, variant(4)},
          {true, A0, true},
          {false, variant(5)}}},
        {"after a refactorisation that chose other pivots",
         {{true, A0},
          {false, weak, false, true},
          {true, A0},
          {false, variant(3)},
          {false, weak, false, true},
          {false, variant(2)},
          {true, A0, true},
          {false, variant(4)}}},
        {"another first matrix in between",
         {{true, A0},
          {false, variant(1)},
          {true, variant(6)},
          {false, variant(7)},
          {true, A0},
          {false, variant(1)},
          {true, A0},
          {false, variant(1)},
          {true, A0, true},
          {false, variant(2)}}},
        {"twice in a row, then a refactorisation", {{true, A0}, {true, A0, true}, {false, variant(1)}}},
        {"a signed zero tells the values apart", {{true, signed_zero}, {false, variant(1)}, {true, minus_zero}}},
    };
    const RealVector b = arma::linspace<RealVector>(-1.0, 2.0, 120);
    for (const auto& c : cases) {
        RealSparseLu used;
        std::unique_ptr<RealSparseLu> reference;
        for (std::size_t i = 0; i < c.ops.size(); ++i) {
            const Op& op = c.ops[i];
            const std::string at = c.why + ", operation " + std::to_string(i);
            if (op.fresh) {
                reference = std::make_unique<RealSparseLu>();
            }
            const bool ok = op.fresh ? used.factorize(op.A) : used.refactorize(op.A);
            ASSERT_EQ(ok, op.fresh ? reference->factorize(op.A) : reference->refactorize(op.A)) << at;
            ASSERT_TRUE(ok) << at;
            EXPECT_EQ(used.reusedFactors(), op.takes_kept) << at;
            EXPECT_EQ(used.reusedPivots(), reference->reusedPivots()) << at;
            if (op.new_pivots) {
                EXPECT_FALSE(used.reusedPivots()) << at;
            }
            RealVector x_used, x_reference;
            ASSERT_TRUE(used.solve(b, x_used)) << at;
            ASSERT_TRUE(reference->solve(b, x_reference)) << at;
            EXPECT_EQ(arma::abs(x_used - x_reference).max(), 0.0) << at;
            EXPECT_EQ(used.factorNonzeros(), reference->factorNonzeros()) << at;
            EXPECT_LT(arma::abs(RealMatrix(op.A) * x_used - b).max(), 1e-10) << at;
        }
        EXPECT_EQ(used.analyses(), 1u) << c.why;
    }
}

TEST(SparseLu, KeptFactorsComeBackWithBlocksOfOneRow) {
    // A ring of 60 rows coupled into 4 columns that are each a block of one row of the block triangular form
    // ([[ring, C], [0, diag]]): the library stores no L or U for such a block, and its counts there mean nothing.
    // The sequence of a Newton solve repeated from one start: the third factorize() takes the kept factors.
    const arma::uword n = 64;
    RealMatrix D(RealMatrix(ringMatrix(60)));
    D.resize(n, n);
    for (arma::uword j = 60; j < n; ++j) {
        D(j, j) = 2.0 + static_cast<double>(j - 60);
        D(7 * (j - 60), j) = 0.5;
    }
    const SparseMatrix A0 = SparseMatrix(D);
    const auto variant = [&](int k) {
        SparseMatrix A = A0;
        for (arma::uword p = 0; p < A.n_nonzero; ++p) {
            arma::access::rw(A.values[p]) *= 1.0 + 0.05 * k * std::cos(static_cast<double>(p + k));
        }
        return A;
    };
    RealSparseLu used;
    const std::vector<std::pair<bool, SparseMatrix>> ops = {{true, A0}, {false, variant(1)}, {false, variant(2)},
                                                            {true, A0}, {false, variant(3)}, {false, variant(4)},
                                                            {true, A0}};
    for (std::size_t i = 0; i < ops.size(); ++i) {
        ASSERT_TRUE(ops[i].first ? used.factorize(ops[i].second) : used.refactorize(ops[i].second)) << i;
    }
    EXPECT_TRUE(used.reusedFactors());
    const RealVector b = arma::linspace<RealVector>(-1.0, 2.0, n);
    RealVector x;
    ASSERT_TRUE(used.solve(b, x));
    EXPECT_LT(arma::abs(D * x - b).max(), 1e-12);
}

// Once one pattern's values came back, its object holds two sets of factors; a new pattern on the same object starts
// again with one, as a new object: its first repeat factorises again, the second takes the kept factors.
TEST(SparseLu, ANewPatternStartsWithOneSetOfFactors) {
    const auto scaled = [](SparseMatrix A, double f) {
        for (arma::uword p = 0; p < A.n_nonzero; ++p) {
            arma::access::rw(A.values[p]) *= 1.0 + f * std::sin(static_cast<double>(p));
        }
        return A;
    };
    const SparseMatrix A = ringMatrix(120);
    const SparseMatrix B = ringMatrix(90);
    RealSparseLu used;
    for (int repeat = 0; repeat < 2; ++repeat) {
        ASSERT_TRUE(used.factorize(A));
        ASSERT_TRUE(used.refactorize(scaled(A, 0.05)));
    }
    ASSERT_TRUE(used.factorize(A));
    ASSERT_TRUE(used.reusedFactors()) << "the first pattern holds both sets";
    RealSparseLu fresh;
    const std::vector<std::pair<bool, SparseMatrix>> ops = {
        {true, B}, {false, scaled(B, 0.05)}, {true, B}, {false, scaled(B, 0.07)}, {true, B}};
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const auto& [fresh_op, M] = ops[i];
        ASSERT_TRUE(fresh_op ? used.factorize(M) : used.refactorize(M)) << "operation " << i;
        ASSERT_TRUE(fresh_op ? fresh.factorize(M) : fresh.refactorize(M)) << "operation " << i;
        EXPECT_EQ(used.reusedFactors(), fresh.reusedFactors()) << "operation " << i;
    }
    EXPECT_TRUE(used.reusedFactors()) << "the second repeat takes the kept factors";
}

TEST(SparseLu, FreshFactorisationOnAUsedObjectChoosesItsOwnPivots) {
    // An object holding factors of one pattern gets values that want other pivots, the same ones, or sit at the
    // threshold (a diagonal kept down to 1/100 of its column's largest entry) or at a tie between two rows:
    // factorize() must give the bits of a new object, and the solution.
    struct Case {
        std::string why;
        double before; // the (0, 0) entry d of [[d, 1, 1], [1, 2, 0], [s, 0, 3]] factorised first
        double after;
        double s_before = -0.5; // the (2, 0) entry: at -1 rows 1 and 2 tie for the pivot of column 0
        double s_after = -0.5;
    };
    const std::vector<Case> cases = {
        {"diagonal pivots, again", 4.0, 0.5},
        {"diagonal pivots, then just above the threshold", 4.0, 0.0101},
        {"diagonal pivots, then at the threshold", 4.0, 0.01},
        {"diagonal pivots, then just below: an interchange", 4.0, 0.0099},
        {"diagonal pivots, then far below", 4.0, 1e-9},
        {"diagonal pivots, then negative and below", 4.0, -0.005},
        {"an interchange, again", 1e-9, 2e-6},
        {"an interchange, then diagonal pivots", 1e-9, 3.0},
        {"an interchange, then at the threshold", 1e-9, 0.01},
        {"an interchange, then a zero diagonal", 1e-9, 0.0},
        {"rows tied for the pivot", 1e-9, 1e-7, -1.0, -1.0},
        {"a zero diagonal, then tied rows", 0.0, 0.0, -1.0, -1.0},
        {"the third row larger, then tied", 1e-9, 1e-9, -2.0, -1.0},
        {"the second row larger, then tied", 1e-9, 1e-9, -0.5, -1.0},
        {"tied, then the third row larger", 1e-9, 1e-9, -1.0, -2.0},
    };
    // Zeros of d stay stored: the pattern is the same in every case.
    const auto make = [](double d, double s) {
        const arma::umat loc{{0, 1, 2, 0, 1, 0, 2}, {0, 0, 0, 1, 1, 2, 2}};
        const RealVector val{d, 1.0, s, 1.0, 2.0, 1.0, 3.0};
        return SparseMatrix(loc, val, 3, 3, true, false);
    };
    const RealVector x_true{0.75, -2.0, 1.5};
    for (const auto& c : cases) {
        RealSparseLu used;
        ASSERT_TRUE(used.factorize(make(c.before, c.s_before))) << c.why;
        const SparseMatrix B = make(c.after, c.s_after);
        const RealVector b = RealMatrix(B) * x_true;
        ASSERT_TRUE(used.factorize(B)) << c.why;
        EXPECT_TRUE(used.reusedOrdering()) << c.why;
        RealVector x_used;
        ASSERT_TRUE(used.solve(b, x_used)) << c.why;
        RealSparseLu fresh;
        ASSERT_TRUE(fresh.factorize(B)) << c.why;
        RealVector x_fresh;
        ASSERT_TRUE(fresh.solve(b, x_fresh)) << c.why;
        EXPECT_EQ(arma::abs(x_used - x_fresh).max(), 0.0) << c.why;
        EXPECT_EQ(used.factorNonzeros(), fresh.factorNonzeros()) << c.why;
        EXPECT_LT(arma::abs(x_used - x_true).max(), 1e-13) << c.why;
    }

    // The same on a large mesh where one diagonal of a chain of buses collapses: that column must take a row
    // interchange, the columns before it keep theirs.
    const arma::uword n = 3000;
    arma::umat loc(2, 3 * n);
    RealVector val(3 * n);
    arma::uword e = 0;
    for (arma::uword i = 0; i < n; ++i) {
        const arma::uword next = (i + 1) % n;
        loc(0, e) = i;
        loc(1, e) = i;
        val(e++) = 4.0 + std::sin(static_cast<double>(i));
        loc(0, e) = next;
        loc(1, e) = i;
        val(e++) = -1.0;
        loc(0, e) = i;
        loc(1, e) = next;
        val(e++) = -1.25;
    }
    const SparseMatrix A(loc, val, n, n, true, true);
    SparseMatrix W = A;
    for (arma::uword k = 0; k < W.n_nonzero; ++k) {
        arma::access::rw(W.values[k]) *= 1.0 + 0.1 * std::cos(static_cast<double>(k));
    }
    const arma::uword weak = 1234;
    W(weak, weak) = 1e-6; // stored already: the pattern stays
    const RealVector x_big = arma::linspace<RealVector>(-1.0, 1.0, n);
    const RealVector b_big = W * x_big;
    RealSparseLu used;
    ASSERT_TRUE(used.factorize(A));
    ASSERT_TRUE(used.factorize(W));
    EXPECT_TRUE(used.reusedOrdering());
    RealVector x_used;
    ASSERT_TRUE(used.solve(b_big, x_used));
    RealSparseLu fresh;
    ASSERT_TRUE(fresh.factorize(W));
    RealVector x_fresh;
    ASSERT_TRUE(fresh.solve(b_big, x_fresh));
    EXPECT_EQ(arma::abs(x_used - x_fresh).max(), 0.0);
    EXPECT_LT(arma::abs(x_used - x_big).max(), 1e-11);
}

TEST(SparseLu, FreshFactorisationsOfRandomValuesOnOnePatternGiveTheBitsOfANewObject) {
    // Weak diagonals of random size and sign make the pivots change from one set of values to the next: interchanges
    // that come and go, displaced diagonal rows, near ties. Whatever the object factorised before on the pattern,
    // factorize() gives the bits of a new object.
    struct Case {
        std::string why;
        arma::uword n;
        double extra_density;
        double diagonal_decades; // diagonals from 10^-decades to 3
        double other_decades;    // the other entries from 10^-decades to 1 (0: from 0.5 to 1.5)
    };
    const std::vector<Case> cases = {
        {"4 x 4", 4, 0.3, 4.0, 0.0},
        {"12 x 12", 12, 0.15, 4.0, 0.0},
        {"60 x 60", 60, 0.04, 4.0, 0.0},
        {"4 x 4, entries over decades: displaced diagonals taken later", 4, 0.3, 6.0, 3.0},
        {"12 x 12, entries over decades", 12, 0.15, 6.0, 3.0},
    };
    for (const auto& c : cases) {
        arma::arma_rng::set_seed(2027);
        SparseMatrix pattern = arma::sprandu<SparseMatrix>(c.n, c.n, c.extra_density);
        for (arma::uword i = 0; i < c.n; ++i) {
            pattern(i, i) = 1.0;
            pattern((i + 1) % c.n, i) = 1.0;
            pattern(i, (i + 1) % c.n) = 1.0;
        }
        const auto values = [&](SparseMatrix A) {
            const RealVector u = arma::randu<RealVector>(A.n_nonzero);
            const RealVector sign = arma::randu<RealVector>(A.n_nonzero);
            for (arma::uword j = 0; j < A.n_cols; ++j) {
                for (arma::uword p = A.col_ptrs[j]; p < A.col_ptrs[j + 1]; ++p) {
                    const bool diagonal = A.row_indices[p] == j;
                    // An off-diagonal in eight is exactly 1, for ties.
                    const double other =
                        c.other_decades > 0.0 ? std::pow(10.0, c.other_decades * (u(p) - 1.0)) : 0.5 + u(p);
                    double v = diagonal ? 3.0 * std::pow(10.0, -c.diagonal_decades * (1.0 - u(p))) : other;
                    if (!diagonal && p % 8 == 0) {
                        v = 1.0;
                    }
                    arma::access::rw(A.values[p]) = sign(p) < 0.5 ? -v : v;
                }
            }
            return A;
        };
        RealSparseLu used;
        ASSERT_TRUE(used.factorize(values(pattern))) << c.why;
        for (int round = 0; round < 1500; ++round) {
            const SparseMatrix A = values(pattern);
            const RealVector b = arma::linspace<RealVector>(-1.0, 2.0, c.n);
            RealSparseLu fresh;
            const bool fresh_ok = fresh.factorize(A);
            ASSERT_EQ(used.factorize(A), fresh_ok) << c.why << ", round " << round;
            if (!fresh_ok) {
                EXPECT_EQ(used.failedColumn(), fresh.failedColumn()) << c.why << ", round " << round;
                continue;
            }
            RealVector x_used, x_fresh;
            ASSERT_TRUE(used.solve(b, x_used)) << c.why;
            ASSERT_TRUE(fresh.solve(b, x_fresh)) << c.why;
            ASSERT_EQ(arma::abs(x_used - x_fresh).max(), 0.0) << c.why << ", round " << round;
        }
    }
}

TEST(SparseLu, SamePatternAfterASingularFactorisationRecovers) {
    RealMatrix D = arma::diagmat(RealVector{1, 2, 3});
    D(0, 2) = 1.0;
    SparseMatrix A(D);
    RealSparseLu lu;
    ASSERT_TRUE(lu.factorize(A));
    SparseMatrix S = A;
    arma::access::rw(S.values[S.n_nonzero - 1]) = 0.0; // an explicit zero keeps the pattern: U(2,2) vanishes
    EXPECT_FALSE(lu.factorize(S));
    ASSERT_TRUE(lu.factorize(A));
    RealVector x;
    ASSERT_TRUE(lu.solve(RealVector{2, 2, 3}, x));
    EXPECT_LT(arma::abs(x - RealVector{1, 1, 1}).max(), 1e-14);
}

TEST(SparseLu, BadShapesAndEmptySystems) {
    RealSparseLu lu;
    EXPECT_THROW(lu.factorize(SparseMatrix(2, 3)), std::invalid_argument);
    ASSERT_TRUE(lu.factorize(SparseMatrix(0, 0)));
    RealVector empty;
    EXPECT_TRUE(lu.solveInPlace(empty));
    ASSERT_TRUE(lu.factorize(SparseMatrix(RealMatrix(1, 1, arma::fill::value(2.0)))));
    RealVector two(2, arma::fill::ones);
    EXPECT_THROW(lu.solveInPlace(two), std::invalid_argument);
}

} // namespace
} // namespace ondrix
