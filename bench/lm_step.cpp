// Ways to compute the damped step of Levenberg-Marquardt, (J'J + mu I) dx = J'f, on the flat-start Jacobian of
// case2383wp and of a lattice with loads x30 (as the hard-grid bench sees it): the normal equations (product and
// LU), and the augmented system [[a I, J], [J', -(mu/a) I]] [r; dx] = [f; 0] for a few scales a. For each: nonzeros
// of L + U, the first factorisation, a new mu on the same pattern (refactorisation) and dx's relative difference
// from the normal equations' one, medians of a few runs; and Cholesky factorisations of the normal equations.
// (A scale a of the largest column norm of J was measured too: 10 times the fill and 60 times the time.)
//   bench_lm_step [side] [runs]   defaults: a 100 x 100 lattice, 5 runs
#include "core/logger.h"
#include "core/vector_helpers.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/sparse_lu.h"

#include "bench_support.h"
#include "synthetic_grid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ondrix;
using bench::largestIsland;
using bench::median;
using bench::secondsSince;

namespace {

void benchGrid(const char* what, const NumericalCircuit& island, int runs) {
    PowerFlowOptions options;
    const auto [Qmax, Qmin] = island.get_reactive_power_limits();
    PfBasicFormulation pf(island.bus_data.Vbus, island.get_power_injections_pu(), island.get_current_injections_pu(),
                          island.get_admittance_injections_pu(), Qmin, Qmax, island, options);
    const PfUpdateResult state = pf.update(pf.get_unknowns(), 1e-8);
    const SparseMatrix J = pf.get_jacobian();
    const RealVector f = state.f;
    const RealVector column_sq = RealVector(arma::sum(arma::square(J), 0).t());
    const double mu = 1e-3 * column_sq.max();
    std::printf("%s: J %llu x %llu, %llu entries, mu %.3g\n", what, static_cast<unsigned long long>(J.n_rows),
                static_cast<unsigned long long>(J.n_cols), static_cast<unsigned long long>(J.n_nonzero), mu);

    RealVector dx_ref;
    {
        std::vector<double> first, again;
        long long nnz = 0;
        for (int r = 0; r < runs; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            const SparseMatrix H = J.t() * J + mu * sparseDiagonal(J.n_cols, 1.0);
            RealSparseLu lu(true);
            lu.factorize(H);
            lu.solve(J.t() * f, dx_ref);
            first.push_back(secondsSince(t0));
            const SparseMatrix H2 = J.t() * J + 2.0 * mu * sparseDiagonal(J.n_cols, 1.0);
            t0 = std::chrono::steady_clock::now();
            lu.refactorize(H2);
            again.push_back(secondsSince(t0));
            nnz = lu.factorNonzeros();
        }
        std::printf("  normal equations        L+U nnz %9lld   product+factor+solve %8.1f ms   new mu %8.1f ms\n", nnz,
                    1e3 * median(first), 1e3 * median(again));
    }
    for (const bool supernodal : {false, true}) {
        std::vector<double> first, again;
        long long nnz = 0;
        double diff = 0.0;
        for (int r = 0; r < runs; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            const SparseMatrix H = J.t() * J + mu * sparseDiagonal(J.n_cols, 1.0);
            SparseCholesky chol(supernodal);
            chol.factorize(H);
            RealVector dx = J.t() * f;
            chol.solveInPlace(dx);
            first.push_back(secondsSince(t0));
            diff = arma::norm(dx - dx_ref) / arma::norm(dx_ref);
            const SparseMatrix H2 = J.t() * J + 2.0 * mu * sparseDiagonal(J.n_cols, 1.0);
            t0 = std::chrono::steady_clock::now();
            chol.factorize(H2);
            again.push_back(secondsSince(t0));
            nnz = chol.factorNonzeros();
        }
        std::printf("  Cholesky, %-12s L nnz   %9lld   product+factor+solve %8.1f ms   new mu %8.1f ms   dx "
                    "relative difference %.1e\n",
                    supernodal ? "supernodal" : "simplicial", nnz, 1e3 * median(first), 1e3 * median(again), diff);
    }
    for (const double a : {1.0, std::sqrt(mu)}) {
        std::vector<double> first, again;
        long long nnz = 0;
        double diff = 0.0;
        for (int r = 0; r < runs; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            const arma::uword n = J.n_cols;
            SparseMatrix K(2 * n, 2 * n);
            {
                arma::umat loc(2, 2 * J.n_nonzero + 2 * n);
                RealVector val(loc.n_cols);
                arma::uword k = 0;
                for (arma::uword i = 0; i < n; ++i) {
                    loc(0, k) = i, loc(1, k) = i, val(k++) = a;
                    loc(0, k) = n + i, loc(1, k) = n + i, val(k++) = -mu / a;
                }
                for (auto it = J.begin(); it != J.end(); ++it) {
                    loc(0, k) = it.row(), loc(1, k) = n + it.col(), val(k++) = *it;
                    loc(0, k) = n + it.col(), loc(1, k) = it.row(), val(k++) = *it;
                }
                K = SparseMatrix(loc, val, 2 * n, 2 * n);
            }
            RealSparseLu lu(true);
            lu.factorize(K);
            RealVector b(2 * n, arma::fill::zeros);
            b.head(n) = f;
            lu.solveInPlace(b);
            first.push_back(secondsSince(t0));
            const RealVector dx = b.tail(n);
            diff = arma::norm(dx - dx_ref) / arma::norm(dx_ref);
            SparseMatrix K2 = K;
            for (arma::uword i = 0; i < n; ++i) {
                K2(n + i, n + i) = -2.0 * mu / a;
            }
            t0 = std::chrono::steady_clock::now();
            lu.refactorize(K2);
            again.push_back(secondsSince(t0));
            nnz = lu.factorNonzeros();
        }
        std::printf("  augmented, a = %-8.3g L+U nnz %9lld   build+factor+solve   %8.1f ms   new mu %8.1f ms   dx "
                    "relative difference %.1e\n",
                    a, nnz, 1e3 * median(first), 1e3 * median(again), diff);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t side = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (const std::optional<MultiCircuit> grid = bench::readReferenceCase("case2383wp")) {
        benchGrid("case2383wp flat start", largestIsland(*grid), runs);
    }
    MultiCircuit lattice = bench::latticeGrid(side, 1);
    for (const auto& load : lattice.loads) {
        load->P.fill(load->P.get(0) * 30.0);
    }
    benchGrid((std::to_string(side * side) + "-bus lattice, loads x30, flat start").c_str(), largestIsland(lattice),
              runs);
    return 0;
}
