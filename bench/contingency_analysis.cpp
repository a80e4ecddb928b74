// N-1 of every line in service of a PSS/E grid, by linear factors and by AC power flow, at one time step.
//   bench_contingency_analysis [raw file] [ac]    default ../shared/data/reference-cases/case2383wp.raw; ac = 0 skips
//                                                 the AC study
// Prints the time of each study and the time per contingency group.

#include "core/logger.h"
#include "io/psse_reader.h"
#include "model/circuit/all_devices.h"
#include "studies/contingency_analysis.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace ondrix;

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void run(const MultiCircuit& grid, ContingencyAnalysisOptions options, const char* label, std::size_t groups) {
    Logger logger;
    const auto start = std::chrono::steady_clock::now();
    const ContingencyAnalysisResults r = run_contingencies(grid, options, 1, std::nullopt, &logger);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\n%s: %.3f s  %.3f ms per contingency  overloads %llu  converged %d  peak %.0f MiB\n", label, s,
                1e3 * s / static_cast<double>(groups), static_cast<unsigned long long>(arma::accu(r.br_overload_count)),
                r.min_values.converged_values(0), peakMiB());
}

} // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "../shared/data/reference-cases/case2383wp.raw";
    const bool ac = argc > 2 ? std::atoi(argv[2]) != 0 : true;
    Logger logger;
    std::optional<MultiCircuit> grid = readPsseRaw(path, logger);
    if (!grid) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::size_t groups = 0;
    for (const auto& line : grid->lines) {
        if (!line->active.get(0)) {
            continue;
        }
        auto group = ContingencyGroup::makeDefault("N-1 " + line->name);
        grid->contingency_groups.push_back(group);
        grid->contingencies.push_back(
            std::make_shared<Contingency>("", line->idtag, "", "", ContingencyOperationTypes::Active, 0.0, group));
        ++groups;
    }
    std::printf("%s: buses %zu  lines %zu  transformers %zu  contingency groups %zu  time steps 1  threads 1\n",
                path.c_str(), grid->buses.size(), grid->lines.size(), grid->transformers.size(), groups);

    ContingencyAnalysisOptions linear;
    linear.contingency_method = ContingencyMethod::PTDF;
    run(*grid, linear, "PTDF method", groups);

    if (ac) {
        ContingencyAnalysisOptions full;
        full.contingency_method = ContingencyMethod::PowerFlow;
        full.pf_options = PowerFlowOptions(SolverType::NR);
        full.pf_options.retry_with_other_methods = false;
        full.pf_options.control_Q = false;
        run(*grid, full, "PowerFlow method (Newton-Raphson)", groups);
    }
    return 0;
}
