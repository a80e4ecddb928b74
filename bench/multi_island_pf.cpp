// The multi-time-step power flow on one thread and on all cores: per-step time split into compile, snapshot solve
// and the write of the result row, and the speed-up of the threads. Also the memory of a year of results.
//   bench_multi_island_pf [steps] [side] [case.raw]   defaults: 96 steps, a 100 x 100 lattice (10,000 buses) with
//                                                     load profiles, and case2383wp.raw of the shared reference
//                                                     cases beside the source tree

#include "core/logger.h"
#include "core/work_division.h"
#include "io/psse_reader.h"
#include "powerflow/multi_island_pf.h"

#include "bench_support.h"
#include "synthetic_grid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

using namespace ondrix;

namespace {

double mean(const std::vector<double>& v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

struct Run {
    double wall_s = 0.0;
    PfStepTimes times;
    int converged = 0;
    double losses_mw = 0.0; // the first solved step's
    double worst_error = 0.0;
};

Run runOnce(const MultiCircuit& grid, const PowerFlowOptions& options, std::int32_t threads,
            const std::vector<std::uint64_t>& indices) {
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const PowerFlowResults r =
        multiIslandPfTimed(grid, options, threads, indices, nullptr, std::nullopt, false, run.times);
    run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const std::uint64_t t : indices) {
        run.converged += r.converged_values(t);
        run.worst_error = std::max(run.worst_error, r.error_values(t));
    }
    if (!indices.empty()) {
        run.losses_mw = arma::accu(arma::real(r.losses.row(indices.front())));
    }
    return run;
}

void report(const char* label, const Run& run, std::size_t steps, std::int32_t threads) {
    std::printf("  %-10s threads %2d  wall %8.3f s  per step %8.2f ms   (in a step: compile %7.2f ms, solve %7.2f ms, "
                "store %6.3f ms)  converged %d/%zu (worst error %.1e)  losses %.1f MW\n",
                label, threads, run.wall_s, 1e3 * run.wall_s / static_cast<double>(steps),
                1e3 * mean(run.times.compile), 1e3 * mean(run.times.solve), 1e3 * mean(run.times.store), run.converged,
                steps, run.worst_error, run.losses_mw);
}

// The grid repeated over the steps when it has fewer: the step t of the study reads the grid's step t % nt.
void benchGrid(const char* name, const MultiCircuit& grid, std::uint64_t steps) {
    const std::uint64_t nt = grid.time_array.size();
    std::vector<std::uint64_t> indices(steps);
    for (std::uint64_t t = 0; t < steps; ++t) {
        indices[t] = t % nt;
    }
    const std::uint64_t nbr = grid.lines.size() + grid.transformers.size() + grid.switches.size() +
                              grid.dc_lines.size() + grid.series_reactances.size() + grid.windings.size() +
                              grid.upfcs.size();
    std::printf("%s: buses %zu  branches %llu  generators %zu  grid steps %llu  steps solved %llu\n", name,
                grid.buses.size(), static_cast<unsigned long long>(nbr), grid.generators.size(),
                static_cast<unsigned long long>(nt), static_cast<unsigned long long>(steps));
    PowerFlowOptions options;
    options.tolerance = 1e-8;
    const std::int32_t all = static_cast<std::int32_t>(defaultThreadCount());
    const Run one = runOnce(grid, options, 1, indices);
    report("1 thread", one, steps, 1);
    const Run many = runOnce(grid, options, all, indices);
    report("all cores", many, steps, all);
    std::printf("  speed-up %.2f on %d threads\n\n", one.wall_s / many.wall_s, all);
}

// Bytes of the result matrices per time step, from a results object of one row.
double bytesPerStep(const MultiCircuit& grid) {
    const arma::uword nbr = grid.lines.size() + grid.transformers.size() + grid.switches.size();
    const PowerFlowResults r(grid.buses.size(), nbr, 0, 0, grid.generators.size(), grid.batteries.size(),
                             grid.shunts.size(), TimeArray{0});
    return bench::resultsBytes(r);
}

bool readable(const std::string& path) {
    return std::ifstream(path).good();
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t steps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 96;
    const std::uint64_t side = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
    const char* src = std::getenv("VZ_SOURCE_DIR");
    const std::string root = src ? src : ".";
    std::string file = argc > 3 ? argv[3] : root + "/../shared/data/reference-cases/case2383wp.raw";
    if (argc <= 3 && !readable(file)) {
        file = root + "/../../shared/data/reference-cases/case2383wp.raw"; // a worktree one level further down
    }
    std::printf("hardware threads %u\n\n", defaultThreadCount());

    if (readable(file)) {
        Logger logger;
        const std::optional<MultiCircuit> grid = readPsseRaw(file, logger);
        if (grid) {
            benchGrid(file.substr(file.find_last_of('/') + 1).c_str(), *grid, steps);
        } else {
            std::printf("%s could not be read: skipped\n\n", file.c_str());
        }
    } else {
        std::printf("%s not found: reference grid skipped\n\n", file.c_str());
    }

    const MultiCircuit lattice = bench::latticeGrid(side, steps);
    benchGrid("lattice", lattice, steps);

    // A year of hourly results of a grid of about 2,000 buses.
    const MultiCircuit g2000 = bench::latticeGrid(45, 1);
    const double per_step = bytesPerStep(g2000);
    const std::uint64_t year = 8760;
    std::printf("PowerFlowResults of %llu steps, %zu buses, %zu branches, %zu generators, %zu shunts: %.0f bytes per "
                "step, %.2f GB (%.2f GiB)\n",
                static_cast<unsigned long long>(year), g2000.buses.size(),
                g2000.lines.size() + g2000.transformers.size() + g2000.switches.size(), g2000.generators.size(),
                g2000.shunts.size(), per_step, per_step * year / 1e9, per_step * year / (1024.0 * 1024.0 * 1024.0));
    return 0;
}
