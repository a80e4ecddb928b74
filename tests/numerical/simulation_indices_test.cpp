/*
 * Checks how a list of bus-type codes and a vector of bus powers become index sets, one per type,
 * and how a grid without a slack bus gets one by promoting a PV bus. The table-driven tests build
 * a SimulationIndices from each case and compare its sets and its own type list with values worked
 * out by hand; one table adds flags that say which buses may be slack. The remaining tests cover
 * types given as an IntVector, the caller's list staying untouched, bad input, moving, and
 * replacing the sets after construction.
 */
#include "numerical/simulation_indices.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using Types = std::vector<std::int32_t>;

// Comparing Armadillo vectors with == gives a result per element, not one bool, so the sets are
// copied to std::vector, which EXPECT_EQ can compare and print as a whole.
std::vector<arma::uword> asList(const IndexVector& v) {
    return std::vector<arma::uword>(v.begin(), v.end());
}

// The inputs are types and P; the rest is expected. no_slack lists the buses that are not in vd,
// in ascending order, and expectedTypes is the list after promotion, so it differs from types only
// where a PV bus became slack.
struct IndicesCase {
    std::string why;
    Types types;
    RealVector P;
    std::vector<arma::uword> pq, pv, pqv, p, vd, no_slack;
    Types expectedTypes;
};

// With types {1, 2, 2, 2} and P = {0, 10, 0, 20}, buses 1 and 3 have positive power; the later
// one, bus 3, moves from pv to vd and its code turns from 2 to 3. Without such a bus the choice
// falls on bus 0, which takes effect only if bus 0 is PV itself.
TEST(SimulationIndices, SplitsBusesByType) {
    // Codes: PQ 1, PV 2, Slack 3, PQV 4, P 5.
    const std::vector<IndicesCase> cases = {
        {"a slack bus keeps every PV bus",
         {3, 1, 2, 2},
         {0, 0, 50, 50},
         {1},
         {2, 3},
         {},
         {},
         {0},
         {1, 2, 3},
         {3, 1, 2, 2}},
        {"no slack: the last PV bus with positive power is promoted",
         {1, 2, 2, 2},
         {0, 10, 0, 20},
         {0},
         {1, 2},
         {},
         {},
         {3},
         {0, 1, 2},
         {1, 2, 2, 3}},
        {"promotion picks the last positive PV bus, not the last PV bus",
         {2, 2, 1, 2},
         {0, 7, 0, -3},
         {2},
         {0, 3},
         {},
         {},
         {1},
         {0, 2, 3},
         {2, 3, 1, 2}},
        {"no PV bus with positive power: bus 0 is promoted when it is PV",
         {2, 1, 2},
         {0, 5, -1},
         {1},
         {2},
         {},
         {},
         {0},
         {1, 2},
         {3, 1, 2}},
        {"fallback bus 0 is PQ: nothing promoted", {1, 2}, {0, 0}, {0}, {1}, {}, {}, {}, {0, 1}, {1, 2}},
        {"PQV and P buses", {4, 5, 3}, {1, 1, 1}, {}, {}, {0}, {1}, {2}, {0, 1}, {4, 5, 3}},
        {"two slack buses", {3, 2, 3}, {0, 9, 0}, {}, {1}, {}, {}, {0, 2}, {1}, {3, 2, 3}},
        {"more powers than buses is accepted", {1, 3}, {1, 2, 3}, {0}, {}, {}, {}, {1}, {0}, {1, 3}},
        {"no buses", {}, {}, {}, {}, {}, {}, {}, {}, {}},
    };
    for (const IndicesCase& c : cases) {
        const SimulationIndices s(c.P, c.types);
        EXPECT_EQ(asList(s.pq), c.pq) << c.why;
        EXPECT_EQ(asList(s.pv), c.pv) << c.why;
        EXPECT_EQ(asList(s.pqv), c.pqv) << c.why;
        EXPECT_EQ(asList(s.p), c.p) << c.why;
        EXPECT_EQ(asList(s.vd), c.vd) << c.why;
        EXPECT_EQ(asList(s.no_slack), c.no_slack) << c.why;
        EXPECT_EQ(s.types, c.expectedTypes) << c.why;
    }
}

// The third argument flags the buses that may be slack. A slack without its flag becomes PQ, and a
// PV bus is promoted only if no slack is left: types {3, 1, 2} with flags {0, 1, 1} give {1, 1,
// 3}, whereas {3, 2, 3} with the same flags keeps bus 2 as slack and promotes nothing.
TEST(SimulationIndices, OnlyABusThatCanHoldTheReferenceIsASlack) {
    struct Case {
        std::string why;
        Types types;
        RealVector P;
        std::vector<char> eligible;
        std::vector<arma::uword> pq, pv, vd;
        Types expectedTypes;
    };
    const std::vector<Case> cases = {
        {"every bus eligible: as without flags",
         {1, 2, 2, 2},
         {0, 10, 0, 20},
         {1, 1, 1, 1},
         {0},
         {1, 2},
         {3},
         {1, 2, 2, 3}},
        {"the last positive PV bus cannot hold it: the one before is promoted",
         {1, 2, 2, 2},
         {0, 10, 0, 20},
         {1, 1, 1, 0},
         {0},
         {2, 3},
         {1},
         {1, 3, 2, 2}},
        {"no positive PV bus can: fallback bus 0 only when it can",
         {2, 1, 2},
         {0, 5, 20},
         {0, 1, 0},
         {1},
         {0, 2},
         {},
         {2, 1, 2}},
        {"a slack that cannot is a PQ bus, and a PV bus that can is promoted",
         {3, 1, 2},
         {0, 0, 30},
         {0, 1, 1},
         {0, 1},
         {},
         {2},
         {1, 1, 3}},
        {"one slack that cannot beside one that can: no promotion",
         {3, 2, 3},
         {0, 9, 0},
         {0, 1, 1},
         {0},
         {1},
         {2},
         {1, 2, 3}},
    };
    for (const Case& c : cases) {
        const SimulationIndices s(c.P, c.types, c.eligible);
        EXPECT_EQ(asList(s.pq), c.pq) << c.why;
        EXPECT_EQ(asList(s.pv), c.pv) << c.why;
        EXPECT_EQ(asList(s.vd), c.vd) << c.why;
        EXPECT_EQ(s.types, c.expectedTypes) << c.why;
        // Whatever was promoted or demoted, the buses with and without the slack role must add up
        // to all buses.
        EXPECT_EQ(s.no_slack.n_elem + s.vd.n_elem, c.types.size()) << c.why;
    }
    // Two buses but one flag: a flag list shorter than the type list must throw.
    EXPECT_THROW(SimulationIndices(RealVector{0, 1}, Types{1, 2}, std::vector<char>{1}), std::out_of_range);
}

TEST(SimulationIndices, BusDataCodesGiveTheSameSets) {
    const SimulationIndices fromList(RealVector{0, 10, 0, 20}, Types{1, 2, 2, 2});
    const SimulationIndices fromBlock(RealVector{0, 10, 0, 20}, IntVector{1, 2, 2, 2});
    EXPECT_EQ(asList(fromBlock.vd), asList(fromList.vd));
    EXPECT_EQ(asList(fromBlock.pv), asList(fromList.pv));
    EXPECT_EQ(fromBlock.types, (Types{1, 2, 2, 3}));
}

// Promotion rewrites the code of bus 1 from 2 to 3 in the object's own list; the vector passed in
// must still hold 2.
TEST(SimulationIndices, PromotionLeavesTheCallersTypesAlone) {
    const Types types = {1, 2};
    const SimulationIndices s(RealVector{0, 4}, types);
    EXPECT_EQ(s.types, (Types{1, 3}));
    EXPECT_EQ(types, (Types{1, 2}));
}

TEST(SimulationIndices, BadInputThrows) {
    // The try block is there because the message is compared too, which EXPECT_THROW cannot do;
    // FAIL covers the path on which nothing is thrown.
    try {
        SimulationIndices(RealVector{0, 0, 0}, Types{1, 3, 7});
        FAIL() << "an unknown bus type must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unhandled bus type 7");
    }
    EXPECT_THROW(SimulationIndices(RealVector{0, 0}, Types{1, 0}), std::runtime_error) << "type never set";
    EXPECT_THROW(SimulationIndices(RealVector{0}, Types{3, 2}), std::out_of_range) << "PV bus without a power";
    // A slack is present and there is no PV bus, so no promotion is needed here, yet the missing
    // power must still be refused.
    EXPECT_THROW(SimulationIndices(RealVector{0}, Types{3, 1}), std::out_of_range) << "PQ bus without a power";
}

TEST(SimulationIndices, MoveLeavesTheSourceEmpty) {
    SimulationIndices source(RealVector{0, 5, 0}, Types{3, 2, 1});
    SimulationIndices target;
    target = std::move(source);
    EXPECT_EQ(asList(target.vd), (std::vector<arma::uword>{0}));
    EXPECT_EQ(asList(target.no_slack), (std::vector<arma::uword>{1, 2}));
    EXPECT_EQ(source.vd.n_elem + source.pv.n_elem + source.pq.n_elem + source.no_slack.n_elem, 0u);
    EXPECT_TRUE(source.types.empty());
}

// The first argument is the new pq set and the second the new pv set. The call does not touch vd,
// no_slack or types, so bus 2 ends up in pq while types still gives it code 2.
TEST(SimulationIndices, UpdateBusTypesReplacesOnlyTheTypeSets) {
    SimulationIndices s(RealVector{0, 5, 1, 0}, Types{3, 2, 2, 1});
    s.update_bus_types(IndexVector{2, 3}, IndexVector{1});
    EXPECT_EQ(asList(s.pq), (std::vector<arma::uword>{2, 3}));
    EXPECT_EQ(asList(s.pv), (std::vector<arma::uword>{1}));
    EXPECT_EQ(asList(s.vd), (std::vector<arma::uword>{0}));
    EXPECT_EQ(asList(s.no_slack), (std::vector<arma::uword>{1, 2, 3}));

    // Members handed in as each other's new values: the swap must use the values from before the call.
    s.update_bus_types(s.pv, s.pq, s.p, s.pqv);
    EXPECT_EQ(asList(s.pq), (std::vector<arma::uword>{1}));
    EXPECT_EQ(asList(s.pv), (std::vector<arma::uword>{2, 3}));
    EXPECT_EQ(s.types, (Types{3, 2, 2, 1}));
}

} // namespace
} // namespace ondrix
