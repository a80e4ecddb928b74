#include "studies/contingency_power_flow.h"

#include "model/devices/groups.h"
#include "numerical/compile.h"
#include "powerflow/snapshot_power_flow.h"
#include "powerflow/solver_workspace.h"

#include "tests/studies/study_grids.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace ondrix {
namespace {

using Op = ContingencyOperationTypes;

DeviceList<Contingency> events(const std::vector<std::tuple<std::string, Op, double>>& list) {
    DeviceList<Contingency> out;
    for (const auto& [idtag, prop, value] : list) {
        out.push_back(std::make_shared<Contingency>("", idtag, "", "", prop, value, nullptr));
    }
    return out;
}

PowerFlowOptions newton() {
    PowerFlowOptions o(SolverType::NR);
    o.retry_with_other_methods = false;
    return o;
}

template <class A, class B> double maxDiff(const A& a, const B& b) {
    EXPECT_EQ(a.n_elem, b.n_elem);
    return a.n_elem == b.n_elem && a.n_elem > 0 ? arma::abs(a - b).max() : 0.0;
}

bool sameBits(const NumericPowerFlowResults& a, const NumericPowerFlowResults& b) {
    const auto same = [](const auto& x, const auto& y) { return arma::approx_equal(x, y, "absdiff", 0.0); };
    return same(a.V, b.V) && same(a.S, b.S) && same(a.Sf, b.Sf) && same(a.St, b.St) && same(a.loading, b.loading) &&
           same(a.gen_q, b.gen_q) && same(a.shunt_q, b.shunt_q) && a.error == b.error && a.converged == b.converged;
}

// Each group as the study solved it before: the power flow of a copy of the compiled circuit with the group applied,
// warm-started from the base case. The worker's answer must be that power flow, whichever way it takes, and must
// not depend on what it solved before.
TEST(ContingencyPowerFlowTest, EachGroupIsThePowerFlowOfTheCircuitWithTheGroupApplied) {
    test::StudyGrid g = test::acMesh();
    const MultiCircuit& grid = g.grid;
    const auto line = [&](std::size_t k) { return grid.lines[k]->idtag; };
    struct Case {
        const char* why;
        DeviceList<Contingency> group;
        bool on_kept_network;
    };
    const std::vector<Case> cases{
        {"a line out", events({{line(0), Op::Active, 0.0}}), true},
        {"two lines out, one of them named twice",
         events({{line(1), Op::Active, 0.0}, {line(5), Op::Active, 0.0}, {line(1), Op::Active, 0.0}}), true},
        {"a line out and the generator at 50 %",
         events({{line(2), Op::Active, 0.0}, {grid.generators[0]->idtag, Op::PowerPercentage, 50.0}}), true},
        {"a load out with a line", events({{grid.loads[0]->idtag, Op::Active, 0.0}, {line(6), Op::Active, 0.0}}), true},
        {"the generator out", events({{grid.generators[0]->idtag, Op::Active, 0.0}}), true},
        {"a line out of service switched on", events({{line(8), Op::Active, 1.0}}), false},
        {"the spur's end bus out (its load goes with it)", events({{grid.buses[6]->idtag, Op::Active, 0.0}}), false},
        {"the shunt at 50 %", events({{grid.shunts[0]->idtag, Op::PowerPercentage, 50.0}}), false},
    };
    for (const bool control_q : {false, true}) {
        PowerFlowOptions options = newton();
        options.control_Q = control_q;
        Logger log;
        NumericalCircuit nc = compile(grid, log, 0);
        nc.build_idtag_lookup();
        const ContingencyStep step(nc, options, log);
        ASSERT_TRUE(step.base.converged);
        ASSERT_NE(step.network, nullptr);
        ContingencyPowerFlow worker(step);
        std::vector<NumericPowerFlowResults> answers;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.why) + (control_q ? ", reactive limits" : ""));
            const std::uint64_t kept = worker.keptNetworkSolves();
            NumericPowerFlowResults mine(0, 0, 0, 0);
            ASSERT_EQ(worker.solve(c.group, log, mine), ContingencyPowerFlow::Outcome::Solved);
            EXPECT_EQ(worker.keptNetworkSolves() - kept, c.on_kept_network ? 1u : 0u);
            NumericalCircuit copy = nc;
            copy.set_contingencies_status(c.group, false);
            const NumericPowerFlowResults theirs = snapshotPowerFlow(copy, options, step.base_start);
            ASSERT_TRUE(theirs.converged);
            EXPECT_TRUE(mine.converged);
            EXPECT_LT(maxDiff(mine.V, theirs.V), 1e-10);
            EXPECT_LT(maxDiff(mine.Sf, theirs.Sf), 1e-7);
            EXPECT_LT(maxDiff(mine.St, theirs.St), 1e-7);
            EXPECT_LT(maxDiff(mine.S, theirs.S), 1e-7);
            EXPECT_LT(maxDiff(mine.gen_q, theirs.gen_q), 1e-7);
            EXPECT_LT(maxDiff(mine.shunt_q, theirs.shunt_q), 1e-7);
            EXPECT_TRUE(arma::approx_equal(mine.tap_module, theirs.tap_module, "absdiff", 0.0));
            answers.push_back(mine);
        }
        // Again, in the other order: the same bits.
        for (std::size_t i = cases.size(); i-- > 0;) {
            SCOPED_TRACE(cases[i].why);
            NumericPowerFlowResults again(0, 0, 0, 0);
            worker.solve(cases[i].group, log, again);
            EXPECT_TRUE(sameBits(again, answers[i]));
        }
        // The worker's circuit and network model came back: nothing changed gives the base case itself.
        NumericPowerFlowResults none(0, 0, 0, 0);
        worker.solve(events({{line(0), Op::Active, 1.0}}), log, none);
        EXPECT_TRUE(sameBits(none, step.base));
        NumericPowerFlowResults fresh(0, 0, 0, 0);
        ContingencyPowerFlow(step).solve(cases[1].group, log, fresh);
        EXPECT_TRUE(sameBits(fresh, answers[1]));
    }
}

// Contingency workers on threads in a study's share: the lent network model changes in place with each outage and is
// never shared, so each answer is, to the bit, that of a worker on a thread without a share, and a worker that
// comes later meets nothing of it in the share.
TEST(ContingencyPowerFlowTest, OutagesOnTheKeptNetworkInAStudysShareAreThoseOutsideIt) {
    test::StudyGrid g = test::acMesh();
    const MultiCircuit& grid = g.grid;
    const auto line = [&](std::size_t k) { return grid.lines[k]->idtag; };
    const std::vector<DeviceList<Contingency>> groups = {
        events({{line(0), Op::Active, 0.0}}),
        events({{line(2), Op::Active, 0.0}}),
        events({{line(1), Op::Active, 0.0}, {line(5), Op::Active, 0.0}}),
        events({{line(0), Op::Active, 0.0}}),
    };
    const PowerFlowOptions options = newton();
    Logger log;
    NumericalCircuit nc = compile(grid, log, 0);
    nc.build_idtag_lookup();
    const ContingencyStep step(nc, options, log);
    ASSERT_NE(step.network, nullptr);
    const auto solveAll = [&](SolverWorkspace::StudyShare* share) {
        std::vector<NumericPowerFlowResults> answers;
        std::uint64_t kept = 0;
        std::thread([&] {
            std::optional<SolverWorkspace::StudyShare::Scope> scope;
            if (share) {
                scope.emplace(*share);
            }
            ContingencyPowerFlow worker(step);
            Logger logger;
            for (const DeviceList<Contingency>& group : groups) {
                NumericPowerFlowResults r(0, 0, 0, 0);
                EXPECT_EQ(worker.solve(group, logger, r), ContingencyPowerFlow::Outcome::Solved);
                answers.push_back(r);
            }
            kept = worker.keptNetworkSolves();
        }).join();
        EXPECT_EQ(kept, groups.size()) << "every group solved on the lent model";
        return answers;
    };
    const std::vector<NumericPowerFlowResults> alone = solveAll(nullptr);
    SolverWorkspace::StudyShare share;
    for (int round = 0; round < 2; ++round) {
        const std::vector<NumericPowerFlowResults> shared = solveAll(&share);
        ASSERT_EQ(shared.size(), alone.size());
        for (std::size_t i = 0; i < alone.size(); ++i) {
            EXPECT_TRUE(alone[i].converged) << "group " << i;
            EXPECT_TRUE(sameBits(shared[i], alone[i])) << "round " << round << ", group " << i;
        }
    }
    // The outages differ: a shared copy of the lent model's values would have shown as equal answers.
    EXPECT_GT(maxDiff(alone[0].Sf, alone[1].Sf), 1e-3);
}

TEST(ContingencyPowerFlowTest, SplittingGroupsAreNotSolved) {
    test::StudyGrid g = test::acMesh();
    const MultiCircuit& grid = g.grid;
    struct Case {
        const char* why;
        std::vector<std::size_t> lines;
        bool splits;
    };
    const Case cases[] = {
        {"the spur", {9}, true},
        {"two lines that together cut bus 2 off (l8 is out)", {1, 6}, true},
        {"three lines that cut buses 0 and 5 off", {0, 5, 7}, true},
        {"two lines of different loops", {0, 3}, false},
    };
    Logger log;
    NumericalCircuit nc = compile(grid, log, 0);
    const ContingencyStep step(nc, newton(), log);
    ContingencyPowerFlow worker(step);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::tuple<std::string, Op, double>> list;
        for (const std::size_t k : c.lines) {
            list.emplace_back(grid.lines[k]->idtag, Op::Active, 0.0);
        }
        NumericPowerFlowResults r(0, 0, 0, 0);
        EXPECT_EQ(worker.solve(events(list), log, r) == ContingencyPowerFlow::Outcome::Splits, c.splits);
        EXPECT_EQ(r.V.n_elem, c.splits ? 0u : 7u);
    }
    // A twin of the spur: neither cuts bus 6 off alone, both together do.
    g.addLine(3, 6, 0.2);
    NumericalCircuit twin = compile(g.grid, log, 0);
    const ContingencyStep twin_step(twin, newton(), log);
    ContingencyPowerFlow twin_worker(twin_step);
    NumericPowerFlowResults r(0, 0, 0, 0);
    for (const std::size_t k : {9u, 10u}) {
        EXPECT_EQ(twin_worker.solve(events({{g.grid.lines[k]->idtag, Op::Active, 0.0}}), log, r),
                  ContingencyPowerFlow::Outcome::Solved);
    }
    EXPECT_EQ(
        twin_worker.solve(
            events({{g.grid.lines[9]->idtag, Op::Active, 0.0}, {g.grid.lines[10]->idtag, Op::Active, 0.0}}), log, r),
        ContingencyPowerFlow::Outcome::Splits);
}

// A circuit that is not one island of all its buses takes the snapshot power flow for every group.
TEST(ContingencyPowerFlowTest, AStepOfSeveralIslandsSolvesEveryGroupBySnapshot) {
    test::StudyGrid g = test::acMesh();
    g.addBus(true);
    g.addBus();
    g.addLine(7, 8, 0.1);
    g.addLoad(8, 10.0);
    Logger log;
    NumericalCircuit nc = compile(g.grid, log, 0);
    const ContingencyStep step(nc, newton(), log);
    EXPECT_EQ(step.network, nullptr);
    ContingencyPowerFlow worker(step);
    NumericPowerFlowResults r(0, 0, 0, 0);
    const DeviceList<Contingency> group = events({{g.grid.lines[0]->idtag, Op::Active, 0.0}});
    ASSERT_EQ(worker.solve(group, log, r), ContingencyPowerFlow::Outcome::Solved);
    EXPECT_EQ(worker.snapshotSolves(), 1u);
    NumericalCircuit copy = nc;
    copy.set_contingencies_status(group, false);
    EXPECT_TRUE(sameBits(r, snapshotPowerFlow(copy, newton(), step.base_start)));
}

// The mesh's unit at bus 1 (set point 1.02) with a reactive range the base case exceeds: held at its limit, bus 1
// sags. With the load at bus 2 out it needs less than its limit, and the group's answer holds 1.02 again: the
// outaged circuit's own power flow from a flat start, on the kept network model and by the snapshot solve alike.
TEST(ContingencyPowerFlowTest, AUnitAtItsLimitInTheBaseCaseHoldsItsSetPointAgainWhenItCan) {
    test::StudyGrid g = test::acMesh();
    Generator& unit = *g.grid.generators[0];
    unit.use_reactive_power_curve = false;
    unit.qmin_set.fill(-200.0);
    unit.qmax_set.fill(200.0);
    PowerFlowOptions options = newton();
    options.tolerance = 1e-10;
    options.control_Q = true;
    Logger log;
    const double need = snapshotPowerFlow(compile(g.grid, log, 0), options, std::nullopt).gen_q(0);
    unit.qmax_set.fill(need - 5.0);
    NumericalCircuit nc = compile(g.grid, log, 0);
    nc.build_idtag_lookup();
    const ContingencyStep step(nc, options, log);
    ASSERT_TRUE(step.base.converged);
    ASSERT_LT(std::abs(step.base.V(1)), 1.02 - 1e-4); // at its limit
    const std::string load = g.grid.loads[0]->idtag;
    const std::string shunt = g.grid.shunts[0]->idtag;
    struct Case {
        const char* why;
        DeviceList<Contingency> group;
        bool on_kept_network;
    };
    const std::vector<Case> cases{
        {"the load out", events({{load, Op::Active, 0.0}}), true},
        {"the load out and the shunt at 50 %", events({{load, Op::Active, 0.0}, {shunt, Op::PowerPercentage, 50.0}}),
         false},
    };
    ContingencyPowerFlow worker(step);
    for (const Case& c : cases) {
        const std::uint64_t kept = worker.keptNetworkSolves();
        NumericPowerFlowResults mine(0, 0, 0, 0);
        ASSERT_EQ(worker.solve(c.group, log, mine), ContingencyPowerFlow::Outcome::Solved) << c.why;
        EXPECT_EQ(worker.keptNetworkSolves() - kept, c.on_kept_network ? 1u : 0u) << c.why;
        NumericalCircuit copy = nc;
        copy.set_contingencies_status(c.group, false);
        const NumericPowerFlowResults flat = snapshotPowerFlow(copy, options, std::nullopt);
        ASSERT_TRUE(flat.converged) << c.why;
        ASSERT_LT(flat.gen_q(0), need - 5.0) << c.why << ": within its limit";
        EXPECT_TRUE(mine.converged) << c.why;
        EXPECT_NEAR(std::abs(mine.V(1)), 1.02, 1e-9) << c.why;
        EXPECT_LT(maxDiff(mine.V, flat.V), 1e-9) << c.why;
        EXPECT_LT(maxDiff(mine.Sf, flat.Sf), 1e-6) << c.why;
    }
}

} // namespace
} // namespace ondrix
