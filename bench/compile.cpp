// Compiles grids at one time index many times and prints the time per compilation: a fresh compile, one into the
// storage the thread kept from the last (what a single power flow does), and a study's compile plan refilling its
// circuit (the plan made once, outside the timing).
//   bench_compile [side] [repeats] [steps] [plan]   side x side buses in a lattice (default 100, i.e. 10,000
//                                                   buses), profiles of the given number of time steps (default
//                                                   24); "plan" times the plan's fill alone (for a profiler)
// case118 and case2383wp are read from ../shared/data/reference-cases beside the source tree (VZ_SOURCE_DIR, else
// the current folder) when there; they have one time step.

#include "core/logger.h"
#include "numerical/compile.h"

#include "bench_support.h"
#include "synthetic_grid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

using namespace ondrix;

namespace {

// CPU time of this thread besides the wall clock: on a loaded machine the wall clock mostly measures waiting.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

void timed(const char* what, int repeats, const std::function<void(int)>& run) {
    std::vector<double> ms;
    std::vector<double> cpu;
    for (int r = 0; r < repeats; ++r) {
        const double cpuStart = cpuMs();
        const auto start = std::chrono::steady_clock::now();
        run(r);
        const auto stop = std::chrono::steady_clock::now();
        cpu.push_back(cpuMs() - cpuStart);
        ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("  %-22s wall: median %.3f ms  min %.3f ms   cpu: median %.3f ms  min %.3f ms   (%d runs)\n", what,
                ms[ms.size() / 2], ms.front(), cpu[cpu.size() / 2], cpu.front(), repeats);
}

void benchGrid(const char* name, const MultiCircuit& grid, int repeats, bool plan_only) {
    const std::uint64_t nt = grid.time_array.size();
    const std::uint64_t nbr = grid.lines.size() + grid.transformers.size() + grid.switches.size();
    std::uint64_t merged = 0;
    {
        Logger logger;
        const NumericalCircuit nc = compile(grid, logger, 0);
        for (arma::uword b = 0; b < nc.bus_reduction_map.n_elem; ++b) {
            merged += nc.is_reduced && nc.bus_reduction_map(b) != b ? 1 : 0;
        }
    }
    std::printf("%s: buses %zu  branches %llu  generators %zu  loads %zu  time steps %llu  buses merged %llu\n", name,
                grid.buses.size(), static_cast<unsigned long long>(nbr), grid.generators.size(), grid.loads.size(),
                static_cast<unsigned long long>(nt), static_cast<unsigned long long>(merged));
    if (!plan_only) {
        timed("compile", repeats, [&](int r) {
            Logger logger;
            const NumericalCircuit nc = compile(grid, logger, static_cast<std::uint64_t>(r) % nt);
        });
        timed("compile, kept storage", repeats, [&](int r) {
            Logger logger;
            const CircuitLease nc = compileLeased(grid, logger, static_cast<std::uint64_t>(r) % nt);
        });
    }
    CompilePlan plan(grid);
    timed("compile plan fill", repeats, [&](int r) {
        Logger logger;
        plan.fill(static_cast<std::uint64_t>(r) % nt, logger);
    });
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t side = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    const std::uint64_t nt = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 24;
    const bool plan_only = argc > 4 && std::string(argv[4]) == "plan";
    for (const char* name : {"case118", "case2383wp"}) {
        const std::optional<MultiCircuit> grid = bench::readReferenceCase(name);
        if (!grid) {
            continue;
        }
        benchGrid(name, *grid, repeats, plan_only);
    }
    benchGrid("lattice", bench::latticeGrid(side, nt), repeats, plan_only);
    return 0;
}
