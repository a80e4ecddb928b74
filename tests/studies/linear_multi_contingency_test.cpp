#include "studies/linear_multi_contingency.h"

#include "core/cancellation.h"
#include "io/psse_reader.h"
#include "numerical/compile.h"
#include "powerflow/snapshot_power_flow.h"
#include "studies/linear_analysis.h"

#include "support/reference_cases.h"
#include "tests/studies/study_grids.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace ondrix {
namespace {

using Op = ContingencyOperationTypes;

arma::vec dcFlows(const NumericalCircuit& nc) {
    PowerFlowOptions options(SolverType::DC);
    options.retry_with_other_methods = false;
    return arma::real(snapshotPowerFlow(nc, options).Sf);
}

// The ring with 100 MW drawn at bus 2 and 40 MW at bus 4, a generator of 60 MW at bus 3, the slack at bus 0.
struct RingCase {
    test::StudyGrid g = test::ringGrid();
    NumericalCircuit nc;
    RingCase() : nc(1, 1, 0, 0, 0, 0, 0, 0, 100.0, 0) {
        g.addLoad(2, 100.0);
        g.addLoad(4, 40.0);
        g.addGenerator(3, 60.0);
        Logger log;
        nc = compile(g.grid, log, 0);
    }
};

TEST(ContingencyIndicesTest, SortsEventsAndSkipsWhatItCannotPlace) {
    RingCase r;
    auto group = r.g.addGroup("mixed", {{r.g.grid.lines[1]->idtag, Op::Active, 0.0},
                                        {"no such branch", Op::Active, 0.0},
                                        {r.g.grid.generators[0]->idtag, Op::PowerPercentage, 50.0},
                                        {r.g.grid.lines[3]->idtag, Op::Active, 1.0}, // back in service: no outage
                                        {r.g.grid.loads[0]->idtag, Op::PowerPercentage, 80.0},
                                        {r.g.grid.lines[2]->idtag, Op::Active, -1.0}});
    const IdtagIndexMap buses = r.g.grid.get_bus_idx_dict();
    Logger log;
    // What cannot be placed goes to the logger, nothing to the console.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const ContingencyIndices ci(r.g.grid.get_contingency_group_dict().at(group->idtag), r.g.grid.get_branches_dict(),
                                r.g.grid.get_generator_bus_idx_dict(buses), &log);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(arma::conv_to<std::vector<arma::uword>>::from(ci.branch_contingency_indices),
              (std::vector<arma::uword>{1, 2}));
    EXPECT_EQ(arma::conv_to<std::vector<arma::uword>>::from(ci.bus_contingency_indices), (std::vector<arma::uword>{3}));
    ASSERT_EQ(ci.injections_factors.n_elem, 1u);
    EXPECT_DOUBLE_EQ(ci.injections_factors(0), 0.5);
    // The load is in no map given here (the generators' alone).
    const std::vector<std::pair<std::string, std::string>> found{
        {"Contingency branch idtag not found", "no such branch"},
        {"Contingency injection idtag not found", r.g.grid.loads[0]->idtag}};
    ASSERT_EQ(log.entries.size(), found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(log.entries[i].severity, LogSeverity::Warning);
        EXPECT_EQ(log.entries[i].msg, found[i].first);
        EXPECT_EQ(log.entries[i].value, found[i].second);
        EXPECT_EQ(log.entries[i].device, "mixed"); // the group, which the study's results stand for
    }
    // An event outside any group is named by itself.
    DeviceList<Contingency> stray{
        std::make_shared<Contingency>("", "nowhere", "lone event", "", Op::Active, 0.0, nullptr)};
    Logger lone;
    ContingencyIndices(stray, {}, {}, &lone);
    ASSERT_EQ(lone.entries.size(), 1u);
    EXPECT_EQ(lone.entries[0].device, "lone event");
    EXPECT_EQ(lone.entries[0].value, "nowhere");

    DeviceList<Contingency> with_empty{nullptr};
    EXPECT_THROW(ContingencyIndices(with_empty, {}, {}), std::invalid_argument);
    DeviceList<Contingency> odd{std::make_shared<Contingency>("", "x", "", "", static_cast<Op>(7), 0.0, group)};
    EXPECT_THROW(ContingencyIndices(odd, {}, {}), std::runtime_error);
}

TEST(LinearMultiContingenciesTest, GroupsOnTheRing) {
    RingCase r;
    auto empty = r.g.addGroup("empty", {});
    auto one = r.g.addOutage("l0", {0});
    auto cut = r.g.addOutage("l0 and l2", {0, 2}); // splits the ring in two
    auto spur = r.g.addOutage("spur", {4});        // cuts bus 4 off
    auto gen = r.g.addGroup("generator at half", {{r.g.grid.generators[0]->idtag, Op::PowerPercentage, 50.0}});
    auto both = r.g.addGroup("l3 out, generator at half", {{r.g.grid.lines[3]->idtag, Op::Active, 0.0},
                                                           {r.g.grid.generators[0]->idtag, Op::PowerPercentage, 50.0}});
    auto unknown = ContingencyGroup::makeDefault("not in the grid");
    const DeviceList<ContingencyGroup> groups{empty, one, cut, spur, gen, both, unknown};
    Logger named;
    LinearMultiContingencies mc(r.g.grid, groups, &named);
    // The groups without events, each once by its name and idtag; the others place all their events.
    ASSERT_EQ(named.entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::shared_ptr<ContingencyGroup>& g = i == 0 ? empty : unknown;
        EXPECT_EQ(named.entries[i].severity, LogSeverity::Warning);
        EXPECT_EQ(named.entries[i].msg, "Contingency group without events");
        EXPECT_EQ(named.entries[i].device, g->name);
        EXPECT_EQ(named.entries[i].value, g->idtag);
    }
    EXPECT_TRUE(mc.multi_contingencies.empty());
    ASSERT_EQ(mc.contingency_indices_list.size(), groups.size());

    const LinearAnalysis la(r.nc, false, false);
    Logger log;
    mc.compute(la.LODF, la.PTDF, 0.0, 0.0, &log);
    ASSERT_EQ(mc.multi_contingencies.size(), groups.size());
    const auto item = mc.multi_contingencies[1];
    mc.compute(la.LODF, la.PTDF, 0.0, 0.0); // replaces the list, does not add to it
    ASSERT_EQ(mc.multi_contingencies.size(), groups.size());

    // Base: bus 2 draws 100, bus 4 40, bus 3 gives 60; the slack gives 80. By hand from the ring PTDF.
    const arma::vec P{80.0, 0.0, -100.0, 60.0, -40.0};
    const arma::vec base = test::ringPtdfByHand() * P;
    EXPECT_LT(arma::abs(base - dcFlows(r.nc)).max(), 1e-9);

    // The item taken before the second compute is still whole.
    EXPECT_LT(
        arma::abs(item->get_contingency_flows(base) - mc.multi_contingencies[1]->get_contingency_flows(base)).max(),
        1e-15);

    struct Row {
        std::size_t group;
        bool islanding;
        bool injections;
        const char* why;
    };
    const Row rows[] = {{0, false, false, "no events: the base flows"},
                        {1, false, false, "l0 out: its flow goes round the ring"},
                        {2, true, false, "l0 and l2 out split the ring: flagged, not inverted"},
                        {3, true, false, "the spur out cuts bus 4 off"},
                        {4, false, true, "generator at half"},
                        {5, false, true, "l3 out and generator at half"},
                        {6, false, false, "group without contingencies in the grid"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const LinearMultiContingency& J = *mc.multi_contingencies[row.group];
        EXPECT_EQ(J.islanding, row.islanding);
        EXPECT_EQ(J.has_injection_contingencies(), row.injections);
    }
    EXPECT_LT(arma::abs(mc.multi_contingencies[0]->get_contingency_flows(base) - base).max(), 0.0 + 1e-15);
    EXPECT_LT(arma::abs(mc.multi_contingencies[6]->get_contingency_flows(base) - base).max(), 0.0 + 1e-15);

    // l0 out: its 55 MW go round the ring, so the slack's 80 MW leave by l3 and l1 carries nothing.
    NumericalCircuit no_l0 = r.nc;
    no_l0.passive_branch_data.active(0) = 0;
    const RealVector post = mc.multi_contingencies[1]->get_contingency_flows(base);
    EXPECT_EQ(post(0), 0.0);
    EXPECT_LT(arma::abs(post - RealVector{0.0, 0.0, -140.0, -80.0, 40.0}).max(), 1e-9);
    EXPECT_LT(arma::abs(post - dcFlows(no_l0)).max(), 1e-9);

    // Flagged groups only zero their own branches and name themselves in a Warning.
    RealVector expected_cut = base;
    expected_cut(0) = 0.0;
    expected_cut(2) = 0.0;
    EXPECT_LT(arma::abs(mc.multi_contingencies[2]->get_contingency_flows(base) - expected_cut).max(), 1e-12);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].severity, LogSeverity::Warning);
    EXPECT_EQ(log.entries[0].device, "l0 and l2");
    EXPECT_EQ(log.entries[1].device, "spur");

    // Injection groups: the generator at bus 3 loses 30 MW, which the slack makes up.
    RealVector dP(5, arma::fill::zeros);
    dP(3) = -30.0;
    NumericalCircuit half = r.nc;
    half.generator_data.p(0) *= 0.5;
    EXPECT_LT(arma::abs(mc.multi_contingencies[4]->get_contingency_flows(base, dP) - dcFlows(half)).max(), 1e-9);
    half.passive_branch_data.active(3) = 0;
    const RealVector post_both = mc.multi_contingencies[5]->get_contingency_flows(base, dP);
    EXPECT_EQ(post_both(3), 0.0);
    EXPECT_LT(arma::abs(post_both - dcFlows(half)).max(), 1e-9);

    EXPECT_TRUE(mc.queryGroup(unknown).empty());
    EXPECT_EQ(mc.queryGroup(both).size(), 2u);
    EXPECT_THROW(mc.queryGroup(nullptr), std::invalid_argument);
    EXPECT_THROW(LinearMultiContingencies(r.g.grid, DeviceList<ContingencyGroup>{nullptr}), std::invalid_argument);

    // A copy owns its own items.
    LinearMultiContingencies copy(mc);
    EXPECT_NE(copy.multi_contingencies[1].get(), mc.multi_contingencies[1].get());
    EXPECT_LT(arma::abs(copy.multi_contingencies[1]->get_contingency_flows(base) - post).max(), 1e-15);
}

// The tables of one build, the grid's devices they stand for and what it logged, as a text: two builds that
// compare equal made the same tables.
std::string tablesOf(const LinearMultiContingencies& mc, const Logger& log) {
    std::ostringstream out;
    for (const auto& group : mc.contingency_groups_used) {
        out << "group " << group.get() << "\n";
    }
    for (const ContingencyIndices& ci : mc.contingency_indices_list) {
        out << "branches" << ci.branch_contingency_indices.t() << "buses" << ci.bus_contingency_indices.t() << "factors"
            << ci.injections_factors.t();
    }
    for (const auto& [idtag, events] : mc.contingency_group_dict) {
        out << "events of " << idtag << ":";
        for (const auto& c : events) {
            out << " " << c.get();
        }
        out << "\n";
    }
    for (const LogEntry& e : log.entries) {
        out << e.msg << " | " << e.device << " | " << e.value << "\n";
    }
    return out.str();
}

std::atomic<int> table_polls{0};
std::atomic<int> table_yes_at{0}; // 0: never
test::StudyGrid* table_grid = nullptr;

bool tablePoll() {
    return ++table_polls == table_yes_at.load();
}

// What a program's signal handler might do to the grid while the build waits for it: rename every device and
// group, move every event to other devices and operations, and empty the lists.
bool editGrid() {
    MultiCircuit& grid = table_grid->grid;
    for (const auto& bus : grid.buses) {
        bus->idtag += " renamed";
    }
    for (const auto& line : grid.lines) {
        line->idtag += " renamed";
    }
    for (const auto& load : grid.loads) {
        load->idtag += " renamed";
    }
    for (const auto& c : grid.contingencies) {
        c->device_idtag = grid.lines[0]->idtag;
        c->prop = c->prop == Op::Active ? Op::PowerPercentage : Op::Active;
        c->value = 10.0;
        if (c->group) {
            c->group->idtag += " renamed";
            c->group->name += " renamed";
        }
    }
    grid.contingencies.clear();
    grid.lines.clear();
    grid.buses.pop_back();
    return true;
}

// A build that its host pauses at any of its safe points, while a handler edits the grid, makes the tables of the
// grid as it was when the build began; one that its host stops raises StudyCancelled there. Every safe point comes
// after the build copied what it reads of the devices.
TEST(LinearMultiContingenciesTest, TablesAreThoseOfTheGridAsTheBuildFoundIt) {
    const auto ring = [] {
        auto r = std::make_unique<RingCase>();
        test::StudyGrid& g = r->g;
        g.addOutage("l0", {0});
        g.addOutage("l0 and l2", {0, 2});
        g.addGroup("generator at half", {{g.grid.generators[0]->idtag, Op::PowerPercentage, 50.0}});
        g.addGroup("load out and l3 out",
                   {{g.grid.loads[1]->idtag, Op::PowerPercentage, 0.0}, {g.grid.lines[3]->idtag, Op::Active, 0.0}});
        g.addGroup("nothing there", {{"no such branch", Op::Active, 0.0}});
        g.addGroup("empty", {});
        return r;
    };
    const auto build = [](test::StudyGrid& g) {
        Logger log;
        const LinearMultiContingencies mc(g.grid, g.grid.contingency_groups, &log);
        return tablesOf(mc, log);
    };
    std::unique_ptr<RingCase> r = ring();
    const std::string undisturbed = build(r->g);
    table_polls = 0;
    table_yes_at = 0;
    {
        Cancellation counting(&tablePoll);
        const CancellationScope scope(&counting, true);
        EXPECT_EQ(build(r->g), undisturbed);
    }
    const int all = table_polls.load();
    const auto& grid = r->g.grid;
    const std::size_t pieces = grid.buses.size() + grid.lines.size() + grid.generators.size() + grid.loads.size() +
                               grid.contingencies.size() + grid.contingency_groups.size();
    EXPECT_GE(all, static_cast<int>(pieces)) << "a safe point at each device, event and group";
    for (int at = 1; at <= all; ++at) {
        SCOPED_TRACE("yes at poll " + std::to_string(at) + " of " + std::to_string(all));
        std::unique_ptr<RingCase> edited = ring();
        const std::string before = build(edited->g);
        table_grid = &edited->g;
        table_polls = 0;
        table_yes_at = at;
        {
            Cancellation cancellation(&tablePoll, &editGrid);
            const CancellationScope scope(&cancellation, true);
            EXPECT_EQ(build(edited->g), before);
        }
        EXPECT_TRUE(edited->g.grid.lines.empty()) << "the handler ran";
        std::unique_ptr<RingCase> stopped = ring();
        table_polls = 0;
        {
            Cancellation cancellation(&tablePoll);
            const CancellationScope scope(&cancellation, true);
            EXPECT_THROW(build(stopped->g), StudyCancelled);
        }
        EXPECT_EQ(table_polls.load(), at);
    }
    table_grid = nullptr;
}

TEST(LinearMultiContingenciesTest, ThresholdsDropSmallFactors) {
    RingCase r;
    auto one = r.g.addOutage("l0", {0});
    LinearMultiContingencies mc(r.g.grid, {one});
    const LinearAnalysis la(r.nc, false, false);
    mc.compute(la.LODF, la.PTDF, 0.001, 1.0); // |LODF| = 1 is not above 1: only... nothing is kept
    EXPECT_EQ(mc.multi_contingencies[0]->mlodf_factors.n_nonzero, 0u);
    mc.compute(la.LODF, la.PTDF, 0.001, 0.5);
    EXPECT_EQ(mc.multi_contingencies[0]->mlodf_factors.n_nonzero, 4u);
}

TEST(LinearMultiContingenciesTest, PairsOfOutagesEqualTheDcFlowsWithoutBoth) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << "reference cases not found (../shared/data/reference-cases)";
    }
    Logger log;
    std::optional<MultiCircuit> grid = readPsseRaw(dir + "/case14.raw", log);
    ASSERT_TRUE(grid.has_value());
    const NumericalCircuit nc = compile(*grid, log, 0);
    const LinearAnalysis la(nc, false, false);
    const arma::vec base = dcFlows(nc);
    const IdtagIndexMap branches = grid->get_branches_dict();
    std::vector<std::string> idtag_at(nc.passive_branch_data.nelm);
    for (const auto& [idtag, pos] : branches) {
        idtag_at[pos] = idtag;
    }
    // Some pairs cut a bus or two off (0 and 1 isolate the slack, 2 and 5 bus 3, 7 and 12 buses 10 and 11).
    const std::vector<std::pair<arma::uword, arma::uword>> pairs{{0, 1}, {2, 5}, {3, 6}, {7, 12}, {15, 18}, {4, 9}};
    const arma::uvec from = arma::conv_to<arma::uvec>::from(nc.passive_branch_data.F);
    const arma::uvec to = arma::conv_to<arma::uvec>::from(nc.passive_branch_data.T);
    const arma::uvec status = arma::conv_to<arma::uvec>::from(nc.passive_branch_data.active);
    DeviceList<ContingencyGroup> groups;
    for (const auto& [a, b] : pairs) {
        auto g = ContingencyGroup::makeDefault("pair");
        grid->contingency_groups.push_back(g);
        for (const arma::uword k : {a, b}) {
            grid->contingencies.push_back(std::make_shared<Contingency>("", idtag_at[k], "", "", Op::Active, 0.0, g));
        }
        groups.push_back(g);
    }
    LinearMultiContingencies mc(*grid, groups);
    mc.compute(la.LODF, la.PTDF, 0.0, 0.0);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        NumericalCircuit without = nc;
        without.passive_branch_data.active(pairs[i].first) = 0;
        without.passive_branch_data.active(pairs[i].second) = 0;
        const arma::vec expected = dcFlows(without);
        const auto [a, b] = pairs[i];
        arma::uvec status_without_b = status;
        status_without_b(b) = 0;
        const std::size_t n = nc.bus_data.nbus;
        const bool cut = test::disconnects(from, to, status_without_b, n, a) ||
                         test::disconnects(from, to, status, n, a) || test::disconnects(from, to, status, n, b);
        EXPECT_EQ(mc.multi_contingencies[i]->islanding, cut) << "pair " << i;
        if (cut) {
            continue;
        }
        ++compared;
        EXPECT_LT(arma::abs(mc.multi_contingencies[i]->get_contingency_flows(base) - expected).max(), 1e-9)
            << "pair " << i;
    }
    EXPECT_GE(compared, 3u);
}

} // namespace
} // namespace ondrix
