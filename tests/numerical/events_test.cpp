/*
 * Applies status and percentage events to a small hand-wired circuit and checks the device arrays
 * they change, the per-bus power change they return and the ways of taking them back. Most tests
 * build a fresh circuit with eventCircuit() and pass a list to set_contingencies_status, whose
 * flag chooses between applying the events (false) and applying their opposites (true). The other
 * way back, apply_contingencies followed by restore_events, goes through an undo record and must
 * reproduce the earlier state exactly. Events find their device through an idtag lookup that the
 * circuit builds on first use and then keeps, so idtags have to be in place before the first
 * event.
 */
#include "core/cancellation.h"
#include "core/enums.h"
#include "model/devices/groups.h"
#include "numerical/numerical_circuit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using cx = std::complex<double>;
using Op = ContingencyOperationTypes;

using Events = DeviceList<Contingency>;

// The tests vary the idtag, the operation and its value. The idtag alone decides which kind of
// device is hit, so the same helper serves buses, branches and injections.
std::shared_ptr<Contingency> event(const std::string& idtag, Op prop, double value) {
    return std::make_shared<Contingency>("", idtag, "", "", prop, value, nullptr);
}

Events one(const std::string& idtag, Op prop, double value) {
    return {event(idtag, prop, value)};
}

//   bus 0 --line-- bus 1 ==HVDC (Pset 20 MW)==> bus 2      generator 100 MW and battery 40 MW at bus 3,
//   load 10 + j5 at bus 2, shunt 2 + j8 at bus 1, converter from 0 to 1.
NumericalCircuit eventCircuit() {
    // Four buses and one device of each of seven other kinds, so device positions are 0 throughout
    // and just the bus positions differ.
    NumericalCircuit nc(4, 1, 1, 1, 1, 1, 1, 1, 100.0, 0);
    nc.bus_data.idtag = {"bus0", "bus1", "bus2", "bus3"};
    nc.passive_branch_data.setBranchConnection(0, 0, 1);
    nc.passive_branch_data.idtag = {"line"};
    nc.hvdc_data.setBranchConnection(0, 1, 2);
    nc.hvdc_data.idtag = {"hvdc"};
    nc.hvdc_data.Pset(0) = 20.0;
    // The converter runs in parallel with the line. With both in service the adjacency entry (0,
    // 1) is 2, and it stays at 1 when the line alone goes out.
    nc.vsc_data.setBranchConnection(0, 0, 1);
    nc.vsc_data.idtag = {"vsc"};
    nc.generator_data.idtag = {"gen"};
    nc.generator_data.bus_idx(0) = 3;
    nc.generator_data.p(0) = 100.0;
    nc.battery_data.idtag = {"batt"};
    nc.battery_data.bus_idx(0) = 3;
    nc.battery_data.p(0) = 40.0;
    nc.load_data.idtag = {"load"};
    nc.load_data.bus_idx(0) = 2;
    nc.load_data.S(0) = cx(10.0, 5.0);
    nc.shunt_data.idtag = {"shunt"};
    nc.shunt_data.bus_idx(0) = 1;
    nc.shunt_data.Y(0) = cx(2.0, 8.0);
    // The injection devices get their status here, while buses and branches are left as
    // constructed; the tests count on those being in service too.
    nc.generator_data.active(0) = 1;
    nc.battery_data.active(0) = 1;
    nc.load_data.active(0) = 1;
    nc.shunt_data.active(0) = 1;
    return nc;
}

// The flag function reads the status of the device under test, which lets one loop cover kinds
// whose status sits in different blocks. The expected value is the status after a single event on
// a device that starts at 1.
struct ActiveCase {
    const char* why;
    std::string idtag;
    double value;
    bool revert;
    std::function<int(const NumericalCircuit&)> flag;
    int expected;
};

TEST(Events, ActiveStatusByKind) {
    const auto line = [](const NumericalCircuit& nc) { return nc.passive_branch_data.active(0); };
    // A revert writes the opposite of the event's value and does not recall an earlier state:
    // value 1 undone gives 0, even though the line was in service before. The battery case uses -1
    // to show that a negative value switches off as 0 does.
    const ActiveCase cases[] = {
        {"line out", "line", 0, false, line, 0},
        {"line out, undone", "line", 0, true, line, 1},
        {"undoing an 'in service' event switches off", "line", 1, true, line, 0},
        {"bus out", "bus2", 0, false, [](const NumericalCircuit& nc) { return nc.bus_data.active(2); }, 0},
        {"HVDC out", "hvdc", 0, false, [](const NumericalCircuit& nc) { return nc.hvdc_data.active(0); }, 0},
        {"generator out", "gen", 0, false, [](const NumericalCircuit& nc) { return nc.generator_data.active(0); }, 0},
        {"battery out", "batt", -1, false, [](const NumericalCircuit& nc) { return nc.battery_data.active(0); }, 0},
        {"load out", "load", 0, false, [](const NumericalCircuit& nc) { return nc.load_data.active(0); }, 0},
        {"shunt out", "shunt", 0, false, [](const NumericalCircuit& nc) { return nc.shunt_data.active(0); }, 0},
        {"converter out", "vsc", 0, false, [](const NumericalCircuit& nc) { return nc.vsc_data.active(0); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        NumericalCircuit nc = eventCircuit();
        const RealVector dP = nc.set_contingencies_status(one(c.idtag, Op::Active, c.value), c.revert);
        EXPECT_EQ(c.flag(nc), c.expected);
        // Status events report no power change, even when the 100 MW generator goes out. The
        // vector still has one entry per bus.
        EXPECT_TRUE(arma::all(dP == 0.0));
        EXPECT_EQ(dP.n_elem, 4u);
        EXPECT_EQ(nc.active_branch_data.is_controlled(0), 0); // branch events leave the control data alone
    }
}

TEST(Events, LineOutAndBackIn) {
    NumericalCircuit nc = eventCircuit();
    const Events outage = one("line", Op::Active, 0);
    // The same list is passed both times and just the flag differs. The adjacency going 2, 1, 2
    // shows that the connectivity follows the status flags after each change and does not stay at
    // its first result.
    nc.set_contingencies_status(outage, false);
    EXPECT_EQ(nc.passive_branch_data.active(0), 0);
    EXPECT_EQ(nc.get_adjacency(false)(0, 1), 1); // the converter still joins 0 and 1
    nc.set_contingencies_status(outage, true);
    EXPECT_EQ(nc.passive_branch_data.active(0), 1);
    EXPECT_EQ(nc.get_adjacency(false)(0, 1), 2);
}

struct PercentCase {
    const char* why;
    std::string idtag;
    double value;
    // Complex, so that real powers, complex loads and admittances, and even status flags go
    // through the same comparison.
    std::function<cx(const NumericalCircuit&)> quantity;
    cx before, after;
    std::vector<double> dP; // per bus, MW, worked out from the before and after values
};

TEST(Events, PowerPercentageScalesAndReverts) {
    // The new quantity is the old one times value / 100, and dP is the change of its real part.
    // For the shunt, 0.25 x (2 + j8) = 0.5 + j2, so bus 1 gets 0.5 - 2 = -1.5 and the reactive
    // part does not enter. The last three cases must leave both the quantity and dP unchanged, and
    // raise no error.
    const PercentCase cases[] = {
        {"generator at 50 %",
         "gen",
         50,
         [](const NumericalCircuit& nc) { return cx(nc.generator_data.p(0)); },
         100.0,
         50.0,
         {0, 0, 0, -50}},
        {"battery at 150 %",
         "batt",
         150,
         [](const NumericalCircuit& nc) { return cx(nc.battery_data.p(0)); },
         40.0,
         60.0,
         {0, 0, 0, 20}},
        // The load's own consumption goes up by 10 MW; the entry follows that, not the bus injection.
        {"load at 200 %",
         "load",
         200,
         [](const NumericalCircuit& nc) { return nc.load_data.S(0); },
         cx(10, 5),
         cx(20, 10),
         {0, 0, 10, 0}},
        {"shunt at 25 %",
         "shunt",
         25,
         [](const NumericalCircuit& nc) { return nc.shunt_data.Y(0); },
         cx(2, 8),
         cx(0.5, 2),
         {0, -1.5, 0, 0}},
        // The link takes Pset out at its from bus and delivers it at its to bus.
        {"HVDC at 0 %",
         "hvdc",
         0,
         [](const NumericalCircuit& nc) { return cx(nc.hvdc_data.Pset(0)); },
         20.0,
         0.0,
         {0, 20, -20, 0}},
        {"HVDC at 50 %",
         "hvdc",
         50,
         [](const NumericalCircuit& nc) { return cx(nc.hvdc_data.Pset(0)); },
         20.0,
         10.0,
         {0, 10, -10, 0}},
        {"a bus takes no percentage",
         "bus3",
         50,
         [](const NumericalCircuit& nc) { return cx(nc.bus_data.active(3)); },
         1.0,
         1.0,
         {0, 0, 0, 0}},
        {"a line takes no percentage",
         "line",
         50,
         [](const NumericalCircuit& nc) { return cx(nc.passive_branch_data.active(0)); },
         1.0,
         1.0,
         {0, 0, 0, 0}},
        {"an unknown idtag is skipped",
         "nobody",
         50,
         [](const NumericalCircuit& nc) { return nc.load_data.S(0); },
         cx(10, 5),
         cx(10, 5),
         {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        NumericalCircuit nc = eventCircuit();
        const Events events = one(c.idtag, Op::PowerPercentage, c.value);
        // Guards the table against the fixture: if eventCircuit() changes, the case stops here
        // instead of failing later with a misleading difference.
        ASSERT_EQ(c.quantity(nc), c.before);
        const RealVector dP = nc.set_contingencies_status(events, false);
        EXPECT_LT(std::abs(c.quantity(nc) - c.after), 1e-12);
        ASSERT_EQ(dP.n_elem, 4u);
        for (arma::uword b = 0; b < 4; ++b) {
            EXPECT_NEAR(dP(b), c.dP[b], 1e-12) << "bus " << b;
        }
        if (c.value == 0.0) {
            continue; // a scaling by zero cannot be divided out: see below
        }
        // Undoing divides by the same factor: the battery goes from 60 back to 60 / 1.5 = 40 MW
        // and reports -20, the mirror image of the first call.
        const RealVector back = nc.set_contingencies_status(events, true);
        EXPECT_LT(std::abs(c.quantity(nc) - c.before), 1e-12);
        for (arma::uword b = 0; b < 4; ++b) {
            EXPECT_NEAR(back(b), -c.dP[b], 1e-12) << "bus " << b;
        }
    }
}

// After 0 % the generator is at 0 MW, and a plain division by the factor would give 0 / 0, which
// is not a number. The test asks for finite values and nothing more, since the former 100 MW
// cannot be worked out from 0.
TEST(Events, UndoingAZeroPercentWritesNothingUndefined) {
    NumericalCircuit nc = eventCircuit();
    const Events events = one("gen", Op::PowerPercentage, 0);
    nc.set_contingencies_status(events, false);
    const RealVector back = nc.set_contingencies_status(events, true);
    EXPECT_TRUE(std::isfinite(nc.generator_data.p(0)));
    EXPECT_TRUE(back.is_finite());
}

TEST(Events, RemedialActionsChangeTheSameArrays) {
    NumericalCircuit nc = eventCircuit();
    const DeviceList<RemedialAction> actions = {
        std::make_shared<RemedialAction>("", "gen", "", "", Op::PowerPercentage, 50, nullptr),
        std::make_shared<RemedialAction>("", "load", "", "", Op::Active, 0, nullptr)};
    // One list mixes both operations: the generator goes 100, 50, 100 MW and the load status 1, 0,
    // 1, the same arithmetic as for contingencies.
    nc.set_remedial_actions_status(actions, false);
    EXPECT_DOUBLE_EQ(nc.generator_data.p(0), 50.0);
    EXPECT_EQ(nc.load_data.active(0), 0);
    nc.set_remedial_actions_status(actions, true);
    EXPECT_DOUBLE_EQ(nc.generator_data.p(0), 100.0);
    EXPECT_EQ(nc.load_data.active(0), 1);
}

TEST(Events, ListAppliesInOrderAndSumsTheChanges) {
    NumericalCircuit nc = eventCircuit();
    Events events = one("gen", Op::PowerPercentage, 50);     // -50 at bus 3
    events.push_back(event("gen", Op::PowerPercentage, 50)); // -25 at bus 3
    events.push_back(event("load", Op::PowerPercentage, 200));
    // Each event works on what the previous one left. The generator goes 100, 50, 25 MW, giving
    // -50 - 25 = -75 at bus 3; scaling the original value twice would have given -100.
    const RealVector dP = nc.set_contingencies_status(events, false);
    EXPECT_DOUBLE_EQ(nc.generator_data.p(0), 25.0);
    EXPECT_DOUBLE_EQ(dP(3), -75.0);
    EXPECT_DOUBLE_EQ(dP(2), 10.0);
}

// Every block an event can touch, with events that the opposite event would not undo: a line already out, a
// battery scaled by a factor whose division does not give its bits back, a device scaled twice.
TEST(Events, RestoreEventsPutsBackTheVeryBits) {
    NumericalCircuit nc = eventCircuit();
    nc.passive_branch_data.active(0) = 0;
    // An arbitrary non-zero value, so that both its reset to 0 by the events and its return on
    // restore can be seen.
    nc.topology_stamp = 42;
    // Copied after the line is switched off and the stamp is set, so it holds the exact state that
    // the restore has to reproduce.
    const NumericalCircuit before = nc;
    Events events = one("line", Op::Active, 0);
    // The generator, load, shunt and HVDC link are switched off here and scaled further down, so
    // each of them has changes to two different fields to put back.
    for (const char* idtag : {"bus1", "hvdc", "gen", "load", "shunt", "vsc"}) {
        events.push_back(event(idtag, Op::Active, 0));
    }
    // The second scaling starts from about 13.33 MW. The restore has to end on the 40 MW from
    // before the first event, not on this value in between.
    events.push_back(event("batt", Op::PowerPercentage, 100.0 / 3.0));
    events.push_back(event("batt", Op::PowerPercentage, 70.0));
    events.push_back(event("gen", Op::PowerPercentage, 30.0));
    events.push_back(event("load", Op::PowerPercentage, 7.0));
    events.push_back(event("shunt", Op::PowerPercentage, 13.0));
    events.push_back(event("hvdc", Op::PowerPercentage, 110.0));
    events.push_back(event("nobody", Op::Active, 0));
    EventUndo undo;
    RealVector dP(4, arma::fill::zeros);
    nc.apply_contingencies(events, undo, &dP);
    // There are 14 events and 13 changes: the line was already out, yet its event still counts as
    // a change.
    EXPECT_EQ(undo.changes.size(), events.size() - 1); // the unknown idtag changed nothing
    // The same changes as the plain form of the list.
    NumericalCircuit plain = before;
    // The tolerance of 0 requires both forms to do the same arithmetic in the same order, not just
    // to agree closely.
    EXPECT_TRUE(arma::approx_equal(plain.set_contingencies_status(events, false), dP, "absdiff", 0.0));
    EXPECT_EQ(nc.battery_data.p(0), plain.battery_data.p(0));
    EXPECT_EQ(nc.bus_data.active(1), 0);
    EXPECT_EQ(nc.topology_stamp, 0u);

    // Restoring also empties the record, which is why the same object can be handed to
    // apply_contingencies again at the end.
    nc.restore_events(undo);
    EXPECT_TRUE(undo.changes.empty());
    EXPECT_EQ(nc.topology_stamp, 42u);
    // A small tolerance would hide the rounding left by dividing factors back out, and that
    // rounding is what this test must rule out.
    const auto same = [](const auto& a, const auto& b) { return arma::approx_equal(a, b, "absdiff", 0.0); };
    EXPECT_TRUE(same(nc.bus_data.active, before.bus_data.active));
    EXPECT_TRUE(same(nc.passive_branch_data.active, before.passive_branch_data.active));
    EXPECT_TRUE(same(nc.hvdc_data.active, before.hvdc_data.active));
    EXPECT_TRUE(same(nc.hvdc_data.Pset, before.hvdc_data.Pset));
    EXPECT_TRUE(same(nc.vsc_data.active, before.vsc_data.active));
    // These four kinds all started in service, so comparing with 1 is the same as comparing with
    // the copy. The battery had no status event and must simply have stayed at 1.
    for (const auto* pair :
         {&nc.generator_data.active, &nc.battery_data.active, &nc.load_data.active, &nc.shunt_data.active}) {
        EXPECT_TRUE(arma::all(*pair == 1));
    }
    EXPECT_EQ(nc.generator_data.p(0), 100.0);
    EXPECT_EQ(nc.battery_data.p(0), 40.0);
    EXPECT_EQ(nc.load_data.S(0), cx(10.0, 5.0));
    EXPECT_EQ(nc.shunt_data.Y(0), cx(2.0, 8.0));

    // The opposite events would have switched the line on and not given the battery its bits back.
    NumericalCircuit reverted = plain;
    reverted.set_contingencies_status(events, true);
    EXPECT_EQ(reverted.passive_branch_data.active(0), 1);

    // Three entries for four buses: the caller provides the vector, and a length other than the
    // bus count is met with an exception.
    RealVector wrong(3, arma::fill::zeros);
    EXPECT_THROW(nc.apply_contingencies(events, undo, &wrong), std::invalid_argument);
}

// The poll function takes no arguments, so its counter and its trigger live outside the test. Both
// must be set again before each build, or counts from the previous case carry over.
std::atomic<int> lookup_polls{0};
std::atomic<int> lookup_yes_at{0}; // 0: never

bool lookupPoll() {
    // The counter is raised before the comparison, so the first poll is number 1 and a trigger of
    // 0 is not met. With a trigger of 4, polls 1 to 3 answer no and the fourth answers yes.
    return ++lookup_polls == lookup_yes_at.load();
}

// The lookup a study builds at its start reaches a safe point at every device (it reads only the circuit): the same
// lookup as the plain build, and none at all when the host stops it half-way, so that a later event builds it
// whole.
TEST(Events, LookupBuiltAtSafePointsIsTheSameOrNone) {
    NumericalCircuit plain = eventCircuit();
    plain.build_idtag_lookup();
    // Seven devices and four buses give 11, the number of polls that a complete build must make.
    const std::size_t devices = plain.passive_branch_data.nelm + plain.hvdc_data.nelm + plain.generator_data.nelm +
                                plain.battery_data.nelm + plain.shunt_data.nelm + plain.load_data.nelm +
                                plain.vsc_data.nelm + plain.bus_data.nbus;
    // 0 lets the build finish, while 1, 4 and 11 stop it at the first, a middle and the last poll.
    // Even a stop at the last one must leave the lookup empty, because a partly filled lookup
    // would pass for a complete one on the next event.
    for (const int at : {0, 1, 4, static_cast<int>(devices)}) {
        SCOPED_TRACE("yes at poll " + std::to_string(at));
        NumericalCircuit nc = eventCircuit();
        lookup_polls = 0;
        lookup_yes_at = at;
        Cancellation cancellation(&lookupPoll);
        // The build takes no argument, so the scope is what connects it to this cancellation. It
        // is declared second because locals are destroyed in reverse order and it holds a pointer
        // to the first.
        const CancellationScope scope(&cancellation, true);
        if (at == 0) {
            nc.buildIdtagLookupAtSafePoints();
            EXPECT_EQ(nc.idtag_lookup, plain.idtag_lookup);
            EXPECT_EQ(lookup_polls.load(), static_cast<int>(devices));
        } else {
            EXPECT_THROW(nc.buildIdtagLookupAtSafePoints(), StudyCancelled);
            EXPECT_TRUE(nc.idtag_lookup.empty());
        }
    }
}

TEST(Events, LookupIsBuiltOnFirstUseAndFirstKindWins) {
    NumericalCircuit nc = eventCircuit();
    // An empty list still returns a zero for each bus, but it has nothing to look up and so leaves
    // the lookup unbuilt.
    const RealVector none = nc.set_contingencies_status(Events{}, false);
    EXPECT_EQ(none.n_elem, 4u);
    EXPECT_TRUE(arma::all(none == 0.0));
    EXPECT_TRUE(nc.idtag_lookup.empty());

    // A bus sharing the line's idtag cannot be reached: branches enter the lookup first.
    nc.bus_data.idtag[2] = "line";
    nc.set_contingencies_status(one("line", Op::Active, 0), false);
    EXPECT_EQ(nc.passive_branch_data.active(0), 0);
    EXPECT_EQ(nc.bus_data.active(2), 1);
    EXPECT_EQ(nc.idtag_lookup.size(), 7u + 3u); // seven devices, three more buses
    // The pair is position first, then a number for the kind: the single generator is at position
    // 0, and bus3 is at position 3 of the buses.
    EXPECT_EQ(nc.idtag_lookup.at("gen"), (std::pair<std::uint64_t, std::uint64_t>{0, 3}));
    EXPECT_EQ(nc.idtag_lookup.at("bus3"), (std::pair<std::uint64_t, std::uint64_t>{3, 0}));

    // A copy carries the lookup; idtags changed later are not seen until it is rebuilt.
    NumericalCircuit copy = nc;
    copy.generator_data.idtag[0] = "renamed";
    // The copied lookup is not empty, so using it does not rebuild it. The new idtag counts as
    // unknown and is skipped without an error until build_idtag_lookup() is called.
    copy.set_contingencies_status(one("renamed", Op::Active, 0), false);
    EXPECT_EQ(copy.generator_data.active(0), 1);
    copy.build_idtag_lookup();
    copy.set_contingencies_status(one("renamed", Op::Active, 0), false);
    EXPECT_EQ(copy.generator_data.active(0), 0);
}

} // namespace
} // namespace ondrix
