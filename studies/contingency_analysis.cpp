#include "studies/contingency_analysis.h"

#include "core/cancellation.h"
#include "core/group_outcomes.h"
#include "core/number_text.h"
#include "core/progress_bar.h"
#include "core/study_log_fold.h"
#include "core/unlogged_warnings.h"
#include "core/work_division.h"
#include "model/circuit/grid_counts.h"
#include "model/circuit/multi_circuit.h"
#include "model/devices/groups.h"
#include "numerical/compile.h"
#include "numerical/compile_findings.h"
#include "numerical/cut_off_controls.h"
#include "powerflow/linear_solvers.h"
#include "powerflow/multi_island_pf.h"
#include "powerflow/snapshot_power_flow.h"
#include "studies/contingency_power_flow.h"
#include "studies/linear_analysis.h"
#include "studies/network_factor_cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

// Memory the PTDF method may give to the dense factors of the networks it holds at once: with the compiled
// circuits and the results of the workers, a study of a 10,000-bus grid stays within 24 GB.
constexpr double kFactorBudgetBytes = 16.0 * 1024.0 * 1024.0 * 1024.0;

// The most groups of one step that a worker takes at once: few enough that the workers finish together, enough
// that merging what a run gathered costs little beside it. A power flow is worth a thousand linear evaluations.
constexpr std::size_t kPowerFlowRun = 8;
constexpr std::size_t kLinearRun = 256;

const char* const kZeroReactanceText = "Branch of zero reactance: no linear factors";
const char* const kNotFiniteFactorsText =
    "The linear factors are not finite: no contingency group of the time step is evaluated";
const char* const kNotFiniteBaseFlowsText =
    "The base flows are not finite: no contingency group of the time step is evaluated";

// The Warning of a group whose outage splits the grid, with the number of buses it leaves without a unit.
std::string splitsText(arma::uword unsupplied) {
    const std::string head = kGroupSplitsHead;
    if (unsupplied == 0) {
        return head + "every island keeps a unit";
    }
    return head + std::to_string(unsupplied) + (unsupplied == 1 ? " bus is" : " buses are") +
           " left without a unit, at 0";
}

// The error a failed group gives its step: never 0 (a solve that stopped before it measured anything) nor NaN,
// which would read as success or as no number beside the step's other errors.
double failedError(double error) {
    return error > 0.0 ? error : std::numeric_limits<double>::infinity();
}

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

NumericalCircuit compileAt(const MultiCircuit& grid, const ContingencyAnalysisOptions& options, Logger& logger,
                           std::uint64_t t) {
    const PowerFlowOptions& o = options.pf_options;
    NumericalCircuit nc =
        compile(grid, logger, t, o.use_stored_guess, o.control_remote_voltage, o.apply_temperature_correction,
                o.branch_impedance_tolerance_mode, o.control_taps_modules, o.control_taps_phase);
    // Each takes a tenth of a second on the largest grids: a safe point between, and one at each device of the
    // lookup, which reads only the compiled circuit.
    throwIfStopRequested();
    nc.buildIdtagLookupAtSafePoints();
    throwIfStopRequested();
    return nc;
}

void append(Logger& to, const Logger& from) {
    for (const LogEntry& e : from.entries) {
        to.entries.push_back(e);
    }
    for (const std::string& line : from.debug_entries) {
        to.debug_entries.push_back(line);
    }
}

// Per passive branch: a closed reducible branch, whose buses the compile merged.
std::vector<char> mergedSwitches(const NumericalCircuit& nc) {
    const PassiveBranchData& br = nc.passive_branch_data;
    std::vector<char> out(br.nelm, 0);
    for (arma::uword k = 0; k < br.nelm && k < br.reducible.size(); ++k) {
        out[k] = br.reducible[k] && br.active(k) != 0 && br.F(k) == br.T(k) ? 1 : 0;
    }
    return out;
}

std::shared_ptr<const NetworkFactors> buildFactors(const NumericalCircuit& nc,
                                                   const ContingencyAnalysisOptions& options,
                                                   const LinearMultiContingencies& factors) {
    // A network refused for a branch of zero reactance is kept as such, so that its other steps are refused alike
    // without another try.
    std::optional<LinearAnalysis> made;
    try {
        made.emplace(nc, options.lin_options.distribute_slack, options.lin_options.correct_values);
    } catch (const ZeroReactanceBranches& refused) {
        return std::make_shared<NetworkFactors>(
            NetworkFactors{RealMatrix(), LinearMultiContingencies(factors), Logger(), {}, refused.names(), {}});
    }
    LinearAnalysis& la = *made;
    // An island with a slack whose B matrix cannot be factorised (a reactance that is not finite, say) has no
    // factors: its zeros would read as flows of 0.
    if (!la.unfactorised.empty()) {
        return std::make_shared<NetworkFactors>(NetworkFactors{
            RealMatrix(), LinearMultiContingencies(factors), std::move(la.logger), {}, {}, la.unfactorised[0]});
    }
    auto out = std::make_shared<NetworkFactors>(NetworkFactors{RealMatrix(), factors, Logger(), {}, {}, {}});
    const std::vector<char> merged = mergedSwitches(nc);
    const std::size_t analysed = la.logger.entries.size();
    out->factors.compute(la.LODF, la.PTDF, options.lin_options.ptdf_threshold, options.lin_options.lodf_threshold,
                         &la.logger, &merged);
    out->PTDF = std::move(la.PTDF);
    out->logger = std::move(la.logger);
    out->groups_from = analysed;
    out->studied_branches = std::move(la.studied_branches);
    return out;
}

// The DC power flow's branch flows (MW) of the step, by its factors: the DC model's injections (loads' and shunts'
// conductances and HVDC links in) and its phase shifts, so that each outage gives the DC power flow of the outaged
// grid. The shifts are the step's own: the factors do not depend on them.
RealVector dcBaseFlows(const NumericalCircuit& nc, const NetworkFactors& f) {
    const DcShiftTerms shifts = dcShiftTerms(nc, f.studied_branches);
    return f.PTDF * (dcInjectionsAtGridBuses(nc) + shifts.bus) + shifts.branch;
}

// The groups without events, and the events that find no device of the compiled circuit, whose power flows are
// then the base case's: a Warning each, named by the group. What a compile places does not change between the
// steps of a grid, so one step says it for all.
void nameEventsFindingNothing(const NumericalCircuit& nc, const LinearMultiContingencies& factors, Logger& logger) {
    for (const auto& group : factors.contingency_groups_used) {
        // It only names them, group by group: a handler that edits a group's events in between changes what the
        // later groups are named by, as their solves read them.
        throwIfStopRequested();
        const auto it = factors.contingency_group_dict.find(group->idtag);
        if (it == factors.contingency_group_dict.end()) {
            logger.add_warning(kGroupWithoutEvents, group->name, group->idtag);
            continue;
        }
        for (const auto& c : it->second) {
            // An empty idtag is what the rows of devices left out carry: it names no device either.
            if (c->device_idtag.empty() || nc.idtag_lookup.find(c->device_idtag) == nc.idtag_lookup.end()) {
                logger.add_warning(kDeviceEventNotFound, group->name, c->device_idtag);
            }
        }
    }
}

// The reducible branch rows (position, in-service flag) a group's events open or close. The compile merged the buses
// of the closed ones, so an event on the compiled circuit cannot part them (nor join those of an open one, whose
// zero impedance would then enter the matrices): such a group gets a circuit compiled with the flags changed. Asked
// only of a step that has reducible branches.
BranchStates mergeChanges(const NumericalCircuit& nc, const DeviceList<Contingency>& events) {
    BranchStates out;
    const PassiveBranchData& br = nc.passive_branch_data;
    for (const auto& c : events) {
        const auto it = nc.idtag_lookup.find(c->device_idtag);
        if (c->prop != ContingencyOperationTypes::Active || it == nc.idtag_lookup.end() ||
            it->second.second != static_cast<std::uint64_t>(EventBlock::Branch)) {
            continue;
        }
        const arma::uword k = it->second.first;
        if (k >= br.reducible.size() || !br.reducible[k]) {
            continue;
        }
        // The last event on a branch decides its state, as when they are applied in turn.
        const std::int32_t active = c->value > 0.0 ? 1 : 0;
        const auto same = std::find_if(out.begin(), out.end(), [k](const auto& s) { return s.first == k; });
        if (same != out.end()) {
            same->second = active;
        } else {
            out.emplace_back(k, active);
        }
    }
    out.erase(std::remove_if(out.begin(), out.end(), [&br](const auto& s) { return br.active(s.first) == s.second; }),
              out.end());
    return out;
}

// The first branch that a group's events put in service while it is out at the step (the last event on a branch
// deciding its state, as when they are applied in turn), or -1.
arma::sword branchClosedBy(const NumericalCircuit& nc, const DeviceList<Contingency>& events) {
    const PassiveBranchData& br = nc.passive_branch_data;
    arma::sword found = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Contingency& c = *events[i];
        const auto it = nc.idtag_lookup.find(c.device_idtag);
        if (c.prop != ContingencyOperationTypes::Active || !(c.value > 0.0) || it == nc.idtag_lookup.end() ||
            it->second.second != static_cast<std::uint64_t>(EventBlock::Branch) || it->second.first >= br.nelm ||
            br.active(it->second.first) != 0) {
            continue;
        }
        const auto k = static_cast<arma::sword>(it->second.first);
        const bool opened_later =
            std::any_of(events.begin() + static_cast<std::ptrdiff_t>(i) + 1, events.end(), [&](const auto& later) {
                return later->prop == ContingencyOperationTypes::Active && later->device_idtag == c.device_idtag;
            });
        if (!opened_later && (found < 0 || k < found)) {
            found = k;
        }
    }
    return found;
}

// The power flow of a group that opens or closes reducible branches, on the circuit compiled with their new state
// and the group's other events applied to it, from the voltages every group starts from. The compile's entries
// that the step's own compile (in step_log) did not give go to log. splits: the group parts an island of the step;
// unsupplied: the buses it leaves at zero that the step had solved.
NumericPowerFlowResults solveWithBranchStates(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                                              std::uint64_t t, const BranchStates& states,
                                              const DeviceList<Contingency>& events, const ContingencyStep& step,
                                              const Logger& step_log, Logger& log, bool& splits,
                                              arma::uword& unsupplied) {
    throwIfStopRequested();
    const PowerFlowOptions& o = options.pf_options;
    Logger compile_log;
    NumericalCircuit changed =
        compileWithBranchStates(grid, compile_log, t, states, o.use_stored_guess, o.control_remote_voltage,
                                o.apply_temperature_correction, o.branch_impedance_tolerance_mode,
                                o.control_taps_modules, o.control_taps_phase);
    for (const LogEntry& e : compile_log.entries) {
        const bool said = std::any_of(step_log.entries.begin(), step_log.entries.end(), [&e](const LogEntry& s) {
            return s.severity == e.severity && s.msg == e.msg && s.device == e.device && s.value == e.value;
        });
        if (!said) {
            log.entries.push_back(e);
        }
    }
    changed.build_idtag_lookup();
    EventUndo undo;
    changed.apply_contingencies(events, undo);
    std::optional<ComplexVector> V0;
    if (step.base_start.n_elem == changed.bus_data.nbus) {
        V0 = step.base_start;
    }
    // A loop of closed switches is told by the base case's solve, once for the study.
    NumericPowerFlowResults r = snapshotPowerFlow(changed, o, V0, std::nullopt, false, &log, nullptr, false);
    splits = changed.get_islands(step.hvdc_links).size() > step.circuit.get_islands(step.hvdc_links).size();
    unsupplied = 0;
    for (arma::uword b = 0; b < r.V.n_elem && b < step.base.V.n_elem; ++b) {
        unsupplied += changed.bus_data.active(b) != 0 && r.V(b) == 0.0 && step.base.V(b) != 0.0 ? 1 : 0;
    }
    return r;
}

// The workers of a step's groups: as many as asked, at least one and at most one per group.
std::size_t workersFor(std::uint32_t threads, std::size_t groups) {
    return std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(groups, 1));
}

// Groups per run: at most longest, and few enough that every worker gets several runs.
std::size_t runLength(std::size_t groups, std::size_t threads, std::size_t longest) {
    return std::clamp<std::size_t>(groups / (4 * std::max<std::size_t>(threads, 1)), 1, longest);
}

// work(run, worker) for the runs 0 .. count - 1 on up to `threads` workers, each taking the next run when it is
// free, and merge(run) for every run in run order, as soon as the runs before it are merged (one merge at a time).
// What the merges build is then the same for any number of threads. The first exception, or a cancellation, stops
// the workers at their next run and is raised here after they have joined.
void runInOrder(std::size_t count, std::size_t threads, const std::function<void(std::size_t, std::size_t)>& work,
                const std::function<void(std::size_t)>& merge) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t r = 0; r < count; ++r) {
            throwIfStopRequested();
            work(r, 0);
            merge(r);
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<char> done(count, 0);
    std::size_t merged = 0;
    parallelFor(std::min(threads, count), [&](std::size_t worker) {
        while (!stop.load(std::memory_order_relaxed) && !stopRequested()) {
            const std::size_t r = next.fetch_add(1);
            if (r >= count) {
                return;
            }
            try {
                work(r, worker);
                const std::lock_guard<std::mutex> lock(mutex);
                done[r] = 1;
                for (; merged < count && done[merged] != 0; ++merged) {
                    merge(merged);
                }
            } catch (...) {
                stop.store(true, std::memory_order_relaxed);
                throw;
            }
        }
    });
}

// Objects that runs fill and merges hand back, so that a step allocates as many as are in flight.
template <class T> class RunPool {
public:
    template <class Make> std::unique_ptr<T> take(Make&& make) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<T> object = std::move(idle_.back());
                idle_.pop_back();
                return object;
            }
        }
        return make();
    }
    void giveBack(std::unique_ptr<T> object) {
        const std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(std::move(object));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> idle_;
};

// The bus power change of a group's injection events as an injection, on the worker's copy of the step's circuit,
// put back afterwards: the events count a load's or shunt's own power, whose increase is a withdrawal, so those
// parts change sign here.
void injectionChange(const NumericalCircuit& step, NumericalCircuit& work, const DeviceList<Contingency>& events,
                     EventUndo& undo, RealVector& dP) {
    dP.zeros(step.bus_data.nbus);
    work.apply_contingencies(events, undo, &dP);
    const auto fix = [&dP](arma::sword bus, double own_change) {
        if (bus >= 0 && own_change != 0.0) {
            dP(static_cast<arma::uword>(bus)) -= 2.0 * own_change;
        }
    };
    const auto& changes = undo.changes;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const EventUndo::Change& c = changes[i];
        if (c.block != EventBlock::Load && c.block != EventBlock::Shunt) {
            continue;
        }
        // Each device once, its whole change.
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j) {
            seen = changes[j].block == c.block && changes[j].pos == c.pos;
        }
        if (seen) {
            continue;
        }
        if (c.block == EventBlock::Load) {
            fix(step.load_data.bus_idx(c.pos), work.load_data.S(c.pos).real() - step.load_data.S(c.pos).real());
        } else {
            fix(step.shunt_data.bus_idx(c.pos), work.shunt_data.Y(c.pos).real() - step.shunt_data.Y(c.pos).real());
        }
    }
    work.restore_events(undo);
}

// flows += factors * x(at): the flow formula of LinearMultiContingency written into a buffer that the groups
// reuse, so that a study of many groups allocates nothing per group.
void addFactors(const SparseMatrix& factors, const IndexVector& at, const RealVector& x, RealVector& flows) {
    if (at.n_elem == 0) {
        return;
    }
    if (factors.n_cols != at.n_elem || factors.n_rows != flows.n_elem) {
        throw std::logic_error(
            "matrix multiplication: incompatible matrix dimensions: " + std::to_string(factors.n_rows) + "x" +
            std::to_string(factors.n_cols) + " and " + std::to_string(at.n_elem) + "x1");
    }
    factors.sync();
    for (arma::uword j = 0; j < at.n_elem; ++j) {
        const double xj = x(at[j]);
        for (arma::uword p = factors.col_ptrs[j]; p < factors.col_ptrs[j + 1]; ++p) {
            flows[factors.row_indices[p]] += factors.values[p] * xj;
        }
    }
}

} // namespace

// What a run of power-flow groups gathers: their extremes, the entries of their solves (each group's stretch of the
// log, a unit of the step's fold when the group was solved) and whether one of them failed.
struct PowerFlowRun {
    explicit PowerFlowRun(const PowerFlowResults& like) : extremes(like) {}
    ContingencyExtremes extremes;
    Logger log;
    PlacedEntries cut_off{releasedControlMessages()}; // the groups' controls cut off from the buses they hold
    std::vector<StudyLogFold::Segment> groups;
    KindTally kinds; // of the groups' entries as they logged them, when the study folds them by kind
    bool failed = false;
    double failed_error = 0.0; // the largest error of the groups that failed
};

void contingencyByPowerFlow(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                            const LinearMultiContingencies& factors, Logger& logger, std::uint64_t t,
                            ContingencyAnalysisResults& results, std::uint32_t threads, ProgressBar* bar,
                            bool name_events, GroupedEntries* grouped, PlacedEntries* cut_off) {
    const NumericalCircuit nc = compileAt(grid, options, logger, t);
    if (name_events) {
        nameEventsFindingNothing(nc, factors, logger);
    }
    const ContingencyStep step(nc, options.pf_options, logger);
    if (!step.base.converged) {
        logger.add_warning("The base case power flow did not converge: the contingency groups start from its "
                           "closest attempt",
                           std::string(), shortNumber(step.base.error), shortNumber(options.pf_options.tolerance));
    }
    const auto& groups = factors.contingency_groups_used;
    const std::size_t ng = groups.size();
    const std::size_t workers = workersFor(threads, ng);
    const std::size_t length = runLength(ng, workers, kPowerFlowRun);
    const std::size_t count = (ng + length - 1) / length;
    const auto makeRun = [&] { return std::make_unique<PowerFlowRun>(results.max_values); };
    RunPool<PowerFlowRun> pool;
    std::vector<std::unique_ptr<PowerFlowRun>> runs(count);
    std::vector<std::unique_ptr<ContingencyPowerFlow>> solvers(workers);
    const DeviceList<Contingency> none;
    const auto eventsOf = [&](std::size_t g) -> const DeviceList<Contingency>& {
        const auto it = factors.contingency_group_dict.find(groups[g]->idtag);
        return it == factors.contingency_group_dict.end() ? none : it->second;
    };
    std::vector<BranchStates> merge_changes(ng);
    // Asked once for the step, not once per group: tens of thousands of groups would each walk every branch.
    const std::vector<bool>& reducible = nc.passive_branch_data.reducible;
    if (std::find(reducible.begin(), reducible.end(), true) != reducible.end()) {
        for (std::size_t g = 0; g < ng; ++g) {
            merge_changes[g] = mergeChanges(nc, eventsOf(g));
        }
    }
    // The step's extremes gather here, run after run, and reach the shared results in one row write.
    ContingencyExtremes extremes(results.max_values);
    // An entry that every group's solve logs alike (the formulation used) is said once, with the number of groups
    // solved.
    StudyLogFold group_log("contingency groups");
    KindTally kinds;
    bool failed = false;
    double failed_error = 0.0;
    const auto work = [&](std::size_t r, std::size_t w) {
        if (!solvers[w]) {
            solvers[w] = std::make_unique<ContingencyPowerFlow>(step);
        }
        ContingencyPowerFlow& solver = *solvers[w];
        runs[r] = pool.take(makeRun);
        PowerFlowRun& run = *runs[r];
        NumericPowerFlowResults res(0, 0, 0, 0);
        for (std::size_t g = r * length; g < std::min(ng, (r + 1) * length); ++g) {
            const auto& group = groups[g];
            const DeviceList<Contingency>& events = eventsOf(g);
            const std::size_t logged_before = run.log.entries.size();
            bool splits = false;
            bool solved = true;
            arma::uword unsupplied = 0;
            if (merge_changes[g].empty()) {
                splits = solver.solve(events, run.log, res) == ContingencyPowerFlow::Outcome::Splits;
                unsupplied = splits ? solver.unsuppliedBuses() : 0;
                solved = !solver.changedNothing();
            } else {
                res = solveWithBranchStates(grid, options, t, merge_changes[g], events, step, logger, run.log, splits,
                                            unsupplied);
            }
            if (cut_off) {
                run.cut_off.take(run.log, logged_before, group->name);
            }
            if (splits) {
                run.log.add_warning(splitsText(unsupplied), group->name, group->idtag);
            }
            if (!res.converged) {
                run.log.add_warning(kGroupNotConverged, group->name, shortNumber(res.error),
                                    shortNumber(options.pf_options.tolerance));
                run.failed_error = std::max(run.failed_error, failedError(res.error));
                run.failed = true;
            } else {
                run.extremes.add(res);
            }
            if (grouped) {
                // What a kind the group logs in many forms (a branch beyond 90 degrees after another) adds beyond the
                // first few is counted, not kept: the study says such a kind once.
                tallyUnit(run.log, logged_before, run.kinds);
            }
            // A group whose events change nothing (they find no device) takes the base case's answer: it logs no
            // solve, so it is no unit of the fold, whose count then says how many groups were solved.
            run.groups.push_back({run.log.entries.size(), solved});
        }
    };
    const auto merge = [&](std::size_t r) {
        PowerFlowRun& run = *runs[r];
        extremes.merge(run.extremes);
        if (cut_off) {
            cut_off->merge(run.cut_off);
        }
        group_log.add(run.log, run.groups);
        kinds.merge(run.kinds);
        failed = failed || run.failed;
        failed_error = std::max(failed_error, run.failed_error);
        run.extremes.clear();
        run.groups.clear();
        run.failed = false;
        run.failed_error = 0.0;
        pool.giveBack(std::move(runs[r]));
        if (bar) {
            bar->advance(std::min(ng, (r + 1) * length) - r * length);
        }
    };
    runInOrder(count, workers, work, merge);
    const std::size_t groups_from = logger.entries.size();
    group_log.finish(logger);
    if (grouped) {
        grouped->mark(logger, groups_from);
        grouped->tally.merge(kinds);
    }
    results.mergeExtremes(extremes, t);
    if (failed) {
        results.setFailed(t, failed_error);
    }
}

// What a run of linear groups gathers: per branch the extremes of flow and loading and the overloads; any: some
// group of the run was evaluated.
struct LinearRun {
    RealVector max_Pf, min_Pf, max_loading, min_loading;
    IndexVector overloads;
    bool any = false;
    // The groups of the run whose flows are not finite, each with its first branch whose flow is not: left out.
    std::vector<std::pair<std::size_t, arma::uword>> not_finite;
};

// A worker's means for the linear groups: its copy of the step's circuit for injection events, made on first use.
struct LinearWorker {
    std::unique_ptr<NumericalCircuit> circuit;
    EventUndo undo;
    RealVector dP;
    RealVector flows;
};

void contingencyByPtdf(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                       const LinearMultiContingencies& factors, Logger& logger, std::uint64_t t,
                       ContingencyAnalysisResults& results, NetworkFactorCache* cache, std::uint32_t threads,
                       ProgressBar* bar, GroupedEntries* grouped) {
    const NumericalCircuit nc = compileAt(grid, options, logger, t);
    NetworkFactorCache single(1);
    const NetworkFactorCache::Lease lease =
        (cache ? *cache : single).get(nc, [&] { return buildFactors(nc, options, factors); });
    // The entries of logger from `from` on are the groups' (each group's own, one of a kind).
    const auto groupsLogged = [&](std::size_t from) {
        if (grouped) {
            grouped->mark(logger, from);
            for (std::size_t i = from; i < logger.entries.size(); ++i) {
                grouped->tally.add(logger.entries[i]);
            }
        }
    };
    const std::size_t analysis_from = logger.entries.size();
    append(logger, lease->logger);
    groupsLogged(analysis_from + std::min(lease->groups_from, lease->logger.entries.size()));
    if (!lease->zero_reactance.empty()) {
        // The step has no factors, so none of its groups has flows: an Error names the branches, the row stays
        // zero and the step is failed as a power-flow step whose groups all failed (error without a measure).
        logger.add_error(kZeroReactanceText, lease->zero_reactance);
        results.setFailed(t, failedError(0.0));
        if (bar) {
            bar->advance(factors.contingency_groups_used.size());
        }
        return;
    }
    // So is a step whose factors or base flows are not finite, with an Error naming the step and what is not: the
    // flows of every group would be NaN or infinite, and no group tells more than another.
    const auto refuseStep = [&](const char* text, const std::string& what) {
        logger.add_error(text, "time step " + std::to_string(t), what);
        results.setFailed(t, failedError(0.0));
        if (bar) {
            bar->advance(factors.contingency_groups_used.size());
        }
    };
    if (!lease->not_finite.empty()) {
        refuseStep(kNotFiniteFactorsText, lease->not_finite);
        return;
    }
    const RealVector base = options.use_provided_flows && options.Pf ? *options.Pf : dcBaseFlows(nc, *lease);
    throwIfStopRequested(); // the base flows read the whole PTDF
    const RealVector rates = nc.passive_branch_data.contingency_rates + 1e-9;
    if (base.n_elem != rates.n_elem) {
        throw std::logic_error("element-wise division: incompatible matrix dimensions: " + std::to_string(base.n_elem) +
                               "x1 and " + std::to_string(rates.n_elem) + "x1");
    }
    const arma::uword nbr = base.n_elem;
    for (arma::uword i = 0; i < nbr; ++i) {
        if (!std::isfinite(base[i])) {
            refuseStep(kNotFiniteBaseFlowsText, branchName(nc.passive_branch_data, i));
            return;
        }
    }
    const auto& items = lease->factors.multi_contingencies;
    const std::size_t ng = items.size();
    const std::size_t threads_used = workersFor(threads, ng);
    const std::size_t length = runLength(ng, threads_used, kLinearRun);
    const std::size_t count = (ng + length - 1) / length;
    RunPool<LinearRun> pool;
    std::vector<std::unique_ptr<LinearRun>> runs(count);
    std::vector<LinearWorker> workers(threads_used);
    const auto makeRun = [nbr] {
        auto run = std::make_unique<LinearRun>();
        for (RealVector* v : {&run->max_Pf, &run->min_Pf, &run->max_loading, &run->min_loading}) {
            v->set_size(nbr);
        }
        run->overloads.zeros(nbr);
        return run;
    };
    // A closed switch has no outage the factors can take (compile merged its buses; its zero impedance takes all
    // of a transfer between them): the factors leave such a group out, and it is told here with the switch.
    const std::vector<char> merged = mergedSwitches(nc);
    const PassiveBranchData& br = nc.passive_branch_data;
    std::vector<char> closes(ng, 0);
    const std::size_t switches_from = logger.entries.size();
    for (std::size_t j = 0; j < ng; ++j) {
        if (j % 256 == 0) {
            throwIfStopRequested();
        }
        const LinearMultiContingency& J = *items[j];
        const auto& group = lease->factors.contingency_groups_used.at(j);
        bool told = false;
        for (const arma::uword k : J.branch_indices) {
            if (k >= merged.size() || merged[k] == 0) {
                continue;
            }
            logger.add_warning(kGroupOpensSwitch, group ? group->name : std::string(), branchName(br, k));
            told = true;
            break;
        }
        const auto events = group ? lease->factors.contingency_group_dict.find(group->idtag)
                                  : lease->factors.contingency_group_dict.end();
        const arma::sword k =
            events == lease->factors.contingency_group_dict.end() ? -1 : branchClosedBy(nc, events->second);
        if (k >= 0) {
            closes[j] = 1;
            if (!told) {
                logger.add_warning(kGroupClosesBranch, group->name, branchName(br, static_cast<arma::uword>(k)));
            }
        }
    }
    groupsLogged(switches_from);
    const auto work = [&](std::size_t r, std::size_t w) {
        LinearWorker& worker = workers[w];
        worker.flows.set_size(nbr);
        RealVector& flows = worker.flows;
        runs[r] = pool.take(makeRun);
        LinearRun& run = *runs[r];
        RealVector &max_Pf = run.max_Pf, &min_Pf = run.min_Pf;
        RealVector &max_loading = run.max_loading, &min_loading = run.min_loading;
        // Group j's flows into flows.
        const auto flowsOf = [&](std::size_t j) {
            const LinearMultiContingency& J = *items[j];
            std::copy(base.begin(), base.end(), flows.begin());
            addFactors(J.mlodf_factors, J.branch_indices, base, flows);
            if (J.has_injection_contingencies()) {
                const auto& group = lease->factors.contingency_groups_used.at(j);
                const auto it = lease->factors.contingency_group_dict.find(group->idtag);
                if (it == lease->factors.contingency_group_dict.end()) {
                    worker.dP.zeros(nc.bus_data.nbus);
                } else {
                    if (!worker.circuit) {
                        worker.circuit = std::make_unique<NumericalCircuit>(nc);
                    }
                    // Every group starts from the compiled state of step t.
                    injectionChange(nc, *worker.circuit, it->second, worker.undo, worker.dP);
                }
                addFactors(J.compensated_ptdf_factors, J.bus_indices, worker.dP, flows);
            }
        };
        // flows into the run's extremes; false when one of them is not finite (the extremes then hold it).
        const auto gather = [&]() {
            const bool any = run.any;
            bool finite = true;
            for (arma::uword i = 0; i < nbr; ++i) {
                const double f = flows[i];
                const double l = f / rates[i];
                finite &= std::abs(f) <= std::numeric_limits<double>::max();
                // Magnitude against magnitude, the later group winning ties, as setContingency merges.
                if (!any || f * f >= max_Pf[i] * max_Pf[i]) {
                    max_Pf[i] = f;
                }
                if (!any || f * f <= min_Pf[i] * min_Pf[i]) {
                    min_Pf[i] = f;
                }
                if (!any || l * l >= max_loading[i] * max_loading[i]) {
                    max_loading[i] = l;
                }
                if (!any || l * l <= min_loading[i] * min_loading[i]) {
                    min_loading[i] = l;
                }
                run.overloads[i] += std::abs(l) > 1.0 ? 1 : 0;
            }
            run.any = true;
            return finite;
        };
        const std::size_t first = r * length;
        for (std::size_t j = first; j < std::min(ng, (r + 1) * length); ++j) {
            // A safe point per group: a run of them takes a tenth of a second on the largest grids.
            throwIfStopRequested();
            if (items[j]->islanding || closes[j] != 0) {
                continue; // reported with the factors, or above: flows that mean nothing here
            }
            flowsOf(j);
            if (gather()) {
                continue;
            }
            // Finite factors and base flows may still overflow (base flows near the largest double). The group is
            // left out, and the run gathers its groups again without those left out: seldom, and the same values
            // as if they had never been gathered.
            arma::uword k = 0;
            while (std::isfinite(flows[k])) {
                ++k;
            }
            run.not_finite.emplace_back(j, k);
            run.any = false;
            run.overloads.zeros();
            for (std::size_t i = first; i < j; ++i) {
                const bool left_out = std::any_of(run.not_finite.begin(), run.not_finite.end(),
                                                  [i](const auto& g) { return g.first == i; });
                if (!items[i]->islanding && closes[i] == 0 && !left_out) {
                    flowsOf(i);
                    gather();
                }
            }
        }
    };
    // A run's extremes reach the shared results in one row write: the same rule, so the same values, as merging
    // its groups one by one.
    bool not_finite_flows = false;
    const auto merge = [&](std::size_t r) {
        LinearRun& run = *runs[r];
        if (run.any) {
            results.mergeLinearExtremes(run.max_Pf, run.max_loading, run.min_Pf, run.min_loading, run.overloads, t);
        }
        for (const auto& [j, k] : run.not_finite) {
            const auto& group = lease->factors.contingency_groups_used.at(j);
            logger.add_warning(kGroupFlowsNotFinite, group ? group->name : std::string(), branchName(br, k));
            not_finite_flows = true;
        }
        run.not_finite.clear();
        run.any = false;
        run.overloads.zeros();
        pool.giveBack(std::move(runs[r]));
        if (bar) {
            bar->advance(std::min(ng, (r + 1) * length) - r * length);
        }
    };
    const std::size_t merges_from = logger.entries.size();
    runInOrder(count, threads_used, work, merge);
    groupsLogged(merges_from);
    if (not_finite_flows) {
        results.setFailed(t, failedError(0.0));
    }
}

namespace {

ContingencyAnalysisResults runStudy(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                                    std::int32_t n_threads,
                                    const std::optional<std::vector<std::uint64_t>>& time_indices, Logger* logger,
                                    const std::optional<ClusteringResults>& clustering_results,
                                    UnloggedErrors* unlogged) {
    const std::size_t logged_before = logger ? logger->entries.size() : 0;
    const arma::uword nbr = branchColumns(grid);
    ContingencyAnalysisResults results(
        grid.buses.size(), nbr, grid.hvdc_lines.size(), grid.vscs.size(), grid.generators.size(), grid.batteries.size(),
        grid.shunts.size() + grid.controllable_shunts.size(), grid.time_array, clustering_results);
    results.tic();
    const std::vector<std::uint64_t> indices = chosenTimeIndices(time_indices, results.time_array.size());
    const ContingencyMethod method = options.contingency_method;
    if (method != ContingencyMethod::PowerFlow && method != ContingencyMethod::OptimalPowerFlow &&
        method != ContingencyMethod::HELM && method != ContingencyMethod::PTDF) {
        throw std::invalid_argument("Unknown contingency method " + std::to_string(static_cast<int>(method)));
    }
    const std::size_t count = indices.size();
    const std::uint32_t n = threadsAsked(n_threads);
    const std::size_t k = std::min<std::size_t>(n, count);
    // The threads go first to the time steps, the rest to the groups of each step: one step uses them all, and
    // the steps in flight never hold more than n between them.
    const auto group_threads = static_cast<std::uint32_t>(k == 0 ? 1 : std::max<std::size_t>(1, n / k));
    if (logger && grid.contingency_groups.empty()) {
        logger->add_warning("The study has no contingency group: its results stay zero");
    }

    // Rows named more than once are written under one lock, taken for the whole step.
    std::vector<std::uint32_t> seen(results.time_array.size(), 0);
    for (const std::uint64_t t : indices) {
        ++seen[t];
    }
    std::mutex repeated_row_mutex;

    // Events the linear factors cannot place are the PTDF method's to name: the power-flow method applies every
    // event to the compiled circuit (an Active event on a unit is no branch outage there) and names those that find
    // nothing there at its first step. Without a logger the entries wait in the study's own for the caller's tally.
    Logger study_log;
    Logger* const factors_log = logger ? logger : unlogged ? &study_log : nullptr;
    const LinearMultiContingencies factors(grid, grid.contingency_groups,
                                           method == ContingencyMethod::PTDF ? factors_log : nullptr);
    NetworkFactorCache cache(std::min(NetworkFactorCache::capacityFor(grid.buses.size(), nbr, kFactorBudgetBytes),
                                      std::max<std::size_t>(k, 1)));
    std::vector<Logger> logs(count);
    // Per step, which of its entries its groups logged, for the fold of their kinds over the study.
    std::vector<GroupedEntries> grouped(count);
    // Per step, its groups' controls cut off from the buses they hold: named once per device for the study.
    std::vector<PlacedEntries> cut_off(count, PlacedEntries(releasedControlMessages()));
    // The bar counts groups, so that a single step of many groups shows its progress; a step without groups is one.
    const std::size_t groups = factors.contingency_groups_used.size();
    ProgressBar bar(count * std::max<std::size_t>(groups, 1), std::string());
    std::atomic<bool> stop{false};

    const auto step = [&](std::size_t p) {
        const std::uint64_t t = indices[p];
        std::unique_lock<std::mutex> row_lock(repeated_row_mutex, std::defer_lock);
        if (seen[t] > 1) {
            // The step that holds the row may pause inside: this one waits meanwhile.
            const WaitingScope waiting;
            row_lock.lock();
        }
        // A step that waited for its row while the call stopped starts nothing.
        throwIfStopRequested();
        switch (method) {
        case ContingencyMethod::PowerFlow:
            contingencyByPowerFlow(grid, options, factors, logs[p], t, results, group_threads, &bar, p == 0,
                                   &grouped[p], &cut_off[p]);
            break;
        case ContingencyMethod::OptimalPowerFlow:
            throw std::runtime_error("Optimal power contingency analysis not implemented");
        case ContingencyMethod::HELM:
            throw std::runtime_error("HELM contingency analysis not implemented");
        case ContingencyMethod::PTDF:
            contingencyByPtdf(grid, options, factors, logs[p], t, results, &cache, group_threads, &bar, &grouped[p]);
            break;
        }
        if (row_lock.owns_lock()) {
            row_lock.unlock();
        }
        if (groups == 0) {
            bar.increment();
        }
    };

    std::exception_ptr failure;
    try {
        if (k <= 1 || count == 1) {
            for (std::size_t p = 0; p < count; ++p) {
                throwIfStopRequested();
                step(p);
            }
        } else {
            SharedRanges ranges(count, k);
            parallelFor(ranges.workers(), [&](std::size_t w) {
                while (!stop.load(std::memory_order_relaxed) && !stopRequested()) {
                    const std::optional<SharedRanges::Taken> taken = ranges.next(w);
                    if (!taken) {
                        return;
                    }
                    try {
                        step(taken->position);
                    } catch (...) {
                        stop.store(true, std::memory_order_relaxed);
                        throw;
                    }
                }
            });
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The entries of the steps that ran reach the caller even when one failed: they may tell why. An entry that every
    // step logs alike is handed over once, with the number of steps; then a kind that the groups leave many of is
    // said once for the study.
    const auto handOver = [&](Logger& target, bool every_group) {
        // A control cut off from the bus it holds, by a step's base case or its groups, is said once per device.
        PlacedEntries cut_off_all(releasedControlMessages());
        for (std::size_t p = 0; p < logs.size(); ++p) {
            cut_off_all.take(logs[p], 0, "time step " + std::to_string(indices[p]), &grouped[p].flags);
            cut_off_all.merge(cut_off[p]);
        }
        StudyLogFold fold("time steps");
        KindTally kinds;
        for (std::size_t p = 0; p < logs.size(); ++p) {
            fold.add(logs[p], &grouped[p].flags);
            kinds.merge(grouped[p].tally);
        }
        const std::size_t from = target.entries.size();
        std::vector<char> flags;
        fold.finish(target, &flags);
        foldKinds(target, from, flags, kinds, every_group);
        cut_off_all.finish(target);
    };
    if (logger) {
        handOver(*logger, true);
        leaveOutBareSlacksTheReaderTold(*logger, logged_before);
    } else if (unlogged) {
        // Told as a logger would have received them, the first with the first groups it names: the warning sends
        // the reader to a logger for the rest.
        Logger all;
        handOver(all, false);
        *unlogged = UnloggedErrors();
        for (const LogEntry& e : all.entries) {
            if (toldWithoutLogger(e)) {
                unlogged->add(e);
            }
        }
        unlogged->addBefore(takeToTell(study_log));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    results.toc();
    return results;
}

} // namespace

ContingencyAnalysisResults run_contingencies(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                                             std::int32_t n_threads,
                                             const std::optional<std::vector<std::uint64_t>>& time_indices,
                                             Logger* logger,
                                             const std::optional<ClusteringResults>& clustering_results) {
    return runStudy(grid, options, n_threads, time_indices, logger, clustering_results, nullptr);
}

ContingencyAnalysisResults runContingenciesUnlogged(const MultiCircuit& grid, const ContingencyAnalysisOptions& options,
                                                    std::int32_t n_threads,
                                                    const std::optional<std::vector<std::uint64_t>>& time_indices,
                                                    const std::optional<ClusteringResults>& clustering_results,
                                                    UnloggedErrors& errors) {
    return runStudy(grid, options, n_threads, time_indices, nullptr, clustering_results, &errors);
}

} // namespace ondrix
