// The cost of grids the power flow cannot solve or that fall apart, on one thread:
//  1. a lattice of side x side buses whose loads are scaled far beyond what it can carry: every solver of the list
//     fails, and the study answers with its best attempt; time, error and the attempts made; then the same with
//     one column link in five, as sparse as real transmission grids;
//  2. a grid of n buses without a branch (every tenth a slack): n single-bus islands; time and memory.
//   bench_hard_grids [side] [n]   defaults: 100 (10,000 buses) and 100,000 islands
#include "core/logger.h"
#include "powerflow/multi_island_pf.h"

#include "bench_support.h"
#include "synthetic_grid.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

using namespace ondrix;

namespace {

double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::size_t count(const Logger& logger, const std::string& start) {
    std::size_t n = 0;
    for (const LogEntry& e : logger.entries) {
        n += e.msg.rfind(start, 0) == 0 ? 1 : 0;
    }
    return n;
}

// Keeps the lattice's rows but only one column link in five: about 1.2 branches per bus, as sparse as real
// transmission grids (case2383wp has 1.22), whose factors fill far less than a square mesh's.
void thinColumns(MultiCircuit& grid, std::uint64_t side) {
    std::unordered_map<const Bus*, std::uint64_t> at;
    for (std::uint64_t i = 0; i < grid.buses.size(); ++i) {
        at[grid.buses[i].get()] = i;
    }
    const auto dropped = [&](const auto& branch) {
        const std::uint64_t f = at.at(branch->bus_from.get());
        const std::uint64_t t = at.at(branch->bus_to.get());
        return t == f + side && (f % side) % 5 != 0;
    };
    const auto thin = [&](auto& branches) {
        branches.erase(std::remove_if(branches.begin(), branches.end(), dropped), branches.end());
    };
    thin(grid.lines);
    thin(grid.transformers);
    thin(grid.switches);
}

void overloadedLattice(std::uint64_t side, bool thin) {
    MultiCircuit grid = bench::latticeGrid(side, 1);
    if (thin) {
        thinColumns(grid, side);
    }
    for (const auto& load : grid.loads) {
        load->P.fill(load->P.get(0) * 30.0);
    }
    const PowerFlowOptions options;
    Logger logger;
    const auto start = std::chrono::steady_clock::now();
    const PowerFlowResults r = multi_island_pf(grid, options, 1, std::nullopt, &logger);
    const double s = bench::secondsSince(start);
    std::printf("overloaded %s: %llu buses, %zu branches, loads x30, default options, 1 thread\n",
                thin ? "lattice with one column link in five" : "lattice", static_cast<unsigned long long>(side * side),
                grid.lines.size() + grid.transformers.size() + grid.switches.size());
    std::printf("  time %.3f s, converged %d, error %.4g p.u.\n", s, r.converged_values(0), r.error_values(0));
    std::printf("  attempts judged worse or garbage %zu, stopped as diverging %zu, stopped as stalled %zu, Newton "
                "from DC angles %zu\n",
                count(logger, "Tried"), count(logger, "Diverging attempt stopped"),
                count(logger, "Stalled attempt stopped"), count(logger, "Trying Newton-Raphson from DC angles"));
}

void singleBusIslands(std::uint64_t n) {
    const double rss0 = peakRssMb();
    MultiCircuit grid(1, "islands", 100.0, 50.0, "");
    for (std::uint64_t i = 0; i < n; ++i) {
        auto bus = Bus::makeDefault(1, "b" + std::to_string(i));
        bus->is_slack = i % 10 == 0;
        grid.buses.push_back(bus);
    }
    const double rss_grid = peakRssMb();
    const PowerFlowOptions options;
    Logger logger;
    const auto start = std::chrono::steady_clock::now();
    const PowerFlowResults r = multi_island_pf(grid, options, 1, std::nullopt, &logger);
    const double s = bench::secondsSince(start);
    const double rss = peakRssMb();
    std::printf("single-bus islands: %llu buses without branches, every tenth a slack, 1 thread\n",
                static_cast<unsigned long long>(n));
    std::printf("  time %.3f s (%.2f us per island), converged %d, %zu log entries\n", s,
                1e6 * s / static_cast<double>(n), r.converged_values(0), logger.entries.size());
    std::printf("  peak memory: grid %.0f MB, study %.0f MB more (%.0f bytes per island)\n", rss_grid - rss0,
                rss - rss_grid, (rss - rss_grid) * 1024.0 * 1024.0 / static_cast<double>(n));
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t side = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const std::uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
    singleBusIslands(n);
    overloadedLattice(side, false);
    overloadedLattice(side, true);
    return 0;
}
