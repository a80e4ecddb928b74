#include "powerflow/snapshot_power_flow.h"

#include "core/folded_log.h"
#include "core/unlogged_warnings.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/attempt_mismatch.h"
#include "powerflow/merged_branch_flows.h"
#include "powerflow/reactive_split.h"
#include "powerflow/solver_workspace.h"

#include <chrono>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ondrix {

namespace {
// The basic formulation holds no tap or flow control (a transformer's, a UPFC's): when it solves a step in place of
// the generalized one, each branch whose control it leaves out is named (folded when there are many).
void warnControlsLeftOut(const NumericalCircuit& circuit, Logger& logger) {
    const ActiveBranchData& ab = circuit.active_branch_data;
    const PassiveBranchData& br = circuit.passive_branch_data;
    Logger found;
    for (arma::uword k = 0;
         k < br.nelm && k < ab.tap_module_control_mode.size() && k < ab.tap_phase_control_mode.size(); ++k) {
        if (br.active(k) != 0 && (ab.tap_module_control_mode[k] != TapModuleControl::fixed ||
                                  ab.tap_phase_control_mode[k] != TapPhaseControl::fixed)) {
            found.add_warning("Branch control not applied: the limited features power flow solves the step",
                              k < br.names.size() ? br.names[k] : std::string());
        }
    }
    FoldedLog folded(logger, std::string(), "first at");
    folded.take(found);
    folded.finish();
}

// A step can solve its islands more than once: the DC start, then the complete-features formulation and, when that
// fails, the limited one. What a later solve finds again (an island without a slack bus, say) was said by the
// earlier one: each run's entries that repeat an entry of an earlier run are dropped, so it is said once. Entries
// repeated within one run (one per island) stay. The DC start only prepares the start: its notes of what it used
// are dropped (and which solver gave the start where the DC one failed), and what it found that the solves did not
// find again comes after theirs.
class SolveRuns {
public:
    explicit SolveRuns(Logger* logger) : logger_(logger), begin_(logger ? logger->entries.size() : 0) {}

    // The DC start has been logged: what follows is the step's solves.
    void startDone() {
        if (logger_) {
            start_end_ = logger_->entries.size();
        }
    }
    // The next solve begins: what is logged from here on is its own.
    void next() {
        if (logger_) {
            ends_.push_back(logger_->entries.size());
        }
    }

    void finish() {
        if (!logger_ || (ends_.empty() && start_end_ == begin_)) {
            return;
        }
        auto& entries = logger_->entries;
        std::vector<LogEntry> start(std::make_move_iterator(entries.begin() + offset(begin_)),
                                    std::make_move_iterator(entries.begin() + offset(start_end_)));
        ends_.push_back(entries.size());
        std::unordered_set<std::string> said;
        std::vector<std::string> keys;
        std::size_t kept = begin_;
        std::size_t from = start_end_;
        for (const std::size_t end : ends_) {
            keys.clear();
            for (std::size_t i = from; i < end; ++i) {
                std::string key = keyOf(entries[i]);
                if (said.count(key) != 0) {
                    continue;
                }
                if (kept != i) {
                    entries[kept] = std::move(entries[i]);
                }
                ++kept;
                keys.push_back(std::move(key));
            }
            said.insert(keys.begin(), keys.end());
            from = end;
        }
        entries.erase(entries.begin() + offset(kept), entries.end());
        for (LogEntry& e : start) {
            if (e.severity != LogSeverity::Information && !answeredByAnotherSolver(e) && said.insert(keyOf(e)).second) {
                entries.push_back(std::move(e));
            }
        }
    }

private:
    static std::ptrdiff_t offset(std::size_t i) { return static_cast<std::ptrdiff_t>(i); }

    static std::string keyOf(const LogEntry& e) {
        std::string key = std::to_string(static_cast<int>(e.severity));
        for (const std::string* field :
             {&e.msg, &e.device, &e.value, &e.expected_value, &e.device_class, &e.device_property}) {
            key += '\x1f';
            key += *field;
        }
        return key;
    }

    Logger* logger_;
    std::size_t begin_;
    std::size_t start_end_ = begin_;
    std::vector<std::size_t> ends_;
};

} // namespace

NumericPowerFlowResults snapshotPowerFlow(const NumericalCircuit& circuit, const PowerFlowOptions& options,
                                          const std::optional<ComplexVector>& V0,
                                          const std::optional<ComplexVector>& Sbus, bool force_generalized,
                                          Logger* logger, IslandSummary* islands, bool tell_merged_loops) {
    checkPowerFlowOptions(options);
    SolveRuns runs(logger);
    std::optional<ComplexVector> V = V0 ? *V0 : circuit.bus_data.Vbus;
    const SolverType s = options.solver_type;
    if (options.initialize_angles && s != SolverType::DC && s != SolverType::HELM && s != SolverType::LACPF) {
        PowerFlowOptions dc_options;
        dc_options.solver_type = SolverType::DC;
        V = solveIslandsBasic(circuit, dc_options, V0, Sbus, logger).V;
        runs.startDone();
    }

    // The DC and linear-AC solvers exist in the limited features solve alone: a study asking for them gets their
    // answer whatever the formulation flags say (the complete solve would answer with an AC solver of its list).
    const bool linear = s == SolverType::DC || s == SolverType::LACPF;
    // The buses of the islands another solver answered where the DC one failed (empty when there is none).
    std::vector<char> answered_otherwise;
    // The buses of the islands whose answer shared the balance: the islands of a step may be answered by
    // different solvers, and only some of them apply the distributed slack. Merged circuits alone read it.
    std::vector<char> shared;
    std::vector<char>* const shared_out = circuit.is_reduced ? &shared : nullptr;
    HvdcTerminals hvdc_terminals = HvdcTerminals::Injected; // unless the complete features answer is kept
    NumericPowerFlowResults result = [&] {
        if (linear) {
            if (logger && circuit.active_branch_data.any_pf_control) {
                warnControlsLeftOut(circuit, *logger);
            }
        } else if (circuit.active_branch_data.any_pf_control || force_generalized) {
            NumericPowerFlowResults generalized =
                solveIslandsGeneralized(circuit, options, V, Sbus, logger, islands, nullptr, shared_out);
            if (generalized.converged) {
                hvdc_terminals = HvdcTerminals::Taken;
                return generalized;
            }
            runs.next();
            if (logger) {
                warnControlsLeftOut(circuit, *logger);
            }
            IslandSummary basic_islands;
            std::vector<char> basic_shared;
            NumericPowerFlowResults basic =
                solveIslandsBasic(circuit, options, V, Sbus, logger, islands ? &basic_islands : nullptr, nullptr,
                                  shared_out ? &basic_shared : nullptr);
            // A basic answer within the tolerance that is still not converged solved a model without what the
            // step holds (a converter in service): its mismatch says nothing of the step's. The complete
            // formulation's answer is then the one whose error is the step's.
            if (!basic.converged && basic.error < options.tolerance) {
                hvdc_terminals = HvdcTerminals::Taken;
                return generalized;
            }
            if (islands) {
                *islands = std::move(basic_islands);
            }
            shared.swap(basic_shared);
            return basic;
        }
        return solveIslandsBasic(circuit, options, V, Sbus, logger, islands,
                                 s == SolverType::DC ? &answered_otherwise : nullptr, shared_out);
    }();
    runs.finish();

    const auto results_start = std::chrono::steady_clock::now();
    if (circuit.is_reduced) {
        result.V = circuit.expand_reduced_buses(result.V);
    }
    // The merged branches' flows follow from the rest of the answer, the units' reactive power included.
    Logger* const loops_log = tell_merged_loops ? logger : nullptr;
    const IslandBalance balance = islandBalance(options, result.method);
    if (s == SolverType::DC && answered_otherwise.empty()) {
        // The DC model has no reactive power: none is reported, so no unit is met beyond its reactive limits.
        dropReactivePower(circuit, result);
        setMergedBranchFlows(circuit, result, hvdc_terminals, true, balance, loops_log, shared_out);
    } else if (s == SolverType::DC) {
        // An island another solver answered keeps that answer whole; the DC islands have no reactive power.
        splitBusReactivePower(circuit, result);
        setMergedBranchFlows(circuit, result, hvdc_terminals, false, balance, loops_log, shared_out);
        dropReactivePowerBut(circuit, answered_otherwise, result);
    } else {
        splitBusReactivePower(circuit, result);
        setMergedBranchFlows(circuit, result, hvdc_terminals, false, balance, loops_log, shared_out);
    }
    // Whatever made it (an island answered in place, the reactive split): a number that is not finite is no answer.
    if (!allFinite(result)) {
        result.converged = false;
        // Its error says so too: such an answer is within no tolerance.
        if (result.error < options.tolerance) {
            result.error = std::numeric_limits<double>::infinity();
        }
    }
    SolverWorkspace::forThisThread().timings.results +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - results_start).count();
    return result;
}

} // namespace ondrix
