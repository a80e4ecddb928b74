// PTDF and LODF of a generated grid: the whole LinearAnalysis, and its two stages on the grid's one island.
//   bench_linear_analysis [side]    side x side buses in a lattice (default 100, i.e. 10,000 buses)
// Prints the time of each stage and the peak resident memory of the process after each (the whole analysis runs
// first, so its peak is its own).

#include "core/logger.h"
#include "core/work_division.h"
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
#include <deque>
#include <string>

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
    std::printf("buses %llu  branches %llu\n", static_cast<unsigned long long>(nbus),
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
        // The stages on the largest island (buses merged by switches are left out as single-bus islands).
        std::deque<NumericalCircuit> islands = nc.split_into_islands(logger, true, false);
        std::size_t largest = 0;
        for (std::size_t i = 1; i < islands.size(); ++i) {
            largest = islands[i].bus_data.nbus > islands[largest].bus_data.nbus ? i : largest;
        }
        const NumericalCircuit& island = islands[largest];
        const PassiveBranchData& br = island.passive_branch_data;
        const SimulationIndices indices = island.get_simulation_indices();
        const ConnectivityMatrices conn(br.C_branch_bus_f, br.C_branch_bus_t, br.active);
        const LinearAdmittanceMatrices lin =
            computeLinearAdmittances(br.X, island.active_branch_data.tap_module, conn.Cf, conn.Ct);
        const SparseMatrix Bred = sparseSubmatrix(lin.Bbus, indices.no_slack, indices.no_slack);
        std::printf("largest island: buses %llu  branches %llu\n",
                    static_cast<unsigned long long>(island.bus_data.nbus), static_cast<unsigned long long>(br.nelm));
        auto start = std::chrono::steady_clock::now();
        std::string failure;
        const RealMatrix ptdf = computePtdf(Bred, lin.Bf, indices.no_slack, false, &failure);
        std::printf("computePtdf (up to %u threads): %.3f s  peak %.0f MiB%s%s\n", defaultThreadCount(),
                    secondsSince(start), peakMiB(), failure.empty() ? "" : "  FAILED: ", failure.c_str());
        start = std::chrono::steady_clock::now();
        const RealMatrix lodf = computeLodf(conn.Cf, conn.Ct, ptdf, true, 1e-10);
        std::printf("computeLodf (up to %u threads): %.3f s  peak %.0f MiB\n", defaultThreadCount(),
                    secondsSince(start), peakMiB());
    }
    return 0;
}
