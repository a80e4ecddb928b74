#pragma once

#include "core/types.h"
#include "powerflow/power_flow_options.h"

#include <vector>

namespace ondrix {

class Logger;
class NumericalCircuit;
class NumericPowerFlowResults;
struct MergedBuses;

// How an answer gives the HVDC links' terminal powers: as what each terminal takes from its bus (the complete
// features formulation), or as what it injects into it (the limited features one and the linear solvers, which
// take the links as injections).
enum class HvdcTerminals { Taken, Injected };

inline constexpr const char* kMergedLoopMessage =
    "Closed switches in a loop: the smallest flows that balance their buses are reported";

// How the solve gave out an island's balance: all to its slack bus, or shared among the units in service in
// proportion to their installed power (distributed_slack, which the formulations of Newton-Raphson, Powell's dog
// leg and Levenberg-Marquardt apply; the DC, LACPF and HELM solvers leave it to the slack).
enum class IslandBalance { AtSlack, Shared };

// The balance of an answer of `answered` to a study with these options.
IslandBalance islandBalance(const PowerFlowOptions& options, SolverType answered);

// The flows of the merged (reducible) branches of a reduced circuit, whose ends the merge joined into one bus: from
// Kirchhoff's current law at the buses of each group as the grid numbers them. What a bus's devices inject (loads
// at the solved |V| with their voltage model, units at the power the solve gave them with the reactive power the
// split gave them, shunts) less what its other branches, converters and links take (their flows in results) is
// carried by its merged branches. The solve saw a group as one bus: what its units give beyond their set points
// (the slack's balance, a share of the distributed slack) is the group's leftover once each unit is counted at its
// set point. Under IslandBalance::Shared each bus of the group takes it in proportion to the installed power of
// its units in service. Otherwise the bus whose role the group took (its slack, say) takes it when a source is in
// service there (a unit, a battery, an external grid); a slack group whose own bus has none gives it to the
// group's units in proportion to their installed power (equally when that is nil); any other group leaves it at
// its role's bus, as the solve's own mismatch. A tree of merged branches has one answer; where they close a loop
// the smallest flows that balance their buses are given, with a Warning naming them (logger may be null). Sf enters
// at the from end, St = -Sf, no losses, loading Sf / rate. dc: real power at magnitudes of 1 p.u., as the DC model
// takes them. shared, when given, tells the balance island by island in place of balance, as the multi-island
// solves mark it (one entry per bus of the circuit, nonzero at the buses of an island whose answer shared it; empty
// when none did): the islands of one step may be answered by different solvers. Nothing is done for a circuit that
// merged nothing.
void setMergedBranchFlows(const NumericalCircuit& circuit, NumericPowerFlowResults& results, HvdcTerminals hvdc,
                          bool dc, IslandBalance balance, Logger* logger, const std::vector<char>* shared = nullptr);

// What the merged branches in service carry when each bus of a group pushes R.row(slot) into them (one column per
// case: the power of a solve, or a unit injection at each bus): by Kirchhoff's current law at every bus of the
// group but its root, which takes what is left. Each part of a group that the branches in service connect is
// rooted at the group's root, or at its first bus when an outage cut it off. A tree carries what lies beyond each
// branch, walked from its leaves; where the branches close a loop the smallest flows that balance the buses are
// given, f = A x with L x = R at every bus but the root (x = 0 there) for the part's Laplacian L = A'A: f lies in
// the range of A, so no other balancing flows are shorter. The loop-holding parts are solved together by one sparse
// factorisation of their grounded Laplacians, which the thread keeps: a call with the same system again (the next
// block of right-hand sides, a study's next step) only solves. flows: one row per link, what enters it at its from
// end (zero for a link out of service or from a bus to itself). R is used up. loops: when given, receives the
// links of each loop-holding part. active: the in-service flags of the circuit's branches.
template <class T>
void carryThroughMergedBranches(const MergedBuses& merged, const IntVector& active, arma::Mat<T>& R,
                                arma::Mat<T>& flows, std::vector<std::vector<arma::uword>>* loops);

} // namespace ondrix
