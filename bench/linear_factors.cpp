// The linear factors (LinearAnalysis: PTDF and LODF, which a study makes once per network) of small and large
// grids: a synthetic grid of the IEEE 57-bus grid's size and meshing (the IEEE data are not in the shared cases),
// case118, case300 and the largest shared reference case, case13659pegase.
//   bench_linear_factors [rounds] [seconds per round] [grid]   (default 15 rounds of about 0.2 s, every grid)
// Per grid and slack setting: the median time of one call over the rounds, each round repeating the call in this
// process, with the fastest and slowest round, and the page faults per call (first writes to memory the process got
// anew); the load average before and after. correct_values is on, as in a study's default.

#include "bench_support.h"
#include "core/work_division.h"
#include "numerical/compile.h"
#include "studies/linear_analysis.h"

#include "synthetic_grid.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace ondrix;

namespace {

long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

void run(const std::string& name, const MultiCircuit& grid, int rounds, double round_seconds) {
    Logger logger;
    const NumericalCircuit nc = compile(grid, logger, 0);
    for (const bool distributed : {false, true}) {
        // A first call warms up; the fastest of the next few sizes the rounds.
        { const LinearAnalysis la(nc, distributed, true); }
        double fastest = 1e30;
        for (int c = 0; c < 3; ++c) {
            const auto t0 = std::chrono::steady_clock::now();
            { const LinearAnalysis la(nc, distributed, true); }
            fastest = std::min(fastest, bench::secondsSince(t0));
            if (fastest > 2.0) {
                break;
            }
        }
        const int calls = std::max(1, static_cast<int>(round_seconds / std::max(fastest, 1e-7)));
        const int n_rounds = fastest > 2.0 ? std::min(rounds, 5) : rounds;
        std::vector<double> per_call;
        const long faults0 = pageFaults();
        for (int r = 0; r < n_rounds; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int c = 0; c < calls; ++c) {
                const LinearAnalysis la(nc, distributed, true);
            }
            per_call.push_back(bench::secondsSince(t0) / calls);
        }
        const double faults = static_cast<double>(pageFaults() - faults0) / (static_cast<double>(calls) * n_rounds);
        const auto [lo, hi] = std::minmax_element(per_call.begin(), per_call.end());
        std::printf("%-16s %6llu buses %6llu branches  %-17s %4d calls x %2d rounds  median %10.3f ms  (%.3f to "
                    "%.3f)  page faults %.0f\n",
                    name.c_str(), static_cast<unsigned long long>(nc.bus_data.nbus),
                    static_cast<unsigned long long>(nc.passive_branch_data.nelm),
                    distributed ? "distributed slack" : "slack bus", calls, n_rounds, 1e3 * bench::median(per_call),
                    1e3 * *lo, 1e3 * *hi, faults);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const double round_seconds = argc > 2 ? std::atof(argv[2]) : 0.2;
    const std::string only = argc > 3 ? argv[3] : "";
    std::printf("threads %u  load average %s\n", defaultThreadCount(), bench::loadAverage().c_str());
    if (only.empty() || only == "synthetic57") {
        run("synthetic57", bench::meshedGrid(57, 80), rounds, round_seconds);
    }
    for (const char* name : {"case118", "case300", "case13659pegase"}) {
        if (!only.empty() && only != name) {
            continue;
        }
        const std::optional<MultiCircuit> grid = bench::readReferenceCase(name);
        if (grid) {
            run(name, *grid, rounds, round_seconds);
        }
    }
    std::printf("load average %s\n", bench::loadAverage().c_str());
    return 0;
}
