// N-1 of every line in service of a PSS/E grid, by linear factors and by AC power flow, at one time step.
//   bench_contingency_analysis [raw file] [ac]    default ../shared/data/reference-cases/case2383wp.raw; ac = 0 skips
//                                                 the AC study
//   bench_contingency_analysis lattice [side] [steps] [threads]
//                                                 the generated lattice (default 100 x 100 buses, 4 steps, 8 threads)
//                                                 by linear factors only: the steps share one network
// Prints the time of each study, the time per contingency group and the peak resident memory.

#include "core/logger.h"
#include "io/psse_reader.h"
#include "model/circuit/all_devices.h"
#include "studies/contingency_analysis.h"

#include "synthetic_grid.h"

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

void run(const MultiCircuit& grid, ContingencyAnalysisOptions options, const char* label, std::size_t groups,
         std::int32_t threads = 1) {
    Logger logger;
    const auto start = std::chrono::steady_clock::now();
    const ContingencyAnalysisResults r = run_contingencies(grid, options, threads, std::nullopt, &logger);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double evaluations = static_cast<double>(groups) * static_cast<double>(grid.time_array.size());
    std::printf("\n%s: %.3f s  %.3f ms per contingency and step  overloads %llu  peak %.0f MiB\n", label, s,
                1e3 * s / evaluations, static_cast<unsigned long long>(arma::accu(r.br_overload_count)), peakMiB());
    if (options.contingency_method == ContingencyMethod::PowerFlow) {
        std::printf("  every contingency converged: %s\n", r.min_values.converged_values(0) ? "yes" : "no");
    }
}

void addLineOutages(MultiCircuit& grid, std::size_t& groups) {
    for (const auto& line : grid.lines) {
        if (!line->active.get(0)) {
            continue;
        }
        auto group = ContingencyGroup::makeDefault("N-1 " + line->name);
        grid.contingency_groups.push_back(group);
        grid.contingencies.push_back(
            std::make_shared<Contingency>("", line->idtag, "", "", ContingencyOperationTypes::Active, 0.0, group));
        ++groups;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "lattice") {
        const std::uint64_t side = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
        const std::uint64_t nt = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4;
        const std::int32_t threads = argc > 4 ? std::atoi(argv[4]) : 8;
        MultiCircuit grid = bench::latticeGrid(side, nt);
        // The lattice's own rates are the device defaults; these make a few outages overload their neighbours.
        for (const auto& line : grid.lines) {
            line->rate.fill(40.0);
        }
        for (const auto& tr : grid.transformers) {
            tr->rate.fill(40.0);
        }
        std::size_t groups = 0;
        addLineOutages(grid, groups);
        std::printf("lattice: buses %zu  lines %zu  contingency groups %zu  time steps %llu  threads %d\n",
                    grid.buses.size(), grid.lines.size(), groups, static_cast<unsigned long long>(nt), threads);
        ContingencyAnalysisOptions linear;
        linear.contingency_method = ContingencyMethod::PTDF;
        run(grid, linear, "PTDF method", groups, threads);
        return 0;
    }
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
