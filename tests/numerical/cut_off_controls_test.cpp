/*
 * Tests how voltage controls that reach across an open branch are found and released in a small
 * six-bus circuit. A table of cases places devices on a shared base circuit, derives the islands,
 * passes them to findCutOffControls, and hands the result to releaseCutOffControls, which changes
 * the circuit, a separate start voltage vector and a log. The cases compare bus types, warnings,
 * control indices and voltages, then check that a ControlState taken from the earlier copy undoes
 * the release. Two further tests cover the circuit with nothing to release and islands joined by
 * an HVDC link.
 */
#include "numerical/cut_off_controls.h"

#include "core/enums.h"
#include "numerical/numerical_circuit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ondrix {
namespace {

// Plain ints, because the expected lists and setBusTypeAt work with ints rather than the enum.
constexpr int PQ = static_cast<int>(BusMode::PQ);
constexpr int PV = static_cast<int>(BusMode::PV);
constexpr int SLACK = static_cast<int>(BusMode::Slack);
// In these cases PQV marks a bus held from elsewhere, and P the bus of the device that holds it.
constexpr int PQV = static_cast<int>(BusMode::PQV);
constexpr int P = static_cast<int>(BusMode::P);

//   (0) slack --- (1) --- (2) --- (3)        (4) --- (5)
//
// Branch 2 (bus 2 - bus 3) is the one the cases take out; buses 4 and 5 form an island of their own. Two generators,
// a battery, a shunt and an HVDC link are there for the cases to place; all start out of service and holding their
// own buses.
NumericalCircuit chain() {
    NumericalCircuit nc(6, 4, 1, 0, 0, 3, 1, 1, 100.0, 0);
    const arma::uword ends[4][2] = {{0, 1}, {1, 2}, {2, 3}, {4, 5}};
    for (arma::uword k = 0; k < 4; ++k) {
        nc.passive_branch_data.setBranchConnection(k, ends[k][0], ends[k][1]);
        nc.passive_branch_data.X(k) = 0.1;
        nc.passive_branch_data.active(k) = 1;
    }
    for (arma::uword b = 0; b < 6; ++b) {
        nc.bus_data.active(b) = 1;
        nc.bus_data.setBusTypeAt(b, b == 0 ? SLACK : PQ);
        // Each bus gets its own angle, bus 3 for example -0.03 rad, so a release that loses or
        // swaps angles shows up in the comparison.
        nc.bus_data.Vbus(b) = std::polar(1.0, -0.01 * static_cast<double>(b));
        nc.bus_data.names[b] = "B" + std::to_string(b);
    }
    nc.generator_data.bus_idx(0) = 0; // the slack's own unit
    nc.generator_data.active(0) = 1;
    nc.generator_data.p(0) = 10.0;
    // The battery data is reached through its GeneratorData base, so one loop sets up both; the
    // pointer comparison below only picks the name prefix.
    for (GeneratorData* g : {static_cast<GeneratorData*>(&nc.generator_data),
                             static_cast<GeneratorData*>(&nc.battery_data)}) {
        for (arma::uword k = 0; k < g->nelm; ++k) {
            g->controllable(k) = 1;
            // An index of -1 means the device holds its own bus; a bus number means it holds that
            // bus remotely.
            g->controllable_bus_idx(k) = -1;
            g->names[k] = (g == &nc.battery_data ? "battery" : "unit") + std::to_string(k);
            // Set points are 1.01, 1.02 and 1.03 for units 0 to 2, and 1.01 for the battery. None
            // is 1.0, so a bus given its device's set point can be told from one left at the flat
            // magnitude.
            g->v(k) = 1.0 + 0.01 * static_cast<double>(k + 1);
        }
    }
    nc.shunt_data.controllable_bus_idx(0) = -1;
    nc.shunt_data.names[0] = "shunt";
    nc.shunt_data.vset(0) = 1.04;
    nc.hvdc_data.names[0] = "link";
    nc.hvdc_data.control_bus_f(0) = -1;
    nc.hvdc_data.control_bus_t(0) = -1;
    return nc;
}

// Unit k (1 or 2) in service at bus `at` holding bus `held`, with 20 MW.
void unit(NumericalCircuit& nc, arma::uword k, arma::sword at, arma::sword held) {
    GeneratorData& g = nc.generator_data;
    g.bus_idx(k) = at;
    g.active(k) = 1;
    g.p(k) = 20.0;
    g.controllable_bus_idx(k) = held;
}

// Types are set by hand to stand for the compiled state, so a case must list both the P bus and
// the PQV bus of a working remote control.
void types(NumericalCircuit& nc, const std::vector<std::pair<arma::uword, int>>& set) {
    for (const auto& [b, t] : set) {
        nc.bus_data.setBusTypeAt(b, t);
        if (t == PQV) { // the compile starts a held bus at its set point
            nc.bus_data.Vbus(b) = std::polar(1.03, std::arg(nc.bus_data.Vbus(b)));
        }
    }
}

// One row of the table: make edits the base circuit after branch 2 is out, and the remaining
// fields say what the release must leave behind.
struct Case {
    const char* why;
    std::function<void(NumericalCircuit&)> make;
    std::vector<int> types_after;           // per bus
    std::vector<std::string> entries;       // device names of the Warnings, in order
    std::vector<arma::sword> unit_controls; // controllable_bus_idx of units 1 and 2 after
};

TEST(CutOffControls, ReleasedAsIfLocal) {
    const std::vector<Case> cases = {
        {"a plant behind the branch out holding bus 1: its bus holds itself, bus 1 is free",
         [](NumericalCircuit& nc) {
             unit(nc, 1, 3, 1);
             types(nc, {{3, P}, {1, PQV}});
         },
         {SLACK, PQ, PQ, PV, PQ, PQ},
         {"unit1"},
         {-1, -1}},
        {"a plant sharing bus 1 on this side takes the lead",
         [](NumericalCircuit& nc) {
             unit(nc, 1, 3, 1);
             unit(nc, 2, 2, 1);
             // Two units hold bus 1 but only bus 3 is typed P; bus 2 stays PQ, which marks its
             // unit as sharing rather than leading. After the release bus 2 becomes P and bus 1
             // stays PQV.
             types(nc, {{3, P}, {1, PQV}, {2, PQ}});
         },
         {SLACK, PQV, P, PV, PQ, PQ},
         {"unit1"},
         {-1, 1}},
        {"a sharing plant cut off holds its own bus; the leader keeps bus 1",
         [](NumericalCircuit& nc) {
             unit(nc, 1, 2, 1);
             unit(nc, 2, 3, 1);
             types(nc, {{2, P}, {1, PQV}, {3, PQ}});
         },
         {SLACK, PQV, P, PV, PQ, PQ},
         {"unit2"},
         {1, -1}},
        {"a battery, a shunt and an HVDC end cut off alike",
         [](NumericalCircuit& nc) {
             nc.battery_data.bus_idx(0) = 3;
             nc.battery_data.active(0) = 1;
             nc.battery_data.controllable_bus_idx(0) = 1;
             nc.shunt_data.bus_idx(0) = 3;
             nc.shunt_data.active(0) = 1;
             nc.shunt_data.controllable(0) = 1;
             // The shunt holds bus 2, which is typed PV rather than PQV, and the expected list
             // keeps it PV after the release.
             nc.shunt_data.controllable_bus_idx(0) = 2;
             nc.hvdc_data.setBranchConnection(0, 3, 5);
             nc.hvdc_data.active(0) = 1;
             // Only the from end, at bus 3, holds a remote bus; the other end keeps -1, so a
             // single entry is expected for the link.
             nc.hvdc_data.control_bus_f(0) = 1;
             types(nc, {{3, P}, {1, PQV}, {2, PV}});
         },
         {SLACK, PQ, PV, PV, PQ, PQ},
         {"battery0", "shunt", "link (from end)"},
         {-1, -1}},
        {"a plant whose bus is out of service: only the bus it held is released",
         [](NumericalCircuit& nc) {
             unit(nc, 1, 3, 1);
             types(nc, {{3, P}, {1, PQV}});
             // With bus 3 inactive its type stays P, the unit keeps its index of 1 and no warning
             // is expected; only bus 1 goes from PQV to PQ.
             nc.bus_data.active(3) = 0;
         },
         {SLACK, PQ, PQ, P, PQ, PQ},
         {},
         {1, -1}},
        {"a remote control the compile did not apply (the unit holds its own bus) is left alone",
         [](NumericalCircuit& nc) {
             unit(nc, 1, 3, 1);
             // No bus is typed P or PQV here, so the index pointing at bus 1 has no effect to
             // undo.
             types(nc, {{3, PV}});
         },
         {SLACK, PQ, PQ, PV, PQ, PQ},
         {},
         {1, -1}},
        {"an island whose only unit holds another of its buses: that unit takes the balance",
         [](NumericalCircuit& nc) {
             // Closes branch 2 again, so nothing is cut off. The hold from bus 5 on bus 4 lies
             // within island {4, 5}, which has no slack, and it is still released: bus 5 becomes
             // PV and bus 4 PQ.
             nc.passive_branch_data.active(2) = 1;
             unit(nc, 1, 5, 4);
             types(nc, {{5, P}, {4, PQV}});
         },
         {SLACK, PQ, PQ, PQ, PQ, PV},
         {"unit1"},
         {-1, -1}},
    };
    for (const Case& c : cases) {
        NumericalCircuit nc = chain();
        // Opened before make runs, so that a case can close it again.
        nc.passive_branch_data.active(2) = 0;
        c.make(nc);
        // Copied after make and before the release, so it holds the case's own setup as the
        // reference for the later comparisons and the restore.
        const NumericalCircuit before = nc;
        const std::deque<IndexVector> islands = nc.get_islands(false);
        const CutOffControls cut = findCutOffControls(nc, &islands);
        // A separate copy, because the release must update the caller's start vector as well as
        // the circuit's own Vbus.
        ComplexVector V0 = nc.bus_data.Vbus;
        Logger log;
        releaseCutOffControls(nc, cut, &V0, &log);
        for (arma::uword b = 0; b < 6; ++b) {
            EXPECT_EQ(nc.bus_data.bus_types(b), c.types_after[b]) << c.why << ": bus " << b;
        }
        std::vector<std::string> named;
        for (const LogEntry& e : log.entries) {
            named.push_back(e.device);
            EXPECT_EQ(e.severity, LogSeverity::Warning) << c.why;
        }
        EXPECT_EQ(named, c.entries) << c.why;
        EXPECT_EQ(nc.generator_data.controllable_bus_idx(1), c.unit_controls[0]) << c.why;
        EXPECT_EQ(nc.generator_data.controllable_bus_idx(2), c.unit_controls[1]) << c.why;
        // A bus that came to hold itself starts at its device's set point, at the angle it had.
        for (arma::uword b = 0; b < 6; ++b) {
            // Buses that were PV already, such as bus 2 in the battery case, are skipped, since
            // they did not change over.
            if (c.types_after[b] == PV && before.bus_data.bus_types(b) != PV) {
                EXPECT_NEAR(std::arg(V0(b)), std::arg(before.bus_data.Vbus(b)), 1e-15) << c.why;
                EXPECT_NEAR(std::abs(V0(b)), std::abs(nc.bus_data.Vbus(b)), 1e-15) << c.why;
                // These buses stood at magnitude 1.0 before, so 1.0 here would mean the set point
                // never reached them.
                EXPECT_NE(std::abs(V0(b)), 1.0) << c.why;
            }
            // A bus set free starts flat, as one that nothing held.
            if (c.types_after[b] == PQ && before.bus_data.bus_types(b) == PQV) {
                // A PQV bus began at 1.03, so a magnitude of exactly 1.0 shows it was reset.
                EXPECT_EQ(std::abs(V0(b)), 1.0) << c.why;
                EXPECT_EQ(std::abs(nc.bus_data.Vbus(b)), 1.0) << c.why;
            }
        }
        // What the release changed is put back whole.
        ControlState(before).restore(nc);
        EXPECT_TRUE(arma::all(nc.bus_data.bus_types == before.bus_data.bus_types)) << c.why;
        EXPECT_EQ(nc.bus_data.is_vm_controlled, before.bus_data.is_vm_controlled) << c.why;
        EXPECT_TRUE(arma::all(nc.bus_data.Vbus == before.bus_data.Vbus)) << c.why;
        EXPECT_TRUE(arma::all(nc.generator_data.controllable_bus_idx == before.generator_data.controllable_bus_idx));
    }
}

TEST(CutOffControls, NothingToReleaseWhenEveryHoldIsWithinItsIsland) {
    NumericalCircuit nc = chain();
    // With all branches closed, bus 3 reaches bus 1 through bus 2, so the hold stays inside one
    // island.
    unit(nc, 1, 3, 1);
    types(nc, {{3, P}, {1, PQV}});
    const std::deque<IndexVector> islands = nc.get_islands(false);
    EXPECT_TRUE(findCutOffControls(nc, &islands).empty());
    // Nor without any remote control, whatever the islands.
    NumericalCircuit plain = chain();
    // The islands passed below still come from the other circuit; with every control index at -1
    // the result must be empty regardless.
    plain.passive_branch_data.active(1) = 0;
    EXPECT_FALSE(holdsRemoteBuses(plain));
    EXPECT_TRUE(findCutOffControls(plain, &islands).empty());
}

TEST(CutOffControls, AnHvdcLinkJoinsNoAcIsland) {
    // The link joins buses 3 and 5 in the complete-features islands, but carries no reactive power: a plant at
    // bus 3 holding bus 1 across the branch out is cut off all the same.
    NumericalCircuit nc = chain();
    nc.passive_branch_data.active(2) = 0;
    // The link runs from bus 3 to bus 0, bridging the gap left by branch 2.
    nc.hvdc_data.setBranchConnection(0, 3, 0);
    nc.hvdc_data.active(0) = 1;
    unit(nc, 1, 3, 1);
    types(nc, {{3, P}, {1, PQV}});
    // Passing true lets the link join islands, whereas the table test passes false. The finder
    // must therefore not take these islands as proof that bus 3 can hold bus 1.
    const std::deque<IndexVector> islands = nc.get_islands(true);
    ASSERT_EQ(islands.size(), 2u); // {0, 1, 2, 3} by the link, {4, 5}
    const CutOffControls cut = findCutOffControls(nc, &islands);
    // Stops the test here on a wrong size, since the next lines index the first element.
    ASSERT_EQ(cut.controls.size(), 1u);
    EXPECT_EQ(cut.controls[0].bus, 3u);
    EXPECT_EQ(cut.controls[0].held, 1u);
}

} // namespace
} // namespace ondrix
