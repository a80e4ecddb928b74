#pragma once

#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/power_flow_results.h"

#include <vector>

namespace ondrix {

// Throws std::invalid_argument, naming the vector, when a snapshot does not have the sizes of the results like
// (one entry per bus, branch, HVDC link, converter, generator, battery and shunt).
void checkSnapshotSizes(const NumericPowerFlowResults& r, const PowerFlowResults& like);

// The extremes of a run of consecutive contingency groups of one step, as PowerFlowResults::setAt, setMaxAt and
// setMinAt build them in a row of the results: the first group sets both; after it a complex value replaces the
// stored one unless the stored modulus is strictly more extreme, a real one takes std::max or std::min (the HVDC
// flows and losses by their real parts), the reactive powers of the devices stay those of the first group, the
// error takes the larger or smaller and the converged flag is the conjunction. Merging runs into a row in group
// order therefore gives what merging their groups one by one gives, whatever the runs. The moduli of the stored
// values are kept, so that a group costs one modulus per value; overloads counts the groups per branch whose
// loading modulus exceeds 1.
class ContingencyExtremes {
public:
    // Sized for snapshots like the rows of results.
    explicit ContingencyExtremes(const PowerFlowResults& like);

    // One group's power flow; other sizes throw std::invalid_argument before anything changes.
    void add(const NumericPowerFlowResults& r);
    // Back to no group, keeping the storage.
    void clear();

    bool started() const { return started_; }
    const NumericPowerFlowResults& max() const { return max_; }
    const NumericPowerFlowResults& min() const { return min_; }
    const IndexVector& overloads() const { return overloads_; }

private:
    const PowerFlowResults& like_;
    NumericPowerFlowResults max_;
    NumericPowerFlowResults min_;
    // Per complex field, the moduli of the stored maxima and minima, field after field.
    std::vector<double> max_modulus_;
    std::vector<double> min_modulus_;
    IndexVector overloads_;
    bool started_ = false;
};

} // namespace ondrix
