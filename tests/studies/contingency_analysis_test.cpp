#include "studies/contingency_analysis.h"

#include "core/cancellation.h"
#include "io/psse_reader.h"
#include "model/circuit/grid_counts.h"
#include "numerical/compile.h"
#include "powerflow/multi_island_pf.h"
#include "powerflow/snapshot_power_flow.h"
#include "studies/linear_analysis.h"
#include "studies/network_factor_cache.h"

#include "support/reference_cases.h"
#include "support/same_bits.h"
#include "tests/studies/study_grids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ondrix {
namespace {

using Op = ContingencyOperationTypes;

// The ring with 100 MW drawn at bus 2 and 40 MW at bus 4, 60 MW generated at bus 3, rates of 100 MW. Base flows
// by hand from the ring PTDF: l0 55, l1 55, l2 -85, l3 -25, l4 40. The groups and their flows, also by hand (a
// ring line's outage moves its flow round the ring; an injection change moves flows by its PTDF column):
//   l0 out            0     0  -140   -80   40
//   l1 out            0     0  -140   -80   40
//   l2 out          140   140     0    60   40
//   l3 out           80    80   -60     0   40
//   generator at 50% (-30 MW at bus 3)       62.5  62.5  -77.5 -47.5 40
//   load at bus 2 at 50% (+50 MW at bus 2)   30    30    -60     0   40
// so l2 is overloaded twice, l0 and l1 once each.
test::StudyGrid ringStudy(std::uint64_t nt = 1) {
    test::StudyGrid g(nt);
    g.addBus(true);
    for (int i = 0; i < 4; ++i) {
        g.addBus();
    }
    for (const auto& [f, t] : std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}, {3, 0}, {2, 4}}) {
        g.addLine(f, t, 0.1, 100.0);
    }
    g.addLoad(2, 100.0);
    g.addLoad(4, 40.0);
    g.addGenerator(3, 60.0);
    for (std::size_t k = 0; k < 4; ++k) {
        g.addOutage("l" + std::to_string(k) + " out", {k});
    }
    g.addGroup("generator at 50%", {{g.grid.generators[0]->idtag, Op::PowerPercentage, 50.0}});
    g.addGroup("load at 50%", {{g.grid.loads[0]->idtag, Op::PowerPercentage, 50.0}});
    return g;
}

const double kRingFlows[6][5] = {{0, 0, -140, -80, 40}, {0, 0, -140, -80, 40},          {140, 140, 0, 60, 40},
                                 {80, 80, -60, 0, 40},  {62.5, 62.5, -77.5, -47.5, 40}, {30, 30, -60, 0, 40}};

ContingencyAnalysisOptions options(ContingencyMethod method) {
    ContingencyAnalysisOptions o;
    o.contingency_method = method;
    o.pf_options = PowerFlowOptions(SolverType::DC);
    o.pf_options.retry_with_other_methods = false;
    o.lin_options = LinearAnalysisOptions(false, false, 0.0, 0.0);
    return o;
}

// Signed value of largest (or smallest) magnitude.
double extreme(const std::vector<double>& v, bool largest) {
    double best = v.front();
    for (const double x : v) {
        if (largest ? std::abs(x) >= std::abs(best) : std::abs(x) <= std::abs(best)) {
            best = x;
        }
    }
    return best;
}

// Every block of the two results, bit for bit.
void expectSameBits(const ContingencyAnalysisResults& a, const ContingencyAnalysisResults& b) {
    const auto same = [](const auto& x, const auto& y) { return test::sameBits(x, y); };
    for (const auto& [x, y] : {std::pair{&a.max_values, &b.max_values}, std::pair{&a.min_values, &b.min_values}}) {
        EXPECT_TRUE(same(x->voltage, y->voltage));
        EXPECT_TRUE(same(x->S, y->S));
        EXPECT_TRUE(same(x->Sf, y->Sf));
        EXPECT_TRUE(same(x->St, y->St));
        EXPECT_TRUE(same(x->If, y->If));
        EXPECT_TRUE(same(x->It, y->It));
        EXPECT_TRUE(same(x->loading, y->loading));
        EXPECT_TRUE(same(x->losses, y->losses));
        EXPECT_TRUE(same(x->tap_module, y->tap_module));
        EXPECT_TRUE(same(x->tap_angle, y->tap_angle));
        EXPECT_TRUE(same(x->gen_q, y->gen_q));
        EXPECT_TRUE(same(x->shunt_q, y->shunt_q));
        EXPECT_TRUE(same(x->error_values, y->error_values));
        EXPECT_TRUE(arma::all(x->converged_values == y->converged_values));
    }
    EXPECT_TRUE(arma::all(arma::vectorise(a.br_overload_count == b.br_overload_count)));
}

TEST(RunContingenciesRing, BothMethodsGiveTheHandCountsAndExtremes) {
    test::StudyGrid g = ringStudy();
    for (const ContingencyMethod method : {ContingencyMethod::PTDF, ContingencyMethod::PowerFlow}) {
        SCOPED_TRACE(method == ContingencyMethod::PTDF ? "PTDF" : "PowerFlow");
        Logger log;
        const ContingencyAnalysisResults r = run_contingencies(g.grid, options(method), 1, std::nullopt, &log);
        const std::vector<arma::uword> counts{1, 1, 2, 0, 0};
        for (arma::uword i = 0; i < 5; ++i) {
            EXPECT_EQ(r.br_overload_count(0, i), counts[i]) << "branch " << i;
            std::vector<double> column;
            for (const auto& flows : kRingFlows) {
                column.push_back(flows[i]);
            }
            EXPECT_NEAR(r.max_values.Sf(0, i).real(), extreme(column, true), 1e-9) << "branch " << i;
            EXPECT_NEAR(r.min_values.Sf(0, i).real(), extreme(column, false), 1e-9) << "branch " << i;
            EXPECT_NEAR(r.max_values.loading(0, i).real(), extreme(column, true) / 100.0, 1e-9) << "branch " << i;
        }
        EXPECT_EQ(arma::abs(r.avg_values.Sf.byStep()).max(), 0.0);
        EXPECT_GT(r.elapsed, 0.0);
    }
}

TEST(RunContingenciesRing, EachGroupAloneGivesItsHandFlows) {
    for (std::size_t group = 0; group < 6; ++group) {
        test::StudyGrid g = ringStudy();
        const auto keep = g.grid.contingency_groups[group];
        g.grid.contingency_groups = {keep};
        for (const ContingencyMethod method : {ContingencyMethod::PTDF, ContingencyMethod::PowerFlow}) {
            SCOPED_TRACE(std::string(method == ContingencyMethod::PTDF ? "PTDF, " : "PowerFlow, ") + keep->name);
            const ContingencyAnalysisResults r = run_contingencies(g.grid, options(method), 1);
            for (arma::uword i = 0; i < 5; ++i) {
                EXPECT_NEAR(r.max_values.Sf(0, i).real(), kRingFlows[group][i], 1e-9) << "branch " << i;
                EXPECT_NEAR(r.min_values.Sf(0, i).real(), kRingFlows[group][i], 1e-9) << "branch " << i;
            }
        }
    }
}

TEST(RunContingenciesRing, PtdfMethodLeavesIslandingGroupsOutWithAWarning) {
    test::StudyGrid g = ringStudy(3);
    g.addOutage("spur out", {4}); // would cut bus 4 off
    Logger log;
    const ContingencyAnalysisResults r =
        run_contingencies(g.grid, options(ContingencyMethod::PTDF), 2, std::vector<std::uint64_t>{2, 0}, &log);
    std::vector<std::string> warnings;
    for (const LogEntry& e : log.entries) {
        if (e.severity == LogSeverity::Warning && e.device == "spur out") {
            warnings.push_back(e.value);
        }
    }
    // The same at both time steps studied: said once, with the count after the group's idtag.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], g.grid.contingency_groups.back()->idtag + "; 2 time steps");
    EXPECT_EQ(r.br_overload_count(0, 2), 2u);
    EXPECT_NEAR(std::abs(r.min_values.Sf(0, 4)), 40.0, 1e-9); // the spur never dropped to 0
    EXPECT_EQ(arma::accu(r.br_overload_count.row(1)), 0u);    // step 1 not asked for
}

// The ring study with a line l5 of X 0 from bus 4 to a bus 5, in service at step 1 only: that step has no linear
// factors (they would all be wrong), so an Error names the branch, its row stays zero and it is failed with an
// error of no measure; the steps around it give the hand values, whatever the thread count.
TEST(RunContingenciesRing, PtdfStepWithABranchOfZeroReactanceIsAnErrorAndFailed) {
    test::StudyGrid g = ringStudy(3);
    g.addBus();
    auto zero = g.addLine(4, 5, 0.0);
    zero->active.fill(false);
    zero->active.set(1, true);
    for (const std::int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        Logger log;
        const ContingencyAnalysisResults r =
            run_contingencies(g.grid, options(ContingencyMethod::PTDF), threads, std::nullopt, &log);
        std::vector<const LogEntry*> errors;
        for (const LogEntry& e : log.entries) {
            if (e.severity == LogSeverity::Error) {
                errors.push_back(&e);
            }
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]->msg, "Branch of zero reactance: no linear factors");
        EXPECT_EQ(errors[0]->device, "l5");
        for (const PowerFlowResults* values : {&r.max_values, &r.min_values}) {
            EXPECT_EQ(values->error_values(1), std::numeric_limits<double>::infinity());
            EXPECT_EQ(values->error_values(0), 0.0);
            EXPECT_EQ(values->error_values(2), 0.0);
            EXPECT_EQ(arma::accu(values->converged_values), 0);
        }
        EXPECT_EQ(arma::abs(r.max_values.Sf.row(1)).max(), 0.0);
        EXPECT_EQ(arma::accu(r.br_overload_count.row(1)), 0u);
        for (const arma::uword t : {0u, 2u}) {
            for (arma::uword i = 0; i < 5; ++i) {
                std::vector<double> column;
                for (const auto& flows : kRingFlows) {
                    column.push_back(flows[i]);
                }
                EXPECT_NEAR(r.max_values.Sf(t, i).real(), extreme(column, true), 1e-9) << t << ", branch " << i;
            }
            EXPECT_EQ(r.br_overload_count(t, 2), 2u);
        }
    }
}

TEST(RunContingenciesRing, AnInServiceEventIsNoOutage) {
    test::StudyGrid g = ringStudy();
    g.grid.contingencies.clear();
    g.grid.contingency_groups.clear();
    g.addGroup("l2 stays in", {{g.grid.lines[2]->idtag, Op::Active, 1.0}});
    const ContingencyAnalysisResults r = run_contingencies(g.grid, options(ContingencyMethod::PTDF), 1);
    EXPECT_NEAR(r.max_values.Sf(0, 2).real(), -85.0, 1e-9);
    EXPECT_EQ(arma::accu(r.br_overload_count), 0u);
}

// An event naming no device of the grid, and a group without events: each method names them in the study's log,
// by the group, once for all the steps, and prints nothing; the group's other event still counts. Without a logger
// the study's tally holds them.
TEST(RunContingenciesRing, EventsThatFindNothingAreLoggedNotPrinted) {
    const std::uint64_t nt = 3;
    test::StudyGrid g = ringStudy(nt);
    g.grid.contingencies.clear();
    g.grid.contingency_groups.clear();
    // The slack fed, so that it is not the grid's infinite bus: the Warnings are the events' alone.
    auto feed = ExternalGrid::makeDefault(nt, "feed");
    feed->bus = g.grid.buses[0];
    g.grid.external_grids.push_back(feed);
    g.addGroup("l2 and a stranger out", {{g.grid.lines[2]->idtag, Op::Active, 0.0}, {"nobody", Op::Active, 0.0}});
    const auto empty = g.addGroup("nothing", {});
    for (const ContingencyMethod method : {ContingencyMethod::PTDF, ContingencyMethod::PowerFlow}) {
        SCOPED_TRACE(method == ContingencyMethod::PTDF ? "PTDF" : "PowerFlow");
        const std::string not_found = method == ContingencyMethod::PTDF ? "Contingency branch idtag not found"
                                                                        : "Contingency device idtag not found";
        for (const std::int32_t threads : {1, 3}) {
            Logger log;
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            const ContingencyAnalysisResults r =
                run_contingencies(g.grid, options(method), threads, std::nullopt, &log);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            std::vector<std::string> named;
            for (const LogEntry& e : log.entries) {
                if (e.severity == LogSeverity::Warning) {
                    named.push_back(e.msg + "|" + e.device + "|" + e.value);
                }
            }
            EXPECT_EQ(named, (std::vector<std::string>{not_found + "|l2 and a stranger out|nobody",
                                                       "Contingency group without events|nothing|" + empty->idtag}))
                << threads << " threads";
            for (std::uint64_t t = 0; t < nt; ++t) {
                EXPECT_NEAR(r.max_values.Sf(t, 0).real(), kRingFlows[2][0], 1e-9); // l2 out
            }
        }
        UnloggedErrors tally;
        runContingenciesUnlogged(g.grid, options(method), 3, std::nullopt, std::nullopt, tally);
        EXPECT_EQ(tally.count, 2u);
        EXPECT_EQ(tally.warnings, 2u);
        ASSERT_TRUE(tally.first.has_value());
        EXPECT_EQ(tally.first->msg, not_found);
    }
}

TEST(RunContingenciesRing, ThreadCountsGiveIdenticalResults) {
    const std::uint64_t nt = 12;
    test::StudyGrid g = ringStudy(nt);
    std::vector<double> P(nt);
    for (std::uint64_t t = 0; t < nt; ++t) {
        P[t] = 60.0 + 10.0 * static_cast<double>(t); // the later steps overload more
    }
    g.grid.loads[0]->P.init_dense(P);
    g.grid.lines[3]->X = 0.1; // same network at every step
    const std::vector<std::uint64_t> indices{11, 3, 3, 0, 7, 5, 1, 2, 9, 10, 4, 8, 6};
    for (const ContingencyMethod method : {ContingencyMethod::PTDF, ContingencyMethod::PowerFlow}) {
        SCOPED_TRACE(method == ContingencyMethod::PTDF ? "PTDF" : "PowerFlow");
        const ContingencyAnalysisResults one = run_contingencies(g.grid, options(method), 1, indices);
        for (const std::int32_t threads : {2, 8}) {
            const ContingencyAnalysisResults many = run_contingencies(g.grid, options(method), threads, indices);
            EXPECT_TRUE(arma::approx_equal(one.max_values.Sf.byStep(), many.max_values.Sf.byStep(), "absdiff", 0.0))
                << threads;
            EXPECT_TRUE(
                arma::approx_equal(one.min_values.loading.byStep(), many.min_values.loading.byStep(), "absdiff", 0.0));
            EXPECT_TRUE(arma::all(arma::vectorise(one.br_overload_count == many.br_overload_count)));
        }
        // Three steps on eight threads: the steps share them out and each step's groups run on two.
        const std::vector<std::uint64_t> few{11, 3, 0};
        expectSameBits(run_contingencies(g.grid, options(method), 1, few),
                       run_contingencies(g.grid, options(method), 8, few));
        // Step 3 is named twice: every group counted twice there, as if studied twice in a row.
        const ContingencyAnalysisResults once =
            run_contingencies(g.grid, options(method), 1, std::vector<std::uint64_t>{3});
        EXPECT_TRUE(arma::all(arma::vectorise(one.br_overload_count.row(3) == 2 * once.br_overload_count.row(3))));
        EXPECT_GT(arma::accu(one.br_overload_count.row(11)), arma::accu(one.br_overload_count.row(0)));
    }
}

std::vector<const LogEntry*> warningsNaming(const Logger& log, const std::string& device) {
    std::vector<const LogEntry*> out;
    for (const LogEntry& e : log.entries) {
        if (e.severity == LogSeverity::Warning && e.device == device) {
            out.push_back(&e);
        }
    }
    return out;
}

// acMesh with one group per line in service.
test::StudyGrid meshN1() {
    test::StudyGrid g = test::acMesh();
    for (std::size_t k = 0; k < g.grid.lines.size(); ++k) {
        if (g.grid.lines[k]->active.get(0)) {
            g.addOutage("l" + std::to_string(k) + " out", {k});
        }
    }
    return g;
}

ContingencyAnalysisOptions newtonOptions() {
    ContingencyAnalysisOptions o;
    o.contingency_method = ContingencyMethod::PowerFlow;
    o.pf_options = PowerFlowOptions(SolverType::NR);
    o.pf_options.retry_with_other_methods = false;
    return o;
}

// The from-side flows of the grid with these lines switched off, by the plain power flow of each of its islands.
ComplexVector flowsWithLinesOff(MultiCircuit& grid, const std::vector<std::size_t>& lines,
                                const PowerFlowOptions& options) {
    for (const std::size_t k : lines) {
        grid.lines[k]->active.set(0, false);
    }
    const PowerFlowResults r = multi_island_pf(grid, options, 1);
    for (const std::size_t k : lines) {
        grid.lines[k]->active.set(0, true);
    }
    return r.Sf.row(0).st();
}

ComplexVector rowOf(const ComplexStepMatrix& M, arma::uword t) {
    return M.row(t).st();
}

// meshN1 and a second spur whose near end has a unit (see the drawing of acMesh):
//   (3) --l10-- (7) gen 30 MW --l11-- (8) load 20 + j5
// l9 out cuts bus 6 off every unit; l10 out leaves buses 7 and 8 their own unit; l11 out cuts bus 8 off.
TEST(RunContingenciesPowerFlow, SplittingGroupsAreSolvedIslandByIslandAndNamedOnce) {
    for (const SolverType solver : {SolverType::NR, SolverType::DC}) {
        SCOPED_TRACE(static_cast<int>(solver));
        ContingencyAnalysisOptions o = newtonOptions();
        o.pf_options = PowerFlowOptions(solver);
        o.pf_options.retry_with_other_methods = false;
        o.pf_options.tolerance = 1e-10;
        test::StudyGrid g = test::acMesh();
        g.addBus();
        g.addBus();
        g.addLine(3, 7, 0.1);
        g.addLine(7, 8, 0.1)->R = 0.02;
        g.addGenerator(7, 30.0);
        g.addLoad(8, 20.0)->Q.fill(5.0);
        for (std::size_t k = 0; k < g.grid.lines.size(); ++k) {
            if (g.grid.lines[k]->active.get(0)) {
                g.addOutage("l" + std::to_string(k) + " out", {k});
            }
        }
        Logger log;
        const ContingencyAnalysisResults all = run_contingencies(g.grid, o, 1, std::nullopt, &log);
        EXPECT_EQ(all.max_values.converged_values(0), 1);
        struct Case {
            std::size_t line;
            const char* warning;
        };
        const Case cases[] = {
            {9, "The contingency group splits the grid: 1 bus is left without a unit, at 0"},
            {10, "The contingency group splits the grid: every island keeps a unit"},
            {11, "The contingency group splits the grid: 1 bus is left without a unit, at 0"},
        };
        const DeviceList<ContingencyGroup> groups = g.grid.contingency_groups;
        std::vector<ComplexVector> split_flows;
        for (const Case& c : cases) {
            const std::string name = "l" + std::to_string(c.line) + " out";
            SCOPED_TRACE(name);
            const auto named = warningsNaming(log, name);
            ASSERT_EQ(named.size(), 1u);
            EXPECT_EQ(named[0]->msg, c.warning);
            // The group alone: its flows are those of the grid without the line.
            const auto it =
                std::find_if(groups.begin(), groups.end(), [&](const auto& gr) { return gr->name == name; });
            ASSERT_NE(it, groups.end());
            EXPECT_EQ(named[0]->value, (*it)->idtag);
            g.grid.contingency_groups = {*it};
            const ContingencyAnalysisResults alone = run_contingencies(g.grid, o, 1);
            g.grid.contingency_groups = groups;
            const ComplexVector expected = flowsWithLinesOff(g.grid, {c.line}, o.pf_options);
            EXPECT_LT(arma::abs(rowOf(alone.max_values.Sf, 0) - expected).max(), 1e-6);
            EXPECT_EQ(alone.max_values.converged_values(0), 1);
            split_flows.push_back(expected);
        }
        // The extremes take them in as any other group: per branch the flow of largest modulus is that of the groups
        // that split nothing or of one of the three.
        DeviceList<ContingencyGroup> whole;
        for (const auto& gr : groups) {
            if (gr->name != "l9 out" && gr->name != "l10 out" && gr->name != "l11 out") {
                whole.push_back(gr);
            }
        }
        g.grid.contingency_groups = whole;
        const ContingencyAnalysisResults others = run_contingencies(g.grid, o, 1);
        g.grid.contingency_groups = groups;
        const ComplexVector hi = rowOf(all.max_values.Sf, 0);
        const ComplexVector lo = rowOf(all.min_values.Sf, 0);
        for (arma::uword e = 0; e < hi.n_elem; ++e) {
            double largest = std::abs(others.max_values.Sf(0, e));
            double smallest = std::abs(others.min_values.Sf(0, e));
            for (const ComplexVector& f : split_flows) {
                largest = std::max(largest, std::abs(f(e)));
                smallest = std::min(smallest, std::abs(f(e)));
            }
            EXPECT_NEAR(std::abs(hi(e)), largest, 1e-6) << "branch " << e;
            EXPECT_NEAR(std::abs(lo(e)), smallest, 1e-6) << "branch " << e;
        }
        EXPECT_EQ(std::abs(all.min_values.voltage(0, 6)), 0.0); // cut off by l9 out
        EXPECT_EQ(std::abs(all.min_values.voltage(0, 8)), 0.0); // cut off by l11 out
        EXPECT_GT(std::abs(all.min_values.voltage(0, 7)), 0.9); // its unit kept it
    }
}

// A load far beyond what its two lines can carry: no power flow solution.
TEST(RunContingenciesPowerFlow, FailingGroupIsNamedAndLeftOut) {
    test::StudyGrid with = meshN1();
    test::StudyGrid without = meshN1();
    with.addGroup("load at 10000%", {{with.grid.loads[0]->idtag, Op::PowerPercentage, 10000.0}});
    const ContingencyAnalysisOptions o = newtonOptions();
    Logger log;
    const ContingencyAnalysisResults a = run_contingencies(with.grid, o, 1, std::nullopt, &log);
    const ContingencyAnalysisResults b = run_contingencies(without.grid, o, 1);
    const auto named = warningsNaming(log, "load at 10000%");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0]->msg, "The power flow of the contingency group did not converge: its results are left out");
    EXPECT_GT(std::stod(named[0]->value), o.pf_options.tolerance);
    // The group's own power flow: the grid with the load scaled, from the base case.
    Logger quiet;
    NumericalCircuit nc = compile(with.grid, quiet, 0);
    nc.build_idtag_lookup();
    const NumericPowerFlowResults base = snapshotPowerFlow(nc, o.pf_options);
    nc.set_contingencies_status(with.grid.get_contingency_group_dict().at(with.grid.contingency_groups.back()->idtag),
                                false);
    const NumericPowerFlowResults failed = snapshotPowerFlow(nc, o.pf_options, base.V);
    ASSERT_FALSE(failed.converged);
    // The extremes and counts are those of the other groups; the step's flags say that something failed, and its
    // errors are that group's.
    EXPECT_EQ(a.max_values.converged_values(0), 0);
    EXPECT_EQ(a.min_values.converged_values(0), 0);
    EXPECT_EQ(b.max_values.converged_values(0), 1);
    EXPECT_NEAR(a.max_values.error_values(0), failed.error, 1e-9 * failed.error);
    EXPECT_EQ(a.min_values.error_values(0), a.max_values.error_values(0));
    ContingencyAnalysisResults flagged = b;
    flagged.setFailed(0, a.max_values.error_values(0));
    expectSameBits(a, flagged);

    // The failing group alone: nothing merged, and the step still reads as failed with that error.
    with.grid.contingency_groups = {with.grid.contingency_groups.back()};
    const ContingencyAnalysisResults only = run_contingencies(with.grid, o, 1);
    EXPECT_EQ(only.max_values.converged_values(0), 0);
    EXPECT_EQ(only.max_values.error_values(0), a.max_values.error_values(0));
    EXPECT_EQ(arma::abs(only.max_values.Sf.byStep()).max(), 0.0);
}

// The ring by DC with its one voltage-holding unit on the slack's bus (the generator of bus 3 holds none):
// switching that bus off leaves the rest a source but no reference, so the group's island is not solved and stays
// at zero. Its error is the mismatch of those zero voltages, the largest injection: the 100 MW load of bus 2, 1 p.u.
// of Sbase 100. The step's error says that it failed.
TEST(RunContingenciesPowerFlow, AGroupThatLeavesNothingToSolveFailsWithTheMismatchOfItsZeroVoltages) {
    test::StudyGrid g = ringStudy();
    g.grid.generators[0]->is_controlled = false;
    g.grid.contingencies.clear();
    g.grid.contingency_groups.clear();
    g.addGroup("slack bus out", {{g.grid.buses[0]->idtag, Op::Active, 0.0}});
    Logger log;
    const ContingencyAnalysisResults r =
        run_contingencies(g.grid, options(ContingencyMethod::PowerFlow), 1, std::nullopt, &log);
    EXPECT_EQ(warningsNaming(log, "slack bus out").size(), 1u);
    EXPECT_EQ(r.max_values.converged_values(0), 0);
    EXPECT_NEAR(r.max_values.error_values(0), 1.0, 1e-12);
}

// N-1 by Newton-Raphson, one step named twice: the base case logs the formulation it uses at each step, and so
// does every group solved (the one that splits the grid too, on its island). Each is said once, with its count; the
// splitting group's Warning stays as it is.
TEST(RunContingenciesPowerFlow, WhatEveryGroupAndStepLogsAlikeIsSaidOnceWithTheCount) {
    const test::StudyGrid g = meshN1();
    const std::size_t solved = g.grid.contingency_groups.size();
    std::vector<std::string> first;
    for (const std::int32_t threads : {1, 4}) {
        Logger log;
        run_contingencies(g.grid, newtonOptions(), threads, std::vector<std::uint64_t>{0, 0}, &log);
        std::vector<std::string> used;
        std::vector<std::string> all;
        for (const LogEntry& e : log.entries) {
            if (e.msg == "Using limited features power flow") {
                used.push_back(e.value);
            }
            all.push_back(e.msg + " | " + e.device + " | " + e.value);
        }
        EXPECT_EQ(used, (std::vector<std::string>{"2 time steps",
                                                  std::to_string(solved) + " contingency groups; 2 time steps"}))
            << "n_threads " << threads;
        const auto named = warningsNaming(log, "l9 out");
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0]->value, g.grid.contingency_groups.back()->idtag + "; 2 time steps");
        if (first.empty()) {
            first = all;
        } else {
            EXPECT_EQ(all, first) << "the same log on any number of threads";
        }
    }
}

std::atomic<int> ca_polls{0};
std::atomic<int> ca_yes_at{0};

bool contingencyPoll() {
    return ++ca_polls >= ca_yes_at.load();
}

// A host's yes stops the study at the next step, group run, factor block or solver iteration, with StudyCancelled;
// the next study gives the same bits as before.
TEST(RunContingencies, CancelledStudyStopsAndLeavesNoTrace) {
    const test::StudyGrid g = meshN1();
    struct Case {
        const char* why;
        ContingencyAnalysisOptions options;
    };
    const std::vector<Case> cases = {
        {"PTDF", options(ContingencyMethod::PTDF)},
        {"DC power flow", options(ContingencyMethod::PowerFlow)},
        {"Newton-Raphson", newtonOptions()},
    };
    for (const auto& c : cases) {
        const ContingencyAnalysisResults before = run_contingencies(g.grid, c.options, 1);
        for (const int yes_at : {1, 3, 6}) {
            SCOPED_TRACE(std::string(c.why) + ", yes at poll " + std::to_string(yes_at));
            ca_polls = 0;
            ca_yes_at = yes_at;
            {
                Cancellation cancellation(&contingencyPoll);
                const CancellationScope scope(&cancellation, true);
                EXPECT_THROW(run_contingencies(g.grid, c.options, 1), StudyCancelled);
            }
            EXPECT_EQ(ca_polls.load(), yes_at);
            expectSameBits(before, run_contingencies(g.grid, c.options, 1));
        }
    }
}

TEST(RunContingenciesPowerFlow, NoGroupIsAWarning) {
    test::StudyGrid g = test::acMesh();
    for (const ContingencyMethod method : {ContingencyMethod::PTDF, ContingencyMethod::PowerFlow}) {
        Logger log;
        const ContingencyAnalysisResults r = run_contingencies(g.grid, options(method), 1, std::nullopt, &log);
        std::size_t warnings = 0;
        for (const LogEntry& e : log.entries) {
            warnings += e.severity == LogSeverity::Warning && e.msg.find("no contingency group") != std::string::npos;
        }
        EXPECT_EQ(warnings, 1u);
        EXPECT_EQ(arma::abs(r.max_values.Sf.byStep()).max(), 0.0);
    }
}

// One step, the groups shared out over the threads: the same bits for any count, both methods, with groups that
// are solved on the kept network model, by the snapshot power flow, left out as splitting and evaluated with
// injection changes.
TEST(RunContingenciesPowerFlow, OneStepGivesTheSameBitsOnAnyNumberOfThreads) {
    test::StudyGrid g = meshN1();
    g.addGroup("load at 50%", {{g.grid.loads[1]->idtag, Op::PowerPercentage, 50.0}});
    g.addGroup("l8 in", {{g.grid.lines[8]->idtag, Op::Active, 1.0}});
    g.addGroup("l0 and shunt", {{g.grid.lines[0]->idtag, Op::Active, 0.0}, {g.grid.shunts[0]->idtag, Op::Active, 0.0}});
    ContingencyAnalysisOptions linear = options(ContingencyMethod::PTDF);
    for (const ContingencyAnalysisOptions& o : {newtonOptions(), linear}) {
        SCOPED_TRACE(o.contingency_method == ContingencyMethod::PTDF ? "PTDF" : "PowerFlow");
        Logger log_one;
        const ContingencyAnalysisResults one = run_contingencies(g.grid, o, 1, std::nullopt, &log_one);
        for (const std::int32_t threads : {2, 8}) {
            SCOPED_TRACE(threads);
            Logger log;
            const ContingencyAnalysisResults many = run_contingencies(g.grid, o, threads, std::nullopt, &log);
            expectSameBits(one, many);
            ASSERT_EQ(log.entries.size(), log_one.entries.size());
            for (std::size_t i = 0; i < log.entries.size(); ++i) {
                EXPECT_EQ(log.entries[i].msg, log_one.entries[i].msg);
                EXPECT_EQ(log.entries[i].device, log_one.entries[i].device);
            }
        }
    }
}

// Two buses and no branch: each bus an island of its own, held by its unit. Both methods run every group, the branch
// blocks are empty, and the buses keep the voltages their units hold.
TEST(RunContingencies, AGridWithoutBranchesRunsByBothMethods) {
    test::StudyGrid g(2);
    g.addBus(true);
    g.addBus();
    g.addGenerator(0, 10.0);
    g.addGenerator(1, 20.0)->Vset.fill(1.03);
    g.addLoad(0, 10.0);
    g.addLoad(1, 20.0);
    g.addGroup("load at 50%", {{g.grid.loads[1]->idtag, Op::PowerPercentage, 50.0}});
    g.addGroup("generator out", {{g.grid.generators[1]->idtag, Op::Active, 0.0}});
    g.addGroup("nothing", {});
    ContingencyAnalysisOptions pf = newtonOptions();
    for (const ContingencyAnalysisOptions& o :
         {pf, options(ContingencyMethod::PowerFlow), options(ContingencyMethod::PTDF)}) {
        SCOPED_TRACE(static_cast<int>(o.contingency_method));
        for (const std::int32_t threads : {1, 4}) {
            Logger log;
            const ContingencyAnalysisResults r = run_contingencies(g.grid, o, threads, std::nullopt, &log);
            EXPECT_EQ(r.br_overload_count.n_cols, 0u);
            EXPECT_EQ(r.max_values.Sf.byStep().n_rows, 0u);
            if (o.contingency_method == ContingencyMethod::PowerFlow) {
                for (arma::uword t = 0; t < 2; ++t) {
                    EXPECT_EQ(r.max_values.converged_values(t), 1);
                    EXPECT_NEAR(std::abs(r.max_values.voltage(t, 0)), 1.0, 1e-12);
                    EXPECT_NEAR(std::abs(r.max_values.voltage(t, 1)), 1.03, 1e-12);
                }
            }
        }
    }
}

TEST(RunContingenciesErrors, BadIndicesUnknownMethodsAndWorkerErrors) {
    test::StudyGrid g = ringStudy(4);
    {
        Logger log;
        try {
            run_contingencies(g.grid, options(ContingencyMethod::PTDF), 4, std::vector<std::uint64_t>{0, 4}, &log);
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "Index out of range for time steps: time index 4 with 4 time steps");
        }
        EXPECT_TRUE(log.entries.empty()); // nothing was compiled
    }
    try {
        run_contingencies(g.grid, options(static_cast<ContingencyMethod>(7)), 1);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown contingency method 7");
    }
    struct Row {
        ContingencyMethod method;
        std::int32_t threads;
        const char* text;
    };
    const Row rows[] = {{ContingencyMethod::HELM, 1, "HELM contingency analysis not implemented"},
                        {ContingencyMethod::HELM, 8, "HELM contingency analysis not implemented"},
                        {ContingencyMethod::OptimalPowerFlow, 3, "Optimal power contingency analysis not implemented"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.threads);
        try {
            run_contingencies(g.grid, options(row.method), row.threads);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), row.text);
        }
    }
    // No time step: nothing to fail on.
    const ContingencyAnalysisResults none =
        run_contingencies(g.grid, options(ContingencyMethod::HELM), 8, std::vector<std::uint64_t>{});
    EXPECT_EQ(arma::accu(none.br_overload_count), 0u);
    EXPECT_GE(none.elapsed, 0.0);

    // A provided base flow of the wrong length fails in the workers with the library's size error, type kept.
    ContingencyAnalysisOptions bad = options(ContingencyMethod::PTDF);
    bad.use_provided_flows = true;
    bad.Pf = RealVector{1.0, 2.0};
    Logger log;
    EXPECT_THROW(run_contingencies(g.grid, bad, 4, std::nullopt, &log), std::logic_error);
    bad.use_provided_flows = false; // then Pf is ignored
    EXPECT_NO_THROW(run_contingencies(g.grid, bad, 4));
}

// A shunt's conductance draws power: scaling it down is an injection, as for a load.
TEST(RunContingenciesRing, ShuntScalingEntersAsAWithdrawalChange) {
    test::StudyGrid g = ringStudy();
    g.grid.contingencies.clear();
    g.grid.contingency_groups.clear();
    const auto shunt = g.addShunt(1, 30.0, 0.0);
    g.addGroup("shunt at 50%", {{shunt->idtag, Op::PowerPercentage, 50.0}});
    // Halving its 30 MW frees 15 MW at bus 1, which the slack no longer supplies: by hand, 15 times the ring
    // PTDF column of bus 1 on top of the base flows.
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    PowerFlowOptions dc(SolverType::DC);
    dc.retry_with_other_methods = false;
    const RealVector base = arma::real(snapshotPowerFlow(nc, dc).Sf);
    const RealVector expected = base + 15.0 * RealVector(test::ringPtdfByHand().col(1));
    // The method's base flows are the DC power flow's, which draws the shunt's 30 MW at bus 1.
    const ContingencyAnalysisResults r = run_contingencies(g.grid, options(ContingencyMethod::PTDF), 1);
    EXPECT_LT(arma::abs(RealVector(arma::real(r.max_values.Sf.row(0).t())) - expected).max(), 1e-9);
}

TEST(RunContingenciesRing, ProvidedBaseFlowsAreUsed) {
    test::StudyGrid g = ringStudy();
    ContingencyAnalysisOptions o = options(ContingencyMethod::PTDF);
    o.use_provided_flows = true;
    o.Pf = RealVector{10.0, 10.0, 10.0, 10.0, 0.0};
    g.grid.contingencies.clear();
    g.grid.contingency_groups.clear();
    g.addOutage("l0 out", {0});
    const ContingencyAnalysisResults r = run_contingencies(g.grid, o, 1);
    // l0's 10 MW go round: l1..l3 each lose 10.
    EXPECT_NEAR(r.max_values.Sf(0, 1).real(), 0.0, 1e-12);
    EXPECT_NEAR(r.max_values.Sf(0, 0).real(), 0.0, 1e-12);
}

TEST(NetworkFactorCacheTest, SharesOneNetworkAndBuildsAnother) {
    test::StudyGrid g = ringStudy();
    Logger log;
    const NumericalCircuit a = compile(g.grid, log, 0);
    NumericalCircuit b = a;
    b.load_data.S(0) *= 2.0; // injections only: same network
    NumericalCircuit c = a;
    c.passive_branch_data.X(1) = 0.2;
    NetworkFactorCache cache(1);
    const LinearMultiContingencies none(g.grid, {});
    const auto build = [&] {
        return std::make_shared<const NetworkFactors>(NetworkFactors{RealMatrix(), none, Logger(), {}, {}, {}});
    };
    { const auto lease = cache.get(a, build); }
    { const auto lease = cache.get(b, build); }
    EXPECT_EQ(cache.builds(), 1u);
    { const auto lease = cache.get(c, build); }
    EXPECT_EQ(cache.builds(), 2u);
    { const auto lease = cache.get(a, build); } // its slot was reused
    EXPECT_EQ(cache.builds(), 3u);
    // 10,000 buses and 20,000 branches take about 6 GB each: two fit in 16 GB.
    EXPECT_EQ(NetworkFactorCache::capacityFor(10000, 20000, 16e9), 2u);
    EXPECT_EQ(NetworkFactorCache::capacityFor(10000, 20000, 1e9), 1u);
}

TEST(NetworkFactorCacheTest, ANetworkWithAReactanceThatIsNotANumberIsBuiltOnce) {
    // NaN equals no number, itself included: each step of such a network would build its failing factors again.
    test::StudyGrid g = ringStudy();
    Logger log;
    NumericalCircuit a = compile(g.grid, log, 0);
    a.passive_branch_data.X(1) = std::numeric_limits<double>::quiet_NaN();
    const NumericalCircuit b = a;
    NetworkFactorCache cache(1);
    const LinearMultiContingencies none(g.grid, {});
    const auto build = [&] {
        return std::make_shared<const NetworkFactors>(NetworkFactors{RealMatrix(), none, Logger(), {}, {}, {}});
    };
    { const auto lease = cache.get(a, build); }
    { const auto lease = cache.get(b, build); }
    EXPECT_EQ(cache.builds(), 1u);
}

TEST(NetworkFactorCacheTest, AStoppedCallBuildsNoFactors) {
    // As a step that waited for another step's build, which the stop ended, finds it when it wakes.
    test::StudyGrid g = ringStudy();
    Logger log;
    const NumericalCircuit nc = compile(g.grid, log, 0);
    NetworkFactorCache cache(1);
    const LinearMultiContingencies none(g.grid, {});
    std::atomic<int> built{0};
    const auto build = [&] {
        ++built;
        return std::make_shared<const NetworkFactors>(NetworkFactors{RealMatrix(), none, Logger(), {}, {}, {}});
    };
    Cancellation cancellation;
    const CancellationScope scope(&cancellation, true);
    cancellation.request();
    EXPECT_THROW(cache.get(nc, build), StudyCancelled);
    EXPECT_EQ(built.load(), 0);
    EXPECT_EQ(cache.builds(), 0u);
}

// A step asked for more workers than any machine holds takes one per group at most: each keeps its own solver or
// buffers, so a count past the groups would only fill the memory. The same bits as one worker, in both methods.
TEST(RunContingencies, AStepTakesNoMoreWorkersThanItHasGroups) {
    const test::StudyGrid g = ringStudy();
    const LinearMultiContingencies factors(g.grid, g.grid.contingency_groups, nullptr);
    for (const ContingencyMethod method : {ContingencyMethod::PowerFlow, ContingencyMethod::PTDF}) {
        SCOPED_TRACE(method == ContingencyMethod::PTDF ? "PTDF" : "PowerFlow");
        const auto step = [&](std::uint32_t threads) {
            ContingencyAnalysisResults results(g.grid.buses.size(), branchColumns(g.grid), 0, 0,
                                               g.grid.generators.size(), 0, 0, g.grid.time_array);
            Logger log;
            if (method == ContingencyMethod::PTDF) {
                contingencyByPtdf(g.grid, options(method), factors, log, 0, results, nullptr, threads);
            } else {
                contingencyByPowerFlow(g.grid, options(method), factors, log, 0, results, threads);
            }
            return results;
        };
        const ContingencyAnalysisResults one = step(1);
        EXPECT_GT(arma::accu(one.br_overload_count), 0u);
        expectSameBits(one, step(std::numeric_limits<std::uint32_t>::max()));
    }
}

bool splitsText(const LogEntry& e) {
    return e.severity == LogSeverity::Warning && e.msg.rfind("The contingency group splits the grid", 0) == 0;
}

// The groups that step 0's Warnings name as splitting the grid, each with its count of Warnings: from the step's own
// log, which names every group (a study says a kind that many groups log once, naming the first few).
std::map<std::string, int> splittingAtStep0(const MultiCircuit& grid, const ContingencyAnalysisOptions& o) {
    const LinearMultiContingencies factors(grid, grid.contingency_groups, nullptr);
    ContingencyAnalysisResults results(grid.buses.size(), branchColumns(grid), grid.hvdc_lines.size(), grid.vscs.size(),
                                       grid.generators.size(), grid.batteries.size(),
                                       grid.shunts.size() + grid.controllable_shunts.size(), grid.time_array);
    Logger log;
    if (o.contingency_method == ContingencyMethod::PTDF) {
        contingencyByPtdf(grid, o, factors, log, 0, results);
    } else {
        contingencyByPowerFlow(grid, o, factors, log, 0, results);
    }
    std::map<std::string, int> names;
    for (const LogEntry& e : log.entries) {
        if (splitsText(e)) {
            ++names[e.device];
        }
    }
    return names;
}

// How many groups a study's log says split the grid: an entry for many counts them all ("9 times").
std::uint64_t splittingTold(const Logger& log) {
    std::uint64_t n = 0;
    for (const LogEntry& e : log.entries) {
        if (splitsText(e)) {
            const std::size_t blank = e.value.find(" times");
            n += blank == std::string::npos ? 1 : std::stoull(e.value.substr(0, blank));
        }
    }
    return n;
}

// N-1 AC of every branch of case118, one step: many runs of groups on the threads, the same bits for any count.
TEST(RunContingenciesReference, Case118AcOutagesGiveTheSameBitsOnAnyNumberOfThreads) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << "reference cases not found (../shared/data/reference-cases)";
    }
    Logger log;
    std::optional<MultiCircuit> grid = readPsseRaw(dir + "/case118.raw", log);
    ASSERT_TRUE(grid.has_value());
    const IdtagIndexMap branches = grid->get_branches_dict();
    for (const auto& [idtag, pos] : branches) {
        auto group = ContingencyGroup::makeDefault("N-1 " + std::to_string(pos));
        grid->contingency_groups.push_back(group);
        grid->contingencies.push_back(std::make_shared<Contingency>("", idtag, "", "", Op::Active, 0.0, group));
    }
    const ContingencyAnalysisOptions o = newtonOptions();
    Logger pf_log;
    const ContingencyAnalysisResults one = run_contingencies(*grid, o, 1, std::nullopt, &pf_log);
    for (const std::int32_t threads : {2, 8}) {
        SCOPED_TRACE(threads);
        expectSameBits(one, run_contingencies(*grid, o, threads));
    }
    EXPECT_GT(arma::abs(one.max_values.Sf.byStep()).max(), 0.0);
    // The groups the power-flow method finds splitting are those the linear factors mark, and each study counts them.
    Logger ptdf_log;
    run_contingencies(*grid, options(ContingencyMethod::PTDF), 1, std::nullopt, &ptdf_log);
    const std::map<std::string, int> by_pf = splittingAtStep0(*grid, o);
    EXPECT_FALSE(by_pf.empty());
    EXPECT_EQ(by_pf, splittingAtStep0(*grid, options(ContingencyMethod::PTDF)));
    EXPECT_EQ(splittingTold(pf_log), by_pf.size());
    EXPECT_EQ(splittingTold(ptdf_log), by_pf.size());
}

// N-1 AC of every branch of case118: the outages that split the grid (a unit or load buses cut off) are solved
// island by island. Each one's flows are those of the grid with the branch switched off, solved by multi_island_pf;
// each is named in one Warning; and the extremes over all groups take them in.
TEST(RunContingenciesReference, Case118SplittingOutagesAreThePowerFlowsOfTheirIslands) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << "reference cases not found (../shared/data/reference-cases)";
    }
    Logger read_log;
    std::optional<MultiCircuit> grid = readPsseRaw(dir + "/case118.raw", read_log);
    ASSERT_TRUE(grid.has_value());
    // Each branch by idtag, to switch it off in the grid itself.
    std::map<std::string, std::shared_ptr<BranchParent>> branch_of;
    for (const auto& line : grid->lines) {
        branch_of[line->idtag] = line;
    }
    for (const auto& tr : grid->transformers) {
        branch_of[tr->idtag] = tr;
    }
    const IdtagIndexMap branches = grid->get_branches_dict();
    ASSERT_EQ(branch_of.size(), branches.size());
    std::map<std::string, std::string> branch_of_group;
    for (const auto& [idtag, pos] : branches) {
        auto group = ContingencyGroup::makeDefault("N-1 " + std::to_string(pos));
        grid->contingency_groups.push_back(group);
        grid->contingencies.push_back(std::make_shared<Contingency>("", idtag, "", "", Op::Active, 0.0, group));
        branch_of_group[group->name] = idtag;
    }
    // Without reactive limits (as MATPOWER's solutions of the file): with them, which units reach a limit first
    // may depend on where a solve starts.
    ContingencyAnalysisOptions o = newtonOptions();
    o.pf_options.tolerance = 1e-9;
    o.pf_options.control_Q = false;
    Logger log;
    const ContingencyAnalysisResults all = run_contingencies(*grid, o, 1, std::nullopt, &log);
    EXPECT_EQ(all.max_values.converged_values(0), 1);
    std::map<std::string, int> warnings = splittingAtStep0(*grid, o);
    ASSERT_EQ(warnings.size(), 9u);
    EXPECT_EQ(splittingTold(log), 9u);
    const DeviceList<ContingencyGroup> groups = grid->contingency_groups;
    DeviceList<ContingencyGroup> whole;
    std::vector<ComplexVector> split_flows;
    for (const auto& group : groups) {
        if (warnings.count(group->name) == 0) {
            whole.push_back(group);
            continue;
        }
        SCOPED_TRACE(group->name);
        EXPECT_EQ(warnings[group->name], 1);
        grid->contingency_groups = {group};
        const ContingencyAnalysisResults alone = run_contingencies(*grid, o, 1);
        const auto& branch = branch_of.at(branch_of_group.at(group->name));
        branch->active.set(0, false);
        const PowerFlowResults fresh = multi_island_pf(*grid, o.pf_options, 1);
        branch->active.set(0, true);
        const ComplexVector expected = rowOf(fresh.Sf, 0);
        EXPECT_LT(arma::abs(rowOf(alone.max_values.Sf, 0) - expected).max(), 1e-6);
        EXPECT_LT(arma::abs(rowOf(alone.max_values.St, 0) - rowOf(fresh.St, 0)).max(), 1e-6);
        EXPECT_EQ(alone.max_values.converged_values(0), 1);
        split_flows.push_back(expected);
    }
    grid->contingency_groups = whole;
    const ContingencyAnalysisResults others = run_contingencies(*grid, o, 1);
    grid->contingency_groups = groups;
    const ComplexVector hi = rowOf(all.max_values.Sf, 0);
    bool moved = false;
    for (arma::uword e = 0; e < hi.n_elem; ++e) {
        double largest = std::abs(others.max_values.Sf(0, e));
        for (const ComplexVector& f : split_flows) {
            largest = std::max(largest, std::abs(f(e)));
        }
        EXPECT_NEAR(std::abs(hi(e)), largest, 1e-6) << "branch " << e;
        moved = moved || std::abs(hi(e)) > std::abs(others.max_values.Sf(0, e)) + 1.0;
    }
    EXPECT_TRUE(moved) << "some splitting outage sets a branch's largest flow";
}

// N-1 of every line of case118 whose outage leaves the grid connected: the PTDF method's extremes and counts equal
// those of DC flows of each outaged grid computed here from the file, and the PowerFlow method (DC) agrees.
TEST(RunContingenciesReference, Case118LineOutages) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << "reference cases not found (../shared/data/reference-cases)";
    }
    const std::string path = dir + "/case118.raw";
    const test::RawDcModel raw = test::readRawDc(path);
    Logger log;
    std::optional<MultiCircuit> grid = readPsseRaw(path, log);
    ASSERT_TRUE(grid.has_value());
    // The file's rates are 0 (unlimited): 100 MW everywhere makes the counts tell something.
    for (const auto& line : grid->lines) {
        line->rate.fill(100.0);
    }
    for (const auto& tr : grid->transformers) {
        tr->rate.fill(100.0);
    }
    const NumericalCircuit nc = compile(*grid, log, 0);
    const arma::vec P = arma::real(nc.get_power_injections()) / nc.Sbase;
    const arma::vec rates = nc.passive_branch_data.contingency_rates;
    const std::size_t nbr = raw.nbr();

    std::vector<std::vector<double>> flows(nbr);
    arma::uvec counts(nbr, arma::fill::zeros);
    std::size_t groups = 0;
    for (std::size_t k = 0; k < grid->lines.size(); ++k) {
        if (raw.status(k) == 0 || test::disconnects(raw.from, raw.to, raw.status, raw.nbus(), k)) {
            continue;
        }
        auto group = ContingencyGroup::makeDefault("N-1 " + grid->lines[k]->name);
        grid->contingency_groups.push_back(group);
        grid->contingencies.push_back(
            std::make_shared<Contingency>("", grid->lines[k]->idtag, "", "", Op::Active, 0.0, group));
        ++groups;
        // Dense DC flows of the grid without line k.
        arma::uvec status = raw.status;
        status(k) = 0;
        arma::mat A(nbr, raw.nbus(), arma::fill::zeros);
        arma::vec b(nbr, arma::fill::zeros);
        for (std::size_t e = 0; e < nbr; ++e) {
            if (status(e) != 0) {
                A(e, raw.from(e)) = 1.0;
                A(e, raw.to(e)) = -1.0;
                b(e) = 1.0 / (raw.x(e) * raw.tap(e));
            }
        }
        const arma::mat B = A.t() * arma::diagmat(b) * A;
        arma::uvec ns = arma::regspace<arma::uvec>(0, raw.nbus() - 1);
        ns.shed_row(raw.slack);
        arma::vec theta(raw.nbus(), arma::fill::zeros);
        theta(ns) = arma::solve(B.submat(ns, ns), P(ns));
        const arma::vec f = (b % (A * theta)) * nc.Sbase;
        for (std::size_t e = 0; e < nbr; ++e) {
            flows[e].push_back(f(e));
            counts(e) += std::abs(f(e) / rates(e)) > 1.0 ? 1 : 0;
        }
    }
    ASSERT_GT(groups, 150u);

    Logger study_log;
    const ContingencyAnalysisResults ptdf =
        run_contingencies(*grid, options(ContingencyMethod::PTDF), 3, std::nullopt, &study_log);
    const ContingencyAnalysisResults pf = run_contingencies(*grid, options(ContingencyMethod::PowerFlow), 3);
    for (std::size_t e = 0; e < nbr; ++e) {
        const double hi = extreme(flows[e], true);
        const double lo = extreme(flows[e], false);
        const double scale = std::max(1.0, std::abs(hi));
        EXPECT_NEAR(ptdf.max_values.Sf(0, e).real(), hi, 1e-8 * scale) << "branch " << e;
        EXPECT_NEAR(ptdf.min_values.Sf(0, e).real(), lo, 1e-8 * scale) << "branch " << e;
        EXPECT_EQ(ptdf.br_overload_count(0, e), counts(e)) << "branch " << e;
        EXPECT_NEAR(pf.max_values.Sf(0, e).real(), hi, 1e-8 * scale) << "branch " << e;
        EXPECT_NEAR(pf.min_values.Sf(0, e).real(), lo, 1e-8 * scale) << "branch " << e;
        EXPECT_NEAR(pf.max_values.loading(0, e).real(), ptdf.max_values.loading(0, e).real(), 1e-8) << e;
        EXPECT_EQ(pf.br_overload_count(0, e), counts(e)) << "branch " << e;
    }
    EXPECT_GT(arma::accu(counts), 0u) << "the case should overload something";
}

} // namespace
} // namespace ondrix
