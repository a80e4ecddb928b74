#include "powerflow/snapshot_power_flow.h"

#include "core/folded_log.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/attempt_mismatch.h"

#include <limits>

namespace ondrix {

namespace {
void splitReactivePowerAt(const NumericalCircuit& circuit, const RealVector& Qbus, const RealVector& Vm,
                          NumericPowerFlowResults& results);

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

    if (circuit.is_reduced) {
        result.V = circuit.expand_reduced_buses(result.V);
    }
    // The split counts the fixed shunts among the bus's fixed parts (b_fixed), so it takes the bus power together
    // with what those shunts draw.
    const RealVector Vm = arma::abs(result.V);
    const RealVector Bshunt = arma::imag(circuit.get_yshunt_bus_pu()) * circuit.Sbase;
    splitReactivePowerAt(circuit, RealVector(arma::imag(result.S) - Bshunt % arma::square(Vm)), Vm, result);
    // Whatever made it (an island answered in place, the reactive split): a number that is not finite is no answer.
    if (!allFinite(result)) {
        result.converged = false;
        // Its error says so too: such an answer is within no tolerance.
        if (result.error < options.tolerance) {
            result.error = std::numeric_limits<double>::infinity();
        }
    }
    return result;
}

void splitReactivePower(const NumericalCircuit& circuit, const RealVector& Qbus, NumericPowerFlowResults& results) {
    splitReactivePowerAt(circuit, Qbus, arma::abs(results.V), results);
}

namespace {

// Vm: the magnitudes of results.V, which the caller has at hand.
void splitReactivePowerAt(const NumericalCircuit& circuit, const RealVector& Qbus, const RealVector& Vm,
                          NumericPowerFlowResults& results) {
    const BusData& bd = circuit.bus_data;
    // What the fixed injections leave for the voltage-controlling devices (MVAr).
    const RealVector Qdev = Qbus - bd.q_fixed + bd.ii_fixed % Vm + bd.b_fixed % Vm % Vm;
    const auto share = [&](const Int64Vector& bus_idx, const RealVector& q_share) {
        RealVector q(bus_idx.n_elem, arma::fill::zeros);
        for (arma::uword i = 0; i < bus_idx.n_elem; ++i) {
            const arma::sword b = bus_idx(i);
            if (b >= 0) {
                const auto k = static_cast<arma::uword>(b);
                q(i) = Qdev(k) * q_share(i) / (bd.q_shared_total(k) + 1e-20);
            }
        }
        return q;
    };
    results.gen_q = share(circuit.generator_data.bus_idx, circuit.generator_data.q_share);
    results.battery_q = share(circuit.battery_data.bus_idx, circuit.battery_data.q_share);
    results.shunt_q = share(circuit.shunt_data.bus_idx, circuit.shunt_data.q_share);
}

} // namespace

} // namespace ondrix
