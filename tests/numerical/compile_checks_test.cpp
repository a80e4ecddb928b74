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

//   a (slack, 110 kV, fed by an external grid) ==T (HV 110, LV 20)==> b (20 kV) -- line -- c (20 kV)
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
        auto feed = ExternalGrid::makeDefault(nt, "feed");
        feed->bus = a;
        grid.external_grids.push_back(feed);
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

//   AC1 (slack) --- L12 --- AC2 ==[V1]== DC1 --- D12 (DC line) --- DC2 ==[V2]== AC3 (50 MW)
//     \__________________________ L31 ________________________________________/
// Both converters with the defaults (control1 Vm_dc, control2 P_ac): each holds its DC voltage and its power too,
// so none takes up the DC network's power. The DC buses are the converters' from side.
struct ConverterGrid {
    MultiCircuit grid{1, "converters", 100.0, 50.0, ""};
    std::shared_ptr<Bus> ac1, ac2, ac3, dc1, dc2;
    std::shared_ptr<DcLine> d12;
    std::shared_ptr<Vsc> v1, v2;

    std::shared_ptr<Bus> bus(const std::string& name, bool dc) {
        auto x = Bus::makeDefault(1, name);
        x->is_dc = dc;
        x->active.fill(true);
        grid.buses.push_back(x);
        return x;
    }
    template <class D> std::shared_ptr<D> ends(std::shared_ptr<D> d, const BusPtr& f, const BusPtr& t) {
        d->bus_from = f;
        d->bus_to = t;
        d->active.fill(true);
        return d;
    }
    ConverterGrid() {
        ac1 = bus("AC1", false);
        ac1->is_slack = true;
        ac2 = bus("AC2", false);
        ac3 = bus("AC3", false);
        dc1 = bus("DC1", true);
        dc2 = bus("DC2", true);
        grid.lines.push_back(ends(Line::makeDefault(1, "L12"), ac1, ac2));
        grid.lines.push_back(ends(Line::makeDefault(1, "L31"), ac3, ac1));
        d12 = ends(DcLine::makeDefault(1, "D12"), dc1, dc2);
        grid.dc_lines.push_back(d12);
        v1 = ends(Vsc::makeDefault(1, "V1"), dc1, ac2);
        v2 = ends(Vsc::makeDefault(1, "V2"), dc2, ac3);
        grid.vscs.push_back(v1);
        grid.vscs.push_back(v2);
        auto load = Load::makeDefault(1, "D");
        load->bus = ac3;
        load->active.fill(true);
        load->P.fill(50.0);
        grid.loads.push_back(load);
    }
};

void controls(Vsc& v, ConverterControlType c1, ConverterControlType c2) {
    v.control1.fill(c1);
    v.control2.fill(c2);
}

const std::string kNoReference = "DC network without a voltage reference";
const std::string kSides = "Vsc devices must be connected between AC and DC buses.";

TEST(CompileChecks, ConverterDataNoPowerFlowCanSolveIsAnError) {
    using CT = ConverterControlType;
    struct Row {
        std::string why;
        std::function<void(ConverterGrid&)> edit;
        Found expected; // (message, device, value, expected value, device class) of the Errors
    };
    const std::string hold = "a converter holding Vm_dc with its active power free";
    const std::vector<Row> rows = {
        {"default controls on both: no converter takes up the DC power",
         [](ConverterGrid&) {},
         {{kNoReference, "DC1, DC2", "V1, V2", hold, ""}}},
        {"V1 the DC slack (Vm_dc, Q_ac), V2 sends its power",
         [](ConverterGrid& x) {
             controls(*x.v1, CT::Vm_dc, CT::Q_ac);
             controls(*x.v2, CT::P_ac, CT::Q_ac);
         },
         {}},
        {"Vm_dc as the second control, the AC voltage first",
         [](ConverterGrid& x) { controls(*x.v1, CT::Vm_ac, CT::Vm_dc); },
         {}},
        {"power free, but every DC voltage free too",
         [](ConverterGrid& x) {
             controls(*x.v1, CT::Vm_ac, CT::Q_ac);
             controls(*x.v2, CT::P_ac, CT::Q_ac);
         },
         {{kNoReference, "DC1, DC2", "V1, V2", hold, ""}}},
        {"Vm_dc of an AC bus holds no DC voltage",
         [](ConverterGrid& x) {
             controls(*x.v1, CT::Vm_dc, CT::Q_ac);
             x.v1->control1_dev.fill(x.ac2);
         },
         {{kNoReference, "DC1, DC2", "V1, V2", hold, ""}}},
        {"the same control twice",
         [](ConverterGrid& x) { controls(*x.v1, CT::Vm_dc, CT::Vm_dc); },
         {{kNoReference, "DC1, DC2", "V1, V2", hold, ""}}},
        {"a DC slack bus holds it", [](ConverterGrid& x) { x.dc2->is_slack = true; }, {}},
        {"a converter out of service is not named",
         [](ConverterGrid& x) { x.v1->active.fill(false); },
         {{kNoReference, "DC1, DC2", "V2", hold, ""}}},
        {"without the DC line: two networks, one held",
         [](ConverterGrid& x) {
             x.d12->active.fill(false);
             controls(*x.v1, CT::Vm_dc, CT::Q_ac);
         },
         {{kNoReference, "DC2", "V2", hold, ""}}},
        {"AC side first, as an archive may store it: the DC side goes first",
         [](ConverterGrid& x) {
             x.v2->bus_from = x.ac3;
             x.v2->bus_to = x.dc2;
             controls(*x.v1, CT::Vm_dc, CT::Q_ac);
         },
         {}},
        {"two AC buses",
         [](ConverterGrid& x) {
             x.v1->bus_from = x.ac2;
             x.v1->bus_to = x.ac3;
         },
         {{kSides, "V1", "both buses AC", "", "Vsc"}, {kNoReference, "DC1, DC2", "V2", hold, ""}}},
        {"two DC buses",
         [](ConverterGrid& x) {
             x.v1->bus_from = x.dc1;
             x.v1->bus_to = x.dc2;
             controls(*x.v2, CT::Vm_dc, CT::Q_ac);
         },
         {{kSides, "V1", "both buses DC", "", "Vsc"}}},
        {"two AC buses, out of service",
         [](ConverterGrid& x) {
             x.v1->bus_from = x.ac2;
             x.v1->bus_to = x.ac3;
             x.v1->active.fill(false);
             controls(*x.v2, CT::Vm_dc, CT::Q_ac);
         },
         {}},
    };
    for (const Row& row : rows) {
        ConverterGrid x;
        row.edit(x);
        Logger logger;
        const NumericalCircuit nc = compile(x.grid, logger, 0);
        Found errors;
        for (const LogEntry& e : logger.entries) {
            if (e.severity == LogSeverity::Error) {
                errors.push_back({e.msg, e.device, e.value, e.expected_value, e.device_class});
            }
        }
        EXPECT_EQ(errors, row.expected) << row.why;
        // Every converter keeps its row; a DC bus, where there is one, is its from side.
        for (arma::uword i = 0; i < 2; ++i) {
            const Vsc& v = *x.grid.vscs[i];
            const bool one_kind = v.bus_from->is_dc == v.bus_to->is_dc;
            const BusPtr& dc = one_kind || v.bus_from->is_dc ? v.bus_from : v.bus_to;
            const BusPtr& ac = one_kind || v.bus_from->is_dc ? v.bus_to : v.bus_from;
            EXPECT_EQ(nc.bus_data.names[nc.vsc_data.F(i)], dc->name) << row.why << ", converter " << i;
            EXPECT_EQ(nc.bus_data.names[nc.vsc_data.T(i)], ac->name) << row.why << ", converter " << i;
        }
    }
}

} // namespace
} // namespace ondrix
