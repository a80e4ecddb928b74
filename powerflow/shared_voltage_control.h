#pragma once

#include "core/types.h"

#include <vector>

namespace ondrix {

class NumericalCircuit;
class SimulationIndices;

// Plants that hold one bus's voltage together, as PSS/E shares a regulated bus among the plants that name it: the
// bus stays at its set point while their combined reactive range lasts, each plant giving its share of the reactive
// power by the RMPCT of its units, and once the range runs out every plant sits at its limit and the bus floats.
//
// One plant leads: the bus whose reactive power is free while the held bus is at its set point (the held bus itself
// when its own units hold it, PV; else the P bus paired with it, whose units hold it from afar). The others follow:
// PQ buses whose units name the held bus, with the reactive power their share sets. Their shares follow the total
// by a fixed-point step at each control check: Q_f = share of (Q_leader + sum of Q_f), which the solve then meets;
// the step contracts by the share times the change of the total's losses, a small number.
struct SharedVoltageControl {
    struct Group {
        arma::uword held = 0;
        std::vector<arma::uword> plants; // the leader first, then the followers
        std::vector<double> weights;     // per plant: the RMPCT of its units
    };
    std::vector<Group> groups;
    // The reactive limits the limit check judges the leaders by, refreshed at each share step: a leader is held
    // at its own limit only when the group's range has run out, and never while its followers can still give.
    RealVector Qmin;
    RealVector Qmax;

    bool empty() const { return groups.empty(); }
};

// The groups of one circuit (island numbering). known: per bus, the bus its units hold from afar (-1 for none);
// regulated_by: per P bus, the PQV bus it is paired with (-1 for none).
SharedVoltageControl findSharedVoltageControl(const NumericalCircuit& nc, const SimulationIndices& indices,
                                              const std::vector<long long>& known,
                                              const std::vector<long long>& regulated_by);

// One share step for every group whose leader still holds its bus (listed in pv, p or vd): each follower's S0 takes
// its share of the group's present reactive power (Im Scalc less the fixed parts: Qconst and the current and
// admittance parts of I0, Y0 at Vm), within its limits when `limits`; a follower whose share moves by no more than
// `step` keeps its S0. Fills shared.Qmin and Qmax from Qmin, Qmax when `limits`. Returns the number of followers
// moved.
arma::uword shareHeldVoltages(SharedVoltageControl& shared, const SimulationIndices& indices,
                              const ComplexVector& Scalc, ComplexVector& S0, const ComplexVector& I0,
                              const ComplexVector& Y0, const RealVector& Vm, const RealVector& Qmin,
                              const RealVector& Qmax, const RealVector& Qconst, bool limits, double step);

// Reactive powers q_i = min(max(w_i lambda, lo_i), hi_i) that sum to total, lambda found exactly (the sum is
// piecewise linear in lambda); every q_i at lo_i (hi_i) when total is below (above) the range. Limits may be
// infinite; a weight of 0 gives its plant nothing it need not give.
void shareByWeight(const std::vector<double>& w, const std::vector<double>& lo, const std::vector<double>& hi,
                   double total, std::vector<double>& q);

} // namespace ondrix
