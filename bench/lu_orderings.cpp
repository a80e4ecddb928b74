// The sparse LU's orderings on the matrices the engine factorises: the Newton Jacobian at the solution of case118,
// case2383wp and the generated lattice, and the lattice's DC angle matrix. For each ordering: nonzeros of L + U, the
// first factorisation of a new object (analysis included), the next factorisation on the same pattern (pivots
// chosen again: as a study's next step starts), a refactorisation keeping the pivots (as the next Newton iteration)
// and a solve, medians of a few runs.
//   bench_lu_orderings [side] [runs]   defaults: a 100 x 100 lattice (10,000 buses), 7 runs
// The reference grids are read from ../shared/data/reference-cases beside the source tree, skipped when absent.

#include "core/logger.h"
#include "numerical/compile.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/linear_admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/sparse_lu.h"

#include "bench_support.h"
#include "synthetic_grid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <string>
#include <vector>

using namespace ondrix;
using bench::largestIsland;
using bench::median;
using bench::secondsSince;

namespace {

const char* name(LuOrdering o) {
    switch (o) {
    case LuOrdering::Automatic:
        return "automatic";
    case LuOrdering::MinimumDegree:
        return "minimum degree (AMD)";
    case LuOrdering::ColumnMinimumDegree:
        return "column minimum degree (COLAMD)";
    case LuOrdering::NestedDissection:
        return "nested dissection (METIS)";
    case LuOrdering::LeastWork:
        return "least predicted work";
    }
    return "?";
}

// The Jacobian the Newton solve factorises, at its solution.
SparseMatrix jacobianAtSolution(const NumericalCircuit& island) {
    PowerFlowOptions options;
    options.control_Q = false;
    const auto [Qmax, Qmin] = island.get_reactive_power_limits();
    PfBasicFormulation pf(island.bus_data.Vbus, island.get_power_injections_pu(), island.get_current_injections_pu(),
                          island.get_admittance_injections_pu(), Qmin, Qmax, island, options);
    Logger logger;
    solveNewtonRaphson(pf, 1e-8, 30, 1.0, logger, nullptr);
    const NewtonSystem system = pf.get_newton_system();
    return *system.A;
}

// The DC angle matrix of the non-slack buses.
SparseMatrix dcMatrix(const NumericalCircuit& island) {
    const ConnectivityMatrices conn = island.get_connectivity_matrices();
    const LinearAdmittanceMatrices lin =
        computeLinearAdmittances(island.passive_branch_data.X, island.active_branch_data.tap_module, conn.Cf, conn.Ct);
    const SimulationIndices indices = island.get_simulation_indices();
    return lin.get_Bred(indices.no_slack);
}

void benchMatrix(const char* what, const SparseMatrix& A, int runs) {
    std::printf("%s: %llu x %llu, %llu stored entries\n", what, static_cast<unsigned long long>(A.n_rows),
                static_cast<unsigned long long>(A.n_cols), static_cast<unsigned long long>(A.n_nonzero));
    RealVector b(A.n_rows);
    for (arma::uword i = 0; i < b.n_elem; ++i) {
        b(i) = std::sin(0.37 * static_cast<double>(i) + 1.0);
    }
    const double bnorm = arma::norm(b, "inf");
    for (const LuOrdering o : {LuOrdering::MinimumDegree, LuOrdering::ColumnMinimumDegree, LuOrdering::NestedDissection,
                               LuOrdering::LeastWork, LuOrdering::Automatic}) {
        std::vector<double> first, next, refactor, solve;
        long long nnz = 0;
        LuOrdering used = o;
        double residual = 0.0;
        for (int r = 0; r < runs; ++r) {
            RealSparseLu lu(false, o);
            auto t0 = std::chrono::steady_clock::now();
            const bool ok = lu.factorize(A);
            first.push_back(secondsSince(t0));
            t0 = std::chrono::steady_clock::now();
            lu.factorize(A);
            next.push_back(secondsSince(t0));
            t0 = std::chrono::steady_clock::now();
            lu.refactorize(A);
            refactor.push_back(secondsSince(t0));
            RealVector x = b;
            t0 = std::chrono::steady_clock::now();
            lu.solveInPlace(x);
            solve.push_back(secondsSince(t0));
            nnz = ok ? lu.factorNonzeros() : -1;
            used = lu.orderingUsed();
            residual = arma::norm(A * x - b, "inf") / bnorm;
        }
        std::printf("  %-32s L+U nnz %9lld   first (with analysis) %8.3f ms   next %8.3f ms   refactor %8.3f ms   "
                    "solve %7.3f ms   residual %.1e%s%s\n",
                    name(o), nnz, 1e3 * median(first), 1e3 * median(next), 1e3 * median(refactor), 1e3 * median(solve),
                    residual, o == used ? "" : "   chose ", o == used ? "" : name(used));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // As the power-flow driver sets it (multi_island_pf.cpp): freed blocks stay for reuse, not handed back.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
#endif
    const std::uint64_t side = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    for (const char* grid_name : {"case118", "case2383wp"}) {
        const std::optional<MultiCircuit> grid = bench::readReferenceCase(grid_name);
        if (!grid) {
            continue;
        }
        const NumericalCircuit island = largestIsland(*grid);
        benchMatrix((std::string(grid_name) + " jacobian").c_str(), jacobianAtSolution(island), runs);
    }
    const MultiCircuit lattice = bench::latticeGrid(side, 1);
    const NumericalCircuit island = largestIsland(lattice);
    const std::string label = std::to_string(side * side) + "-bus lattice";
    benchMatrix((label + " jacobian").c_str(), jacobianAtSolution(island), runs);
    benchMatrix((label + " DC angle matrix").c_str(), dcMatrix(island), runs);
    return 0;
}
