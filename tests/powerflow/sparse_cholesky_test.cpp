#include "core/vector_helpers.h"
#include "powerflow/sparse_lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

RealVector wave(arma::uword n, double phase) {
    RealVector v(n);
    for (arma::uword i = 0; i < n; ++i) {
        v(i) = std::sin(phase + 0.7 * static_cast<double>(i));
    }
    return v;
}

struct StepCase {
    std::string why;
    std::function<SparseMatrix()> jacobian;
};

// The damped step (J'J + mu I) dx = J'f as Levenberg-Marquardt takes it, against the dense solve of the same
// normal equations and the dense least-squares identity dx = argmin |J dx - f|^2 + mu |dx|^2.
TEST(SparseCholesky, DampedStepsMatchTheDenseSolve) {
    const std::vector<StepCase> cases = {
        {"3 x 3 by hand",
         [] {
             return SparseMatrix(RealMatrix{{2.0, -1.0, 0.0}, {-1.0, 2.0, -1.0}, {0.0, 3.0, 4.0}});
         }},
        {"unsymmetric ring with zero diagonals",
         [] {
             const arma::uword n = 60;
             RealMatrix D(n, n, arma::fill::zeros);
             for (arma::uword i = 0; i < n; ++i) {
                 D(i, i) = (i % 7 == 3) ? 0.0 : 4.0 + 0.1 * static_cast<double>(i);
                 D(i, (i + 1) % n) = -1.5;
                 D((i + 2) % n, i) = 0.75 + 0.01 * static_cast<double>(i);
             }
             return SparseMatrix(D);
         }},
        {"random sparse, well conditioned",
         [] {
             arma::arma_rng::set_seed(11);
             SparseMatrix J = arma::sprandn<SparseMatrix>(300, 300, 0.02);
             J.diag() += 8.0;
             return J;
         }},
    };
    for (const auto& c : cases) {
        const SparseMatrix J = c.jacobian();
        const RealMatrix Jd(J);
        const RealVector f = wave(J.n_rows, 0.3);
        const SparseMatrix A = J.t() * J;
        SparseCholesky cholesky;
        for (const double scale : {1e-6, 1e-3, 1.0, 1e3}) {
            const double mu = scale * RealVector(A.diag()).max();
            const SparseMatrix H = A + mu * sparseDiagonal(J.n_cols, 1.0);
            ASSERT_TRUE(cholesky.factorize(H)) << c.why << ", mu " << mu;
            RealVector dx = J.t() * f;
            ASSERT_TRUE(cholesky.solveInPlace(dx)) << c.why;
            const RealVector expected =
                arma::solve(Jd.t() * Jd + mu * RealMatrix(J.n_cols, J.n_cols, arma::fill::eye), Jd.t() * f);
            EXPECT_LT(arma::norm(dx - expected) / arma::norm(expected), 1e-8) << c.why << ", mu " << mu;
            // Stationarity of the damped least squares: J'(J dx - f) + mu dx = 0.
            EXPECT_LT(arma::norm(Jd.t() * (Jd * dx - f) + mu * dx) / arma::norm(Jd.t() * f), 1e-8) << c.why;
        }
        // One pattern, one analysis; a new mu gives the bits of a new object.
        EXPECT_EQ(cholesky.analyses(), 1u) << c.why;
        const SparseMatrix H = A + 0.5 * sparseDiagonal(J.n_cols, 1.0);
        SparseCholesky fresh;
        ASSERT_TRUE(cholesky.factorize(H) && fresh.factorize(H)) << c.why;
        RealVector a = J.t() * f;
        RealVector b = a;
        ASSERT_TRUE(cholesky.solveInPlace(a) && fresh.solveInPlace(b)) << c.why;
        EXPECT_TRUE(arma::all(a == b)) << c.why;
        EXPECT_GE(cholesky.factorNonzeros(), static_cast<long long>((A.n_nonzero + A.n_cols) / 2)) << c.why;
    }
}

TEST(SparseCholesky, FailuresAreResults) {
    SparseCholesky cholesky;
    // Indefinite: eigenvalues 3 and -1.
    EXPECT_FALSE(cholesky.factorize(SparseMatrix(RealMatrix{{1.0, 2.0}, {2.0, 1.0}})));
    EXPECT_FALSE(cholesky.ok());
    RealVector b = {1.0, 2.0};
    EXPECT_FALSE(cholesky.solveInPlace(b));
    EXPECT_EQ(cholesky.factorNonzeros(), 0);
    // Positive semidefinite, singular.
    EXPECT_FALSE(cholesky.factorize(SparseMatrix(RealMatrix{{1.0, 1.0}, {1.0, 1.0}})));
    EXPECT_FALSE(
        cholesky.factorize(SparseMatrix(RealMatrix{{2.0, std::numeric_limits<double>::quiet_NaN()}, {0.0, 2.0}})));
    // The same object recovers on a good matrix of the same pattern.
    ASSERT_TRUE(cholesky.factorize(SparseMatrix(RealMatrix{{4.0, 2.0}, {2.0, 3.0}})));
    ASSERT_TRUE(cholesky.solveInPlace(b));
    // [4 2; 2 3] x = [1; 2] by Cramer's rule: x = [(3 - 4) / 8, (8 - 2) / 8].
    EXPECT_NEAR(b(0), -0.125, 1e-14);
    EXPECT_NEAR(b(1), 0.75, 1e-14);

    EXPECT_THROW(cholesky.factorize(SparseMatrix(2, 3)), std::invalid_argument);
    RealVector wrong(3, arma::fill::ones);
    EXPECT_THROW(cholesky.solveInPlace(wrong), std::invalid_argument);
    SparseCholesky empty;
    EXPECT_TRUE(empty.factorize(SparseMatrix(0, 0)));
    RealVector none;
    EXPECT_TRUE(empty.solveInPlace(none));
}

} // namespace
} // namespace ondrix
