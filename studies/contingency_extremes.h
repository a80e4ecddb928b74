#pragma once

#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/power_flow_results.h"

#include <vector>

namespace ondrix {

// Throws std::invalid_argument, naming the vector, when a snapshot does not have the sizes of the results like
// (one entry per bus, branch, HVDC link, converter, generator, battery and shunt).
void checkSnapshotSizes(const NumericPowerFlowResults& r, const PowerFlowResults& like);

// The extremes of consecutive contingency groups of one step, by the rules with which PowerFlowResults::setAt,
// setMaxAt and setMinAt build them in a row of the results: the first group sets both; after it a complex value
// replaces the stored one unless the stored magnitude is strictly more extreme (a later group wins a tie), a real
// one takes std::max or std::min (the HVDC flows and losses by their real parts), the reactive powers of the
// devices stay those of the first group, the error takes the larger or smaller and the converged flag is the
// conjunction. Magnitudes are compared by their squares, kept for what is stored, so that a group costs one
// product per value and no square root. Gathering runs of groups and merging the runs in group order gives what
// adding the groups one by one gives, whatever the runs. overloads counts the groups per branch whose loading
// magnitude exceeds 1.
class ContingencyExtremes {
public:
    // Sized for snapshots like the rows of results.
    explicit ContingencyExtremes(const PowerFlowResults& like);

    // One group's power flow; other sizes throw std::invalid_argument before anything changes.
    void add(const NumericPowerFlowResults& r);
    // The groups that later gathered, which come after these in group order.
    void merge(const ContingencyExtremes& later);
    // Back to no group, keeping the storage.
    void clear();

    bool started() const { return started_; }
    const NumericPowerFlowResults& max() const { return max_; }
    const NumericPowerFlowResults& min() const { return min_; }
    const IndexVector& overloads() const { return overloads_; }

private:
    template <class Take>
    void mergeFrom(const NumericPowerFlowResults& hi, const NumericPowerFlowResults& lo, Take&& squares);

    const PowerFlowResults& like_;
    NumericPowerFlowResults max_;
    NumericPowerFlowResults min_;
    // Per complex field, the squared magnitudes of the stored maxima and minima, field after field.
    std::vector<double> max_square_;
    std::vector<double> min_square_;
    std::vector<double> incoming_square_; // those of the group being added
    IndexVector overloads_;
    bool started_ = false;
};

} // namespace ondrix
