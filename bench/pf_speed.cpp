// Power-flow speed on standard grids and the generated lattice: one power flow (median of 30 calls) and the study of
// one step of the grid with all its steps (median of 10 calls), then a study of 1,000 hourly steps on 1 and on 8
// threads, each without and with the warm start (initialize_with_existing_solution), per step and split into compile,
// Jacobian, factorisation, linear solve, the rest of the solve (formulation, residuals, line search) and the
// results: those the solve computes (bus powers, branch flows, the units' reactive power) and the write of the
// step's row, with the page faults that write takes. Its memory mode runs one study alone for its peak memory
// against its results.
//   bench_pf_speed [steps] [calls] [grids...]   defaults: 1,000 steps, 30 calls (0: no single power flow), case118
//                                               case2383wp case_ACTIVSg10k lattice (100 x 100 buses)
//   bench_pf_speed onestep [grid] [steps] [calls]   the one power flow and the study of step 0 alone of the grid of
//                                               that many steps (defaults: case2383wp, 1,000 steps, 10 calls)
//   bench_pf_speed memory [grid] [steps] [threads] [warm]   one study alone, for its peak memory (defaults:
//                                               case_ACTIVSg10k, 1,000 steps, 1 thread, cold)
//   bench_pf_speed digest [grid] [steps] [threads] [warm] [solver]   one study, and a digest of the bits of every
//                                               result array: two builds that print the same lines gave the same
//                                               results (solver: nr, helm, dc, lacpf or general; grid: a reference
//                                               case's name or the path of a .raw file)
// The reference grids are read from ../shared/data/reference-cases beside the source tree and given load profiles
// (bench::referenceCaseWithSteps). Thread times are summed over the threads, so on 8 threads they exceed the wall
// time per step.

#include "core/logger.h"
#include "powerflow/multi_island_pf.h"

#include "bench_support.h"
#include "synthetic_grid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

using namespace ondrix;
using bench::median;
using bench::secondsSince;

namespace {

double sum(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

template <class T> double sumOf(const std::vector<T>& v) {
    double s = 0.0;
    for (const T& x : v) {
        s += static_cast<double>(x);
    }
    return s;
}

// As the published solutions of the reference grids: no reactive limits, 1e-8 (bench/pf_speed.py uses the same).
// case_ACTIVSg10k starts from the state stored in its file, as its published solution did: from a flat start
// Newton-Raphson needs the fall-back solvers there.
PowerFlowOptions benchOptions(const MultiCircuit& grid, bool warm) {
    PowerFlowOptions options;
    options.use_stored_guess = grid.name.find("ACTIVSg10k") != std::string::npos;
    options.tolerance = 1e-8;
    options.control_Q = false;
    options.max_iter = 30;
    options.initialize_with_existing_solution = warm;
    return options;
}

// One power flow of the grid's first step, called as a user calls it, median over calls; returns the median in ms.
double onePowerFlow(const MultiCircuit& grid, int calls) {
    const PowerFlowOptions options = benchOptions(grid, false);
    std::vector<double> wall;
    std::vector<double> compile, jac, fact, lin, solve, in_solve, store;
    std::uint64_t iterations = 0;
    bool converged = true;
    // A young process on this machine runs some tenths of a second slower (case118: 0.22 against 0.14 ms per call,
    // in about half of the runs); time the settled state.
    for (const auto w0 = std::chrono::steady_clock::now(); secondsSince(w0) < 0.5;) {
        PfStepTimes t;
        multiIslandPfTimed(grid, options, 1, std::vector<std::uint64_t>{0}, nullptr, std::nullopt, false, t);
    }
    for (int c = 0; c < calls; ++c) {
        PfStepTimes t;
        const auto t0 = std::chrono::steady_clock::now();
        const PowerFlowResults r =
            multiIslandPfTimed(grid, options, 1, std::vector<std::uint64_t>{0}, nullptr, std::nullopt, false, t);
        wall.push_back(secondsSince(t0));
        compile.push_back(t.compile[0]);
        jac.push_back(t.jacobian[0]);
        fact.push_back(t.factorisation[0]);
        lin.push_back(t.linear_solve[0]);
        solve.push_back(t.solve[0]);
        in_solve.push_back(t.results_in_solve[0]);
        store.push_back(t.store[0]);
        iterations = t.iterations[0];
        converged = converged && r.converged_values(0) != 0;
    }
    std::printf("  one power flow, median of %d calls: %8.3f ms   (compile %.3f, jacobian %.3f, factorisation %.3f, "
                "solve %.3f, rest of the solve %.3f, results %.3f ms (computed %.3f, row written %.3f); %llu "
                "iterations, converged %d)\n",
                calls, 1e3 * median(wall), 1e3 * median(compile), 1e3 * median(jac), 1e3 * median(fact),
                1e3 * median(lin), 1e3 * (median(solve) - median(jac) - median(fact) - median(lin) - median(in_solve)),
                1e3 * (median(in_solve) + median(store)), 1e3 * median(in_solve), 1e3 * median(store),
                static_cast<unsigned long long>(iterations), converged ? 1 : 0);
    return 1e3 * median(wall);
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// A study of the first step alone of the grid with all its steps, as a user studies one hour of a year: its cost
// should be that step's, not the grid's. Median of calls, wall and process CPU time, and the peak resident memory
// it adds; against the one power flow of the one-step grid (single_ms, 0 when not taken).
void oneStepOfLongGrid(const MultiCircuit& grid, int calls, double single_ms) {
    const PowerFlowOptions options = benchOptions(grid, false);
    std::vector<double> wall, cpu, results;
    std::vector<std::uint64_t> faults;
    double growth = 0.0;
    for (int c = 0; c < calls; ++c) {
        PfStepTimes t;
        const double before = bench::residentBytes();
        bench::resetPeakResident();
        const double c0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        {
            const PowerFlowResults r =
                multiIslandPfTimed(grid, options, 1, std::vector<std::uint64_t>{0}, nullptr, std::nullopt, false, t);
            wall.push_back(secondsSince(t0));
            cpu.push_back(processCpuSeconds() - c0);
            growth = std::max(growth, bench::peakResidentBytes() - before);
        }
        results.push_back(t.results_in_solve[0] + t.store[0]);
        faults.push_back(t.store_page_faults[0]);
    }
    std::printf("  step 0 alone of the %zu-step grid, median of %d calls: %8.3f ms, CPU %.3f ms, results %.3f ms (%.0f "
                "page faults); peak memory %.1f MB above the size before",
                grid.time_array.size(), calls, 1e3 * median(wall), 1e3 * median(cpu), 1e3 * median(results),
                sumOf(faults) / static_cast<double>(faults.size()), growth / 1e6);
    if (single_ms > 0.0) {
        std::printf(" (%.2f times the one power flow of the one-step grid)", 1e3 * median(wall) / single_ms);
    }
    std::printf("\n");
}

struct StudyRun {
    double wall = 0.0;
    PfStepTimes t;
    int converged = 0;
    double results_bytes = 0.0;
    double peak_growth = 0.0; // peak resident bytes during the study above those before it
    double resident_before = 0.0;
};

StudyRun study(const MultiCircuit& grid, std::int32_t threads, bool warm, std::size_t steps) {
    StudyRun run;
    std::vector<std::uint64_t> indices(steps);
    std::iota(indices.begin(), indices.end(), 0);
    const double before = bench::residentBytes();
    run.resident_before = before;
    bench::resetPeakResident();
    const auto t0 = std::chrono::steady_clock::now();
    {
        const PowerFlowResults r =
            multiIslandPfTimed(grid, benchOptions(grid, warm), threads, indices, nullptr, std::nullopt, false, run.t);
        run.wall = secondsSince(t0);
        run.peak_growth = bench::peakResidentBytes() - before;
        run.results_bytes = bench::resultsBytes(r);
        for (const std::uint64_t t : indices) {
            run.converged += r.converged_values(t);
        }
    }
    return run;
}

void reportStudy(const StudyRun& run, std::int32_t threads, bool warm, std::size_t steps, double single_wall) {
    const double n = static_cast<double>(steps);
    const PfStepTimes& t = run.t;
    const double rest =
        sum(t.solve) - sum(t.jacobian) - sum(t.factorisation) - sum(t.linear_solve) - sum(t.results_in_solve);
    std::printf("  %zu steps, %d thread(s), %-4s start: %8.3f ms per step", steps, threads, warm ? "warm" : "cold",
                1e3 * run.wall / n);
    if (single_wall > 0.0) {
        std::printf(" (speed-up %.2f)", single_wall / run.wall);
    }
    // Runs of consecutive steps on one thread: one per thread, and one more for each stretch taken over.
    std::size_t runs = t.worker.empty() ? 0 : 1;
    for (std::size_t p = 1; p < t.worker.size(); ++p) {
        runs += t.worker[p] != t.worker[p - 1] ? 1 : 0;
    }
    std::printf("   thread time per step: compile %.3f, jacobian %.3f, factorisation %.3f, solve %.3f, rest of the "
                "solve %.3f, results %.3f ms (computed %.3f, row written %.3f, %.2f page faults); %.2f iterations, "
                "%.0f LU analyses in all; %zu runs of steps; converged %d/%zu\n",
                1e3 * sum(t.compile) / n, 1e3 * sum(t.jacobian) / n, 1e3 * sum(t.factorisation) / n,
                1e3 * sum(t.linear_solve) / n, 1e3 * rest / n, 1e3 * (sum(t.results_in_solve) + sum(t.store)) / n,
                1e3 * sum(t.results_in_solve) / n, 1e3 * sum(t.store) / n, sumOf(t.store_page_faults) / n,
                sumOf(t.iterations) / n, sumOf(t.analyses), runs, run.converged, steps);
}

// single: the grid as read, of one step, for the single power flow (a study's results have a row per step of the
// grid); grid: the grid with its load profiles, for the studies.
void benchGrid(const char* name, const MultiCircuit& single, const MultiCircuit& grid, std::size_t steps, int calls) {
    std::printf("%s: %zu buses, %zu lines, %zu transformers, %zu generators, %zu grid steps\n", name, grid.buses.size(),
                grid.lines.size(), grid.transformers.size(), grid.generators.size(), grid.time_array.size());
    if (calls > 0) {
        const double single_ms = onePowerFlow(single, calls);
        if (grid.time_array.size() > 1) {
            oneStepOfLongGrid(grid, std::min(calls, 10), single_ms);
        }
    }
    if (steps == 0) {
        std::printf("\n");
        return;
    }
    steps = std::min<std::size_t>(steps, grid.time_array.size());
    // The best of three runs of each: the machine may be shared. 1 and 8 threads run back to back.
    const auto best = [&](std::int32_t threads, bool warm) {
        StudyRun b = study(grid, threads, warm, steps);
        for (int k = 0; k < 2; ++k) {
            StudyRun r = study(grid, threads, warm, steps);
            if (r.wall < b.wall) {
                b = std::move(r);
            }
        }
        return b;
    };
    for (const bool warm : {false, true}) {
        const StudyRun one = best(1, warm);
        reportStudy(one, 1, warm, steps, 0.0);
        const StudyRun eight = best(8, warm);
        reportStudy(eight, 8, warm, steps, one.wall);
    }
    std::printf("\n");
}

} // namespace

// One study as the first work of the process, so that its peak memory is its own: the peak resident size during
// the study above the size before it, against the bytes of its results.
int memoryRun(int argc, char** argv) {
    const std::string name = argc > 2 ? argv[2] : "case_ACTIVSg10k";
    const std::size_t steps = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000;
    const std::int32_t threads = argc > 4 ? std::atoi(argv[4]) : 1;
    const bool warm = argc > 5 && std::string(argv[5]) == "warm";
    const std::optional<MultiCircuit> grid = bench::referenceCaseWithSteps(name, steps);
    if (!grid) {
        return 1;
    }
    std::printf("load average %s\n", bench::loadAverage().c_str());
    const StudyRun run = study(*grid, threads, warm, steps);
    std::printf("%s, %zu steps, %d thread(s), %s start: %.3f ms per step, converged %d/%zu; peak memory during the "
                "study %.0f MB above the %.0f MB before it, for %.0f MB of results (%.3f of the results)\n",
                name.c_str(), steps, threads, warm ? "warm" : "cold", 1e3 * run.wall / static_cast<double>(steps),
                run.converged, steps, run.peak_growth / 1e6, run.resident_before / 1e6, run.results_bytes / 1e6,
                run.peak_growth / run.results_bytes);
    return 0;
}

// FNV-1a over the bytes of the rows of one result matrix.
template <class M> std::uint64_t digestOf(const M& m) {
    std::uint64_t h = 1469598103934665603ULL;
    for (arma::uword t = 0; t < m.n_rows; ++t) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(m.rowPtr(t));
        for (std::size_t b = 0; b < m.n_cols * sizeof(typename M::elem_type); ++b) {
            h = (h ^ bytes[b]) * 1099511628211ULL;
        }
    }
    return h;
}

// The same over the bytes of a vector.
template <class V> std::uint64_t digestOfVector(const V& v) {
    std::uint64_t h = 1469598103934665603ULL;
    const auto* bytes = reinterpret_cast<const unsigned char*>(v.memptr());
    for (std::size_t b = 0; b < v.n_elem * sizeof(typename V::elem_type); ++b) {
        h = (h ^ bytes[b]) * 1099511628211ULL;
    }
    return h;
}

// The solver of a digest run by its name: nr (default), helm, dc, lacpf, or general (Newton-Raphson in the
// generalized formulation).
bool digestSolver(const std::string& name, PowerFlowOptions& options, bool& generalized) {
    generalized = name == "general";
    if (name == "nr" || generalized) {
        options.solver_type = SolverType::NR;
    } else if (name == "helm") {
        options.solver_type = SolverType::HELM;
    } else if (name == "dc") {
        options.solver_type = SolverType::DC;
    } else if (name == "lacpf") {
        options.solver_type = SolverType::LACPF;
    } else {
        std::printf("unknown solver %s (nr, helm, dc, lacpf or general)\n", name.c_str());
        return false;
    }
    return true;
}

int digestRun(int argc, char** argv) {
    const std::string name = argc > 2 ? argv[2] : "case2383wp";
    const std::size_t steps = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 48;
    const std::int32_t threads = argc > 4 ? std::atoi(argv[4]) : 1;
    const bool warm = argc > 5 && std::string(argv[5]) == "warm";
    const std::string solver = argc > 6 ? argv[6] : "nr";
    const std::optional<MultiCircuit> grid = bench::referenceCaseWithSteps(name, steps);
    if (!grid) {
        return 1;
    }
    PowerFlowOptions options = benchOptions(*grid, warm);
    bool generalized = false;
    if (!digestSolver(solver, options, generalized)) {
        return 1;
    }
    std::vector<std::uint64_t> indices(steps);
    std::iota(indices.begin(), indices.end(), 0);
    PfStepTimes t;
    const PowerFlowResults r =
        multiIslandPfTimed(*grid, options, threads, indices, nullptr, std::nullopt, generalized, t);
    int converged = 0;
    double worst = 0.0;
    for (const std::uint64_t k : indices) {
        converged += r.converged_values(k);
        worst = std::max(worst, r.error_values(k));
    }
    std::printf("%s, %zu steps, %d thread(s), %s, %s: converged %d, largest error %.3e, %.2f iterations per step\n",
                name.c_str(), steps, threads, warm ? "warm" : "cold", solver.c_str(), converged, worst,
                sumOf(t.iterations) / static_cast<double>(steps));
    const auto line = [](const char* what, std::uint64_t h) {
        std::printf("  %-16s %016llx\n", what, static_cast<unsigned long long>(h));
    };
    line("voltage", digestOf(r.voltage)), line("S", digestOf(r.S)), line("Sf", digestOf(r.Sf));
    line("St", digestOf(r.St)), line("If", digestOf(r.If)), line("It", digestOf(r.It));
    line("tap_module", digestOf(r.tap_module)), line("tap_angle", digestOf(r.tap_angle));
    line("loading", digestOf(r.loading)), line("losses", digestOf(r.losses));
    line("losses_hvdc", digestOf(r.losses_hvdc)), line("Pf_hvdc", digestOf(r.Pf_hvdc));
    line("Pt_hvdc", digestOf(r.Pt_hvdc)), line("loading_hvdc", digestOf(r.loading_hvdc));
    line("Pf_vsc", digestOf(r.Pf_vsc)), line("St_vsc", digestOf(r.St_vsc)), line("If_vsc", digestOf(r.If_vsc));
    line("It_vsc", digestOf(r.It_vsc)), line("losses_vsc", digestOf(r.losses_vsc));
    line("loading_vsc", digestOf(r.loading_vsc));
    line("gen_q", digestOf(r.gen_q)), line("battery_q", digestOf(r.battery_q)), line("shunt_q", digestOf(r.shunt_q));
    line("error_values", digestOfVector(r.error_values));
    line("converged", digestOfVector(r.converged_values));
    return 0;
}

// The one power flow of the one-step grid and the study of step 0 alone of the grid with all its steps, only.
int oneStepRun(int argc, char** argv) {
    const std::string name = argc > 2 ? argv[2] : "case2383wp";
    const std::size_t steps = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000;
    const int calls = argc > 4 ? std::atoi(argv[4]) : 10;
    const std::optional<MultiCircuit> single = bench::readReferenceCase(name);
    const std::optional<MultiCircuit> grid = bench::referenceCaseWithSteps(name, std::max<std::size_t>(steps, 2));
    if (!single || !grid) {
        return 1;
    }
    std::printf("load average %s\n%s:\n", bench::loadAverage().c_str(), name.c_str());
    oneStepOfLongGrid(*grid, calls, onePowerFlow(*single, calls));
    std::printf("load average %s\n", bench::loadAverage().c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "onestep") {
        return oneStepRun(argc, argv);
    }
    if (argc > 1 && std::string(argv[1]) == "memory") {
        return memoryRun(argc, argv);
    }
    if (argc > 1 && std::string(argv[1]) == "digest") {
        return digestRun(argc, argv);
    }
    const std::size_t steps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 30;
    std::vector<std::string> names;
    for (int a = 3; a < argc; ++a) {
        names.emplace_back(argv[a]);
    }
    if (names.empty()) {
        names = {"case118", "case2383wp", "case_ACTIVSg10k", "lattice"};
    }
    std::printf("load average %s\n", bench::loadAverage().c_str());
    for (const std::string& name : names) {
        if (name == "lattice") {
            const MultiCircuit lattice = bench::latticeGrid(100, std::max<std::size_t>(steps, 1));
            benchGrid("lattice 100 x 100", bench::latticeGrid(100, 1), lattice, steps, calls);
            continue;
        }
        const std::optional<MultiCircuit> single = bench::readReferenceCase(name);
        // A grid of no steps has no profiles to give: with 0 steps only the single power flow runs.
        const std::optional<MultiCircuit> grid = bench::referenceCaseWithSteps(name, std::max<std::size_t>(steps, 1));
        if (single && grid) {
            benchGrid(name.c_str(), *single, *grid, steps, calls);
        }
    }
    std::printf("load average %s\n", bench::loadAverage().c_str());
    return 0;
}
