#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "powerflow/convergence_report.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/power_flow_options.h"
#include "powerflow/reactive_split.h"

#include <optional>
#include <vector>

namespace ondrix {

class NumericalCircuit;
class SimulationIndices;

// What a multi-island solve found of the circuit's islands, for the study's log: each island in the order of the
// split, with its slack (a bus of the circuit, -1 for none).
struct IslandSummary {
    enum class State : unsigned char {
        Solved,   // with its slack bus
        Promoted, // a generator bus made its slack
        NoSlack,  // a source but no slack: not solved
        NoSource, // neither slack nor source: left at zero
        LeftOut,  // a single bus, with ignore_single_node_islands
    };
    struct Island {
        arma::uword nbus = 0;
        long long slack = -1;
        arma::uword slacks = 0; // number of slack buses
        State state = State::Solved;
    };
    std::vector<Island> islands;
};

// The study's entry about them, when there is more than one island or a generator bus was made a slack: an
// Information entry with the number of islands as value and each one's slack as device_property (the first
// islands, by the names of the circuit's buses).
inline constexpr const char* kIslandsMessage = "Islands and their slack buses";
void logIslands(const IslandSummary& summary, const NumericalCircuit& circuit, Logger& logger);

// An island whose slack buses hold different angles (each its own: the files' swing buses at their stored angles):
// an Information entry per island solve, the buses as device, their angles in degrees as value, in the same order.
inline constexpr const char* kSlackAnglesMessage = "Slack buses of one island hold different angles";

// Solve every island of a compiled circuit with its solver list and fall-back, and merge the island answers.
// V0 and Sbus, when given, hold one entry per bus of the circuit (p.u.). When logger is given it receives the
// entries of the island split, the island solves and the solvers. otherwise, when given, marks the buses of the
// islands that another solver answered in place of the linear one a DC or LACPF study asked for: one entry per bus
// of the circuit, 1 for such a bus; it is left empty when there is none. shared, when given, marks in the same way
// the buses of the islands whose answer shared the balance among their units (islandBalance: the distributed slack
// of a solver that applies it), for the islands of one step may be answered by different solvers.
NumericPowerFlowResults solveIslandsGeneralized(const NumericalCircuit& circuit, const PowerFlowOptions& options,
                                                const std::optional<ComplexVector>& V0,
                                                const std::optional<ComplexVector>& Sbus, Logger* logger = nullptr,
                                                IslandSummary* islands = nullptr,
                                                std::vector<char>* otherwise = nullptr,
                                                std::vector<char>* shared = nullptr);
NumericPowerFlowResults solveIslandsBasic(const NumericalCircuit& circuit, const PowerFlowOptions& options,
                                          const std::optional<ComplexVector>& V0,
                                          const std::optional<ComplexVector>& Sbus, Logger* logger = nullptr,
                                          IslandSummary* islands = nullptr, std::vector<char>* otherwise = nullptr,
                                          std::vector<char>* shared = nullptr);

// One island: the solver list tried in order until an accepted solution has converged. bus_origins: the numbering
// of the control buses of devices and branches, as the formulations take it (0..nbus-1 for an uncut circuit; the
// island's original_idx when null). When the linear solver a DC or LACPF study asked for fails, a Warning names the
// island and what its system met; when another solver answers in its place, a Warning (kAnsweredByAnotherSolver)
// names that solver, and the answer is that solver's, reactive power included.
NumericPowerFlowResults solveIslandGeneralized(const NumericalCircuit& island, const SimulationIndices& indices,
                                               const PowerFlowOptions& options, const ComplexVector& V0,
                                               const ComplexVector& S0, Logger& logger, ConvergenceReport& report,
                                               const IndexVector* bus_origins = nullptr);
// Shvdc and Qhvdc: the HVDC links' injections (HvdcInjections::Pbus and Qbus, per unit); an empty Qhvdc is none.
NumericPowerFlowResults solveIslandBasic(const NumericalCircuit& island, const SimulationIndices& indices,
                                         const PowerFlowOptions& options, const ComplexVector& V0,
                                         const ComplexVector& S0, const RealVector& Shvdc, const RealVector& Qhvdc,
                                         Logger& logger, ConvergenceReport& report,
                                         const IndexVector* bus_origins = nullptr);
// The same without links that hold a power factor.
NumericPowerFlowResults solveIslandBasic(const NumericalCircuit& island, const SimulationIndices& indices,
                                         const PowerFlowOptions& options, const ComplexVector& V0,
                                         const ComplexVector& S0, const RealVector& Shvdc, Logger& logger,
                                         ConvergenceReport& report, const IndexVector* bus_origins = nullptr);

// One time step of a compiled circuit: optional DC angle start, generalized solve with the basic one as fall-back
// (or the basic one alone), expansion of merged buses and the split of each bus's reactive power among its
// devices (none in a DC study, but on the islands another solver answered in place of the DC one). When logger is
// given it receives the solve entries; when islands is given, the islands of the solve that gave the answer. The
// flows of merged branches follow from Kirchhoff's current law at their buses (setMergedBranchFlows);
// tell_merged_loops false leaves the Warning of a loop of them to a solve of the same circuit that told it already.
NumericPowerFlowResults snapshotPowerFlow(const NumericalCircuit& circuit, const PowerFlowOptions& options,
                                          const std::optional<ComplexVector>& V0 = std::nullopt,
                                          const std::optional<ComplexVector>& Sbus = std::nullopt,
                                          bool force_generalized = false, Logger* logger = nullptr,
                                          IslandSummary* islands = nullptr, bool tell_merged_loops = true);

} // namespace ondrix
