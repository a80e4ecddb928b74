#include "powerflow/multi_island_pf.h"

#include "core/cancellation.h"
#include "core/placed_entries.h"
#include "core/progress_bar.h"
#include "core/study_log_fold.h"
#include "core/work_division.h"
#include "model/circuit/grid_counts.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"
#include "numerical/compile_findings.h"
#include "numerical/cut_off_controls.h"
#include "powerflow/snapshot_power_flow.h"
#include "powerflow/solver_workspace.h"
#include "powerflow/warm_start.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __linux__
#include <sys/resource.h>
#endif
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Page faults this thread has taken (minor ones: memory handed out, not read from disk); 0 where the system does
// not count them per thread.
std::uint64_t threadPageFaults() {
#ifdef RUSAGE_THREAD
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        return static_cast<std::uint64_t>(usage.ru_minflt);
    }
#endif
    return 0;
}

// The study's list of time indices, every one checked against the grid's steps before any work starts.
std::vector<std::uint64_t> chosenTimeIndices(const std::optional<std::vector<std::uint64_t>>& given, std::uint64_t nt) {
    if (!given) {
        std::vector<std::uint64_t> all(nt);
        for (std::uint64_t t = 0; t < nt; ++t) {
            all[t] = t;
        }
        return all;
    }
    for (const std::uint64_t t : *given) {
        if (t >= nt) {
            throw std::out_of_range("Index out of range for time steps: time index " + std::to_string(t) + " with " +
                                    std::to_string(nt) + " time steps");
        }
    }
    return *given;
}

// For each position: whether its time index occurs more than once, so that its row may be written by two
// workers; those writes go through a lock, every other row is written by one worker only.
std::vector<char> repeatedRows(const std::vector<std::uint64_t>& indices, std::uint64_t nt) {
    std::vector<std::uint32_t> seen(nt, 0);
    for (const std::uint64_t t : indices) {
        ++seen[t];
    }
    std::vector<char> repeated(indices.size(), 0);
    for (std::size_t p = 0; p < indices.size(); ++p) {
        repeated[p] = seen[indices[p]] > 1 ? 1 : 0;
    }
    return repeated;
}

// What a worker's run of steps carries from one step to the next for the warm start: the solution of the step
// before when it converged, and the start of the next step made from it (storage kept over the run).
struct WarmStart {
    ComplexVector previous;
    bool usable = false;
    std::optional<ComplexVector> start;
};

// The options of a step that starts from the step before: that start replaces the angle initialisation.
PowerFlowOptions warmStepOptions(const PowerFlowOptions& options) {
    PowerFlowOptions warm(options);
    warm.initialize_angles = false;
    return warm;
}

// A worker's compile plan, and how many times the call had been served when it was made: a plan holds pointers
// into the grid's devices and profiles, which a Python signal handler served since may have changed.
struct WorkerPlan {
    std::unique_ptr<CompilePlan> plan;
    std::uint64_t served = 0;
};

// Everything the time steps of one study share. Each step gets its own Logger (compilation takes no lock), and
// the caller's logger receives them after the workers have joined, in the order of the time-index list.
class Study {
public:
    // keep_errors: without logs kept, the entries of the steps a caller must still hear of (toldWithoutLogger) are
    // kept for handErrorsTo.
    Study(const MultiCircuit& grid, const PowerFlowOptions& options, std::vector<std::uint64_t> indices, bool keep_logs,
          bool keep_errors, bool force_generalized, PowerFlowResults& results, PfStepTimes* times)
        : grid_(grid), options_(options), warm_options_(warmStepOptions(options)), indices_(std::move(indices)),
          repeated_(repeatedRows(indices_, results.time_array.size())), keep_errors_(keep_errors && !keep_logs),
          force_generalized_(force_generalized), results_(results), times_(times),
          bar_(indices_.size(), std::string()) {
        if (keep_logs) {
            logs_.resize(indices_.size());
        }
        if (times_) {
            times_->compile.assign(indices_.size(), 0.0);
            times_->solve.assign(indices_.size(), 0.0);
            times_->results_in_solve.assign(indices_.size(), 0.0);
            times_->store.assign(indices_.size(), 0.0);
            times_->store_page_faults.assign(indices_.size(), 0);
            times_->jacobian.assign(indices_.size(), 0.0);
            times_->factorisation.assign(indices_.size(), 0.0);
            times_->linear_solve.assign(indices_.size(), 0.0);
            times_->iterations.assign(indices_.size(), 0);
            times_->factorisations.assign(indices_.size(), 0);
            times_->analyses.assign(indices_.size(), 0);
            times_->worker.assign(indices_.size(), 0);
        }
    }

    std::size_t count() const { return indices_.size(); }
    const std::vector<std::uint64_t>& indices() const { return indices_; }

    // The compile plan of one worker's steps, made at its first step: what compile derives from the grid alone is
    // resolved once per worker, and each step only reads the profiles at its time index. A worker with a single
    // step compiles it directly (plan null): the plan's copy of its structure would not pay. The workers build
    // their plans at once; all then read the tables and blank circuit of the first one built, which they hold once.
    // Tables made before the call was last served are not read again.
    std::unique_ptr<CompilePlan> newPlan(std::uint64_t served) {
        auto plan = std::make_unique<CompilePlan>(
            grid_, options_.use_stored_guess, options_.control_remote_voltage, options_.apply_temperature_correction,
            options_.branch_impedance_tolerance_mode, options_.control_taps_modules, options_.control_taps_phase);
        std::shared_ptr<const CompilePlan::Shared> first;
        {
            const std::lock_guard<std::mutex> lock(plan_mutex_);
            if (!plan_shared_ || plan_shared_served_ != served) {
                plan_shared_ = plan->shared();
                plan_shared_served_ = served;
                return plan;
            }
            first = plan_shared_;
        }
        plan->readShared(std::move(first));
        return plan;
    }

    // One time step, for the entry at position p of the time-index list. warm: the state of the worker's run when the
    // study asks for the warm start, else null.
    void step(std::size_t p, WorkerPlan* plan, WarmStart* warm, std::size_t worker = 0) {
        const std::uint64_t t = indices_[p];
        Logger scratch;
        Logger& log = logs_.empty() ? scratch : logs_[p];
        const SolverWorkspace& workspace = SolverWorkspace::forThisThread();
        const SolverTimings before = workspace.timings;
        const std::uint64_t analyses_before = workspace.analyses();
        auto start = std::chrono::steady_clock::now();
        CircuitLease single; // in the storage of this thread's last single step
        if (plan) {
            const std::uint64_t served = servedSoFar();
            if (!plan->plan || plan->served != served) {
                plan->plan.reset();
                plan->plan = newPlan(served);
                plan->served = served;
            }
        }
        const NumericalCircuit& circuit =
            plan ? plan->plan->fill(t, log)
                 : *(single =
                         compileLeased(grid_, log, t, options_.use_stored_guess, options_.control_remote_voltage,
                                       options_.apply_temperature_correction, options_.branch_impedance_tolerance_mode,
                                       options_.control_taps_modules, options_.control_taps_phase));
        const double compile_s = secondsSince(start);
        // The compiled circuit is the worker's own: a safe point before the solve, which may take long before its
        // first iteration (the first factorisation of a large grid). A plan served here is made again at the next
        // step.
        throwIfStopRequested();
        start = std::chrono::steady_clock::now();
        bool from_previous = false;
        if (warm && warm->usable) {
            if (!warm->start) {
                warm->start.emplace();
            }
            from_previous = warmStartVoltages(circuit, warm->previous, *warm->start);
        }
        const SolverWorkspace::ContinuingSolves continuing(from_previous);
        // Both arms named, so the start is passed by reference rather than copied into a temporary every step.
        static const std::optional<ComplexVector> kNoStart;
        std::optional<IslandSummary> islands;
        if (!logs_.empty()) {
            islands.emplace();
        }
        const NumericPowerFlowResults snapshot = snapshotPowerFlow(
            circuit, from_previous ? warm_options_ : options_, from_previous ? warm->start : kNoStart, std::nullopt,
            force_generalized_, logs_.empty() && !keep_errors_ ? nullptr : &log, islands ? &*islands : nullptr);
        if (islands) {
            logIslands(*islands, circuit, log);
        }
        if (keep_errors_) {
            keepErrors(p, scratch);
        }
        if (warm) {
            warm->usable = snapshot.converged;
            if (warm->usable) {
                warm->previous = snapshot.V;
            }
        }
        const double solve_s = secondsSince(start);
        const std::uint64_t faults_before = times_ ? threadPageFaults() : 0;
        start = std::chrono::steady_clock::now();
        if (repeated_[p]) {
            std::lock_guard<std::mutex> lock(repeated_row_mutex_);
            results_.setAt(snapshot, t);
        } else {
            results_.setAt(snapshot, t);
        }
        if (times_) {
            times_->compile[p] = compile_s;
            times_->solve[p] = solve_s;
            times_->store[p] = secondsSince(start);
            times_->store_page_faults[p] = threadPageFaults() - faults_before;
            times_->results_in_solve[p] = workspace.timings.results - before.results;
            times_->jacobian[p] = workspace.timings.jacobian - before.jacobian;
            times_->factorisation[p] = workspace.timings.factorisation - before.factorisation;
            times_->linear_solve[p] = workspace.timings.solve - before.solve;
            times_->iterations[p] = workspace.timings.iterations - before.iterations;
            times_->factorisations[p] = workspace.timings.factorisations - before.factorisations;
            times_->analyses[p] = workspace.analyses() - analyses_before;
            times_->worker[p] = static_cast<std::uint32_t>(worker);
        }
        bar_.increment();
    }

    // Worker w's share of the steps, taken from ranges until none is left: runs of consecutive steps, a warm start
    // carried only within a run. A failure elsewhere, or a cancellation, stops the worker at its next step.
    void work(SharedRanges& ranges, std::size_t w) {
        WorkerPlan plan;
        WarmStart warm;
        while (!stop_.load(std::memory_order_relaxed) && !stopRequested()) {
            const std::optional<SharedRanges::Taken> taken = ranges.next(w);
            if (!taken) {
                return;
            }
            if (!taken->continues) {
                warm.usable = false;
            }
            // A worker whose only step is this one compiles it directly: a plan's copy of the structure would not
            // pay. Once made, the plan serves every later step of the worker.
            const bool planned = plan.plan || taken->left > 0;
            try {
                step(taken->position, planned ? &plan : nullptr, warmOf(warm), w);
            } catch (...) {
                stop_.store(true, std::memory_order_relaxed);
                throw;
            }
        }
    }

    // The entries to tell of a step's scratch log (Errors, devices left out), for a study without a logger; steps
    // without any cost a scan.
    void keepErrors(std::size_t p, Logger& scratch) {
        std::vector<LogEntry> found = takeToTell(scratch);
        if (!found.empty()) {
            const std::lock_guard<std::mutex> lock(errors_mutex_);
            errors_.emplace_back(p, std::move(found));
        }
    }

    // The kept entries, folded over the steps as handLogsTo folds a logger's.
    void handErrorsTo(UnloggedErrors& errors) { errors = foldUnloggedErrors(indices_.size(), errors_, "time steps"); }

    // The warm-start state of a run of steps, null when the study starts every step as the circuit starts it.
    WarmStart* warmOf(WarmStart& run) const { return options_.initialize_with_existing_solution ? &run : nullptr; }

    // An entry that every step logs alike (the formulation used, a device's implausible data) is handed over once,
    // with the number of steps. The islands' entry is said once for each split met, with the number of steps that
    // have it, whether every step has it or not (a branch out for some hours): after the others.
    void handLogsTo(Logger& logger) {
        std::vector<LogEntry> splits;
        std::vector<std::uint64_t> steps;
        for (Logger& log : logs_) {
            for (const LogEntry& e : log.entries) {
                if (e.severity != LogSeverity::Information || e.msg != kIslandsMessage) {
                    continue;
                }
                std::size_t k = 0;
                while (k < splits.size() &&
                       !(splits[k].value == e.value && splits[k].device_property == e.device_property)) {
                    ++k;
                }
                if (k == splits.size()) {
                    splits.push_back(e);
                    steps.push_back(0);
                }
                ++steps[k];
            }
            log.entries.erase(std::remove_if(log.entries.begin(), log.entries.end(),
                                             [](const LogEntry& e) {
                                                 return e.severity == LogSeverity::Information &&
                                                        e.msg == kIslandsMessage;
                                             }),
                              log.entries.end());
        }
        // A control cut off from the bus it holds is named once per device, with the steps where it was.
        PlacedEntries cut_off(releasedControlMessages(), "time step", "time steps");
        for (std::size_t p = 0; p < logs_.size(); ++p) {
            cut_off.take(logs_[p], 0, std::to_string(indices_[p]));
        }
        StudyLogFold fold("time steps");
        for (Logger& log : logs_) {
            fold.add(log);
        }
        fold.finish(logger);
        cut_off.finish(logger);
        for (std::size_t k = 0; k < splits.size(); ++k) {
            if (steps[k] > 1) {
                splits[k].value += "; " + std::to_string(steps[k]) + " time steps";
            }
            logger.entries.push_back(std::move(splits[k]));
        }
        logs_.clear();
    }

private:
    const MultiCircuit& grid_;
    const PowerFlowOptions& options_;
    const PowerFlowOptions warm_options_;
    const std::vector<std::uint64_t> indices_;
    const std::vector<char> repeated_;
    const bool keep_errors_;
    const bool force_generalized_;
    PowerFlowResults& results_;
    PfStepTimes* times_;
    std::vector<Logger> logs_;
    std::mutex errors_mutex_;
    ErrorsOfUnits errors_; // by position in the time-index list
    std::mutex repeated_row_mutex_;
    std::mutex plan_mutex_;
    std::shared_ptr<const CompilePlan::Shared> plan_shared_; // of the first worker's plan
    std::uint64_t plan_shared_served_ = 0;
    std::atomic<bool> stop_{false};
    ProgressBar bar_;
};

// Each time step allocates and frees the same few megabytes. By default glibc hands large blocks back to the
// system at every free and maps them again: a single-threaded study pays the page faults of fresh pages at every
// step and call, and on many threads they queue on one lock of the process (on 8 threads that took the speed-up
// from above 5 down to below 2). Keep freed memory for reuse instead, whatever the thread count. The
// process keeps up to its peak use, which the study reaches anyway.
void keepFreedMemoryForReuse() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    });
#endif
}

PowerFlowResults runStudy(const MultiCircuit& grid, const PowerFlowOptions& options, std::int32_t n_threads,
                          const std::optional<std::vector<std::uint64_t>>& time_indices, Logger* logger,
                          const std::optional<ClusteringResults>& clustering_results, bool force_generalized,
                          PfStepTimes* times, UnloggedErrors* unlogged = nullptr) {
    checkPowerFlowOptions(options);
    const arma::uword nbr = branchColumns(grid);
    const std::int64_t start = monotonicNowNs();
    std::vector<std::uint64_t> indices = chosenTimeIndices(time_indices, grid.time_array.size());
    // Each studied row is written whole by its step: only the others are zeroed.
    std::vector<char> written(grid.time_array.size(), 0);
    for (const std::uint64_t t : indices) {
        written[t] = 1;
    }
    PowerFlowResults results(grid.buses.size(), nbr, grid.hvdc_lines.size(), grid.vscs.size(), grid.generators.size(),
                             grid.batteries.size(), grid.shunts.size() + grid.controllable_shunts.size(),
                             grid.time_array, clustering_results, written);
    results.start_time = start;
    const std::uint32_t threads = threadsAsked(n_threads);

    {
        Study study(grid, options, std::move(indices), logger != nullptr, unlogged != nullptr, force_generalized,
                    results, times);
        const std::size_t count = study.count();
        std::exception_ptr failure;
        try {
            keepFreedMemoryForReuse();
            if (count > 1 && threads > 1) {
                SharedRanges ranges(count, threads);
                // The workers build the network models and Newton patterns once between them, not once each.
                SolverWorkspace::StudyShare share;
                parallelFor(ranges.workers(), [&](std::size_t w) {
                    const SolverWorkspace::StudyShare::Scope in_share(share);
                    study.work(ranges, w);
                });
            } else {
                WorkerPlan plan;
                WarmStart warm;
                for (std::size_t p = 0; p < count; ++p) {
                    throwIfStopRequested();
                    study.step(p, count > 1 ? &plan : nullptr, study.warmOf(warm));
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // The entries of the steps that ran reach the caller even when one failed: they may tell why.
        if (logger) {
            const std::size_t logged_before = logger->entries.size();
            study.handLogsTo(*logger);
            leaveOutBareSlacksTheReaderTold(*logger, logged_before);
        } else if (unlogged) {
            study.handErrorsTo(*unlogged);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    results.toc();
    return results;
}

} // namespace

PowerFlowResults multi_island_pf(const MultiCircuit& grid, const PowerFlowOptions& options, std::int32_t n_threads,
                                 const std::optional<std::vector<std::uint64_t>>& time_indices, Logger* logger,
                                 const std::optional<ClusteringResults>& clustering_results, bool force_generalized) {
    return runStudy(grid, options, n_threads, time_indices, logger, clustering_results, force_generalized, nullptr);
}

PowerFlowResults multiIslandPfUnlogged(const MultiCircuit& grid, const PowerFlowOptions& options,
                                       std::int32_t n_threads,
                                       const std::optional<std::vector<std::uint64_t>>& time_indices,
                                       const std::optional<ClusteringResults>& clustering_results,
                                       bool force_generalized, UnloggedErrors& errors) {
    return runStudy(grid, options, n_threads, time_indices, nullptr, clustering_results, force_generalized, nullptr,
                    &errors);
}

PowerFlowResults multiIslandPfTimed(const MultiCircuit& grid, const PowerFlowOptions& options, std::int32_t n_threads,
                                    const std::optional<std::vector<std::uint64_t>>& time_indices, Logger* logger,
                                    const std::optional<ClusteringResults>& clustering_results, bool force_generalized,
                                    PfStepTimes& times) {
    return runStudy(grid, options, n_threads, time_indices, logger, clustering_results, force_generalized, &times);
}

} // namespace ondrix
