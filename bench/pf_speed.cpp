// Power-flow speed on standard grids and the generated lattice: one power flow (median of 30 calls), then a 96-step
// study on 1 and on 8 threads, per step and split into compile, Jacobian, factorisation, linear solve, the rest of
// the solve (formulation, residuals, branch results) and the write of the result row.
//   bench_pf_speed [steps] [side] [calls]   defaults: 96 steps, a 100 x 100 lattice (10,000 buses), 30 calls
// The reference grids (case118.raw, case2383wp.raw) are read from ../shared/data/reference-cases beside the source
// tree; a grid read from a .raw file has one time step, which the study solves at every step. Thread times are
// summed over the threads, so on 8 threads they exceed the wall time per step.

#include "core/logger.h"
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
using bench::median;
using bench::secondsSince;

namespace {

double sum(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

template <class T> double sumOf(const std::vector<T>& v) {
    double s = 0.0;
    for (const T& x : v) {
        s += static_cast<double>(x);
    }
    return s;
}

// As the published solutions of the reference grids: no reactive limits, 1e-8 (bench/pf_speed.py uses the same).
PowerFlowOptions benchOptions() {
    PowerFlowOptions options;
    options.tolerance = 1e-8;
    options.control_Q = false;
    options.max_iter = 30;
    return options;
}

// One power flow of the grid's first step, called as a user calls it, median over calls.
void onePowerFlow(const MultiCircuit& grid, int calls) {
    const PowerFlowOptions options = benchOptions();
    std::vector<double> wall;
    std::vector<double> compile, jac, fact, lin, solve, store;
    std::uint64_t iterations = 0;
    bool converged = true;
    // A young process on this machine runs some tenths of a second slower (case118: 0.22 against 0.14 ms per call,
    // in about half of the runs); time the settled state.
    for (const auto w0 = std::chrono::steady_clock::now(); secondsSince(w0) < 0.5;) {
        PfStepTimes t;
        multiIslandPfTimed(grid, options, 1, std::vector<std::uint64_t>{0}, nullptr, std::nullopt, false, t);
    }
    for (int c = 0; c < calls; ++c) {
        PfStepTimes t;
        const auto t0 = std::chrono::steady_clock::now();
        const PowerFlowResults r =
            multiIslandPfTimed(grid, options, 1, std::vector<std::uint64_t>{0}, nullptr, std::nullopt, false, t);
        wall.push_back(secondsSince(t0));
        compile.push_back(t.compile[0]);
        jac.push_back(t.jacobian[0]);
        fact.push_back(t.factorisation[0]);
        lin.push_back(t.linear_solve[0]);
        solve.push_back(t.solve[0]);
        store.push_back(t.store[0]);
        iterations = t.iterations[0];
        converged = converged && r.converged_values(0) != 0;
    }
    std::printf("  one power flow, median of %d calls: %8.3f ms   (compile %.3f, jacobian %.3f, factorisation %.3f, "
                "solve %.3f, rest of the solve %.3f, results %.3f ms; %llu iterations, converged %d)\n",
                calls, 1e3 * median(wall), 1e3 * median(compile), 1e3 * median(jac), 1e3 * median(fact),
                1e3 * median(lin), 1e3 * (median(solve) - median(jac) - median(fact) - median(lin)),
                1e3 * median(store), static_cast<unsigned long long>(iterations), converged ? 1 : 0);
}

struct StudyRun {
    double wall = 0.0;
    PfStepTimes t;
    int converged = 0;
};

StudyRun study(const MultiCircuit& grid, std::int32_t threads, const std::vector<std::uint64_t>& indices) {
    StudyRun run;
    const auto t0 = std::chrono::steady_clock::now();
    const PowerFlowResults r =
        multiIslandPfTimed(grid, benchOptions(), threads, indices, nullptr, std::nullopt, false, run.t);
    run.wall = secondsSince(t0);
    for (const std::uint64_t t : indices) {
        run.converged += r.converged_values(t);
    }
    return run;
}

void reportStudy(const StudyRun& run, std::int32_t threads, std::size_t steps, double single_wall) {
    const double n = static_cast<double>(steps);
    const PfStepTimes& t = run.t;
    const double rest = sum(t.solve) - sum(t.jacobian) - sum(t.factorisation) - sum(t.linear_solve);
    std::printf("  study of %zu steps, %d thread(s): %8.3f ms per step", steps, threads, 1e3 * run.wall / n);
    if (single_wall > 0.0) {
        std::printf(" (speed-up %.2f)", single_wall / run.wall);
    }
    std::printf("   thread time per step: compile %.3f, jacobian %.3f, factorisation %.3f, solve %.3f, rest of the "
                "solve %.3f, results %.3f ms; %.1f iterations, %.0f LU analyses in all; converged %d/%zu\n",
                1e3 * sum(t.compile) / n, 1e3 * sum(t.jacobian) / n, 1e3 * sum(t.factorisation) / n,
                1e3 * sum(t.linear_solve) / n, 1e3 * rest / n, 1e3 * sum(t.store) / n, sumOf(t.iterations) / n,
                sumOf(t.analyses), run.converged, steps);
}

void benchGrid(const char* name, const MultiCircuit& grid, std::uint64_t steps, int calls) {
    std::printf("%s: %zu buses, %zu lines, %zu transformers, %zu generators, %zu grid steps\n", name, grid.buses.size(),
                grid.lines.size(), grid.transformers.size(), grid.generators.size(), grid.time_array.size());
    onePowerFlow(grid, calls);
    const std::uint64_t nt = grid.time_array.size();
    std::vector<std::uint64_t> indices(steps);
    for (std::uint64_t t = 0; t < steps; ++t) {
        indices[t] = t % nt;
    }
    // The best of five runs of each: the machine may be shared.
    const auto best = [&](std::int32_t threads) {
        StudyRun b = study(grid, threads, indices);
        for (int k = 0; k < 4; ++k) {
            StudyRun r = study(grid, threads, indices);
            if (r.wall < b.wall) {
                b = std::move(r);
            }
        }
        return b;
    };
    const StudyRun one = best(1);
    reportStudy(one, 1, steps, 0.0);
    const StudyRun eight = best(8);
    reportStudy(eight, 8, steps, one.wall);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t steps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 96;
    const std::uint64_t side = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
    const int calls = argc > 3 ? std::atoi(argv[3]) : 30;
    for (const char* name : {"case118", "case2383wp"}) {
        const std::optional<MultiCircuit> grid = bench::readReferenceCase(name);
        if (!grid) {
            continue;
        }
        benchGrid(name, *grid, steps, calls);
    }
    const MultiCircuit lattice = bench::latticeGrid(side, steps);
    benchGrid("lattice", lattice, steps, calls);
    return 0;
}
