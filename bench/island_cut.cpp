// The cut of a compiled reference grid's islands, as a power-flow step makes it: into a new circuit (get_island,
// what every step paid before) and into a circuit kept from the step before (the solves' kept cuts). The largest
// island of step 0 is cut; median of the runs, 1 thread.
//   bench_island_cut [runs] [grids...]   defaults: 200 runs, case2383wp case_ACTIVSg10k case13659pegase

#include "core/logger.h"
#include "numerical/compile.h"
#include "numerical/island_cuts.h"

#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

using namespace ondrix;

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    std::vector<std::string> grids;
    for (int i = 2; i < argc; ++i) {
        grids.emplace_back(argv[i]);
    }
    if (grids.empty()) {
        grids = {"case2383wp", "case_ACTIVSg10k", "case13659pegase"};
    }
    std::printf("cut of the largest island of step 0; %d runs, median, 1 thread, load %s\n", runs,
                bench::loadAverage().c_str());
    for (const std::string& name : grids) {
        const std::optional<MultiCircuit> grid = bench::readReferenceCase(name);
        if (!grid) {
            continue;
        }
        Logger logger;
        const NumericalCircuit nc = compile(*grid, logger, 0);
        const std::deque<IndexVector> islands = nc.get_islands(false);
        std::size_t largest = 0;
        for (std::size_t i = 1; i < islands.size(); ++i) {
            if (islands[i].n_elem > islands[largest].n_elem) {
                largest = i;
            }
        }
        std::vector<double> fresh;
        std::vector<double> kept;
        KeptCuts store;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            {
                IslandCuts cuts(nc, islands);
                const NumericalCircuit island = cuts.cut(largest, logger);
            }
            fresh.push_back(bench::secondsSince(t0));
            const auto t1 = std::chrono::steady_clock::now();
            {
                IslandCuts cuts(nc, islands);
                const KeptCuts::Lease lease = store.lease(islands[largest].n_elem);
                cuts.cutInto(largest, logger, *lease);
            }
            kept.push_back(bench::secondsSince(t1));
        }
        std::printf("%-16s %zu islands, the largest of %llu buses: new circuit %.3f ms, kept circuit %.3f ms\n",
                    name.c_str(), islands.size(), static_cast<unsigned long long>(islands[largest].n_elem),
                    1e3 * bench::median(fresh), 1e3 * bench::median(kept));
    }
    return 0;
}
