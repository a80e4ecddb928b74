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

// What the merged branches in service carry when each bus of a group pushes R.row(slot) into them (one column per
// case: the power of a solve, or a unit injection at each bus): by Kirchhoff's current law at every bus of the
// group but its root, which takes what is left. Each part of a group that the branches in service connect is
// rooted at the group's root, or at its first bus when an outage cut it off. A tree carries what lies beyond each
// branch; where the branches close a loop the smallest flows that balance the buses are given, f = A x with L x = R
// at every bus but the root (x = 0 there) for the part's Laplacian L = A'A: f lies in the range of A, so no other
// balancing flows are shorter. flows: one row per link, what enters it at its from end (zero for a link out of
// service or from a bus to itself). R is used up. loops: when given, receives the links of each loop-holding part.
// active: the in-service flags of the circuit's branches.
template <class T>
void carryThroughMergedBranches(const MergedBuses& merged, const IntVector& active, arma::Mat<T>& R,
                                arma::Mat<T>& flows, std::vector<std::vector<arma::uword>>* loops);

} // namespace ondrix
