#include "powerflow/snapshot_power_flow.h"

#include "core/folded_log.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/attempt_mismatch.h"
#include "powerflow/reactive_split.h"
#include "powerflow/solver_workspace.h"

#include <chrono>

#include <limits>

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
} // namespace

NumericPowerFlowResults snapshotPowerFlow(const NumericalCircuit& circuit, const PowerFlowOptions& options,
                                          const std::optional<ComplexVector>& V0,
                                          const std::optional<ComplexVector>& Sbus, bool force_generalized,
                                          Logger* logger, IslandSummary* islands) {
    checkPowerFlowOptions(options);
    std::optional<ComplexVector> V = V0 ? *V0 : circuit.bus_data.Vbus;
    const SolverType s = options.solver_type;
    if (options.initialize_angles && s != SolverType::DC && s != SolverType::HELM && s != SolverType::LACPF) {
        PowerFlowOptions dc_options;
        dc_options.solver_type = SolverType::DC;
        V = solveIslandsBasic(circuit, dc_options, V0, Sbus, logger).V;
    }

    // The DC and linear-AC solvers exist in the limited features solve alone: a study asking for them gets their
    // answer whatever the formulation flags say (the complete solve would answer with an AC solver of its list).
    const bool linear = s == SolverType::DC || s == SolverType::LACPF;
    NumericPowerFlowResults result = [&] {
        if (linear) {
            if (logger && circuit.active_branch_data.any_pf_control) {
                warnControlsLeftOut(circuit, *logger);
            }
        } else if (circuit.active_branch_data.any_pf_control || force_generalized) {
            NumericPowerFlowResults generalized = solveIslandsGeneralized(circuit, options, V, Sbus, logger, islands);
            if (generalized.converged) {
                return generalized;
            }
            if (logger) {
                warnControlsLeftOut(circuit, *logger);
            }
            IslandSummary basic_islands;
            NumericPowerFlowResults basic =
                solveIslandsBasic(circuit, options, V, Sbus, logger, islands ? &basic_islands : nullptr);
            // A basic answer within the tolerance that is still not converged solved a model without what the
            // step holds (a converter in service): its mismatch says nothing of the step's. The complete
            // formulation's answer is then the one whose error is the step's.
            if (!basic.converged && basic.error < options.tolerance) {
                return generalized;
            }
            if (islands) {
                *islands = std::move(basic_islands);
            }
            return basic;
        }
        return solveIslandsBasic(circuit, options, V, Sbus, logger, islands);
    }();

    const auto results_start = std::chrono::steady_clock::now();
    if (circuit.is_reduced) {
        result.V = circuit.expand_reduced_buses(result.V);
    }
    splitBusReactivePower(circuit, result);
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
