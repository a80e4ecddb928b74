#include "powerflow/sparse_lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace ondrix {
namespace {

// A Newton-Jacobian-like matrix of a side x side meshed grid: two unknowns per bus (angle, magnitude) coupled to the
// four neighbours, unsymmetric values on a symmetric pattern, the diagonal blocks dominant. seed shifts the values,
// not the pattern.
SparseMatrix meshJacobian(arma::uword side, double seed) {
    const arma::uword nbus = side * side;
    const arma::uword n = 2 * nbus;
    std::vector<arma::uword> rows, cols;
    std::vector<double> vals;
    const auto put = [&](arma::uword i, arma::uword j, double v) {
        rows.push_back(i);
        cols.push_back(j);
        vals.push_back(v);
    };
    RealVector diag_h(nbus, arma::fill::zeros), diag_l(nbus, arma::fill::zeros);
    const auto link = [&](arma::uword a, arma::uword b) {
        const double k = static_cast<double>(a + 3 * b);
        const double x = 8.0 + 2.0 * std::sin(0.7 * k + seed);
        const double g = 0.8 + 0.3 * std::cos(1.3 * k - seed);
        // H and L blocks: susceptance-like; N and M: conductance-like, of opposite signs.
        put(a, b, -x);
        put(b, a, -1.02 * x);
        put(nbus + a, nbus + b, -0.97 * x);
        put(nbus + b, nbus + a, -x);
        put(a, nbus + b, g);
        put(b, nbus + a, 0.9 * g);
        put(nbus + a, b, -g);
        put(nbus + b, a, -1.1 * g);
        diag_h(a) += 1.05 * x;
        diag_h(b) += 1.05 * x;
        diag_l(a) += 1.1 * x;
        diag_l(b) += 1.1 * x;
    };
    for (arma::uword r = 0; r < side; ++r) {
        for (arma::uword c = 0; c < side; ++c) {
            const arma::uword i = r * side + c;
            if (c + 1 < side) {
                link(i, i + 1);
            }
            if (r + 1 < side) {
                link(i, i + side);
            }
        }
    }
    for (arma::uword i = 0; i < nbus; ++i) {
        put(i, i, diag_h(i) + 0.5);
        put(nbus + i, nbus + i, diag_l(i) + 0.3);
        put(i, nbus + i, 0.4 + 0.1 * std::sin(static_cast<double>(i) + seed));
        put(nbus + i, i, -0.3);
    }
    arma::umat locations(2, rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        locations(0, k) = rows[k];
        locations(1, k) = cols[k];
    }
    return SparseMatrix(true, locations, RealVector(vals), n, n);
}

RealVector knownSolution(arma::uword n) {
    RealVector x(n);
    for (arma::uword i = 0; i < n; ++i) {
        x(i) = std::cos(0.01 * static_cast<double>(i)) + 0.5 * std::sin(0.37 * static_cast<double>(i));
    }
    return x;
}

const std::vector<LuOrdering> kOrderings = {LuOrdering::Automatic, LuOrdering::MinimumDegree,
                                            LuOrdering::ColumnMinimumDegree, LuOrdering::NestedDissection,
                                            LuOrdering::LeastWork};

std::string label(LuOrdering o) {
    return std::to_string(static_cast<int>(o));
}

TEST(SparseLuOrdering, EveryOrderingSolvesLargeMeshes) {
    // x is chosen first and b = A x: each ordering must give x back, and the residual of A x = b must be at
    // round-off, on a large mesh (nested dissection has real separators to find) and on a ring, whose minimum
    // degree order has no fill and whose separators are two buses.
    struct Case {
        std::string why;
        SparseMatrix A;
    };
    const std::vector<Case> cases = {
        {"70 x 70 mesh, 9800 unknowns", meshJacobian(70, 0.0)},
        {"1 x 1 mesh: one bus, a 2 x 2 block", meshJacobian(1, 0.3)},
        {"3 x 40 strip", meshJacobian(3, 1.0)},
    };
    for (const auto& c : cases) {
        const RealVector x_true = knownSolution(c.A.n_rows);
        const RealVector b = c.A * x_true;
        for (const LuOrdering o : kOrderings) {
            RealSparseLu lu(false, o);
            ASSERT_TRUE(lu.factorize(c.A)) << c.why << ", ordering " << label(o) << ": " << lu.message();
            EXPECT_NE(lu.orderingUsed(), LuOrdering::Automatic) << c.why;
            EXPECT_NE(lu.orderingUsed(), LuOrdering::LeastWork) << c.why;
            RealVector x;
            ASSERT_TRUE(lu.solve(b, x)) << c.why << ", ordering " << label(o);
            EXPECT_LT(arma::norm(c.A * x - b, "inf"), 1e-12 * arma::norm(b, "inf")) << c.why << ", " << label(o);
            EXPECT_LT(arma::norm(x - x_true, "inf"), 1e-10) << c.why << ", ordering " << label(o);
            // A refactorisation on new values of the pattern is as good.
            const SparseMatrix A2 = c.A * 1.5;
            ASSERT_TRUE(lu.refactorize(A2)) << c.why;
            EXPECT_TRUE(lu.reusedOrdering()) << c.why;
            ASSERT_TRUE(lu.solve(b, x)) << c.why;
            EXPECT_LT(arma::norm(x - x_true / 1.5, "inf"), 1e-10) << c.why << ", ordering " << label(o);
        }
    }
}

TEST(SparseLuOrdering, TheOrderingDependsOnThePatternAlone) {
    // Two objects, different values on one pattern, different histories: the same ordering and fill. With the
    // same values too, the same bits (the factors depend on the matrix alone, whatever the ordering).
    const SparseMatrix A = meshJacobian(50, 0.0);
    const SparseMatrix A_other_values = meshJacobian(50, 2.0);
    const SparseMatrix other_pattern = meshJacobian(37, 0.5);
    const RealVector b = knownSolution(A.n_rows);
    for (const LuOrdering o : kOrderings) {
        RealSparseLu fresh(false, o);
        ASSERT_TRUE(fresh.factorize(A)) << label(o);
        RealVector x_fresh;
        ASSERT_TRUE(fresh.solve(b, x_fresh));

        RealSparseLu used(false, o);
        ASSERT_TRUE(used.factorize(other_pattern)) << label(o);
        ASSERT_TRUE(used.factorize(A_other_values)) << label(o);
        EXPECT_EQ(used.orderingUsed(), fresh.orderingUsed()) << label(o);
        EXPECT_EQ(used.analyses(), 2u) << label(o);
        ASSERT_TRUE(used.factorize(A)) << label(o);
        EXPECT_EQ(used.analyses(), 2u) << label(o) << ": same pattern, no new analysis";
        EXPECT_EQ(used.factorNonzeros(), fresh.factorNonzeros()) << label(o);
        RealVector x_used;
        ASSERT_TRUE(used.solve(b, x_used));
        EXPECT_EQ(arma::abs(x_used - x_fresh).max(), 0.0) << label(o);
    }
}

TEST(SparseLuOrdering, LeastWorkKeepsTheFactorsOfTheOrderingItReports) {
    // What the comparison keeps must be that ordering's own analysis: the same fill and the same bits as an object
    // asked for it directly. Below the automatic threshold, Automatic is minimum degree, bit for bit.
    const std::vector<SparseMatrix> matrices = {meshJacobian(60, 0.0), meshJacobian(4, 1.0), meshJacobian(2, 0.7)};
    for (std::size_t k = 0; k < matrices.size(); ++k) {
        const SparseMatrix& A = matrices[k];
        const RealVector b = knownSolution(A.n_rows);
        RealSparseLu least(false, LuOrdering::LeastWork);
        ASSERT_TRUE(least.factorize(A)) << "matrix " << k;
        RealSparseLu same(false, least.orderingUsed());
        ASSERT_TRUE(same.factorize(A)) << "matrix " << k;
        EXPECT_EQ(least.factorNonzeros(), same.factorNonzeros()) << "matrix " << k;
        RealVector x_least, x_same;
        ASSERT_TRUE(least.solve(b, x_least));
        ASSERT_TRUE(same.solve(b, x_same));
        EXPECT_EQ(arma::abs(x_least - x_same).max(), 0.0) << "matrix " << k;

        ASSERT_LT(static_cast<long long>(A.n_rows), kNestedDissectionBlock);
        RealSparseLu automatic;
        RealSparseLu minimum_degree(false, LuOrdering::MinimumDegree);
        ASSERT_TRUE(automatic.factorize(A));
        ASSERT_TRUE(minimum_degree.factorize(A));
        EXPECT_EQ(automatic.orderingUsed(), LuOrdering::MinimumDegree) << "matrix " << k;
        EXPECT_EQ(automatic.factorNonzeros(), minimum_degree.factorNonzeros()) << "matrix " << k;
        RealVector x_auto, x_md;
        ASSERT_TRUE(automatic.solve(b, x_auto));
        ASSERT_TRUE(minimum_degree.solve(b, x_md));
        EXPECT_EQ(arma::abs(x_auto - x_md).max(), 0.0) << "matrix " << k;
    }
}

TEST(SparseLuOrdering, NestedDissectionOnManyThreadsGivesTheBitsOfOne) {
    const SparseMatrix A = meshJacobian(45, 0.2);
    const RealVector b = knownSolution(A.n_rows);
    for (const LuOrdering o : {LuOrdering::NestedDissection, LuOrdering::LeastWork}) {
        RealVector serial;
        long long serial_fill = 0;
        {
            RealSparseLu lu(false, o);
            ASSERT_TRUE(lu.factorize(A));
            ASSERT_TRUE(lu.solve(b, serial));
            serial_fill = lu.factorNonzeros();
        }
        const int threads = 4;
        std::vector<RealVector> results(threads);
        std::vector<long long> fill(threads, 0);
        std::vector<int> ok(threads, 0);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                bool good = true;
                for (int round = 0; round < 3 && good; ++round) {
                    RealSparseLu lu(false, o); // a new analysis at every round
                    good = lu.factorize(A) && lu.solve(b, results[t]);
                    fill[t] = lu.factorNonzeros();
                }
                ok[t] = good ? 1 : 0;
            });
        }
        for (auto& th : pool) {
            th.join();
        }
        for (int t = 0; t < threads; ++t) {
            ASSERT_EQ(ok[t], 1) << "thread " << t << ", ordering " << label(o);
            EXPECT_EQ(fill[t], serial_fill) << "thread " << t << ", ordering " << label(o);
            EXPECT_EQ(arma::abs(results[t] - serial).max(), 0.0) << "thread " << t << ", ordering " << label(o);
        }
    }
}

TEST(SparseLuOrdering, FailuresNameTheirColumnWhateverTheOrdering) {
    // A column whose stored entries are all exact zeros has no pivot in any order; a NaN is found before the
    // analysis. Either way the column named is the matrix's own.
    struct Case {
        std::string why;
        arma::uword column;
        double value;
    };
    const SparseMatrix base = meshJacobian(30, 0.0);
    const std::vector<Case> cases = {
        {"zero column among the angles", 417, 0.0},
        {"zero column among the magnitudes", base.n_cols - 3, 0.0},
        {"NaN in a column", 1201, std::numeric_limits<double>::quiet_NaN()},
        {"infinity in the last column", base.n_cols - 1, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        SparseMatrix A = base;
        for (arma::uword p = A.col_ptrs[c.column]; p < A.col_ptrs[c.column + 1]; ++p) {
            arma::access::rw(A.values[p]) = c.value;
        }
        for (const LuOrdering o : kOrderings) {
            RealSparseLu lu(false, o);
            EXPECT_FALSE(lu.factorize(A)) << c.why << ", ordering " << label(o);
            EXPECT_FALSE(lu.ok()) << c.why;
            EXPECT_EQ(lu.failedColumn(), static_cast<long long>(c.column)) << c.why << ", ordering " << label(o);
            // The same object recovers on a sound matrix of the same pattern.
            ASSERT_TRUE(lu.factorize(base)) << c.why << ", ordering " << label(o);
            EXPECT_EQ(lu.failedColumn(), -1) << c.why;
        }
    }
}

} // namespace
} // namespace ondrix
