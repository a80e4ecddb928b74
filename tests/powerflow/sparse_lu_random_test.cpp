/*
 * Checks the sparse LU solver on generated matrices, in real and complex arithmetic. Seeded
 * generators build each test matrix densely and convert it to sparse form, and a dense solve of
 * the same system gives the reference, itself checked by its residual. Further tests feed in
 * singular and non-finite matrices and check which column the solver reports. The last test runs
 * separate solver objects on several threads against one shared matrix and demands results equal
 * to a serial run. Every solve follows a successful factorize() on the same object.
 */
#include "powerflow/sparse_lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ondrix {
namespace {

using C = std::complex<double>;

template <class T> T randomValue(std::mt19937& rng);
template <> double randomValue<double>(std::mt19937& rng) {
    return std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
}
template <> C randomValue<C>(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Drawn in its own statement because C++ leaves the evaluation order of function arguments
    // open: with two draws inside one call, the same seed could swap real and imaginary parts
    // between compilers.
    const double re = u(rng);
    return C(re, u(rng));
}

enum class Shape {
    Dominant,         // random pattern, diagonal larger than the rest of its column
    PermutedRows,     // a dominant matrix with its rows shuffled: most diagonal entries are zero
    SymmetricPattern, // a network-like symmetric pattern, unsymmetric values, diagonal of the same size as the rest
};

// A random n x n sparse matrix with about per_column off-diagonal entries in each column.
template <class T> arma::SpMat<T> randomMatrix(arma::uword n, int per_column, Shape shape, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<arma::uword> pick(0, n - 1);
    arma::Mat<T> D(n, n, arma::fill::zeros);
    for (arma::uword j = 0; j < n; ++j) {
        for (int e = 0; e < per_column; ++e) {
            const arma::uword i = pick(rng);
            // A row picked twice is overwritten, and a pick of i == j is replaced by the diagonal
            // loop below, so a column may end with fewer entries than per_column.
            D(i, j) = randomValue<T>(rng);
            if (shape == Shape::SymmetricPattern) {
                D(j, i) = randomValue<T>(rng);
            }
        }
    }
    for (arma::uword j = 0; j < n; ++j) {
        if (shape == Shape::SymmetricPattern) {
            // For double this lies between -0.5 and 1.5, so a diagonal entry can be close to zero
            // and the solver may have to pivot elsewhere.
            D(j, j) = randomValue<T>(rng) + T(0.5);
        } else {
            // For double and per_column = 2 the diagonal is at least 3, while at most two other
            // entries of size up to 1 share its column.
            D(j, j) = T(2.0 + per_column) + randomValue<T>(rng);
        }
    }
    if (shape == Shape::PermutedRows) {
        std::vector<arma::uword> rows(n);
        std::iota(rows.begin(), rows.end(), arma::uword(0));
        std::shuffle(rows.begin(), rows.end(), rng);
        // The shuffled rows go into a second matrix, since copying within D would overwrite rows
        // still to be read. Reordering rows keeps the matrix nonsingular.
        arma::Mat<T> P(n, n);
        for (arma::uword i = 0; i < n; ++i) {
            P.row(i) = D.row(rows[i]);
        }
        D = P;
    }
    // The conversion stores only nonzero entries, so the pattern is exactly what was filled in
    // above.
    return arma::SpMat<T>(D);
}

template <class T> arma::Mat<T> rightHandSides(arma::uword n, arma::uword count) {
    arma::Mat<T> B(n, count);
    for (arma::uword j = 0; j < count; ++j) {
        for (arma::uword i = 0; i < n; ++i) {
            B(i, j) = T(std::sin(1.0 + static_cast<double>(i) + 3.0 * static_cast<double>(j)));
        }
    }
    return B;
}

struct RandomCase {
    std::string why;
    arma::uword n;
    int per_column;
    Shape shape;
    bool symmetric_mode;
    unsigned seed;
};

const std::vector<RandomCase>& randomCases() {
    static const std::vector<RandomCase> cases = {
        {"30, dense-ish", 30, 6, Shape::Dominant, false, 1},
        {"300, very sparse", 300, 2, Shape::Dominant, false, 2},
        {"500, sparse", 500, 3, Shape::Dominant, false, 3},
        {"200, rows shuffled: pivots off the diagonal", 200, 2, Shape::PermutedRows, false, 4},
        {"60, rows shuffled, denser", 60, 8, Shape::PermutedRows, false, 5},
        {"400, network-like symmetric pattern", 400, 2, Shape::SymmetricPattern, false, 6},
        {"400, network-like, symmetric mode", 400, 2, Shape::SymmetricPattern, true, 7},
        {"150, rows shuffled, symmetric mode", 150, 3, Shape::PermutedRows, true, 8},
    };
    return cases;
}

// A failed ASSERT leaves only this function, so the loops in the calling tests still go on to the
// next case.
template <class T> void checkAgainstDenseSolve(const RandomCase& c) {
    const arma::SpMat<T> A = randomMatrix<T>(c.n, c.per_column, c.shape, c.seed);
    const arma::Mat<T> D(A);
    const arma::Mat<T> B = rightHandSides<T>(c.n, 3);
    const arma::Mat<T> expected = arma::solve(D, B);
    // The dense reference is itself checked by its residual.
    ASSERT_LT(arma::abs(D * expected - B).max(), 1e-9) << c.why << ": dense reference";

    SparseLu<T> lu(c.symmetric_mode);
    ASSERT_TRUE(lu.factorize(A)) << c.why << ": " << lu.message();
    // Elimination can fill in zeros of A, so the factors may hold more entries than A but are
    // expected never to hold fewer.
    EXPECT_GE(lu.factorNonzeros(), static_cast<long long>(A.n_nonzero)) << c.why;
    arma::Mat<T> X = B;
    ASSERT_TRUE(lu.solveInPlace(X)) << c.why;
    // The tolerance grows with the solution but never drops below the absolute one: a largest
    // entry of 50 allows 5e-9, one of 0.2 still 1e-10.
    const double scale = std::max(1.0, static_cast<double>(arma::abs(expected).max()));
    EXPECT_LT(arma::abs(X - expected).max(), 1e-10 * scale) << c.why;
    EXPECT_LT(arma::abs(D * X - B).max(), 1e-10 * scale) << c.why;

    arma::Col<T> x = B.col(2);
    ASSERT_TRUE(lu.solveInPlace(x)) << c.why;
    EXPECT_EQ(arma::abs(x - X.col(2)).max(), 0.0) << c.why << ": a vector solves as a matrix column";
}

TEST(SparseLuRandom, RandomRealMatricesMatchDenseSolve) {
    for (const auto& c : randomCases()) {
        checkAgainstDenseSolve<double>(c);
    }
}

TEST(SparseLuRandom, RandomComplexMatricesMatchDenseSolve) {
    for (const auto& c : randomCases()) {
        checkAgainstDenseSolve<C>(c);
    }
}

TEST(SparseLuRandom, SingularMatricesFailAtTheirColumn) {
    struct Case {
        std::string why;
        std::function<SparseMatrix()> make;
        long long column; // -1: any column
    };
    // Tridiagonal with 4 on the diagonal against at most 1.5 + 1 beside it, hence nonsingular
    // until a case below changes it.
    const auto chain = [](arma::uword n) {
        RealMatrix D(n, n, arma::fill::zeros);
        for (arma::uword i = 0; i < n; ++i) {
            D(i, i) = 4.0;
            if (i + 1 < n) {
                D(i + 1, i) = -1.0;
                D(i, i + 1) = -1.5;
            }
        }
        return D;
    };
    const std::vector<Case> cases = {
        {"stored zeros fill column 7",
         [&] {
             SparseMatrix A(chain(20));
             for (arma::uword p = A.col_ptrs[7]; p < A.col_ptrs[8]; ++p) {
                 // Writing to the value array keeps the entries stored, so column 7 keeps its
                 // place in the pattern and fails by its values alone.
                 arma::access::rw(A.values[p]) = 0.0;
             }
             return A;
         },
         7},
        {"columns 5 and 11 are proportional on their only two rows",
         [] {
             RealMatrix D = arma::diagmat(arma::linspace<RealVector>(1.0, 3.0, 16));
             // Column 11 is twice column 5, (2, 4) against (1, 2), so eliminating either leaves
             // exactly zero in the other: 4 - 2 * 2 = 0. Which one fails depends on the
             // elimination order, hence -1.
             D(5, 5) = 1.0;
             D(11, 5) = 2.0;
             D(5, 11) = 2.0;
             D(11, 11) = 4.0;
             return SparseMatrix(D);
         },
         -1},
        {"structurally singular: columns 2 and 5 only reach row 2",
         [&] {
             // Each column needs a pivot row of its own, but columns 2 and 5 share a single row,
             // so no choice of values there could help.
             RealMatrix D = chain(8);
             D.col(2).zeros();
             D.col(5).zeros();
             D(2, 2) = 1.0;
             D(2, 5) = 3.0;
             return SparseMatrix(D);
         },
         -1},
        {"structurally singular: rows 1 and 4 hold column 0 alone, columns 1 and 4 row 0 alone",
         [] {
             // The zeros at 1 and 4 are not stored. Columns 1 and 4 then compete for row 0, and
             // rows 1 and 4 for column 0.
             RealMatrix D = arma::diagmat(RealVector{1, 0, 3, 4, 0, 6});
             D(1, 0) = 1.0;
             D(4, 0) = 2.0;
             D(0, 1) = 1.0;
             D(0, 4) = 5.0;
             return SparseMatrix(D);
         },
         -1},
    };
    for (const auto& c : cases) {
        const SparseMatrix A = c.make();
        RealSparseLu lu;
        EXPECT_FALSE(lu.factorize(A)) << c.why;
        ASSERT_GE(lu.failedColumn(), 0) << c.why;
        ASSERT_LT(lu.failedColumn(), static_cast<long long>(A.n_cols)) << c.why;
        if (c.column >= 0) {
            EXPECT_EQ(lu.failedColumn(), c.column) << c.why;
        }
        // Built from the reported column, so the text is checked even where any column is
        // accepted.
        EXPECT_EQ(lu.message(), "SparseLu: the matrix is singular at column " + std::to_string(lu.failedColumn()))
            << c.why;
        ComplexSparseLu zlu;
        // Going through a dense matrix drops stored zeros, so in the first case the complex solver
        // meets an empty column 7 instead of a column of zeros.
        EXPECT_FALSE(zlu.factorize(ComplexSparseMatrix(arma::conv_to<ComplexMatrix>::from(RealMatrix(A))))) << c.why;
    }
}

TEST(SparseLuRandom, NonFiniteEntriesFailAtTheirColumn) {
    struct Case {
        std::string why;
        arma::uword row, col;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"NaN on the diagonal", 3, 3, std::numeric_limits<double>::quiet_NaN()},
        {"infinity above the diagonal: it would only reach U", 0, 5, inf},
        {"minus infinity below the diagonal", 6, 2, -inf},
    };
    for (const auto& c : cases) {
        RealMatrix D = arma::diagmat(arma::linspace<RealVector>(1.0, 2.0, 8));
        D(c.row, c.col) = c.value;
        RealSparseLu lu;
        EXPECT_FALSE(lu.factorize(SparseMatrix(D))) << c.why;
        EXPECT_EQ(lu.failedColumn(), static_cast<long long>(c.col)) << c.why;
        EXPECT_EQ(lu.message(), "SparseLu: the matrix has a non-finite entry in column " + std::to_string(c.col))
            << c.why;
        ComplexMatrix Z = arma::conv_to<ComplexMatrix>::from(arma::diagmat(arma::linspace<RealVector>(1.0, 2.0, 8)));
        // The real part stays zero, so a check that looked at real parts alone would miss this
        // entry.
        Z(c.row, c.col) = C(0.0, c.value);
        ComplexSparseLu zlu;
        EXPECT_FALSE(zlu.factorize(ComplexSparseMatrix(Z))) << c.why;
        EXPECT_EQ(zlu.failedColumn(), static_cast<long long>(c.col)) << c.why;
    }
}

TEST(SparseLuRandom, FactorisationsOnManyThreadsGiveTheBitsOfOne) {
    const ComplexSparseMatrix A = randomMatrix<C>(600, 3, Shape::SymmetricPattern, 31);
    const ComplexMatrix B = rightHandSides<C>(A.n_rows, 2);
    ComplexMatrix serial = B;
    {
        ComplexSparseLu lu;
        ASSERT_TRUE(lu.factorize(A));
        ASSERT_TRUE(lu.solveInPlace(serial));
    }
    const int threads = 6;
    // Sized before any thread starts: each thread writes only its own element and nothing
    // reallocates, so no lock is needed.
    std::vector<ComplexMatrix> results(threads, B);
    // int rather than bool, because std::vector<bool> packs flags into shared words and writes to
    // neighbouring flags would race.
    std::vector<int> ok(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value since the loop changes it while threads run; the rest is captured
        // by reference and outlives the joins below.
        pool.emplace_back([&, t] {
            ComplexSparseLu lu;
            bool good = true;
            for (int round = 0; round < 5 && good; ++round) {
                // solveInPlace() overwrites its argument, so each round starts again from B.
                // Rounds after the first factorise on an object already used.
                results[t] = B;
                good = lu.factorize(A) && lu.solveInPlace(results[t]);
            }
            ok[t] = good ? 1 : 0;
        });
    }
    // All threads are joined before any assertion: an ASSERT that returned with a joinable thread
    // left would end the program.
    for (auto& th : pool) {
        th.join();
    }
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(ok[t], 1) << "thread " << t;
        EXPECT_EQ(arma::abs(results[t] - serial).max(), 0.0) << "thread " << t;
    }
}

} // namespace
} // namespace ondrix
