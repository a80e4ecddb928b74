// PTDF and LODF of a generated grid: the whole LinearAnalysis, and its two stages on the grid's one island.
//   bench_linear_analysis [side]    side x side buses in a lattice (default 100, i.e. 10,000 buses)
// Prints the time of each stage and the peak resident memory of the process after each (the whole analysis runs
// first, so its peak is its own).

#include "core/logger.h"
#include "numerical/compile.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/linear_admittance_matrices.h"
#include "numerical/simulation_indices.h"
#include "numerical/sparse_submatrix.h"
#include "studies/linear_analysis.h"

#include "synthetic_grid.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace ondrix;

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t side = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const MultiCircuit grid = bench::latticeGrid(side, 1);
    Logger logger;
    const NumericalCircuit nc = compile(grid, logger, 0);
    const arma::uword nbus = nc.bus_data.nbus;
    const arma::uword nbr = nc.passive_branch_data.nelm;
    std::printf("buses %llu  branches %llu  threads 1\n", static_cast<unsigned long long>(nbus),
                static_cast<unsigned long long>(nbr));
    std::printf("dense factors: PTDF %.0f MiB  LODF %.0f MiB\n", 8.0 * nbus * nbr / 1048576.0,
                8.0 * nbr * nbr / 1048576.0);
    std::printf("peak memory after building the grid: %.0f MiB\n", peakMiB());

    {
        const auto start = std::chrono::steady_clock::now();
        const LinearAnalysis la(nc, false, true);
        std::printf("LinearAnalysis (split, both factors, placement): %.3f s  peak %.0f MiB  log entries %zu\n",
                    secondsSince(start), peakMiB(), la.logger.entries.size());
    }
    {
        const PassiveBranchData& br = nc.passive_branch_data;
        const SimulationIndices indices = nc.get_simulation_indices();
        const ConnectivityMatrices conn(br.C_branch_bus_f, br.C_branch_bus_t, br.active);
        const LinearAdmittanceMatrices lin =
            computeLinearAdmittances(br.X, nc.active_branch_data.tap_module, conn.Cf, conn.Ct);
        const SparseMatrix Bred = sparseSubmatrix(lin.Bbus, indices.no_slack, indices.no_slack);
        std::printf("peak memory before the factors: %.0f MiB\n", peakMiB());
        auto start = std::chrono::steady_clock::now();
        const RealMatrix ptdf = computePtdf(Bred, lin.Bf, indices.no_slack, false);
        std::printf("computePtdf:  %.3f s  peak %.0f MiB\n", secondsSince(start), peakMiB());
        start = std::chrono::steady_clock::now();
        const RealMatrix lodf = computeLodf(conn.Cf, conn.Ct, ptdf, true, 1e-10);
        std::printf("computeLodf:  %.3f s  peak %.0f MiB\n", secondsSince(start), peakMiB());
    }
    return 0;
}
