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

// The circuit of step 0 with the idtag lookup that events need.
NumericalCircuit compiledForEvents(const MultiCircuit& grid) {
    Logger log;
    NumericalCircuit nc = compile(grid, log, 0);
    nc.build_idtag_lookup();
    return nc;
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
        const NumericalCircuit nc = compiledForEvents(grid);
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
    const NumericalCircuit nc = compiledForEvents(grid);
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

// The power flow of the grid with these branches switched off, compiled afresh: each island with a unit solved, an
// island without one left at zero.
NumericPowerFlowResults withBranchesOff(const MultiCircuit& grid, const std::vector<std::shared_ptr<BranchParent>>& off,
                                        const PowerFlowOptions& options) {
    for (const auto& branch : off) {
        branch->active.set(0, false);
    }
    Logger log;
    const NumericPowerFlowResults r = snapshotPowerFlow(compile(grid, log, 0), options);
    for (const auto& branch : off) {
        branch->active.set(0, true);
    }
    return r;
}

// Groups that cut the grid apart are solved island by island, as the power flow of the grid with their branches out
// solves it; the buses cut off from every unit are counted and stay at zero, and their islands do not make the
// group fail. A side cut off by one branch is carried along on the kept network model when it can be made
// current-free (PQ buses, and a tree or branches without taps); the others take the snapshot power flow.
//
// acMesh with three more spurs and a pocket (gen: unit, T: transformer at tap 0.95):
//   (3) --l10-- (7) gen 30 MW --l11-- (8) load 20 + j5
//   (3) --T-- (9) load 15 + j5, shunt 4 MVAr --l12-- (10) load 5
//   (4) --l13-- (11) --l14, l15 (in parallel)-- (12) load 10 + j2
TEST(ContingencyPowerFlowTest, SplittingGroupsAreSolvedIslandByIsland) {
    test::StudyGrid g = test::acMesh();
    for (int i = 0; i < 6; ++i) {
        g.addBus();
    }
    g.addLine(3, 7, 0.1);
    g.addLine(7, 8, 0.1)->R = 0.02;
    g.addGenerator(7, 30.0);
    g.addLoad(8, 20.0)->Q.fill(5.0);
    auto tr = Transformer2W::makeDefault(1, "T");
    tr->bus_from = g.grid.buses[3];
    tr->bus_to = g.grid.buses[9];
    tr->R = 0.004;
    tr->X = 0.06;
    tr->regulation_bus = nullptr;
    tr->tap_module_control_mode.fill(TapModuleControl::fixed);
    tr->tap_module.fill(0.95);
    g.grid.transformers.push_back(tr);
    g.addLoad(9, 15.0)->Q.fill(5.0);
    auto shunt = Shunt::makeDefault(1, "sh9");
    shunt->bus = g.grid.buses[9];
    shunt->G.fill(0.0);
    shunt->B.fill(4.0);
    g.grid.shunts.push_back(shunt);
    g.addLine(9, 10, 0.05)->B = 0.01;
    g.addLoad(10, 5.0);
    g.addLine(4, 11, 0.1)->B = 0.02;
    g.addLine(11, 12, 0.1)->B = 0.01;
    g.addLine(11, 12, 0.2)->R = 0.01;
    g.addLoad(12, 10.0)->Q.fill(2.0);
    MultiCircuit& grid = g.grid;
    const auto lines = [&](std::vector<std::size_t> ks) {
        std::vector<std::shared_ptr<BranchParent>> out;
        for (const std::size_t k : ks) {
            out.push_back(grid.lines[k]);
        }
        return out;
    };
    struct Case {
        const char* why;
        std::vector<std::shared_ptr<BranchParent>> off;
        bool splits;
        arma::uword unsupplied;
        bool on_kept_network;
    };
    const std::vector<Case> cases{
        {"the spur", lines({9}), true, 1, true},
        {"two lines that together cut bus 2 off (l8 is out)", lines({1, 6}), true, 1, false},
        {"three lines that cut buses 0 and 5 off: the slack keeps them, the generator of bus 1 the rest",
         lines({0, 5, 7}), true, 0, false},
        {"the second spur: its unit keeps buses 7 and 8", lines({10}), true, 0, false},
        {"the second spur's far end", lines({11}), true, 1, true},
        {"both first spurs", lines({9, 10}), true, 1, false},
        {"the transformer: a tree of two buses behind a tap, with a shunt", {tr}, true, 2, true},
        {"the pocket: two buses with a loop of lines", lines({13}), true, 2, true},
        {"the transformer's far end", lines({12}), true, 1, true},
        {"two lines of different loops", lines({0, 3}), false, 0, true},
        {"one of the pocket's loop", lines({14}), false, 0, true},
    };
    PowerFlowOptions options = newton();
    options.tolerance = 1e-10; // both solves end far inside the comparison below
    Logger log;
    const NumericalCircuit nc = compiledForEvents(grid);
    const ContingencyStep step(nc, options, log);
    ASSERT_TRUE(step.base.converged);
    ContingencyPowerFlow worker(step);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::tuple<std::string, Op, double>> list;
        for (const auto& branch : c.off) {
            list.emplace_back(branch->idtag, Op::Active, 0.0);
        }
        NumericPowerFlowResults r(0, 0, 0, 0);
        const std::uint64_t kept = worker.keptNetworkSolves();
        EXPECT_EQ(worker.solve(events(list), log, r) == ContingencyPowerFlow::Outcome::Splits, c.splits);
        EXPECT_EQ(worker.keptNetworkSolves() - kept, c.on_kept_network ? 1u : 0u);
        if (c.splits) {
            EXPECT_EQ(worker.unsuppliedBuses(), c.unsupplied);
        }
        EXPECT_EQ(arma::accu(arma::abs(r.V) == 0.0), c.unsupplied);
        EXPECT_TRUE(r.converged);
        const NumericPowerFlowResults fresh = withBranchesOff(grid, c.off, options);
        EXPECT_LT(maxDiff(r.Sf, fresh.Sf), 1e-6);
        EXPECT_LT(maxDiff(r.St, fresh.St), 1e-6);
        EXPECT_LT(maxDiff(r.losses, fresh.losses), 1e-6);
        EXPECT_LT(maxDiff(r.shunt_q, fresh.shunt_q), 1e-6);
        // Magnitudes: an island whose unit becomes its reference keeps the angle that unit starts from.
        EXPECT_LT(maxDiff(RealVector(arma::abs(r.V)), RealVector(arma::abs(fresh.V))), 1e-9);
        // The load buses draw their loads, or nothing once cut off from every unit.
        const std::vector<std::pair<arma::uword, std::complex<double>>> loads{{2, {60.0, 20.0}}, {5, {30.0, 10.0}},
                                                                              {6, {20.0, 5.0}},  {8, {20.0, 5.0}},
                                                                              {10, {5.0, 0.0}},  {12, {10.0, 2.0}}};
        for (const auto& [bus, load] : loads) {
            const bool dead = std::abs(r.V(bus)) == 0.0;
            EXPECT_LT(std::abs(r.S(bus) - (dead ? 0.0 : -load)), 1e-6) << "bus " << bus;
        }
    }
    // The worker's circuit and model came back whole: an outage that splits nothing gives what it gave first.
    NumericPowerFlowResults first(0, 0, 0, 0), again(0, 0, 0, 0);
    worker.solve(events({{grid.lines[2]->idtag, Op::Active, 0.0}}), log, first);
    EXPECT_LT(maxDiff(first.Sf, withBranchesOff(grid, lines({2}), options).Sf), 1e-6);
    for (const Case& c : cases) {
        std::vector<std::tuple<std::string, Op, double>> list;
        for (const auto& branch : c.off) {
            list.emplace_back(branch->idtag, Op::Active, 0.0);
        }
        worker.solve(events(list), log, again);
    }
    worker.solve(events({{grid.lines[2]->idtag, Op::Active, 0.0}}), log, again);
    EXPECT_TRUE(sameBits(first, again));

    // A twin of the first spur: neither cuts bus 6 off alone, both together do.
    auto twin_line = g.addLine(3, 6, 0.2);
    NumericalCircuit twin = compile(g.grid, log, 0);
    const ContingencyStep twin_step(twin, newton(), log);
    ContingencyPowerFlow twin_worker(twin_step);
    NumericPowerFlowResults r(0, 0, 0, 0);
    for (const auto& line : {grid.lines[9], twin_line}) {
        EXPECT_EQ(twin_worker.solve(events({{line->idtag, Op::Active, 0.0}}), log, r),
                  ContingencyPowerFlow::Outcome::Solved);
    }
    EXPECT_EQ(twin_worker.solve(events({{grid.lines[9]->idtag, Op::Active, 0.0}, {twin_line->idtag, Op::Active, 0.0}}),
                                log, r),
              ContingencyPowerFlow::Outcome::Splits);
    EXPECT_EQ(twin_worker.unsuppliedBuses(), 1u);
    EXPECT_EQ(r.V(6), 0.0);
}

// A lattice of 8 x 8 buses, every one loaded, a unit in each quarter, the slack in a corner: meshed enough that
// groups of many outages leave it whole.
test::StudyGrid acLattice() {
    constexpr std::size_t side = 8;
    test::StudyGrid g;
    for (std::size_t i = 0; i < side * side; ++i) {
        g.addBus(i == 0);
        g.addLoad(i, 5.0 + static_cast<double>(i % 5))->Q.fill(1.0 + static_cast<double>(i % 3));
    }
    for (std::size_t r = 0; r < side; ++r) {
        for (std::size_t c = 0; c < side; ++c) {
            const std::size_t i = r * side + c;
            for (const std::size_t j : {c + 1 < side ? i + 1 : i, r + 1 < side ? i + side : i}) {
                if (j != i) {
                    auto line = g.addLine(i, j, 0.05 + 0.01 * static_cast<double>((i * 7 + j) % 5));
                    line->R = 0.01;
                    line->B = 0.02;
                }
            }
        }
    }
    for (const std::size_t bus : {7u, 56u, 63u, 27u}) {
        g.addGenerator(bus, 80.0)->Vset.fill(1.01);
    }
    return g;
}

// Groups whose start would cost more than the solve's own factorisation (many outages) are solved without one, and
// a group of many injection changes takes its start at the cost of one solve: each answer is the plain power flow
// of the changed circuit, as for the small groups that keep their start.
TEST(ContingencyPowerFlowTest, LargeGroupsGiveThePlainPowerFlowOfTheChangedGrid) {
    test::StudyGrid g = acLattice();
    const MultiCircuit& grid = g.grid;
    const auto outages = [&](std::vector<std::size_t> ks) {
        std::vector<std::tuple<std::string, Op, double>> list;
        for (const std::size_t k : ks) {
            list.emplace_back(grid.lines[k]->idtag, Op::Active, 0.0);
        }
        return list;
    };
    std::vector<std::tuple<std::string, Op, double>> all_loads;
    for (const auto& load : grid.loads) {
        all_loads.emplace_back(load->idtag, Op::PowerPercentage, 110.0);
    }
    auto lines_and_loads = outages({20, 61});
    lines_and_loads.insert(lines_and_loads.end(), all_loads.begin(), all_loads.end());
    struct Case {
        const char* why;
        std::vector<std::tuple<std::string, Op, double>> group;
        bool fresh; // its start given up for the solve's own factorisation
    };
    const std::vector<Case> cases{
        {"three lines apart", outages({3, 40, 90}), false},
        {"twelve lines, one in every tenth", outages({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}), true},
        {"every load at 110 %", all_loads, false},
        {"two lines and every load at 110 %", lines_and_loads, false},
    };
    PowerFlowOptions options = newton();
    options.tolerance = 1e-10;
    Logger log;
    const NumericalCircuit nc = compiledForEvents(grid);
    const ContingencyStep step(nc, options, log);
    ASSERT_TRUE(step.base.converged);
    ASSERT_NE(step.start, nullptr);
    ContingencyPowerFlow worker(step);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::uint64_t fresh = worker.freshStarts();
        const std::uint64_t kept = worker.keptNetworkSolves();
        NumericPowerFlowResults mine(0, 0, 0, 0);
        ASSERT_EQ(worker.solve(events(c.group), log, mine), ContingencyPowerFlow::Outcome::Solved);
        EXPECT_EQ(worker.keptNetworkSolves(), kept + 1);
        EXPECT_EQ(worker.freshStarts() - fresh, c.fresh ? 1u : 0u);
        NumericalCircuit copy = nc;
        copy.set_contingencies_status(events(c.group), false);
        const NumericPowerFlowResults plain = snapshotPowerFlow(copy, options, step.base.V);
        ASSERT_TRUE(plain.converged);
        EXPECT_TRUE(mine.converged);
        EXPECT_LT(maxDiff(mine.V, plain.V), 1e-9);
        EXPECT_LT(maxDiff(mine.Sf, plain.Sf), 1e-6);
        EXPECT_LT(maxDiff(mine.S, plain.S), 1e-6);
    }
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

// A DC study of a grid with a branch of zero reactance: the DC solver cannot solve it, and with retry Newton-Raphson
// answers the base case and each outage, on the kept network model as by the snapshot solve, with its reactive power.
//   b0 (slack, unit) == two lines x 0.1 == b1 --x 0, r 0.01-- b2 (load 50 MW + j10 MVAr)
TEST(ContingencyPowerFlowTest, AnOutageTheDcSolverCannotSolveKeepsTheAnswerOfTheSolverThatDid) {
    test::StudyGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addGenerator(0, 0.0);
    g.addLine(0, 1, 0.1);
    g.addLine(0, 1, 0.1);
    g.addLine(1, 2, 0.0)->R = 0.01;
    g.addLoad(2, 50.0)->Q.fill(10.0);
    const NumericalCircuit nc = compiledForEvents(g.grid);
    const PowerFlowOptions dc(SolverType::DC);
    Logger log;
    const ContingencyStep step(nc, dc, log);
    ASSERT_NE(step.network, nullptr);
    EXPECT_EQ(step.base.method, SolverType::NR);
    EXPECT_TRUE(step.base.converged);
    EXPECT_NE(step.base.gen_q(0), 0.0);
    ContingencyPowerFlow worker(step);
    const DeviceList<Contingency> group = events({{g.grid.lines[1]->idtag, Op::Active, 0.0}});
    NumericPowerFlowResults mine(0, 0, 0, 0);
    ASSERT_EQ(worker.solve(group, log, mine), ContingencyPowerFlow::Outcome::Solved);
    EXPECT_EQ(worker.keptNetworkSolves(), 1u);
    EXPECT_EQ(mine.method, SolverType::NR);
    NumericalCircuit copy = nc;
    copy.set_contingencies_status(group, false);
    const NumericPowerFlowResults theirs = snapshotPowerFlow(copy, dc, step.base_start);
    ASSERT_TRUE(theirs.converged);
    EXPECT_TRUE(mine.converged);
    EXPECT_LT(maxDiff(mine.V, theirs.V), 1e-10);
    EXPECT_LT(maxDiff(mine.S, theirs.S), 1e-7);
    EXPECT_LT(maxDiff(mine.Sf, theirs.Sf), 1e-7);
    EXPECT_LT(maxDiff(mine.gen_q, theirs.gen_q), 1e-7);
    // The slack's unit gives the load's 10 MVAr and what the line left reactance takes, I^2 x.
    const double I = std::abs(mine.Sf(0)) / 100.0 / std::abs(mine.V(0));
    EXPECT_NEAR(mine.gen_q(0), 10.0 + I * I * 0.1 * 100.0, 1e-4);
    EXPECT_NEAR(mine.S(0).imag(), mine.gen_q(0), 1e-9);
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
