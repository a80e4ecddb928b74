#include "studies/linear_analysis.h"

#include "io/psse_reader.h"
#include "numerical/compile.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/linear_admittance_matrices.h"
#include "numerical/simulation_indices.h"
#include "numerical/sparse_submatrix.h"
#include "powerflow/linear_solvers.h"
#include "powerflow/snapshot_power_flow.h"
#include "studies/linear_multi_contingency.h"

#include "support/reference_cases.h"
#include "tests/studies/study_grids.h"

#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ondrix {
namespace {

double maxAbsDiff(const arma::mat& a, const arma::mat& b) {
    EXPECT_EQ(a.n_rows, b.n_rows);
    EXPECT_EQ(a.n_cols, b.n_cols);
    if (a.n_rows != b.n_rows || a.n_cols != b.n_cols) {
        return std::numeric_limits<double>::infinity();
    }
    return a.n_elem == 0 ? 0.0 : arma::abs(a - b).max();
}

std::vector<std::string> messages(const Logger& logger) {
    std::vector<std::string> out;
    for (const LogEntry& e : logger.entries) {
        out.push_back(e.msg);
    }
    return out;
}

#ifdef __GLIBC__
// For its life, glibc's allocator fills the blocks it hands out by its main path (calloc and its per-thread cache of
// small blocks aside) with bytes 0x55, and those freed with 0xaa.
struct PatternedAllocations {
    PatternedAllocations() { mallopt(M_PERTURB, 0xaa); }
    ~PatternedAllocations() { mallopt(M_PERTURB, 0); }
};
#else
struct PatternedAllocations {};
#endif

PowerFlowOptions dcOptions() {
    PowerFlowOptions options(SolverType::DC);
    options.retry_with_other_methods = false;
    return options;
}

// DC branch flows (MW) of the engine's own DC power flow.
arma::vec dcFlows(const NumericalCircuit& nc) {
    const NumericPowerFlowResults r = snapshotPowerFlow(nc, dcOptions());
    return arma::real(r.Sf);
}

TEST(LinearAnalysisRing, PtdfAndLodfEqualTheHandValues) {
    test::StudyGrid g = test::ringGrid();
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const LinearAnalysis la(nc, false, false);
    EXPECT_LT(maxAbsDiff(la.PTDF, test::ringPtdfByHand()), 1e-12);

    arma::mat lodf(5, 5, arma::fill::zeros);
    lodf.submat(0, 0, 3, 3).fill(-1.0); // a ring line's flow goes all the way round
    lodf(4, 4) = -1.0;                  // the spur's outage cuts bus 4 off: no other branch takes its flow
    EXPECT_LT(maxAbsDiff(la.LODF, lodf), 1e-12);
    EXPECT_TRUE(la.logger.entries.empty()) << la.logger.entries.front().msg;
}

// The ring of test::ringGrid and a triangle of its own (buses 5 slack, 6, 7):
//
//      (5) slack --l5 x 0.2-- (6)
//        \                    /
//       l7 x 0.4       l6 x 0.25
//           \             /
//                 (7)
test::StudyGrid ringAndTriangle() {
    test::StudyGrid g = test::ringGrid();
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addLine(5, 6, 0.2);
    g.addLine(6, 7, 0.25);
    g.addLine(5, 7, 0.4);
    return g;
}

// DC flows (p.u.) of injections P (p.u.) whose imbalance in each island every bus of that island takes an equal
// share of: per island, theta = B(ns, ns) \ (P - mean(P))(ns) with the slack angle at 0, flows = b (theta_f -
// theta_t). Dense, from the branch list alone.
arma::vec sharedSlackDcFlows(const std::vector<std::vector<arma::uword>>& islands, const arma::uvec& from,
                             const arma::uvec& to, const arma::vec& x, const arma::vec& P) {
    arma::vec theta(P.n_elem, arma::fill::zeros);
    for (const auto& buses : islands) {
        const arma::uvec b(buses);
        arma::mat B(P.n_elem, P.n_elem, arma::fill::zeros);
        for (arma::uword k = 0; k < x.n_elem; ++k) {
            const double y = 1.0 / x(k);
            B(from(k), from(k)) += y;
            B(to(k), to(k)) += y;
            B(from(k), to(k)) -= y;
            B(to(k), from(k)) -= y;
        }
        const arma::vec share = P(b) - arma::mean(P(b));
        const arma::uvec ns = b.tail(b.n_elem - 1); // the slack is each island's first bus
        theta(ns) = arma::solve(B.submat(ns, ns), share.tail(b.n_elem - 1));
    }
    return (theta(from) - theta(to)) / x;
}

TEST(LinearAnalysisDistributedSlack, PtdfTimesInjectionsIsTheDcFlowWithTheSlackShared) {
    test::StudyGrid g = ringAndTriangle();
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const LinearAnalysis la(nc, true, false);
    const arma::uvec from{0, 1, 2, 3, 2, 5, 6, 5};
    const arma::uvec to{1, 2, 3, 0, 4, 6, 7, 7};
    const arma::vec x{0.1, 0.1, 0.1, 0.1, 0.1, 0.2, 0.25, 0.4};
    const std::vector<std::vector<arma::uword>> islands{{0, 1, 2, 3, 4}, {5, 6, 7}};
    struct Case {
        const char* why;
        arma::vec P;
    };
    const Case cases[] = {
        {"one unit at a ring bus, taken by the five ring buses", {0, 0, 1, 0, 0, 0, 0, 0}},
        {"one unit at the ring's slack bus, which no longer takes all of it", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"one unit at the spur's end", {0, 0, 0, 0, 1, 0, 0, 0}},
        {"one unit in the triangle moves nothing in the ring", {0, 0, 0, 0, 0, 0, 1, 0}},
        {"unbalanced in both islands", {0.3, -1.2, 0.5, 0.0, -0.4, 0.7, -0.2, -0.9}},
        {"balanced: the same flows as with the slack bus alone", {0.6, -0.2, 0.0, -0.4, 0.0, 0.25, 0.0, -0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const arma::vec expected = sharedSlackDcFlows(islands, from, to, x, c.P);
        EXPECT_LT(arma::abs(la.PTDF * c.P - expected).max(), 1e-12);
    }
    // The identity of the balanced case, against the reference-bus factors.
    const LinearAnalysis ref(nc, false, false);
    const arma::vec balanced = cases[5].P;
    EXPECT_LT(arma::abs(la.PTDF * balanced - ref.PTDF * balanced).max(), 1e-12);
}

// The outage factors tell how an outage moves flows, which the slack does not change: the same bits either way.
TEST(LinearAnalysisDistributedSlack, LodfIsTheSameWithAndWithoutIt) {
    test::StudyGrid g = ringAndTriangle();
    g.addLine(1, 3, 0.3); // a chord, so that the ring's LODF are not all +-1
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    for (const bool correct : {false, true}) {
        SCOPED_TRACE(correct);
        const LinearAnalysis ref(nc, false, correct);
        const LinearAnalysis spread(nc, true, correct);
        EXPECT_TRUE(arma::approx_equal(ref.LODF, spread.LODF, "absdiff", 0.0));
        EXPECT_GT(arma::abs(ref.PTDF - spread.PTDF).max(), 0.1); // the PTDF did change
    }
}

TEST(LinearAnalysisRing, TwoBusIsland) {
    test::StudyGrid g;
    g.addBus(true);
    g.addBus();
    g.addLine(0, 1, 0.2);
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const LinearAnalysis plain(nc, false, false);
    EXPECT_DOUBLE_EQ(plain.PTDF(0, 0), 0.0);
    EXPECT_NEAR(std::abs(plain.PTDF(0, 1)), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(plain.LODF(0, 0), -1.0);
    // Each bus takes half of any injection: one unit at a bus sends half of it over the line.
    const LinearAnalysis spread(nc, true, false);
    EXPECT_NEAR(std::abs(spread.PTDF(0, 0)), 0.5, 1e-12);
    EXPECT_NEAR(spread.PTDF(0, 0), -spread.PTDF(0, 1), 1e-12);
}

TEST(LinearAnalysisRing, InactiveBranchHasZeroRowAndOnlyItsDiagonal) {
    test::StudyGrid g = test::ringGrid();
    g.addLine(0, 1, 0.05)->active.fill(false);
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const LinearAnalysis la(nc, false, false);
    EXPECT_EQ(arma::abs(la.PTDF.row(5)).max(), 0.0);
    arma::vec expected(6, arma::fill::zeros);
    expected(5) = -1.0;
    EXPECT_EQ(arma::abs(la.LODF.col(5) - expected).max(), 0.0);
    // The other factors are those of the ring without it.
    EXPECT_LT(maxAbsDiff(la.PTDF.rows(0, 4), test::ringPtdfByHand()), 1e-12);
}

// The ring of study_grids.h with its loads and generator, a shift of 0.05 rad on l2 and one of -0.1 rad on the spur.
// Round the ring x sums to 0.4 and the angles cancel, so l2's shift drives -0.05 / 0.4 p.u., -12.5 MW, through
// every ring line; the spur carries no loop, so its shift only turns bus 4's angle. A second island (5) -- (6)
// without slack has a shift of its own: no factors there, so no flows.
TEST(LinearAnalysisShifts, ShiftFlowsAddToPtdfTimesInjectionsForTheDcPowerFlow) {
    test::StudyGrid g = test::ringGrid();
    g.addLoad(2, 100.0);
    g.addLoad(4, 40.0);
    g.addGenerator(3, 60.0);
    g.addBus();
    g.addBus();
    g.addLine(5, 6, 0.1);
    g.addShunt(1, 8.0, 0.0);
    Logger log;
    NumericalCircuit nc = compile(g.grid, log, 0);
    nc.active_branch_data.tap_angle(2) = 0.05;
    nc.active_branch_data.tap_angle(4) = -0.1;
    nc.active_branch_data.tap_angle(5) = 0.2;
    const arma::vec by_hand{-12.5, -12.5, -12.5, -12.5, 0.0, 0.0};
    const arma::vec dc = dcFlows(nc);
    for (const bool distributed : {false, true}) {
        SCOPED_TRACE(distributed ? "distributed slack" : "slack at bus 0");
        const LinearAnalysis la(nc, distributed, false);
        const std::vector<char> studied{1, 1, 1, 1, 1, 0};
        EXPECT_EQ(la.studied_branches, studied);
        const RealVector shifts = la.get_shift_flows(nc);
        EXPECT_LT(arma::abs(shifts - by_hand).max(), 1e-12);
        if (!distributed) {
            // The shunt's 8 MW are drawn at bus 1 in both.
            EXPECT_LT(arma::abs(la.get_flows(ComplexVector(dcInjections(nc), RealVector(7, arma::fill::zeros))) +
                                shifts - dc)
                          .max(),
                      1e-10);
        }
    }
    // The shifts of another network are refused.
    const NumericalCircuit ring = compile(test::ringGrid().grid, log, 0);
    EXPECT_THROW(LinearAnalysis(nc, false, false).get_shift_flows(ring), std::invalid_argument);
}

TEST(LinearAnalysisIslands, IslandTextsAndZeroBlocks) {
    struct Case {
        const char* why;
        int slacks_in_second; // slack buses in the second island of two buses
        const char* message;
    };
    const Case cases[] = {
        {"second island without slack and without a generator", 0, "No slack bus"},
        {"second island with two slack buses", 2, "More than one slack bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        test::StudyGrid g = test::ringGrid();
        g.addBus(c.slacks_in_second > 0);
        g.addBus(c.slacks_in_second > 1);
        g.addLine(5, 6, 0.1);
        g.addLoad(6, 10.0);
        Logger log;
        const NumericalCircuit nc = compile(g.grid, log, 0);
        const LinearAnalysis la(nc, false, false);
        ASSERT_EQ(messages(la.logger), std::vector<std::string>{c.message});
        EXPECT_EQ(la.logger.entries[0].severity, LogSeverity::Error);
        EXPECT_EQ(arma::abs(la.PTDF.row(5)).max(), 0.0);
        EXPECT_EQ(arma::abs(la.PTDF.cols(5, 6)).max(), 0.0);
        EXPECT_EQ(arma::abs(la.LODF.col(5)).max(), 0.0);
        EXPECT_EQ(arma::abs(la.LODF.row(5)).max(), 0.0);
        EXPECT_LT(maxAbsDiff(la.PTDF.submat(0, 0, 4, 4), test::ringPtdfByHand()), 1e-12);
    }
}

TEST(LinearAnalysisIslands, SingleBusIslandsGiveZerosAndNoEntry) {
    test::StudyGrid g;
    g.addBus(true);
    g.addBus();
    g.addLine(0, 1, 0.1)->active.fill(false);
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const LinearAnalysis la(nc, false, true);
    EXPECT_EQ(arma::abs(la.PTDF).max(), 0.0);
    EXPECT_EQ(arma::abs(la.LODF).max(), 0.0);
    EXPECT_TRUE(messages(la.logger).empty());
}

// A grid of buses and no branch (a slack bus with its unit, a bus with a load): every block of branches is empty,
// and no step of the factors may touch a column of one (the columns of an empty matrix have no memory behind them).
TEST(LinearAnalysisIslands, AGridWithoutBranchesHasEmptyFactorsOfEveryKind) {
    test::StudyGrid g;
    g.addBus(true);
    g.addBus();
    g.addGenerator(0, 10.0);
    g.addLoad(1, 10.0);
    using Op = ContingencyOperationTypes;
    auto unit = g.addGroup("unit at half", {{g.grid.generators[0]->idtag, Op::PowerPercentage, 50.0}});
    auto load = g.addGroup("load at half", {{g.grid.loads[0]->idtag, Op::PowerPercentage, 50.0}});
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    for (const bool distributed : {false, true}) {
        for (const bool correct : {false, true}) {
            SCOPED_TRACE(std::to_string(distributed) + std::to_string(correct));
            const LinearAnalysis la(nc, distributed, correct);
            EXPECT_EQ(la.PTDF.n_rows, 0u);
            EXPECT_EQ(la.PTDF.n_cols, 2u);
            EXPECT_EQ(la.LODF.n_elem, 0u);
            EXPECT_TRUE(messages(la.logger).empty()); // single buses have no factors to make, as above
            EXPECT_EQ(la.get_flows(ComplexVector{{10.0, 0.0}, {-10.0, 0.0}}).n_elem, 0u);
            const RealMatrix series = la.get_flows(ComplexMatrix(3, 2, arma::fill::ones));
            EXPECT_EQ(series.n_rows, 3u);
            EXPECT_EQ(series.n_cols, 0u);
            EXPECT_EQ(la.get_shift_flows(nc).n_elem, 0u);

            LinearMultiContingencies mc(g.grid, {unit, load});
            mc.compute(la.LODF, la.PTDF, 0.0, 0.0);
            ASSERT_EQ(mc.multi_contingencies.size(), 2u);
            for (const auto& J : mc.multi_contingencies) {
                EXPECT_FALSE(J->islanding);
                EXPECT_EQ(J->bus_indices.n_elem, 1u);
                EXPECT_EQ(J->compensated_ptdf_factors.n_rows, 0u);
                EXPECT_EQ(J->compensated_ptdf_factors.n_cols, 1u);
                EXPECT_EQ(J->get_contingency_flows(RealVector(), RealVector{5.0, -5.0}).n_elem, 0u);
            }
        }
    }
    // The functions alone, on the same empty branch side: an island of two buses, a slack and one more, whose B
    // matrix is regular but whose branch rows are none; and a LODF of no branch.
    for (const bool distributed : {false, true}) {
        std::string why = "unset";
        const RealMatrix P =
            computePtdf(SparseMatrix(arma::speye(1, 1)), SparseMatrix(0, 2), IndexVector{1}, distributed, &why);
        EXPECT_TRUE(why.empty());
        EXPECT_EQ(P.n_rows, 0u);
        EXPECT_EQ(P.n_cols, 2u);
    }
    EXPECT_EQ(computeLodf(IntSparseMatrix(0, 2), IntSparseMatrix(0, 2), RealMatrix(0, 2), true, 1e-10).n_elem, 0u);
}

TEST(LinearAnalysisIslands, FailedFactorisationIsAnErrorNamingTheIsland) {
    test::StudyGrid g = test::ringGrid();
    g.grid.lines[1]->X = std::numeric_limits<double>::quiet_NaN();
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const LinearAnalysis la(nc, false, false);
    ASSERT_EQ(la.logger.entries.size(), 1u);
    EXPECT_EQ(la.logger.entries[0].severity, LogSeverity::Error);
    EXPECT_NE(la.logger.entries[0].device.find("island 0"), std::string::npos);
    EXPECT_EQ(arma::abs(la.PTDF).max(), 0.0);
    EXPECT_LT(maxAbsDiff(la.LODF, -arma::eye(5, 5)), 1e-15);
}

// g with a chain of 14 more buses, without slack.
test::StudyGrid chain(test::StudyGrid& g) {
    const std::size_t first = g.grid.buses.size();
    for (std::size_t i = 0; i < 14; ++i) {
        g.addBus();
        if (i > 0) {
            g.addLine(first + i - 1, first + i, 0.1);
        }
    }
    return g;
}

// The factors are written into memory that is not cleared first: what no island writes (the slack's column, an
// island left out or not factorised, a single bus, a branch out of service) must still be zeros when the memory
// held other values. glibc's allocator is asked to fill what it hands out with a pattern (bytes 0x55): it does so
// for the blocks it aligns itself, of a kilobyte and more, so each grid has a chain of 14 buses without a slack
// beside its ring (or is 20 single buses), which gives factors of a few kilobytes.
TEST(LinearAnalysisIslands, EntriesNoIslandWritesAreZerosInReusedMemory) {
#ifndef __GLIBC__
    GTEST_SKIP() << "needs glibc's allocator to fill the memory it hands out";
#endif
    struct Case {
        const char* why;
        test::StudyGrid (*grid)();
        arma::uword first_chain_bus; // buses and branches from here on are the chain's
        arma::uword first_chain_branch;
        std::vector<std::pair<arma::uword, double>> lodf_cols; // zeros but the diagonal, which is the value given
        bool ring_block; // the ring's PTDF is the hand one; else the whole PTDF is zero
    };
    //   ring (0 .. 4, slack 0) as in study_grids.h      5 -- 6 -- ... -- 18 (no slack)
    const auto ringAndChain = [] {
        test::StudyGrid g = test::ringGrid();
        return chain(g);
    };
    const auto ringWithLineOut = [] {
        test::StudyGrid g = test::ringGrid();
        g.addLine(0, 1, 0.05)->active.fill(false);
        return chain(g);
    };
    const auto ringNotFactorised = [] {
        test::StudyGrid g = test::ringGrid();
        g.grid.lines[1]->X = std::numeric_limits<double>::quiet_NaN();
        return chain(g);
    };
    const auto singleBuses = [] {
        test::StudyGrid g;
        g.addBus(true);
        for (std::size_t i = 1; i < 20; ++i) {
            g.addBus();
            g.addLine(i - 1, i, 0.1)->active.fill(false);
        }
        return g;
    };
    const Case cases[] = {
        {"ring and an island without slack", +ringAndChain, 5, 5, {{5, 0.0}, {17, 0.0}}, true},
        {"ring with a line out of service", +ringWithLineOut, 5, 6, {{5, -1.0}, {6, 0.0}}, true},
        {"ring whose B matrix cannot be factorised",
         +ringNotFactorised,
         5,
         5,
         {{0, -1.0}, {1, -1.0}, {2, -1.0}, {3, -1.0}, {4, -1.0}},
         false},
        {"single-bus islands", +singleBuses, 0, 0, {{0, 0.0}, {18, 0.0}}, false},
    };
    const PatternedAllocations patterned;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const test::StudyGrid g = c.grid();
        Logger log;
        const NumericalCircuit nc = compile(g.grid, log, 0);
        const arma::uword nbr = nc.passive_branch_data.nelm;
        const arma::uword nbus = nc.bus_data.nbus;
        for (const bool distributed : {false, true}) {
            SCOPED_TRACE(distributed ? "distributed slack" : "slack bus");
            const LinearAnalysis la(nc, distributed, false);
            if (!c.ring_block) {
                EXPECT_EQ(arma::abs(la.PTDF).max(), 0.0);
            } else {
                // With distributed slack, each branch's mean over the island's buses taken off its row.
                const arma::mat hand = test::ringPtdfByHand();
                const arma::mat expected = distributed ? arma::mat(hand.each_col() - arma::mean(hand, 1)) : hand;
                EXPECT_LT(maxAbsDiff(la.PTDF.submat(0, 0, 4, 4), expected), 1e-12);
                EXPECT_EQ(arma::abs(la.PTDF.cols(c.first_chain_bus, nbus - 1)).max(), 0.0);
                EXPECT_EQ(arma::abs(la.PTDF.rows(5, nbr - 1)).max(), 0.0);
            }
            for (const auto& [col, diagonal] : c.lodf_cols) {
                arma::vec expected(nbr, arma::fill::zeros);
                expected(col) = diagonal;
                EXPECT_EQ(arma::abs(la.LODF.col(col) - expected).max(), 0.0) << "LODF column " << col;
            }
            if (c.first_chain_branch < nbr) {
                EXPECT_EQ(arma::abs(la.LODF.rows(c.first_chain_branch, nbr - 1)).max(), 0.0);
            }
        }
    }
}

// A branch in service of zero reactance (X tap = 0): its guarded 1/x of 1e20 would swamp the other branches at its
// ends, so the whole island's factors would be wrong. The circuit is refused before any factor is made, naming the
// first five such branches and counting the rest.
TEST(LinearAnalysisZeroReactance, RefusedNamingTheBranches) {
    struct Case {
        const char* why;
        std::vector<std::size_t> zero_x; // lines of ringGrid whose X is 0
        bool tap_zero;                   // instead: l4's tap module 0 in the compiled circuit
        const char* names;
    };
    const Case cases[] = {
        {"the spur", {4}, false, "l4"},
        {"a ring line and the spur", {1, 4}, false, "l1, l4"},
        {"every line", {0, 1, 2, 3, 4}, false, "l0, l1, l2, l3, l4"},
        {"X times a tap module of 0", {}, true, "l4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        test::StudyGrid g = test::ringGrid();
        for (const std::size_t k : c.zero_x) {
            g.grid.lines[k]->X = 0.0;
        }
        Logger log;
        NumericalCircuit nc = compile(g.grid, log, 0);
        if (c.tap_zero) {
            nc.active_branch_data.tap_module(4) = 0.0;
        }
        try {
            const LinearAnalysis la(nc, false, true);
            ADD_FAILURE() << "not refused";
        } catch (const ZeroReactanceBranches& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Branch of zero reactance: no linear factors: ") + c.names);
            EXPECT_EQ(e.names(), c.names);
        }
        // An std::invalid_argument for callers of the engine (ValueError in Python).
        EXPECT_THROW(LinearAnalysis(nc, true, false), std::invalid_argument);
    }
    // Beyond five the rest are counted: a chain of seven lines of X 0.
    test::StudyGrid chain;
    chain.addBus(true);
    for (std::size_t k = 0; k < 7; ++k) {
        chain.addBus();
        chain.addLine(k, k + 1, 0.0);
    }
    chain.addLoad(7, 10.0);
    Logger log;
    try {
        const LinearAnalysis la(compile(chain.grid, log, 0), false, true);
        ADD_FAILURE() << "not refused";
    } catch (const ZeroReactanceBranches& e) {
        EXPECT_EQ(e.names(), "l0, l1, l2, l3, l4 and 2 more");
    }
}

// What is not refused: a branch of zero reactance out of service (no branch of the DC model), one in an island left
// out for want of a slack (its zero factors and Error as before), and a closed switch, whose ends are merged into
// one bus and which adds nothing to the matrices. The factors of the rest are those by hand.
TEST(LinearAnalysisZeroReactance, WhatIsNoBranchOfTheModelIsNotRefused) {
    // Out of service: ringGrid plus a line 1 - 3 of X 0 out of service, whose PTDF row is zero.
    {
        test::StudyGrid g = test::ringGrid();
        g.addLine(1, 3, 0.0)->active.fill(false);
        Logger log;
        const LinearAnalysis la(compile(g.grid, log, 0), false, false);
        EXPECT_LT(maxAbsDiff(la.PTDF.rows(0, 4), test::ringPtdfByHand()), 1e-12);
        EXPECT_EQ(arma::abs(la.PTDF.row(5)).max(), 0.0);
        EXPECT_TRUE(la.logger.entries.empty());
    }
    // In an island without a slack: buses 5 and 6 joined by a line of X 0, a load at 6.
    {
        test::StudyGrid g = test::ringGrid();
        g.addBus();
        g.addBus();
        g.addLine(5, 6, 0.0);
        g.addLoad(6, 10.0);
        Logger log;
        const LinearAnalysis la(compile(g.grid, log, 0), false, false);
        EXPECT_EQ(messages(la.logger), std::vector<std::string>{"No slack bus"});
        EXPECT_LT(maxAbsDiff(la.PTDF.submat(0, 0, 4, 4), test::ringPtdfByHand()), 1e-12);
        EXPECT_EQ(arma::abs(la.PTDF.row(5)).max(), 0.0);
    }
    // A closed switch of X 0 from bus 4 to a bus 5 with a load of 30 MW: bus 5 is merged into bus 4, so the spur
    // carries the load (PTDF -1 at bus 4) and the switch, a branch from bus 4 to itself, adds nothing to B. Its row
    // is Kirchhoff's law at bus 5: what is injected there leaves through it to bus 4 (-1 at its from end), and
    // nothing injected elsewhere passes it; bus 5's column is bus 4's for the other branches.
    {
        test::StudyGrid g = test::ringGrid();
        g.addBus();
        auto sw = Switch::makeDefault(1, "sw");
        sw->bus_from = g.grid.buses[4];
        sw->bus_to = g.grid.buses[5];
        sw->R = 0.0;
        sw->X = 0.0;
        g.grid.switches.push_back(sw);
        g.addLoad(5, 30.0);
        Logger log;
        const NumericalCircuit nc = compile(g.grid, log, 0);
        ASSERT_EQ(nc.passive_branch_data.nelm, 6u);
        ASSERT_EQ(nc.passive_branch_data.F(5), nc.passive_branch_data.T(5));
        const LinearAnalysis la(nc, false, false);
        EXPECT_LT(maxAbsDiff(la.PTDF.submat(0, 0, 4, 4), test::ringPtdfByHand()), 1e-12);
        arma::rowvec switch_row(6, arma::fill::zeros);
        switch_row(5) = -1.0;
        EXPECT_LT(arma::abs(la.PTDF.row(5) - switch_row).max(), 1e-12);
        EXPECT_LT(arma::abs(la.PTDF(arma::span(0, 4), 5) - la.PTDF(arma::span(0, 4), 4)).max(), 1e-12);
        const arma::vec flows = la.get_flows(ComplexVector(nc.get_power_injections()));
        EXPECT_NEAR(flows(4), 30.0, 1e-9);
        // With the load at its own bus the switch carries it.
        const arma::vec at_grid_buses = la.get_flows(
            ComplexVector(dcInjectionsAtGridBuses(nc), RealVector(nc.bus_data.nbus, arma::fill::zeros)));
        EXPECT_NEAR(at_grid_buses(4), 30.0, 1e-9);
        EXPECT_NEAR(at_grid_buses(5), 30.0, 1e-9);
    }
}

// A branch of tiny but nonzero reactance is a branch like any other: X 1e-6 beside lines of 0.1 leaves B with a
// spread of 1e5 and PTDF injections still give the flows of the radial feeder (all of the load on every line), and
// the DC power flow's flows elsewhere.
TEST(LinearAnalysisZeroReactance, TinyReactanceGivesTheDcFlows) {
    test::StudyGrid g;
    g.addBus(true);
    for (std::size_t k = 0; k < 3; ++k) {
        g.addBus();
        g.addLine(k, k + 1, k == 1 ? 1e-6 : 0.1);
    }
    g.addLoad(3, 50.0);
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const LinearAnalysis la(nc, false, true);
    const arma::vec flows =
        la.get_flows(ComplexVector(dcInjections(nc), RealVector(nc.bus_data.nbus, arma::fill::zeros)));
    EXPECT_LT(arma::abs(flows - 50.0).max(), 1e-9);
    EXPECT_LT(arma::abs(flows - dcFlows(nc)).max(), 1e-9);
}

TEST(LinearAnalysisFunctions, SingularBredGivesZerosAndAReason) {
    const SparseMatrix Bred(2, 2); // all zero
    SparseMatrix Bf(3, 3);
    Bf(0, 0) = 1.0;
    Bf(0, 1) = -1.0;
    std::string why;
    const RealMatrix P = computePtdf(Bred, Bf, IndexVector{1, 2}, false, &why);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(P.n_rows, 3u);
    EXPECT_EQ(P.n_cols, 3u);
    EXPECT_EQ(arma::abs(P).max(), 0.0);
}

TEST(LinearAnalysisFunctions, CorrectValuesKeepsLodfInsideTheBand) {
    // A PTDF whose H gives large LODF entries: values are arbitrary, only the band rule is checked.
    IntSparseMatrix Cf(2, 2), Ct(2, 2);
    Cf(0, 0) = 1;
    Ct(0, 1) = 1;
    Cf(1, 0) = 1;
    Ct(1, 1) = 1;
    const RealMatrix ptdf{{0.0, -0.5}, {0.0, -2.0}};
    const RealMatrix raw = computeLodf(Cf, Ct, ptdf, false, 1e-10);
    // H = ptdf C' = [[0.5, 0.5], [2, 2]]; column 0 / 0.5, column 1 / -1.
    EXPECT_LT(maxAbsDiff(raw, RealMatrix{{-1.0, -0.5}, {4.0, -1.0}}), 1e-15);
    const RealMatrix corrected = computeLodf(Cf, Ct, ptdf, true, 1e-10);
    EXPECT_LT(maxAbsDiff(corrected, RealMatrix{{-1.0, -0.5}, {0.0, -1.0}}), 1e-15);
}

TEST(LinearAnalysisRing, GetFlowsOfOneStepAndOfATimeSeries) {
    test::StudyGrid g = test::ringGrid();
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const LinearAnalysis la(nc, false, false);
    ComplexVector S(5, arma::fill::zeros);
    S(2) = {100.0, 55.0}; // the imaginary part never matters
    S(0) = {-100.0, 7.0};
    const RealVector f = la.get_flows(S);
    EXPECT_LT(arma::abs(f - RealVector{-50.0, -50.0, 50.0, 50.0, 0.0}).max(), 1e-10);
    ComplexMatrix series(3, 5, arma::fill::zeros);
    series.row(0) = S.st();
    series(1, 4) = {10.0, -3.0};
    const RealMatrix F = la.get_flows(series);
    ASSERT_EQ(F.n_rows, 3u);
    ASSERT_EQ(F.n_cols, 5u);
    EXPECT_LT(arma::abs(F.row(0).t() - f).max(), 1e-12);
    EXPECT_LT(arma::abs(F.row(1).t() - 10.0 * test::ringPtdfByHand().col(4)).max(), 1e-12);
    EXPECT_EQ(arma::abs(F.row(2)).max(), 0.0);
    EXPECT_THROW(la.get_flows(ComplexVector(4, arma::fill::zeros)), std::logic_error);
}

// A lattice large enough that the PTDF is solved in several blocks on several threads and the LODF columns are
// shared out too: the result must still be the dense model's.
TEST(LinearAnalysisLattice, BlocksOnThreadsEqualTheDenseModel) {
    const std::size_t side = 25;
    test::StudyGrid g;
    std::vector<arma::uword> from, to;
    std::vector<double> x;
    for (std::size_t i = 0; i < side * side; ++i) {
        g.addBus(i == side * side / 2);
    }
    for (std::size_t r = 0; r < side; ++r) {
        for (std::size_t c = 0; c < side; ++c) {
            const std::size_t i = r * side + c;
            for (const std::size_t j : {c + 1 < side ? i + 1 : i, r + 1 < side ? i + side : i}) {
                if (j != i) {
                    x.push_back(0.05 + 0.01 * static_cast<double>((i * 7 + j) % 11));
                    g.addLine(i, j, x.back());
                    from.push_back(i);
                    to.push_back(j);
                }
            }
        }
    }
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    const arma::uword nbr = x.size();
    const test::DenseDc ref =
        test::denseDc(arma::uvec(from), arma::uvec(to), arma::vec(x), arma::vec(nbr, arma::fill::ones),
                      arma::uvec(nbr, arma::fill::ones), side * side, side * side / 2);
    const LinearAnalysis la(nc, false, false);
    EXPECT_LT(maxAbsDiff(la.PTDF, ref.ptdf), 1e-10);
    EXPECT_LT(maxAbsDiff(la.LODF, ref.lodf), 1e-10);
}

// The PTDF's blocks of buses on any number of workers, each worker solving with its own factorisation, give the bits
// of one worker; LinearAnalysis, which picks its count by the work, gives them too. An 18 x 18 lattice: 11 blocks.
TEST(LinearAnalysisLattice, PtdfBitsDoNotDependOnTheWorkers) {
    const std::size_t side = 18;
    test::StudyGrid g;
    for (std::size_t i = 0; i < side * side; ++i) {
        g.addBus(i == 0);
    }
    for (std::size_t r = 0; r < side; ++r) {
        for (std::size_t c = 0; c < side; ++c) {
            const std::size_t i = r * side + c;
            if (c + 1 < side) {
                g.addLine(i, i + 1, 0.05 + 0.01 * static_cast<double>(i % 7));
            }
            if (r + 1 < side) {
                g.addLine(i, i + side, 0.04 + 0.01 * static_cast<double>(i % 5));
            }
        }
    }
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    std::deque<NumericalCircuit> islands = nc.split_into_islands(log, true, false);
    ASSERT_EQ(islands.size(), 1u);
    const NumericalCircuit& island = islands[0];
    const PassiveBranchData& br = island.passive_branch_data;
    const SimulationIndices indices = island.get_simulation_indices();
    const ConnectivityMatrices conn(br.C_branch_bus_f, br.C_branch_bus_t, br.active);
    const LinearAdmittanceMatrices lin =
        computeLinearAdmittances(br.X, island.active_branch_data.tap_module, conn.Cf, conn.Ct);
    const SparseMatrix Bred = sparseSubmatrix(lin.Bbus, indices.no_slack, indices.no_slack);
    const auto sameBits = [](const RealMatrix& a, const RealMatrix& b) {
        return a.n_rows == b.n_rows && a.n_cols == b.n_cols &&
               std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0;
    };
    for (const bool distributed : {false, true}) {
        SCOPED_TRACE(distributed ? "distributed slack" : "slack bus");
        const RealMatrix one = computePtdf(Bred, lin.Bf, indices.no_slack, distributed, nullptr, 1);
        ASSERT_FALSE(one.has_nan());
        for (const std::uint32_t workers : {2u, 3u, 5u, 11u, 40u}) {
            EXPECT_TRUE(sameBits(computePtdf(Bred, lin.Bf, indices.no_slack, distributed, nullptr, workers), one))
                << workers << " workers";
        }
        EXPECT_TRUE(sameBits(computePtdf(Bred, lin.Bf, indices.no_slack, distributed), one));
        EXPECT_TRUE(sameBits(LinearAnalysis(nc, distributed, true).PTDF, one));
    }
}

// The reference cases: factors against the dense model read from the file here, and identities with the engine's
// DC power flow.
class LinearAnalysisReference : public ::testing::TestWithParam<const char*> {};

TEST_P(LinearAnalysisReference, FactorsEqualTheDenseDcModelOfTheFile) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << "reference cases not found (../shared/data/reference-cases)";
    }
    const std::string path = dir + "/" + GetParam() + ".raw";
    const test::RawDcModel raw = test::readRawDc(path);
    Logger log;
    const std::optional<MultiCircuit> grid = readPsseRaw(path, log);
    ASSERT_TRUE(grid.has_value());
    const NumericalCircuit nc = compile(*grid, log, 0);
    ASSERT_EQ(nc.bus_data.nbus, raw.nbus());
    ASSERT_EQ(nc.passive_branch_data.nelm, raw.nbr());

    const test::DenseDc ref = test::denseDc(raw.from, raw.to, raw.x, raw.tap, raw.status, raw.nbus(), raw.slack);
    const LinearAnalysis la(nc, false, false);
    EXPECT_TRUE(la.logger.entries.empty());
    EXPECT_LT(maxAbsDiff(la.PTDF, ref.ptdf), 1e-10);
    EXPECT_LT(maxAbsDiff(la.LODF, ref.lodf), 1e-10);
    EXPECT_EQ(arma::abs(la.LODF.diag() + 1.0).max(), 0.0);
    EXPECT_TRUE(arma::approx_equal(LinearAnalysis(nc, true, false).LODF, la.LODF, "absdiff", 0.0));

    // The band rule on a real grid: the corrected factors are the raw ones with the entries beyond 1.2 dropped.
    const LinearAnalysis corrected(nc, false, true);
    arma::mat banded = ref.lodf;
    banded.elem(arma::find(arma::abs(banded) > 1.2)).zeros();
    EXPECT_LT(maxAbsDiff(corrected.LODF, banded), 1e-10);
    EXPECT_LE(arma::abs(corrected.LODF).max(), 1.2);

    // PTDF P equals the engine's DC power flow, P of the DC model (these cases have no phase shifts).
    const RealVector P = dcInjections(nc);
    const arma::vec flows = dcFlows(nc);
    EXPECT_LT(arma::abs(la.PTDF * P - flows).max(), 1e-9 * std::max(1.0, arma::abs(flows).max()));
    EXPECT_EQ(arma::abs(la.get_shift_flows(nc)).max(), 0.0);

    // Islanding outages: the dense model, a walk over the graph and the multi-contingency flag agree.
    StringList names;
    MultiCircuit outages = *grid;
    DeviceList<ContingencyGroup> groups;
    const IdtagIndexMap branches = grid->get_branches_dict();
    std::vector<std::string> idtag_at(raw.nbr());
    for (const auto& [idtag, pos] : branches) {
        idtag_at[pos] = idtag;
    }
    for (std::size_t k = 0; k < raw.nbr(); ++k) {
        auto group = ContingencyGroup::makeDefault("N-1 " + std::to_string(k));
        outages.contingency_groups.push_back(group);
        outages.contingencies.push_back(
            std::make_shared<Contingency>("", idtag_at[k], "out", "", ContingencyOperationTypes::Active, 0.0, group));
        groups.push_back(group);
    }
    LinearMultiContingencies mc(outages, groups);
    Logger warnings;
    mc.compute(la.LODF, la.PTDF, 0.0, 0.0, &warnings);
    ASSERT_EQ(mc.multi_contingencies.size(), raw.nbr());
    std::size_t islanding = 0;
    for (std::size_t k = 0; k < raw.nbr(); ++k) {
        const bool cut = raw.status(k) != 0 && test::disconnects(raw.from, raw.to, raw.status, raw.nbus(), k);
        EXPECT_EQ(ref.splits[k], cut) << "branch " << k;
        EXPECT_EQ(mc.multi_contingencies[k]->islanding, cut) << "branch " << k;
        islanding += cut ? 1 : 0;
    }
    EXPECT_EQ(warnings.entries.size(), islanding);

    // A single outage: the outaged branch drops to zero and the others equal the DC flows without it.
    for (std::size_t k = 0; k < raw.nbr(); ++k) {
        if (ref.splits[k] || raw.status(k) == 0) {
            continue;
        }
        const RealVector post = mc.multi_contingencies[k]->get_contingency_flows(flows);
        NumericalCircuit without = nc;
        without.passive_branch_data.active(k) = 0;
        const arma::vec expected = dcFlows(without);
        EXPECT_EQ(post(k), 0.0) << "branch " << k;
        EXPECT_LT(arma::abs(post - expected).max(), 1e-9 * std::max(1.0, arma::abs(expected).max())) << "branch " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinearAnalysisReference, ::testing::Values("case14", "case118"));

} // namespace
} // namespace ondrix
