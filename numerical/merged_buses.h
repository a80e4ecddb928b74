#pragma once

#include "core/types.h"

#include <string>
#include <vector>

namespace ondrix {

// What a bus merge renumbers away and the flows of the merged branches need afterwards: the buses of each group as
// the grid numbers them, and every element that ends on one of them, with that bus. A bus is named by its slot,
// its place in buses. Filled by the merge, empty when nothing is merged.
struct MergedBuses {
    // An element (by its position in its block) and the slot of its bus.
    struct End {
        arma::uword pos;
        arma::uword slot;
    };
    // A merged branch whose ends both lie in one group.
    struct Link {
        arma::uword pos;
        arma::uword from;
        arma::uword to;
        arma::uword group;
    };

    std::vector<arma::uword> buses;  // group after group
    std::vector<arma::uword> starts; // group g holds the slots starts[g] .. starts[g + 1] - 1
    std::vector<arma::uword> roots;  // per group: the slot of the bus whose role the group took
    std::vector<Link> links;
    std::vector<End> branch_from, branch_to; // the ends of the other branches
    std::vector<End> vsc_from, vsc_to, hvdc_from, hvdc_to;
    std::vector<End> loads, generators, batteries, shunts;

    std::size_t groups() const { return starts.empty() ? 0 : starts.size() - 1; }

    // Empty again, in the memory it holds.
    void clear() {
        for (std::vector<arma::uword>* v : {&buses, &starts, &roots}) {
            v->clear();
        }
        links.clear();
        for (std::vector<End>* v : {&branch_from, &branch_to, &vsc_from, &vsc_to, &hvdc_from, &hvdc_to, &loads,
                                    &generators, &batteries, &shunts}) {
            v->clear();
        }
    }
};

// F and T of a merged circuit's branches with each end that lies on a bus of a group put back on that bus, as the
// grid numbers it (the merge renumbered it to the group's representative); the merged branches keep theirs.
void endsAsTheGridNumbersThem(const MergedBuses& merged, Int64Vector& F, Int64Vector& T);

} // namespace ondrix
