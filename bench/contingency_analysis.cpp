// N-1 of every line in service of a PSS/E grid, by linear factors and by AC power flow, at one time step.
//   bench_contingency_analysis [raw file] [ac] [runs] [threads]
//                                  default ../shared/data/reference-cases/case2383wp.raw; ac = 0 skips the AC study;
//                                  runs: repetitions of each AC study (default 3), on 1 and on 8 threads, or on the
//                                  given thread count alone
//   bench_contingency_analysis check [raw file]
//                                  each group's AC answer against the power flow of a copy of the circuit with the
//                                  group applied (how the study solved groups before): largest differences, and both
//                                  against the solution of that copy at tolerance 1e-11 (the groups that split the
//                                  grid against the copy's island solve alone); with
//                                  VZ_BENCH_ITERATIONS set, a line per group with its iterations and seconds
//   bench_contingency_analysis loads [events] [percent] [raw file]
//                                  one contingency group of `events` "load at `percent` %" events (the grid's first
//                                  loads, default all, at 400 %), by the power-flow method with DC and with
//                                  Newton-Raphson, one thread; the time of each study, of a plain power flow of the
//                                  changed grid, and the largest difference of their flows when both converge
//   bench_contingency_analysis lattice [side] [steps] [threads]
//                                  the generated lattice (default 100 x 100 buses, 4 steps, 8 threads)
//                                  by linear factors only: the steps share one network
// Prints the time of each study, the time per contingency group (median of the runs) and the peak resident memory.

#include "core/logger.h"
#include "io/psse_reader.h"
#include "model/circuit/all_devices.h"
#include "numerical/compile.h"
#include "powerflow/multi_island_pf.h"
#include "powerflow/snapshot_power_flow.h"
#include "powerflow/solver_workspace.h"
#include "studies/contingency_analysis.h"
#include "studies/contingency_power_flow.h"

#include "bench_support.h"
#include "synthetic_grid.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ondrix;

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::size_t warningsStarting(const Logger& logger, const std::string& text) {
    std::size_t n = 0;
    for (const LogEntry& e : logger.entries) {
        n += e.severity == LogSeverity::Warning && e.msg.rfind(text, 0) == 0 ? 1 : 0;
    }
    return n;
}

bool sameBits(const ContingencyAnalysisResults& a, const ContingencyAnalysisResults& b) {
    const auto same = [](const auto& x, const auto& y) {
        return arma::approx_equal(x.byStep(), y.byStep(), "absdiff", 0.0);
    };
    return same(a.max_values.Sf, b.max_values.Sf) && same(a.min_values.Sf, b.min_values.Sf) &&
           same(a.max_values.voltage, b.max_values.voltage) && same(a.min_values.voltage, b.min_values.voltage) &&
           same(a.max_values.loading, b.max_values.loading) && same(a.max_values.S, b.max_values.S) &&
           arma::all(arma::vectorise(a.br_overload_count == b.br_overload_count));
}

// Runs the study `runs` times and prints the median; returns the last results.
ContingencyAnalysisResults run(const MultiCircuit& grid, const ContingencyAnalysisOptions& options, const char* label,
                               std::size_t groups, std::int32_t threads = 1, int runs = 1) {
    std::vector<double> seconds;
    std::optional<ContingencyAnalysisResults> r;
    Logger logger;
    for (int i = 0; i < runs; ++i) {
        logger = Logger();
        const auto start = std::chrono::steady_clock::now();
        r = run_contingencies(grid, options, threads, std::nullopt, &logger);
        seconds.push_back(bench::secondsSince(start));
    }
    const double s = bench::median(seconds);
    const double evaluations = static_cast<double>(groups) * static_cast<double>(grid.time_array.size());
    std::printf("\n%s, %d thread%s: %.3f s (median of %d)  %.3f ms per contingency and step  overloads %llu  peak %.0f "
                "MiB\n",
                label, threads, threads == 1 ? "" : "s", s, runs, 1e3 * s / evaluations,
                static_cast<unsigned long long>(arma::accu(r->br_overload_count)), peakMiB());
    if (options.contingency_method == ContingencyMethod::PowerFlow) {
        std::printf("  groups that split the grid %zu, whose power flow failed %zu; step converged: %s\n",
                    warningsStarting(logger, "The contingency group splits"),
                    warningsStarting(logger, "The power flow of the contingency group"),
                    r->min_values.converged_values(0) ? "yes" : "no");
    }
    return std::move(*r);
}

ContingencyAnalysisOptions acOptions() {
    ContingencyAnalysisOptions full;
    full.contingency_method = ContingencyMethod::PowerFlow;
    full.pf_options = PowerFlowOptions(SolverType::NR);
    full.pf_options.retry_with_other_methods = false;
    full.pf_options.control_Q = false;
    return full;
}

// Each group's answer on the kept network model against the snapshot power flow of a copy with the group applied.
void check(const MultiCircuit& grid) {
    Logger logger;
    const ContingencyAnalysisOptions options = acOptions();
    NumericalCircuit nc = compile(grid, logger, 0);
    nc.build_idtag_lookup();
    const ContingencyStep step(nc, options.pf_options, logger);
    ContingencyPowerFlow solver(step);
    const ContingencyGroupMap dict = grid.get_contingency_group_dict();
    double dV = 0.0, dSf = 0.0, dError = 0.0;
    // Both answers against the outaged grid's solution at a tolerance far below the study's.
    PowerFlowOptions tight = options.pf_options;
    tight.tolerance = 1e-11;
    double exactV[2] = {0.0, 0.0}, exactSf[2] = {0.0, 0.0};
    std::size_t compared = 0, split = 0, disagree = 0;
    double kept_s = 0.0, copy_s = 0.0, split_s = 0.0, split_dV = 0.0, split_dSf = 0.0;
    NumericPowerFlowResults mine(0, 0, 0, 0);
    SolverTimings kept_stages;
    for (const auto& group : grid.contingency_groups) {
        const DeviceList<Contingency>& events = dict.at(group->idtag);
        Logger quiet;
        const SolverTimings before = SolverWorkspace::forThisThread().timings;
        auto t0 = std::chrono::steady_clock::now();
        const bool splits = solver.solve(events, quiet, mine) == ContingencyPowerFlow::Outcome::Splits;
        kept_s += bench::secondsSince(t0);
        const SolverTimings& after = SolverWorkspace::forThisThread().timings;
        kept_stages.jacobian += after.jacobian - before.jacobian;
        kept_stages.factorisation += after.factorisation - before.factorisation;
        kept_stages.solve += after.solve - before.solve;
        kept_stages.iterations += after.iterations - before.iterations;
        if (std::getenv("VZ_BENCH_ITERATIONS")) {
            std::printf("iterations %llu seconds %.6f converged %d\n",
                        static_cast<unsigned long long>(after.iterations - before.iterations), bench::secondsSince(t0),
                        mine.converged ? 1 : 0);
        }
        if (splits) {
            ++split;
            split_s += bench::secondsSince(t0);
            if (!mine.converged) {
                std::printf("splitting group %s did not converge: error %.3g, %llu buses without a unit\n",
                            group->name.c_str(), mine.error, static_cast<unsigned long long>(solver.unsuppliedBuses()));
                continue;
            }
            // Against the island solve of the copy, whose islands without a unit stay at zero.
            NumericalCircuit copy = nc;
            copy.set_contingencies_status(events, false);
            const NumericPowerFlowResults theirs =
                snapshotPowerFlow(copy, options.pf_options, step.base.V, std::nullopt, false, &quiet);
            split_dV = std::max(split_dV, arma::abs(arma::abs(mine.V) - arma::abs(theirs.V)).max());
            split_dSf = std::max(split_dSf, arma::abs(mine.Sf - theirs.Sf).max());
            continue;
        }
        t0 = std::chrono::steady_clock::now();
        NumericalCircuit copy = nc;
        copy.set_contingencies_status(events, false);
        const NumericPowerFlowResults theirs =
            snapshotPowerFlow(copy, options.pf_options, step.base.V, std::nullopt, false, &quiet);
        copy_s += bench::secondsSince(t0);
        if (mine.converged != theirs.converged) {
            ++disagree;
            continue;
        }
        if (!mine.converged) {
            continue;
        }
        ++compared;
        dV = std::max(dV, arma::abs(mine.V - theirs.V).max());
        dSf = std::max(dSf, arma::abs(mine.Sf - theirs.Sf).max());
        dError = std::max(dError, std::abs(mine.error - theirs.error));
        const NumericPowerFlowResults exact = snapshotPowerFlow(copy, tight, step.base.V, std::nullopt, false, &quiet);
        if (exact.converged) {
            for (int who = 0; who < 2; ++who) {
                const NumericPowerFlowResults& r = who == 0 ? mine : theirs;
                exactV[who] = std::max(exactV[who], arma::abs(r.V - exact.V).max());
                exactSf[who] = std::max(exactSf[who], arma::abs(r.Sf - exact.Sf).max());
            }
        }
    }
    std::printf("groups %zu: converged both ways %zu, split %zu, converged one way only %zu\n",
                grid.contingency_groups.size(), compared, split, disagree);
    std::printf("largest difference: V %.3g p.u.  Sf %.3g MVA  error %.3g\n", dV, dSf, dError);
    std::printf("splitting groups against the copy's island solve: |V| %.3g p.u.  Sf %.3g MVA\n", split_dV, split_dSf);
    std::printf("against the solution at tolerance %.0e: kept model V %.3g p.u. Sf %.3g MVA; copy V %.3g p.u. Sf %.3g "
                "MVA\n",
                tight.tolerance, exactV[0], exactSf[0], exactV[1], exactSf[1]);
    std::printf("kept model %zu groups, snapshot %zu; %zu split the grid; seconds: all groups %.3f (those that split "
                "%.3f), copy and snapshot %.3f\n",
                static_cast<std::size_t>(solver.keptNetworkSolves()), static_cast<std::size_t>(solver.snapshotSolves()),
                split, kept_s, split_s, copy_s);
    std::printf("kept model: %llu Newton iterations, %llu chord steps of the starts; seconds in the Jacobian %.3f, "
                "factorisation %.3f, solve %.3f\n",
                static_cast<unsigned long long>(kept_stages.iterations),
                static_cast<unsigned long long>(solver.chordSteps()), kept_stages.jacobian, kept_stages.factorisation,
                kept_stages.solve);
}

// One group that scales the first `events` loads to `percent` %: the study against a plain power flow of the grid
// with those loads scaled.
void manyLoads(MultiCircuit& grid, std::size_t events, double percent) {
    events = std::min(events, grid.loads.size());
    auto group = ContingencyGroup::makeDefault("loads scaled");
    grid.contingency_groups = {group};
    grid.contingencies.clear();
    for (std::size_t i = 0; i < events; ++i) {
        grid.contingencies.push_back(std::make_shared<Contingency>(
            "", grid.loads[i]->idtag, "", "", ContingencyOperationTypes::PowerPercentage, percent, group));
    }
    std::printf("one group of %zu load events at %g %%\n", events, percent);
    ContingencyAnalysisOptions dc;
    dc.contingency_method = ContingencyMethod::PowerFlow;
    dc.pf_options = PowerFlowOptions(SolverType::DC);
    dc.pf_options.retry_with_other_methods = false;
    for (const ContingencyAnalysisOptions& options : {dc, acOptions()}) {
        const bool linear = options.pf_options.solver_type == SolverType::DC;
        const ContingencyAnalysisResults r =
            run(grid, options, linear ? "PowerFlow method (DC)" : "PowerFlow method (Newton-Raphson)", 1, 1, 3);
        // The plain power flow of the changed grid.
        std::vector<std::pair<double, double>> kept;
        for (std::size_t i = 0; i < events; ++i) {
            Load& load = *grid.loads[i];
            kept.emplace_back(load.P.get(0), load.Q.get(0));
            load.P.set(0, percent / 100.0 * load.P.get(0));
            load.Q.set(0, percent / 100.0 * load.Q.get(0));
        }
        const auto start = std::chrono::steady_clock::now();
        const PowerFlowResults plain = multi_island_pf(grid, options.pf_options, 1);
        const double seconds = bench::secondsSince(start);
        for (std::size_t i = 0; i < events; ++i) {
            grid.loads[i]->P.set(0, kept[i].first);
            grid.loads[i]->Q.set(0, kept[i].second);
        }
        std::printf("  plain power flow of the changed grid: %.3f s, converged %s", seconds,
                    plain.converged_values(0) ? "yes" : "no");
        if (plain.converged_values(0) && r.max_values.converged_values(0)) {
            std::printf("; largest flow difference %.3g MVA",
                        arma::abs(r.max_values.Sf.row(0) - plain.Sf.row(0)).max());
        }
        std::printf("\n");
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
    if (argc > 1 && std::string(argv[1]) == "loads") {
        const std::size_t events = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : ~std::size_t{0};
        const double percent = argc > 3 ? std::strtod(argv[3], nullptr) : 400.0;
        const std::string path = argc > 4 ? argv[4] : "../shared/data/reference-cases/case2383wp.raw";
        Logger logger;
        std::optional<MultiCircuit> grid = readPsseRaw(path, logger);
        if (!grid) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: buses %zu  loads %zu\n", path.c_str(), grid->buses.size(), grid->loads.size());
        manyLoads(*grid, events, percent);
        return 0;
    }
    const bool checking = argc > 1 && std::string(argv[1]) == "check";
    const int first = checking ? 2 : 1;
    const std::string path = argc > first ? argv[first] : "../shared/data/reference-cases/case2383wp.raw";
    const bool ac = checking || (argc > 2 ? std::atoi(argv[2]) != 0 : true);
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int only_threads = argc > 4 ? std::atoi(argv[4]) : 0;
    Logger logger;
    std::optional<MultiCircuit> grid = readPsseRaw(path, logger);
    if (!grid) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::size_t groups = 0;
    addLineOutages(*grid, groups);
    std::printf("%s: buses %zu  lines %zu  transformers %zu  contingency groups %zu  time steps 1\n", path.c_str(),
                grid->buses.size(), grid->lines.size(), grid->transformers.size(), groups);
    if (checking) {
        check(*grid);
        return 0;
    }

    if (only_threads > 0) {
        run(*grid, acOptions(), "PowerFlow method (Newton-Raphson)", groups, only_threads, runs);
        return 0;
    }
    ContingencyAnalysisOptions linear;
    linear.contingency_method = ContingencyMethod::PTDF;
    run(*grid, linear, "PTDF method", groups);

    if (ac) {
        const ContingencyAnalysisResults one =
            run(*grid, acOptions(), "PowerFlow method (Newton-Raphson)", groups, 1, runs);
        const ContingencyAnalysisResults eight =
            run(*grid, acOptions(), "PowerFlow method (Newton-Raphson)", groups, 8, runs);
        std::printf("  1 and 8 threads give the same bits: %s\n", sameBits(one, eight) ? "yes" : "no");
    }
    return 0;
}
