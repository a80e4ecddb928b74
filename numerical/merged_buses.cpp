/*
 * Writes grid bus numbers over the recorded branch ends in place, so F and T must cover every
 * recorded position.
 */
#include "numerical/merged_buses.h"

namespace ondrix {

void endsAsTheGridNumbersThem(const MergedBuses& m, Int64Vector& F, Int64Vector& T) {
    for (const MergedBuses::End& e : m.branch_from) {
        F(e.pos) = static_cast<arma::sword>(m.buses[e.slot]);
    }
    for (const MergedBuses::End& e : m.branch_to) {
        T(e.pos) = static_cast<arma::sword>(m.buses[e.slot]);
    }
}

} // namespace ondrix
