#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"
#include "powerflow/multi_island_pf.h"
#include "powerflow/power_flow_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

constexpr std::uint64_t kSteps = 3;

// What a test reads of an entry: message, device, value, expected value, device class, device property.
using Row = std::vector<std::string>;

std::vector<Row> rows(const Logger& logger) {
    std::vector<Row> out;
    for (const LogEntry& e : logger.entries) {
        out.push_back({e.msg, e.device, e.value, e.expected_value, e.device_class, e.device_property});
    }
    return out;
}

//   a (slack, fed by an external grid) ---- b      the devices of each case around them
struct TwoBuses {
    MultiCircuit grid{kSteps, "g", 100.0, 50.0, ""};
    BusPtr a = Bus::makeDefault(kSteps, "a");
    BusPtr b = Bus::makeDefault(kSteps, "b");

    TwoBuses() {
        a->is_slack = true;
        auto feed = ExternalGrid::makeDefault(kSteps, "feed");
        feed->bus = a;
        grid.external_grids.push_back(feed);
        grid.buses.push_back(a);
        grid.buses.push_back(b);
        auto line = Line::makeDefault(kSteps, "ab");
        line->bus_from = a;
        line->bus_to = b;
        line->X = 0.1;
        grid.lines.push_back(line);
    }

    // n loads without a bus, named prefix0, prefix1, ...
    void straysLoads(int n, const std::string& prefix = "L") {
        for (int i = 0; i < n; ++i) {
            grid.loads.push_back(Load::makeDefault(kSteps, prefix + std::to_string(i)));
        }
    }

    // n generators at b with Qmin above Qmax.
    void swappedLimits(int n) {
        for (int i = 0; i < n; ++i) {
            auto g = Generator::makeDefault(kSteps, "G" + std::to_string(i));
            g->bus = b;
            g->is_controlled = false;
            g->use_reactive_power_curve = false;
            g->qmin_set.fill(10.0);
            g->qmax_set.fill(-10.0);
            grid.generators.push_back(g);
        }
    }

    // n transformers a-b holding b's voltage without a regulation bus.
    void unspecifiedRegulation(int n) {
        for (int i = 0; i < n; ++i) {
            auto t = Transformer2W::makeDefault(kSteps, "T" + std::to_string(i));
            t->bus_from = a;
            t->bus_to = b;
            t->X = 0.1;
            t->tap_module_control_mode.fill(TapModuleControl::Vm);
            t->vset.fill(1.0);
            grid.transformers.push_back(t);
        }
    }
};

const std::string kLeftOut = "Device without a bus left out";
const std::string kQ = "Qmin above Qmax";
const std::string kRegulation = "Unspecified regulation bus";

// Findings of one compile fold by message: up to five stay as they are, more become one entry where the first
// stood, with the count and the first five devices by name.
TEST(CompileFindings, AMessageFoundMoreThanFiveTimesIsOneEntryWithItsCount) {
    struct Case {
        const char* why;
        std::function<void(TwoBuses&)> build;
        std::vector<Row> expected;
    };
    const std::vector<Case> cases = {
        {"five stay as they are",
         [](TwoBuses& g) { g.straysLoads(5); },
         {{kLeftOut, "L0", "", "", "Load", ""},
          {kLeftOut, "L1", "", "", "Load", ""},
          {kLeftOut, "L2", "", "", "Load", ""},
          {kLeftOut, "L3", "", "", "Load", ""},
          {kLeftOut, "L4", "", "", "Load", ""}}},
        {"six become one",
         [](TwoBuses& g) { g.straysLoads(6); },
         {{kLeftOut, "", "6 times", "", "Load", "first at L0, L1, L2, L3, L4"}}},
        {"each message folds on its own, in the order found",
         [](TwoBuses& g) {
             g.straysLoads(7);
             g.swappedLimits(2);
         },
         {{kLeftOut, "", "7 times", "", "Load", "first at L0, L1, L2, L3, L4"},
          {kQ, "G0", "10", "-10", "", "Qmin"},
          {kQ, "G1", "10", "-10", "", "Qmin"}}},
        // The branch's kind is its device text: the names tell them apart.
        {"a finding whose device is the kind is named by the branch",
         [](TwoBuses& g) { g.unspecifiedRegulation(6); },
         {{kRegulation, "", "6 times", "", "", "first at T0, T1, T2, T3, T4"}}},
    };
    for (const Case& c : cases) {
        TwoBuses g;
        c.build(g);
        Logger logger;
        compile(g.grid, logger, 1);
        EXPECT_EQ(rows(logger), c.expected) << c.why;
    }
}

// The fault that was reported: 100,000 devices without a bus gave 100,000 entries.
TEST(CompileFindings, AHundredThousandDevicesWithoutABusCostOneEntry) {
    TwoBuses g;
    g.straysLoads(100000);
    Logger logger;
    logger.add_info("the caller's own entry");
    compile(g.grid, logger, 0);
    ASSERT_LE(logger.entries.size(), 1u + 6u);
    EXPECT_EQ(rows(logger),
              (std::vector<Row>{{"the caller's own entry", "", "", "", "", ""},
                                {kLeftOut, "", "100000 times", "", "Load", "first at L0, L1, L2, L3, L4"}}));
}

// A plan's fill folds as a single compile does, and a study folds the steps on top: the same findings at every
// step of many devices stay one entry.
TEST(CompileFindings, PlansFoldAsCompilesAndStudiesFoldTheStepsOnTop) {
    TwoBuses g;
    g.straysLoads(1000);
    g.swappedLimits(8);
    CompilePlan plan(g.grid);
    for (const std::uint64_t t : {2, 0, 1}) {
        Logger single;
        compile(g.grid, single, t);
        Logger filled;
        plan.fill(t, filled);
        EXPECT_EQ(rows(filled), rows(single)) << "step " << t;
        EXPECT_EQ(filled.entries.size(), 2u) << "step " << t;
    }
    for (const int threads : {1, 3}) {
        Logger logger;
        PowerFlowOptions options;
        multi_island_pf(g.grid, options, threads, std::nullopt, &logger);
        std::vector<Row> found;
        for (const Row& r : rows(logger)) {
            if (r[0] == kLeftOut || r[0] == kQ) {
                found.push_back(r);
            }
        }
        EXPECT_EQ(found, (std::vector<Row>{
                             {kLeftOut, "", "1000 times; 3 time steps", "", "Load", "first at L0, L1, L2, L3, L4"},
                             {kQ, "", "8 times; 3 time steps", "-10", "", "first at G0, G1, G2, G3, G4"}}))
            << threads << " threads";
    }
}

// A compile that fails still hands over what it found before: the loads are compiled before the generators, whose
// profile is too short for the step.
TEST(CompileFindings, FindingsBeforeAFailureStayFolded) {
    TwoBuses g;
    g.straysLoads(7);
    auto gen = Generator::makeDefault(kSteps, "short");
    gen->bus = g.b;
    gen->P.init_dense(std::vector<double>{1.0});
    g.grid.generators.push_back(gen);
    Logger logger;
    EXPECT_THROW(compile(g.grid, logger, 2), std::out_of_range);
    EXPECT_EQ(rows(logger), (std::vector<Row>{{kLeftOut, "", "7 times", "", "Load", "first at L0, L1, L2, L3, L4"}}));
}

} // namespace
} // namespace ondrix
