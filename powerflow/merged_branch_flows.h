#pragma once

#include "core/types.h"

namespace ondrix {

class Logger;
class NumericalCircuit;
class NumericPowerFlowResults;

// How an answer gives the HVDC links' terminal powers: as what each terminal takes from its bus (the complete
// features formulation), or as what it injects into it (the limited features one and the linear solvers, which
// take the links as injections).
enum class HvdcTerminals { Taken, Injected };

inline constexpr const char* kMergedLoopMessage =
    "Closed switches in a loop: the smallest flows that balance their buses are reported";

// The flows of the merged (reducible) branches of a reduced circuit, whose ends the merge joined into one bus: from
// Kirchhoff's current law at the buses of each group as the grid numbers them. What a bus's devices inject (loads
// at the solved |V| with their voltage model, units with the reactive power the split gave them, shunts) less what
// its other branches, converters and links take (their flows in results) is carried by its merged branches. A tree
// of them has one answer; where they close a loop the smallest flows that balance their buses are given, with a
// Warning naming them (logger may be null). The bus whose role the group took (its slack, say) takes what is left
// over, the solve's own mismatch. Sf enters at the from end, St = -Sf, no losses, loading Sf / rate. dc: real power
// at magnitudes of 1 p.u., as the DC model takes them. Nothing is done for a circuit that merged nothing.
void setMergedBranchFlows(const NumericalCircuit& circuit, NumericPowerFlowResults& results, HvdcTerminals hvdc,
                          bool dc, Logger* logger);

} // namespace ondrix
