#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

//   a (slack, 110 kV) ==T (HV 110, LV 20)==> b (20 kV) -- line -- c (20 kV)
//   G at b, voltage control at 1.02, Q within -50 .. 50; battery B at c, the same.
// Every row edits one device; the Warnings of the compile are then exactly the listed ones. They only tell: the
// data compile as they are.
struct Grid {
    std::uint64_t nt;
    MultiCircuit grid;
    std::shared_ptr<Bus> a, b, c;
    std::shared_ptr<Transformer2W> t;
    std::shared_ptr<Generator> g;
    std::shared_ptr<Battery> battery;

    std::shared_ptr<Bus> bus(const std::string& name, double kv) {
        auto x = Bus::makeDefault(nt, name);
        x->Vnom = kv;
        x->active.fill(true);
        grid.buses.push_back(x);
        return x;
    }

    template <class Unit> void unit(Unit& u, const std::shared_ptr<Bus>& at) {
        u.bus = at;
        u.active.fill(true);
        u.is_controlled = true;
        u.Vset.fill(1.02);
        u.use_reactive_power_curve = false;
        u.qmin_set.fill(-50.0);
        u.qmax_set.fill(50.0);
        u.control_bus.fill(nullptr);
    }

    explicit Grid(std::uint64_t steps = 1) : nt(steps), grid(steps, "g", 100.0, 50.0, "") {
        a = bus("a", 110.0);
        a->is_slack = true;
        b = bus("b", 20.0);
        c = bus("c", 20.0);
        t = Transformer2W::makeDefault(nt, "T");
        t->bus_from = a;
        t->bus_to = b;
        t->active.fill(true);
        t->HV = 110.0;
        t->LV = 20.0;
        t->X = 0.1;
        grid.transformers.push_back(t);
        auto line = Line::makeDefault(nt, "L");
        line->bus_from = b;
        line->bus_to = c;
        line->active.fill(true);
        line->X = 0.1;
        grid.lines.push_back(line);
        g = Generator::makeDefault(nt, "G");
        unit(*g, b);
        grid.generators.push_back(g);
        battery = Battery::makeDefault(nt, "B");
        unit(*battery, c);
        grid.batteries.push_back(battery);
    }
};

// (message, device, value, expected value, property)
using Found = std::vector<std::vector<std::string>>;

Found warningsOf(const MultiCircuit& grid) {
    Logger logger;
    compile(grid, logger, 0);
    Found out;
    for (const LogEntry& e : logger.entries) {
        if (e.severity == LogSeverity::Warning) {
            out.push_back({e.msg, e.device, e.value, e.expected_value, e.device_property});
        }
    }
    return out;
}

const std::string kTap = "Virtual tap outside 0.5 .. 2: HV or LV far from the nominal voltage of the bus";
const std::string kQ = "Qmin above Qmax";
const std::string kV = "Voltage set point outside 0.5 .. 1.5 p.u.";

TEST(CompileChecks, ImplausibleDeviceDataIsNamed) {
    struct Row {
        std::string why;
        std::function<void(Grid&)> edit;
        Found expected;
    };
    const std::vector<Row> rows = {
        {"nothing wrong", [](Grid&) {}, {}},
        // The transformer's defaults, 10 kV on both sides: 10 / 110 = 0.0909 at a; 10 / 20 = 0.5 at b is allowed.
        {"a transformer built without its voltages",
         [](Grid& x) {
             x.t->HV = 10.0;
             x.t->LV = 10.0;
         },
         {{kTap, "T", "0.0909091", "0.5 .. 2", "virtual_tap_f"}}},
        {"an LV of 110 kV for a 20 kV bus: 5.5 at b",
         [](Grid& x) { x.t->LV = 110.0; },
         {{kTap, "T", "5.5", "0.5 .. 2", "virtual_tap_t"}}},
        {"the same out of service says nothing",
         [](Grid& x) {
             x.t->HV = 10.0;
             x.t->active.fill(false);
         },
         {}},
        {"Qmin 20 above Qmax -20",
         [](Grid& x) {
             x.g->qmin_set.fill(20.0);
             x.g->qmax_set.fill(-20.0);
         },
         {{kQ, "G", "20", "-20", "Qmin"}}},
        {"a battery's too", [](Grid& x) { x.battery->qmin_set.fill(60.0); }, {{kQ, "B", "60", "50", "Qmin"}}},
        {"equal limits are fine",
         [](Grid& x) {
             x.g->qmin_set.fill(5.0);
             x.g->qmax_set.fill(5.0);
         },
         {}},
        {"kV typed for p.u.", [](Grid& x) { x.g->Vset.fill(103.0); }, {{kV, "G", "103", "0.5 .. 1.5", "Vset"}}},
        {"0.4 p.u.", [](Grid& x) { x.battery->Vset.fill(0.4); }, {{kV, "B", "0.4", "0.5 .. 1.5", "Vset"}}},
        {"the bounds are fine", [](Grid& x) { x.g->Vset.fill(1.5); }, {}},
        {"a unit without voltage control holds no set point",
         [](Grid& x) {
             x.g->is_controlled = false;
             x.g->Vset.fill(103.0);
         },
         {}},
        {"a unit out of service neither",
         [](Grid& x) {
             x.g->active.fill(false);
             x.g->Vset.fill(103.0);
             x.g->qmin_set.fill(99.0);
         },
         {}},
        {"an external grid in PV mode",
         [](Grid& x) {
             auto eg = ExternalGrid::makeDefault(1, "EG");
             eg->bus = x.c;
             eg->active.fill(true);
             eg->mode = ExternalGridMode::PV;
             eg->Vm.fill(20.0);
             x.grid.external_grids.push_back(eg);
         },
         {{kV, "EG", "20", "0.5 .. 1.5", "Vm"}}},
        {"a transformer controlling a voltage",
         [](Grid& x) {
             x.t->tap_module_control_mode.fill(TapModuleControl::Vm);
             x.t->regulation_bus = x.c;
             x.t->vset.fill(110.0);
         },
         {{kV, "T", "110", "0.5 .. 1.5", "vset"}}},
    };
    for (const Row& row : rows) {
        Grid x;
        row.edit(x);
        EXPECT_EQ(warningsOf(x.grid), row.expected) << row.why;
    }
}

TEST(CompileChecks, AShortProfileIsAnErrorNamingItsDevice) {
    // The grid of above over 3 steps; one profile made dense with 2 values (not all at its default, which would
    // keep it sparse): step 1 compiles, step 2 names it.
    struct Row {
        std::string why;
        std::function<void(Grid&)> cut;
        std::string named;
    };
    const std::vector<Row> rows = {
        {"a unit's set point",
         [](Grid& x) {
             x.g->Vset.init_dense({1.01, 1.02});
         },
         "G.Vset"},
        {"a battery's limit",
         [](Grid& x) {
             x.battery->qmax_set.init_dense({5.0, 6.0});
         },
         "B.qmax_set"},
        {"a transformer's tap",
         [](Grid& x) {
             x.t->tap_module.init_dense({1.01, 1.02});
         },
         "T.tap_module"},
        {"a bus's state",
         [](Grid& x) {
             x.c->active.init_dense({false, false});
         },
         "c.active"},
        {"a line's rate",
         [](Grid& x) {
             x.grid.lines[0]->rate.init_dense({9.0, 8.0});
         },
         "L.rate"},
    };
    for (const Row& row : rows) {
        Grid x(3);
        row.cut(x);
        Logger logger;
        EXPECT_NO_THROW(compile(x.grid, logger, 1)) << row.why;
        try {
            compile(x.grid, logger, 2);
            ADD_FAILURE() << row.why << ": no error";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "Profile shorter than the time steps of the grid: " + row.named +
                                                 " has 2 values, step 2 was read")
                << row.why;
        }
    }
}

} // namespace
} // namespace ondrix
