// The shared reference cases solved as a user first meets them: multi_island_pf with the default options, from the
// flat start and from the file's stored state, on one thread. Per case: the median time of the study (compile and
// solve) over the runs, whether it converged, its error, its iterations, the solver that answered and how many
// attempts the island solve made before it.
//   bench_reference_flat_start [runs] [case ...]   defaults: 7 runs, every reference case
#include "core/enum_texts.h"
#include "core/logger.h"
#include "powerflow/multi_island_pf.h"
#include "powerflow/snapshot_power_flow.h"

#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ondrix;

namespace {

std::size_t count(const Logger& logger, const std::string& start) {
    std::size_t n = 0;
    for (const LogEntry& e : logger.entries) {
        n += e.msg.rfind(start, 0) == 0 ? 1 : 0;
    }
    return n;
}

void solveCase(const std::string& name, int runs) {
    const std::optional<MultiCircuit> grid = bench::readReferenceCase(name);
    if (!grid) {
        return;
    }
    std::printf("%s: %zu buses, default options, 1 thread, median of %d runs\n", name.c_str(), grid->buses.size(),
                runs);
    for (const bool stored : {false, true}) {
        PowerFlowOptions options;
        options.use_stored_guess = stored;
        std::vector<double> seconds;
        // The answer's iterations and solver, and the attempts, from the same step solved alone.
        Logger logger;
        const NumericalCircuit nc = compile(*grid, logger, 0, stored);
        const NumericPowerFlowResults snapshot =
            snapshotPowerFlow(nc, options, std::nullopt, std::nullopt, false, &logger);
        PowerFlowResults r = multi_island_pf(*grid, options, 1);
        for (int k = 0; k < runs; ++k) {
            const auto start = std::chrono::steady_clock::now();
            r = multi_island_pf(*grid, options, 1);
            seconds.push_back(bench::secondsSince(start));
        }
        std::printf("  %-12s %8.3f s  converged %d  error %.3g p.u.  iterations %llu  by %s  (stalled %zu, diverging "
                    "%zu, garbage %zu, from DC angles %zu)\n",
                    stored ? "stored guess" : "flat start", bench::median(seconds), r.converged_values(0),
                    r.error_values(0), static_cast<unsigned long long>(snapshot.iterations),
                    solverTypeToString(snapshot.method).c_str(), count(logger, "Stalled attempt stopped"),
                    count(logger, "Diverging attempt stopped"), count(logger, "Tried solution is garbage"),
                    count(logger, "Trying Newton-Raphson from DC angles"));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i) {
        names.emplace_back(argv[i]);
    }
    if (names.empty()) {
        names = {"case14", "case30", "case118", "case300", "case2383wp", "case13659pegase", "case_ACTIVSg10k"};
    }
    for (const std::string& name : names) {
        solveCase(name, runs);
    }
    return 0;
}
