#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "model/circuit/assets.h"
#include "numerical/admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"
#include "powerflow/convergence_report.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/power_flow_options.h"
#include "studies/outage_start.h"

#include <memory>
#include <optional>
#include <vector>

namespace ondrix {

// What the contingency groups of one time step share, read only once made: the compiled circuit, its base case
// (whose voltages start every group), its islands, and the network model on which branch outages are solved when
// the step's circuit allows it.
class ContingencyStep {
public:
    // Solves the base case of circuit, which must outlive this object; logger receives the solve's entries.
    ContingencyStep(const NumericalCircuit& circuit, const PowerFlowOptions& options, Logger& logger);

    const NumericalCircuit& circuit;
    const PowerFlowOptions options;
    NumericPowerFlowResults base;
    // Where a group's solve starts: the base case with every voltage-holding bus at its set point, as a study step
    // starts from the step before (a unit the base case holds at a reactive limit may hold its voltage again).
    ComplexVector base_start;
    // Per bus: its island as the solve splits the circuit (HVDC links joining islands in the complete-features
    // solve), -1 for a bus out of service.
    std::vector<long long> island_of;
    bool hvdc_links = false;
    // Per passive branch: whether its outage alone cuts its island in two (a bridge of the islands' links).
    std::vector<char> cuts_alone;
    // Per island: whether it has a unit the solve takes as its reference (a slack bus, or a generator bus it
    // promotes to slack).
    std::vector<char> supplied;
    // The base network model, when a group that switches branches off (and changes injections) can be solved on a
    // copy of it with those branches' terms taken out: the circuit is one island of all its buses, solved by the
    // limited-features formulation from the given start, without converters. Null otherwise.
    std::shared_ptr<const AdmittanceMatrices> network;
    // What the formulation on the network model takes from the step's circuit, for the groups that change no
    // injection: the bus powers (p.u.), the HVDC links' injections (at zero angles) and the bus types. Set when
    // network is.
    ComplexVector S0;
    std::optional<HvdcInjections> hvdc;
    SimulationIndices indices;
    // Whether the solver iterates from its start on the network model it is lent (Newton-Raphson, Powell's dog leg,
    // Levenberg-Marquardt). Set when network is.
    bool iterates = false;
    // The base case's Jacobian from which the groups on the network model start. Null when network is, and for the
    // solvers that do not iterate from their start (DC, LACPF, HELM), which take the base case.
    std::unique_ptr<const OutageStartModel> start;
    IndexVector idle_branches; // out of service in the circuit
    RealVector Bshunt;         // MVAr at 1 p.u. of the buses' shunts that hold no voltage
};

// The power flow of one contingency group after another, on a worker's own copy of the step's compiled circuit:
// each group's events are applied to the copy and put back exactly afterwards, so no group pays for a copy of the
// circuit. A group that only switches branches off (and scales or switches injections) is solved on the worker's
// copy of the network model with those branches' terms taken out, entries kept as zeros: the Newton pattern and the
// LU analysis of the model serve every such group. Other groups take the snapshot power flow of the changed copy.
// A group that splits an island is solved island by island: an island with a unit keeps one as its reference, the
// buses of an island without one stay at zero and count for nothing in the convergence. A branch whose outage alone
// cuts off such a side of PQ buses (a tree, or branches without taps) is solved on the kept model with the side
// carried along current-free: the side's branches keep only their series terms, its buses draw nothing, so its
// voltages follow the bridge's other end and the rest meets the island's solution. Other splitting groups take the
// snapshot power flow with the cut-off buses out of service. A group's answer depends on the group alone, not on
// what the worker solved before.
class ContingencyPowerFlow {
public:
    explicit ContingencyPowerFlow(const ContingencyStep& step);
    ContingencyPowerFlow(const ContingencyPowerFlow&) = delete;
    ContingencyPowerFlow& operator=(const ContingencyPowerFlow&) = delete;

    enum class Outcome {
        Solved, // result holds the group's power flow (converged or not)
        Splits, // the events split an island of the step's circuit: result holds the power flow of its islands,
                // unsuppliedBuses() of them left without a unit, at zero
    };
    // The group of these events; logger receives the solve's entries. Throws StudyCancelled on request.
    Outcome solve(const DeviceList<Contingency>& events, Logger& logger, NumericPowerFlowResults& result);
    // The buses of the last splitting group that lie in islands without a unit (and had one before the group).
    arma::uword unsuppliedBuses() const { return unsupplied_; }
    // Whether the last group's events changed nothing in the circuit: its result is the step's base case, and no
    // power flow was solved for it.
    bool changedNothing() const { return changed_nothing_; }

    // Groups solved on the kept network model and by the snapshot power flow so far (for tests and benches).
    std::uint64_t keptNetworkSolves() const { return kept_network_solves_; }
    std::uint64_t snapshotSolves() const { return snapshot_solves_; }
    // The chord steps of the starts on the kept model, and the starts given up for the solve's own factorisation.
    std::uint64_t chordSteps() const { return start_from_ ? start_from_->chordSteps() : 0; }
    std::uint64_t freshStarts() const { return start_from_ ? start_from_->freshStarts() : 0; }

private:
    bool splitsAnIsland() const;
    arma::uword leaveOutUnsupplied();
    bool cutsOffDeadSide(arma::uword bridge);
    void keepSeriesOnly(arma::uword branch);
    void emptyDeadSide();
    NumericPowerFlowResults solveOnKeptNetwork(Logger& logger);
    bool startOf(const ComplexVector& S0, const HvdcInjections& hvdc, const SimulationIndices& indices);
    void takeOut(arma::uword branch);
    void putBack();

    const ContingencyStep& step_;
    NumericalCircuit circuit_;
    EventUndo undo_;
    std::shared_ptr<AdmittanceMatrices> network_;
    // Values of the network model's stored entries before the outages: (which matrix, slot, value), in order.
    struct SavedEntry {
        int matrix; // 0 Ybus, 1 Yf, 2 Yt
        arma::uword slot;
        std::complex<double> value;
    };
    std::vector<SavedEntry> saved_;
    std::vector<arma::uword> outaged_;
    // The side a bridge's outage cuts off without a unit, when the kept model carries it along: its buses and its
    // branches in service, the bridge among them; is_dead_ marks the buses while it is looked at.
    std::vector<arma::uword> dead_buses_;
    std::vector<arma::uword> dead_branches_;
    std::vector<char> is_dead_;
    std::vector<std::pair<arma::uword, arma::uword>> dead_shunt_slots_; // (bus, slot of its diagonal in Ybus)
    IndexVector all_buses_;
    bool injections_changed_ = false;
    bool changed_nothing_ = false;
    // The injections of a group that changes them.
    ComplexVector S0_;
    std::optional<HvdcInjections> hvdc_;
    SimulationIndices indices_;
    std::unique_ptr<OutageStart> start_from_;
    std::vector<OutageStart::BusChange> injected_;
    ComplexVector start_;
    ComplexVector set_point_start_; // start_ with the voltage-holding buses at their set points
    RealVector zero_angles_;
    ConvergenceReport report_;
    arma::uword unsupplied_ = 0;
    std::uint64_t kept_network_solves_ = 0;
    std::uint64_t snapshot_solves_ = 0;
};

} // namespace ondrix
