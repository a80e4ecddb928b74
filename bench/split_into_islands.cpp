// Splits a compiled grid of many islands and prints the time per split, for several island counts: the cost should
// grow with the grid's size, not with its size times the number of islands.
//   bench_split_into_islands [repeats] [islands...]   default 5 repeats of 2,500, 10,000 and 20,000 islands
//   bench_split_into_islands cold [islands...]        the first split of a fresh process (memory cold: every page
//                                                     the islands hold is a new one), and the memory each island
//                                                     holds; default 10,000, 20,000 and 40,000 islands
// Each island is a pair of buses (a slack with a generator, a load bus) joined by a line and a transformer with a
// tap table; every fourth island also holds a shunt, every tenth an HVDC link to the next island (not an island
// link here) and a converter inside it. One time step.

#include "core/logger.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"
#include "powerflow/multi_island_pf.h"
#include "powerflow/power_flow_options.h"

#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ondrix;

namespace {

MultiCircuit islandsGrid(std::uint64_t n) {
    MultiCircuit grid(1, "islands", 100.0, 50.0, "");
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::string s = std::to_string(i);
        auto a = Bus::makeDefault(1, "a" + s);
        a->is_slack = true;
        auto b = Bus::makeDefault(1, "b" + s);
        grid.buses.push_back(a);
        grid.buses.push_back(b);
        auto line = Line::makeDefault(1, "l" + s);
        line->bus_from = a;
        line->bus_to = b;
        line->R = 0.01;
        line->X = 0.1;
        grid.lines.push_back(line);
        auto tr = Transformer2W::makeDefault(1, "t" + s);
        tr->bus_from = a;
        tr->bus_to = b;
        tr->X = 0.2;
        grid.transformers.push_back(tr);
        auto g = Generator::makeDefault(1, "g" + s);
        g->bus = a;
        g->P.fill(10.0);
        grid.generators.push_back(g);
        auto ld = Load::makeDefault(1, "ld" + s);
        ld->bus = b;
        ld->P.fill(10.0);
        ld->Q.fill(2.0);
        grid.loads.push_back(ld);
        if (i % 4 == 1) {
            auto sh = Shunt::makeDefault(1, "sh" + s);
            sh->bus = b;
            sh->B.fill(1.0);
            grid.shunts.push_back(sh);
        }
        if (i % 10 == 3) {
            auto vsc = Vsc::makeDefault(1, "c" + s);
            vsc->bus_from = a;
            vsc->bus_to = b;
            grid.vscs.push_back(vsc);
        }
    }
    for (std::uint64_t i = 3; i + 1 < n; i += 10) {
        auto link = HvdcLine::makeDefault(1, "h" + std::to_string(i));
        link->bus_from = grid.buses[2 * i + 1];
        link->bus_to = grid.buses[2 * i + 2];
        grid.hvdc_lines.push_back(link);
    }
    return grid;
}

// Bytes the heap hands out now.
double heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// The first split of a grid of n islands, in a process of its own so that no earlier split left memory to reuse.
void coldSplit(std::uint64_t n) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child != 0) {
        int status = 0;
        waitpid(child, &status, 0);
        return;
    }
    const MultiCircuit grid = islandsGrid(n);
    Logger logger;
    const NumericalCircuit nc = compile(grid, logger, 0);
    const double heap0 = heapInUse();
    const double rss0 = bench::residentBytes();
    const auto t0 = std::chrono::steady_clock::now();
    const std::deque<NumericalCircuit> islands = nc.split_into_islands(logger, false, false);
    const double s = bench::secondsSince(t0);
    const double per = 1.0 / 1024.0 / static_cast<double>(islands.size());
    std::printf("  %6zu islands: first split %8.3f s, %6.1f us per island; held per island: heap %5.1f KB, "
                "resident %5.1f KB (sizeof NumericalCircuit %zu B)\n",
                islands.size(), s, 1e6 * s / static_cast<double>(islands.size()), (heapInUse() - heap0) * per,
                (bench::residentBytes() - rss0) * per, sizeof(NumericalCircuit));
    std::fflush(stdout);
    std::_Exit(0);
}

// The island counts of the command line from argv[2] on, else the defaults.
std::vector<std::uint64_t> islandCounts(int argc, char** argv, std::vector<std::uint64_t> defaults) {
    std::vector<std::uint64_t> counts;
    for (int i = 2; i < argc; ++i) {
        counts.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    return counts.empty() ? defaults : counts;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "cold") == 0) {
        const std::vector<std::uint64_t> counts = islandCounts(argc, argv, {10000, 20000, 40000});
        std::printf("split_into_islands of two-bus islands, first split of a fresh process, 1 thread; load %s\n",
                    bench::loadAverage().c_str());
        for (const std::uint64_t n : counts) {
            coldSplit(n);
        }
        return 0;
    }
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::vector<std::uint64_t> counts = islandCounts(argc, argv, {2500, 10000, 20000});
    std::printf("split_into_islands of a compiled grid of two-bus islands; %d runs each, median (min), 1 thread\n",
                repeats);
    for (const std::uint64_t n : counts) {
        const MultiCircuit grid = islandsGrid(n);
        Logger logger;
        const NumericalCircuit nc = compile(grid, logger, 0);
        std::vector<double> split;
        std::vector<double> split_ignoring;
        std::size_t islands = 0;
        for (int r = 0; r < repeats; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            islands = nc.split_into_islands(logger, false, false).size();
            split.push_back(bench::secondsSince(t0));
            t0 = std::chrono::steady_clock::now();
            nc.split_into_islands(logger, true, true);
            split_ignoring.push_back(bench::secondsSince(t0));
        }
        std::vector<double> pf;
        for (int r = 0; r < repeats; ++r) {
            PowerFlowOptions options;
            const auto t0 = std::chrono::steady_clock::now();
            multi_island_pf(grid, options, 1);
            pf.push_back(bench::secondsSince(t0));
        }
        const auto ms = [](const std::vector<double>& v) { return 1e3 * bench::median(v); };
        const auto lo = [](const std::vector<double>& v) { return 1e3 * *std::min_element(v.begin(), v.end()); };
        std::printf("  %6llu islands, %6llu buses: split %9.2f ms (%8.2f)   split, HVDC joining %9.2f ms (%8.2f)   "
                    "power flow %9.2f ms (%8.2f)\n",
                    static_cast<unsigned long long>(islands), static_cast<unsigned long long>(nc.bus_data.nbus),
                    ms(split), lo(split), ms(split_ignoring), lo(split_ignoring), ms(pf), lo(pf));
    }
    return 0;
}
