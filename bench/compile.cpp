// Compiles a generated grid at one time index many times and prints the time per compilation.
//   bench_compile [side] [repeats] [steps]    side x side buses in a lattice (default 100, i.e. 10,000 buses),
//                                             profiles of the given number of time steps (default 24)

#include "core/logger.h"
#include "numerical/compile.h"

#include "synthetic_grid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace ondrix;

int main(int argc, char** argv) {
    const std::uint64_t side = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 50;
    const std::uint64_t nt = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 24;

    const MultiCircuit grid = bench::latticeGrid(side, nt);
    const std::uint64_t nbr = grid.lines.size() + grid.transformers.size() + grid.switches.size();
    std::printf("buses %zu  branches %llu  generators %zu  loads %zu  time steps %llu  threads 1\n", grid.buses.size(),
                static_cast<unsigned long long>(nbr), grid.generators.size(), grid.loads.size(),
                static_cast<unsigned long long>(nt));

    // CPU time of this thread besides the wall clock: on a loaded machine the wall clock mostly measures waiting.
    const auto cpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
    };
    std::vector<double> ms;
    std::vector<double> cpu;
    std::uint64_t merged = 0;
    for (int r = 0; r < repeats; ++r) {
        Logger logger;
        const double cpuStart = cpuMs();
        const auto start = std::chrono::steady_clock::now();
        const NumericalCircuit nc = compile(grid, logger, static_cast<std::uint64_t>(r) % nt);
        const auto stop = std::chrono::steady_clock::now();
        cpu.push_back(cpuMs() - cpuStart);
        ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        merged = 0;
        for (arma::uword b = 0; b < nc.bus_reduction_map.n_elem; ++b) {
            merged += nc.bus_reduction_map(b) != b ? 1 : 0;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("compile (with bus merging, %llu buses merged), %d runs\n", static_cast<unsigned long long>(merged),
                repeats);
    std::printf("  wall: median %.3f ms  min %.3f ms  max %.3f ms\n", ms[ms.size() / 2], ms.front(), ms.back());
    std::printf("  cpu:  median %.3f ms  min %.3f ms  max %.3f ms\n", cpu[cpu.size() / 2], cpu.front(), cpu.back());
    return 0;
}
