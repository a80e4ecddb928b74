/*
 * Builds small networks in memory, spoils one input at a time and compares what the compile writes
 * to its Logger with a table of expected entries. Two fixtures supply networks to edit: Grid, an
 * AC feeder with a transformer and two voltage-controlled units, and ConverterGrid, two AC
 * networks' worth of buses tied through a DC line by converters. Log entries are reduced to rows
 * of strings, so text, number format and order all count in a comparison. Some tests also read the
 * compiled rates and bus indices, and those with several time steps set a reused CompilePlan
 * against a fresh compile at the same step.
 */
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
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
    // Devices built here take their number of steps from this field, and the MultiCircuit gets the
    // same number. Row edits that add a device pass 1 to makeDefault instead, which fits because
    // the tables with such rows build a Grid with the default single step.
    std::uint64_t nt;
    MultiCircuit grid;
    std::shared_ptr<Bus> a, b, c;
    std::shared_ptr<Transformer2W> t;
    std::shared_ptr<Generator> g;
    std::shared_ptr<Battery> battery;

    // The pointer returned is the one stored in the grid, so an edit through a, b or c changes
    // what the compile reads.
    std::shared_ptr<Bus> bus(const std::string& name, double kv) {
        auto x = Bus::makeDefault(nt, name);
        x->Vnom = kv;
        x->active.fill(true);
        grid.buses.push_back(x);
        return x;
    }

    // A template because generator and battery carry the same fields. The values are picked to
    // pass each check: 1.02 lies within 0.5 .. 1.5 and -50 is below 50. Both units hold the same
    // 1.02, and with the reactive power curve off the rows can edit qmin_set and qmax_set and find
    // those numbers in the log.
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

    // Leaves a grid that compiles without a Warning, which the "nothing wrong" rows rely on. Tests
    // address the line as lines[0], and in the compiled branch data the line is row 0 and the
    // transformer row 1, so adding another line here would shift the rows that they read.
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
        // The rated voltages match the nominal ones of the buses, so both virtual taps are 1: 110
        // / 110 at a and 20 / 20 at b.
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

// Compiles step 0 with the default options and keeps the Warnings in log order. Errors are
// dropped, so a row that expects an empty list here says nothing about them.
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

// Compared as the first column of an entry, so these texts have to match the messages of the
// compile to the letter.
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
             // Only the tap at a is reported: the one at b is exactly 0.5, and the lower bound
             // belongs to the allowed range.
             x.t->HV = 10.0;
             x.t->LV = 10.0;
         },
         {{kTap, "T", "0.0909091", "0.5 .. 2", "virtual_tap_f"}}},
        {"an LV of 110 kV for a 20 kV bus: 5.5 at b",
         [](Grid& x) { x.t->LV = 110.0; },
         {{kTap, "T", "5.5", "0.5 .. 2", "virtual_tap_t"}}},
        {"the same out of service says nothing",
         [](Grid& x) {
             // HV alone would give 10 / 110 = 0.0909 at a and a Warning; the inactive profile is
             // what keeps the log empty.
             x.t->HV = 10.0;
             x.t->active.fill(false);
         },
         {}},
        {"Qmin 20 above Qmax -20",
         [](Grid& x) {
             // The entry carries Qmin as the value and Qmax as the expected value, hence "20" and
             // "-20". The check compares the two limits with each other, so the battery row trips
             // it by moving Qmin alone: 60 against the 50 of the fixture.
             x.g->qmin_set.fill(20.0);
             x.g->qmax_set.fill(-20.0);
         },
         {{kQ, "G", "20", "-20", "Qmin"}}},
        {"a battery's too", [](Grid& x) { x.battery->qmin_set.fill(60.0); }, {{kQ, "B", "60", "50", "Qmin"}}},
        {"equal limits are fine",
         [](Grid& x) {
             // Guards the strictness of the comparison: Qmin equal to Qmax pins the reactive power
             // and is valid data.
             x.g->qmin_set.fill(5.0);
             x.g->qmax_set.fill(5.0);
         },
         {}},
        {"kV typed for p.u.", [](Grid& x) { x.g->Vset.fill(103.0); }, {{kV, "G", "103", "0.5 .. 1.5", "Vset"}}},
        {"0.4 p.u.", [](Grid& x) { x.battery->Vset.fill(0.4); }, {{kV, "B", "0.4", "0.5 .. 1.5", "Vset"}}},
        {"the bounds are fine", [](Grid& x) { x.g->Vset.fill(1.5); }, {}},
        {"a unit without voltage control holds no set point",
         [](Grid& x) {
             // 103 is the same value that warns two rows further up; the difference is the control
             // flag, without which the set point is not checked.
             x.g->is_controlled = false;
             x.g->Vset.fill(103.0);
         },
         {}},
        {"a unit out of service neither",
         [](Grid& x) {
             // Two checks would fire on an active unit: 103 is above 1.5, and a Qmin of 99 is
             // above the Qmax of 50.
             x.g->active.fill(false);
             x.g->Vset.fill(103.0);
             x.g->qmin_set.fill(99.0);
         },
         {}},
        {"an external grid in PV mode",
         [](Grid& x) {
             // The mode matters here: in PV mode Vm is a set point to hold, and 20 is a value in
             // kV where p.u. is expected. The property is reported as Vm, the field's own name,
             // not as Vset.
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
             // The set point counts once the tap module control mode is Vm. The 110 is again kV in
             // the place of p.u.
             x.t->tap_module_control_mode.fill(TapModuleControl::Vm);
             x.t->regulation_bus = x.c;
             x.t->vset.fill(110.0);
         },
         {{kV, "T", "110", "0.5 .. 1.5", "vset"}}},
    };
    // Each row gets a grid of its own, so no edit leaks into the next row.
    for (const Row& row : rows) {
        Grid x;
        row.edit(x);
        EXPECT_EQ(warningsOf(x.grid), row.expected) << row.why;
    }
}

// (message, device, value, expected value, property) of the Errors of a compile at step t.
Found errorsOf(const MultiCircuit& grid, std::uint64_t t = 0, bool apply_temperature = false,
               BranchImpedanceMode mode = BranchImpedanceMode::Specified) {
    Logger logger;
    // The arguments after the step are positional. The two literals are the ones the temperature
    // test below hands to its CompilePlan ahead of the temperature flag; keep them alike, or the
    // one-shot compile and the plan would be compared under different options.
    compile(grid, logger, t, false, true, apply_temperature, mode);
    Found out;
    for (const LogEntry& e : logger.entries) {
        if (e.severity == LogSeverity::Error) {
            out.push_back({e.msg, e.device, e.value, e.expected_value, e.device_property});
        }
    }
    return out;
}

// Serves as the expected message and also as the filter that picks these entries out of the other
// Errors of a compile.
const std::string kNotFinite = "Value not finite";
// NaN is unequal to itself, so the tests compare the logged text "nan" and not the number.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Hands back the pointer it was given, so that a makeDefault call can be wrapped in place. The
// caller still has to push the device into its list of the grid.
template <class D> std::shared_ptr<D> at(std::shared_ptr<D> d, const std::shared_ptr<Bus>& bus) {
    d->bus = bus;
    d->active.fill(true);
    return d;
}

// The counterpart of at for devices with two ends; f becomes the from side and t the to side,
// which matters for fields such as Vset_t that belong to one end.
template <class D>
std::shared_ptr<D> between(std::shared_ptr<D> d, const std::shared_ptr<Bus>& f, const std::shared_ptr<Bus>& t) {
    d->bus_from = f;
    d->bus_to = t;
    d->active.fill(true);
    return d;
}

// Walks through the device classes and spoils values with NaN or an infinity. A value is reported
// when the compile has a use for it: devices out of service and set points without an active
// control stay silent.
TEST(CompileChecks, AValueThatIsNotFiniteIsAnErrorNamingTheDeviceAndProperty) {
    struct Row {
        std::string why;
        std::function<void(Grid&)> edit;
        Found expected;
    };
    // Builds the one-entry list that most rows expect. The value column shows the number as text,
    // with the sign of an infinity kept but that of a NaN dropped: -kNan is expected as "nan".
    const auto named = [](const std::string& device, const std::string& value, const std::string& property) {
        return Found{{kNotFinite, device, value, "finite", property}};
    };
    const std::vector<Row> rows = {
        {"nothing wrong", [](Grid&) {}, {}},
        {"a line's R", [](Grid& x) { x.grid.lines[0]->R = kNan; }, named("L", "nan", "R")},
        {"its X", [](Grid& x) { x.grid.lines[0]->X = kInf; }, named("L", "inf", "X")},
        {"its B, a NaN of the other sign", [](Grid& x) { x.grid.lines[0]->B = -kNan; }, named("L", "nan", "B")},
        {"a line out of service says nothing",
         [](Grid& x) {
             // The same NaN that gives an Error in the first line row; being out of service is
             // what silences it.
             x.grid.lines[0]->R = kNan;
             x.grid.lines[0]->active.fill(false);
         },
         {}},
        {"a transformer's G", [](Grid& x) { x.t->G = -kInf; }, named("T", "-inf", "G")},
        {"its tap module profile", [](Grid& x) { x.t->tap_module.fill(kNan); }, named("T", "nan", "tap_module")},
        {"its tap angle", [](Grid& x) { x.t->tap_phase.fill(kInf); }, named("T", "inf", "tap_phase")},
        {"its voltage set point while it controls the voltage",
         [](Grid& x) {
             // With the mode Vm the set point is in use, so an infinite one is an Error. The next
             // row but one leaves the mode at its default and expects a NaN in the same field to
             // go unreported.
             x.t->tap_module_control_mode.fill(TapModuleControl::Vm);
             x.t->regulation_bus = x.a;
             x.t->vset.fill(kInf);
         },
         named("T", "inf", "vset")},
        {"a set point no control holds says nothing", [](Grid& x) { x.t->vset.fill(kNan); }, {}},
        {"its Pset while it controls the flow",
         [](Grid& x) {
             // The flow control of the phase tap is what brings Pset into use, as the mode Vm does
             // for vset.
             x.t->tap_phase_control_mode.fill(TapPhaseControl::Pf);
             x.t->Pset.fill(kNan);
         },
         named("T", "nan", "Pset")},
        {"a series reactance's X",
         [](Grid& x) {
             auto sr = between(SeriesReactance::makeDefault(1, "SR"), x.b, x.c);
             sr->X = kNan;
             x.grid.series_reactances.push_back(sr);
         },
         named("SR", "nan", "X")},
        {"a load's P",
         [](Grid& x) {
             // The fixture has no loads, so the load just pushed is loads[0].
             x.grid.loads.push_back(at(Load::makeDefault(1, "D"), x.c));
             x.grid.loads[0]->P.fill(kNan);
         },
         named("D", "nan", "P")},
        {"its Q, Ir and B",
         [](Grid& x) {
             // Three bad values in one device give three entries, not just the first one met.
             // Their order, Q before Ir before B, is part of the expectation.
             auto d = at(Load::makeDefault(1, "D"), x.c);
             d->Q.fill(kInf);
             d->Ir.fill(-kInf);
             d->B.fill(kNan);
             x.grid.loads.push_back(d);
         },
         {{kNotFinite, "D", "inf", "finite", "Q"},
          {kNotFinite, "D", "-inf", "finite", "Ir"},
          {kNotFinite, "D", "nan", "finite", "B"}}},
        {"a load out of service says nothing",
         [](Grid& x) {
             auto d = at(Load::makeDefault(1, "D"), x.c);
             d->P.fill(kNan);
             d->active.fill(false);
             x.grid.loads.push_back(d);
         },
         {}},
        {"a static generator's P, with its own sign",
         [](Grid& x) {
             // The logged number is the one entered in the device: +inf in P is expected as "inf".
             auto d = at(StaticGenerator::makeDefault(1, "SG"), x.c);
             d->P.fill(kInf);
             x.grid.static_generators.push_back(d);
         },
         named("SG", "inf", "P")},
        {"an external grid's Q",
         [](Grid& x) {
             // The second external grid of the list; the fixture's own, "feed", comes before it
             // and stays untouched.
             auto d = at(ExternalGrid::makeDefault(1, "EG"), x.c);
             d->Q.fill(-kInf);
             x.grid.external_grids.push_back(d);
         },
         named("EG", "-inf", "Q")},
        {"its voltage set point in PV mode, no Warning besides",
         [](Grid& x) {
             // PV mode brings Vm into use. The same field is subject to the range check of 0.5 ..
             // 1.5, which must keep quiet about a NaN; the loop below the table asserts that.
             auto d = at(ExternalGrid::makeDefault(1, "EG"), x.c);
             d->mode = ExternalGridMode::PV;
             d->Vm.fill(kNan);
             x.grid.external_grids.push_back(d);
         },
         named("EG", "nan", "Vm")},
        {"a current injection's Ii",
         [](Grid& x) {
             auto d = at(CurrentInjection::makeDefault(1, "CI"), x.c);
             d->Ii.fill(kInf);
             x.grid.current_injections.push_back(d);
         },
         named("CI", "inf", "Ii")},
        {"a shunt's B",
         [](Grid& x) {
             auto d = at(Shunt::makeDefault(1, "SH"), x.c);
             d->B.fill(kNan);
             x.grid.shunts.push_back(d);
         },
         named("SH", "nan", "B")},
        {"a controllable shunt's set point",
         [](Grid& x) {
             // Control is switched on so that the shunt has a set point to hold.
             auto d = at(ControllableShunt::makeDefault(1, "CS"), x.c);
             d->is_controlled = true;
             d->vset.fill(kInf);
             x.grid.controllable_shunts.push_back(d);
         },
         named("CS", "inf", "vset")},
        {"a unit's P", [](Grid& x) { x.g->P.fill(kNan); }, named("G", "nan", "P")},
        {"its Vset", [](Grid& x) { x.g->Vset.fill(kNan); }, named("G", "nan", "Vset")},
        {"a unit without voltage control: its Pf, not its Vset",
         [](Grid& x) {
             // Two bad values, one entry: with voltage control off Vset is not read, while the
             // power factor is.
             x.g->is_controlled = false;
             x.g->Vset.fill(kNan);
             x.g->Pf.fill(kInf);
         },
         named("G", "inf", "Pf")},
        {"a NaN reactive limit", [](Grid& x) { x.g->qmax_set.fill(kNan); }, named("G", "nan", "qmax_set")},
        {"infinite reactive limits are none",
         [](Grid& x) {
             // An infinite limit means no limit, so -inf .. inf is valid. A NaN limit is an Error,
             // as the row before this one shows.
             x.g->qmin_set.fill(-kInf);
             x.g->qmax_set.fill(kInf);
         },
         {}},
        {"a battery's P", [](Grid& x) { x.battery->P.fill(-kInf); }, named("B", "-inf", "P")},
        {"a unit out of service says nothing",
         [](Grid& x) {
             // A NaN that would be reported for an active battery; the row pairs with the one
             // above, where the battery is in service.
             x.battery->P.fill(kNan);
             x.battery->active.fill(false);
         },
         {}},
        {"an HVDC link's Pset, set point and r",
         [](Grid& x) {
             // Mixes a profile of the link, the set point of its to side and the plain number r:
             // all three are checked, and each one has its own entry.
             auto h = between(HvdcLine::makeDefault(1, "H"), x.a, x.c);
             h->Pset.fill(kNan);
             h->Vset_t.fill(kInf);
             h->r = kNan;
             x.grid.hvdc_lines.push_back(h);
         },
         {{kNotFinite, "H", "nan", "finite", "Pset"},
          {kNotFinite, "H", "inf", "finite", "Vset_t"},
          {kNotFinite, "H", "nan", "finite", "r"}}},
    };
    for (const Row& row : rows) {
        Grid x;
        row.edit(x);
        // Set points that differ at a bus have their own Error.
        Found errors;
        // Only entries with the message for a value that is not finite are compared; rows may
        // cause other Errors, which are left out here.
        for (const auto& e : errorsOf(x.grid)) {
            if (e[0] == kNotFinite) {
                errors.push_back(e);
            }
        }
        EXPECT_EQ(errors, row.expected) << row.why;
        // The set point's Error is the only entry on it: no Warning of a set point outside 0.5 .. 1.5 besides.
        for (const auto& w : warningsOf(x.grid)) {
            // Infinity is above 1.5, so without an exemption an infinite set point would be logged
            // twice, once as an Error and once as this Warning.
            EXPECT_NE(w[0], kV) << row.why;
        }
    }
}

// Covers a resistance that is finite as entered but spoiled by a correction. The Error then has to
// name the input of the correction, temp_oper or tolerance, since R itself holds a good value.
// When the correction is not asked for, the bad input is not reported at all.
TEST(CompileChecks, AResistanceNotFiniteNamesWhatMadeIt) {
    Grid x;
    x.grid.lines[0]->temp_oper.fill(kNan);
    EXPECT_EQ(errorsOf(x.grid), Found{}); // the temperature is not applied
    EXPECT_EQ(errorsOf(x.grid, 0, true), (Found{{kNotFinite, "L", "nan", "finite", "temp_oper"}}));
    // A second grid, so that the NaN temperature of the first cannot show up among the
    // transformer's entries.
    Grid y;
    y.t->tolerance = kInf;
    EXPECT_EQ(errorsOf(y.grid), Found{});
    // The mode Upper brings the tolerance into the impedance; with Specified, as in the check
    // before, it has no part in it.
    EXPECT_EQ(errorsOf(y.grid, 0, false, BranchImpedanceMode::Upper),
              (Found{{kNotFinite, "T", "inf", "finite", "tolerance"}}));
}

TEST(CompileChecks, APlanNamesTheValuesOfEachStepAsCompileDoes) {
    // Over four steps the line's rate is 100, NaN, 0 and inf, and the unit's P NaN at step 2 only; the transformer's
    // X is NaN and its rate 0 at every step, read once by the plan.
    Grid x(4);
    // One value per step. The three kinds of bad rate sit at different steps, so a value carried
    // over from a neighbouring step would show.
    x.grid.lines[0]->rate.init_dense({100.0, kNan, 0.0, kInf});
    x.g->P.init_dense({5.0, 5.0, kNan, 5.0});
    x.t->X = kNan;
    x.t->rate.fill(0.0);
    CompilePlan plan(x.grid);
    // What the line's rate compiles to: NaN and 0 both become 9999, while 100 and infinity pass
    // unchanged.
    const std::vector<double> rates = {100.0, 9999.0, 9999.0, kInf};
    // The steps run forward and then back, to 2 and 0. What an earlier fill left in the plan must
    // not appear again: the NaN power of step 2, for one, may not be reported at step 0.
    for (const std::uint64_t t : {0, 1, 2, 3, 2, 0}) {
        Logger once;
        const NumericalCircuit nc = compile(x.grid, once, t);
        Logger filled;
        // fill returns a reference to a circuit, not a new one, so its values are checked in the
        // same pass, before the next fill.
        const NumericalCircuit& fill = plan.fill(t, filled);
        // ASSERT instead of EXPECT, because the loop below indexes both logs with the length of
        // one of them.
        ASSERT_EQ(filled.entries.size(), once.entries.size()) << "step " << t;
        for (std::size_t i = 0; i < once.entries.size(); ++i) {
            EXPECT_EQ(filled.entries[i].msg, once.entries[i].msg) << "step " << t;
            EXPECT_EQ(filled.entries[i].device_property, once.entries[i].device_property) << "step " << t;
        }
        EXPECT_EQ(nc.passive_branch_data.rates(0), rates[t]) << "step " << t;
        EXPECT_EQ(fill.passive_branch_data.rates(0), rates[t]) << "step " << t;
        // Row 1 is the transformer, whose rate of 0 is mended to 9999 at each step.
        EXPECT_EQ(fill.passive_branch_data.rates(1), 9999.0) << "step " << t;
        std::vector<std::string> properties;
        for (const LogEntry& e : once.entries) {
            // Rates are collected whatever their severity, since a NaN rate is an Error but a rate
            // of 0 is a Warning.
            if (e.severity == LogSeverity::Error || e.device_property == "rate") {
                properties.push_back(e.device + "." + e.device_property);
            }
        }
        // Indexed by step. Rates come first, line before transformer, then the impedance, then the
        // unit's power. Step 3 equals step 0 because the line's infinite rate gives no entry.
        const std::vector<std::vector<std::string>> expected = {
            {"T.rate", "T.X"}, {"L.rate", "T.rate", "T.X"}, {"L.rate", "T.rate", "T.X", "G.P"}, {"T.rate", "T.X"}};
        EXPECT_EQ(properties, expected[t]) << "step " << t;
    }
}

TEST(CompileChecks, APlanFollowsAResistanceThatMovesWithItsTemperature) {
    // The plan takes the branch impedances it wrote once as they are; a resistance that follows a moving temperature
    // it reads at every step.
    Grid x(3);
    // The NaN sits between two good temperatures, so the Error has to appear at step 1 and be gone
    // again at step 2.
    x.grid.lines[0]->temp_oper.init_dense({20.0, kNan, 30.0});
    // The last flag applies the temperature, matching the true that errorsOf gets below.
    CompilePlan plan(x.grid, false, true, true);
    // Step 1 comes twice with a good step in between: the Error has to return on the second visit,
    // not be reported once for the life of the plan.
    for (const std::uint64_t t : {0, 1, 2, 1}) {
        const Found expected = t == 1 ? Found{{kNotFinite, "L", "nan", "finite", "temp_oper"}} : Found{};
        EXPECT_EQ(errorsOf(x.grid, t, true), expected) << "step " << t;
        Logger logger;
        // Only the log matters here; the circuit returned is not looked at.
        plan.fill(t, logger);
        Found errors;
        for (const LogEntry& e : logger.entries) {
            if (e.severity == LogSeverity::Error) {
                errors.push_back({e.msg, e.device, e.value, e.expected_value, e.device_property});
            }
        }
        EXPECT_EQ(errors, expected) << "step " << t;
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
             // Two values cover steps 0 and 1 of the three; reading step 2 is the first access
             // beyond the end.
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
        // Step 1 is the last one the short profile covers. A short profile is therefore no fault
        // in itself: it shows when a missing step is read.
        EXPECT_NO_THROW(compile(x.grid, logger, 1)) << row.why;
        // Written as try and catch because the text of the exception is checked too, which
        // EXPECT_THROW does not do.
        try {
            compile(x.grid, logger, 2);
            // Reached only if the compile returns, that is, if the missing value went unnoticed.
            ADD_FAILURE() << row.why << ": no error";
        } catch (const std::out_of_range& e) {
            // For the first row the text reads "... of the grid: G.Vset has 2 values, step 2 was
            // read": device name, property, the length found and the step asked for.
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

    // is_dc is what the converter checks go by: it decides which end of a converter is its DC side
    // and which buses form a DC network.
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
    // V1 is pushed before V2, so they are vscs[0] and vscs[1] and the rows 0 and 1 of the compiled
    // converter data. As built, the grid is not clean: the default controls give the Error for a
    // missing voltage reference, and rows that expect none have to set the controls or a DC slack.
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

// Sets what the two slots control and leaves the target bus (control1_dev) and the values
// (control2_val) alone. Rows that need another target set it themselves.
void controls(Vsc& v, ConverterControlType c1, ConverterControlType c2) {
    v.control1.fill(c1);
    v.control2.fill(c2);
}

// An entry with this message lists the buses of the DC network in the device column and the active
// converters at it in the value column, each joined by a comma.
const std::string kNoReference = "DC network without a voltage reference";
const std::string kSides = "Vsc devices must be connected between AC and DC buses.";

// A DC network needs one place that fixes its voltage and balances its power: a slack bus, or a
// converter that holds Vm_dc and leaves its active power free. The rows vary controls, targets,
// service state and wiring around this rule, and also cover converters whose two buses are of the
// same kind.
TEST(CompileChecks, ConverterDataNoPowerFlowCanSolveIsAnError) {
    using CT = ConverterControlType;
    struct Row {
        std::string why;
        std::function<void(ConverterGrid&)> edit;
        Found expected; // (message, device, value, expected value, device class) of the Errors
    };
    // Stands in the expected value column of each missing reference entry.
    const std::string hold = "a converter holding Vm_dc with its active power free";
    const std::vector<Row> rows = {
        {"default controls on both: no converter takes up the DC power",
         [](ConverterGrid&) {},
         {{kNoReference, "DC1, DC2", "V1, V2", hold, ""}}},
        {"V1 the DC slack (Vm_dc, Q_ac), V2 sends its power",
         [](ConverterGrid& x) {
             // V1 holds the DC voltage and its reactive power, so its active power can settle to
             // what V2 sends plus the losses of the DC line.
             controls(*x.v1, CT::Vm_dc, CT::Q_ac);
             controls(*x.v2, CT::P_ac, CT::Q_ac);
         },
         {}},
        {"Vm_dc as the second control, the AC voltage first",
         [](ConverterGrid& x) { controls(*x.v1, CT::Vm_ac, CT::Vm_dc); },
         {}},
        {"power free, but every DC voltage free too",
         [](ConverterGrid& x) {
             // V1 has its active power free but holds AC quantities in both slots, so nothing
             // fixes the voltage of DC1 and DC2. Both halves of the rule are needed.
             controls(*x.v1, CT::Vm_ac, CT::Q_ac);
             controls(*x.v2, CT::P_ac, CT::Q_ac);
         },
         {{kNoReference, "DC1, DC2", "V1, V2", hold, ""}}},
        {"Vm_dc of an AC bus holds no DC voltage",
         [](ConverterGrid& x) {
             // The controls alone would pass, as in the second row; it is the AC target that turns
             // Vm_dc into no hold on the DC side.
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
             // Opening D12 splits the DC side in two. V1 holds DC1, so the single entry names DC2
             // with V2, whose defaults still fix its power.
             x.d12->active.fill(false);
             controls(*x.v1, CT::Vm_dc, CT::Q_ac);
         },
         {{kNoReference, "DC2", "V2", hold, ""}}},
        {"V1 holds DC2 across the open DC line: the solve has it hold its own DC bus",
         [](ConverterGrid& x) {
             // The target lies in the other network. V1 is counted as holding DC1 all the same, so
             // only DC2 is left without a reference, exactly as in the row before.
             x.d12->active.fill(false);
             controls(*x.v1, CT::Vm_dc, CT::Q_ac);
             x.v1->control1_dev.fill(x.dc2);
         },
         {{kNoReference, "DC2", "V2", hold, ""}}},
        {"AC side first, as an archive may store it: the DC side goes first",
         [](ConverterGrid& x) {
             // Swaps the ends of V2. The loop after the table checks that the compiled from side
             // is DC2 again.
             x.v2->bus_from = x.ac3;
             x.v2->bus_to = x.dc2;
             controls(*x.v1, CT::Vm_dc, CT::Q_ac);
         },
         {}},
        {"two AC buses",
         [](ConverterGrid& x) {
             // With V1 moved to the AC side, DC1 and DC2 remain joined by D12 and only V2 touches
             // them. Its default controls fix its power, hence the second Error, which names V2
             // alone.
             x.v1->bus_from = x.ac2;
             x.v1->bus_to = x.ac3;
         },
         {{kSides, "V1", "both buses AC", "", "Vsc"}, {kNoReference, "DC1, DC2", "V2", hold, ""}}},
        {"two DC buses",
         [](ConverterGrid& x) {
             // V1 now lies beside D12, between the same two DC buses. V2 is made the reference so
             // that the Error on the wrong buses is the only one.
             x.v1->bus_from = x.dc1;
             x.v1->bus_to = x.dc2;
             controls(*x.v2, CT::Vm_dc, CT::Q_ac);
         },
         {{kSides, "V1", "both buses DC", "", "Vsc"}}},
        {"two AC buses, out of service",
         [](ConverterGrid& x) {
             // The wiring is as wrong as above, but the converter is inactive and not reported. V2
             // holds the DC voltage, so no other Error hides the result.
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
                // The last column is the device class here, where errorsOf takes the property;
                // this is why the loop does not use errorsOf.
                errors.push_back({e.msg, e.device, e.value, e.expected_value, e.device_class});
            }
        }
        EXPECT_EQ(errors, row.expected) << row.why;
        // Every converter keeps its row; a DC bus, where there is one, is its from side.
        for (arma::uword i = 0; i < 2; ++i) {
            const Vsc& v = *x.grid.vscs[i];
            // With two buses of one kind there is no DC side to put first, and the compiled row
            // keeps the ends as entered.
            const bool one_kind = v.bus_from->is_dc == v.bus_to->is_dc;
            // Reads as (one_kind || from is DC) ? from : to. For V2 entered as AC3 to DC2 the
            // condition is false, so dc is DC2 and ac is AC3. With two buses of one kind the names
            // dc and ac just mean the from and the to side.
            const BusPtr& dc = one_kind || v.bus_from->is_dc ? v.bus_from : v.bus_to;
            const BusPtr& ac = one_kind || v.bus_from->is_dc ? v.bus_to : v.bus_from;
            EXPECT_EQ(nc.bus_data.names[nc.vsc_data.F(i)], dc->name) << row.why << ", converter " << i;
            EXPECT_EQ(nc.bus_data.names[nc.vsc_data.T(i)], ac->name) << row.why << ", converter " << i;
        }
    }
}

// Spoils one value each in two converters and the DC line. Entries about anything else are
// filtered out by message, so the controls of V2 do not matter here.
TEST(CompileChecks, AConverterValueNotFiniteIsAnError) {
    ConverterGrid x;
    controls(*x.v1, ConverterControlType::Vm_dc, ConverterControlType::Q_ac);
    x.v1->control2_val.fill(kNan);
    x.v2->alpha2 = kInf;
    x.d12->R = kNan;
    Found errors;
    for (const auto& e : errorsOf(x.grid)) {
        if (e[0] == kNotFinite) {
            errors.push_back(e);
        }
    }
    // The log lists the DC line before the converters, whatever the order of the edits above.
    EXPECT_EQ(errors, (Found{{kNotFinite, "D12", "nan", "finite", "R"},
                             {kNotFinite, "V1", "nan", "finite", "control2_val"},
                             {kNotFinite, "V2", "inf", "finite", "alpha2"}}));
}

// A rate is no term of the power flow: one that is no limit (0 or less, NaN) is taken as 9999, the no limit of the
// setters and readers, in the rate and the ratings derived from it; an infinite one stays as it is.
TEST(CompileChecks, ARateThatIsNoLimitIsTakenAsNone) {
    // The two texts go with two severities: a NaN is an Error, while 0, -0 and negative numbers
    // are Warnings. The value in the entry is the original one, not the 9999 put in its place.
    const std::string kNumber = "Rate not a number: taken as no limit (9999)";
    const std::string kPositive = "Rate not positive: taken as no limit (9999)";
    struct Row {
        std::string why;
        double rate;
        bool active;
        Found entries; // (severity, message, device, value, property)
        double compiled;
    };
    // The edges of the rule: -0 is not positive and is logged as "-0", while 5e-324, the smallest
    // positive double, is a rate like any other. The last row shows that an inactive line is
    // mended without an entry.
    const std::vector<Row> rows = {
        {"a rate", 250.0, true, {}, 250.0},
        {"NaN", kNan, true, {{"Error", kNumber, "L", "nan", "rate"}}, 9999.0},
        {"0", 0.0, true, {{"Warning", kPositive, "L", "0", "rate"}}, 9999.0},
        {"-1", -1.0, true, {{"Warning", kPositive, "L", "-1", "rate"}}, 9999.0},
        {"-0", -0.0, true, {{"Warning", kPositive, "L", "-0", "rate"}}, 9999.0},
        {"a NaN of the other sign", -kNan, true, {{"Error", kNumber, "L", "nan", "rate"}}, 9999.0},
        {"the least positive number is a rate", 5e-324, true, {}, 5e-324},
        {"infinite, no limit", kInf, true, {}, kInf},
        {"out of service: not named, still mended", 0.0, false, {}, 9999.0},
    };
    for (const Row& row : rows) {
        Grid x;
        Line& line = *x.grid.lines[0];
        line.rate.fill(row.rate);
        // Two factors that differ from 1 and from each other show that the rate is mended before
        // it is multiplied: 250 gives 300 and 375, and a rate of 0 gives 9999 * 1.2 = 11998.8 and
        // not 0.
        line.contingency_factor.fill(1.2);
        line.protection_rating_factor.fill(1.5);
        line.active.fill(row.active);
        Logger logger;
        const NumericalCircuit nc = compile(x.grid, logger, 0);
        Found entries;
        for (const LogEntry& e : logger.entries) {
            // The transformer and the units stay in the grid, so the entries are narrowed to the
            // line under test.
            if (e.device == "L") {
                entries.push_back({e.severity == LogSeverity::Error ? "Error" : "Warning", e.msg, e.device, e.value,
                                   e.device_property});
            }
        }
        EXPECT_EQ(entries, row.entries) << row.why;
        const BranchParentData& br = nc.passive_branch_data;
        EXPECT_EQ(br.rates(0), row.compiled) << row.why;
        // Exact equality is fine because the expected side forms the same product from the same
        // two doubles.
        EXPECT_EQ(br.contingency_rates(0), row.compiled * 1.2) << row.why;
        EXPECT_EQ(br.protection_rates(0), row.compiled * 1.5) << row.why;
    }
}

// The PTDF study measures a group's flows against the contingency rate, the rate times contingency_factor: a factor
// that is NaN or not positive (the setter refuses both, a profile takes them) leaves that rating no limit, 9999, as
// a rate of the kind does, at the steps that read it; a plan puts the row's own back for the next.
TEST(CompileChecks, AContingencyRateThatIsNoLimitIsTakenAsNone) {
    const std::string kNumber = "Rate not a number: taken as no limit (9999)";
    const std::string kPositive = "Rate not positive: taken as no limit (9999)";
    struct Row {
        std::string why;
        double rate;
        double factor;
        Found entries; // (severity, message, value, property)
        double rate_compiled;
        double contingency_compiled;
    };
    // In the rows with a bad factor the rating becomes 9999 itself, not 9999 times something, and
    // the rate beside it stays 250. With rate and factor both NaN there are two entries, the
    // rate's first.
    const std::vector<Row> rows = {
        {"a factor", 250.0, 1.2, {}, 250.0, 300.0},
        {"NaN", 250.0, kNan, {{"Error", kNumber, "nan", "contingency_factor"}}, 250.0, 9999.0},
        {"0", 250.0, 0.0, {{"Warning", kPositive, "0", "contingency_factor"}}, 250.0, 9999.0},
        {"-2", 250.0, -2.0, {{"Warning", kPositive, "-2", "contingency_factor"}}, 250.0, 9999.0},
        {"infinite, no limit", 250.0, kInf, {}, 250.0, kInf},
        {"a rate and a factor that are NaN",
         kNan,
         kNan,
         {{"Error", kNumber, "nan", "rate"}, {"Error", kNumber, "nan", "contingency_factor"}},
         9999.0,
         9999.0},
        // No limit times 0 is no number.
        {"an infinite rate and a factor of 0",
         kInf,
         0.0,
         {{"Warning", kPositive, "0", "contingency_factor"}},
         kInf,
         9999.0},
    };
    // Leaves out the device name, since the filter fixes it to "L". The transformer's entries in
    // the second half of the test are counted separately.
    const auto entriesOf = [](const Logger& logger) {
        Found entries;
        for (const LogEntry& e : logger.entries) {
            if (e.device == "L") {
                entries.push_back(
                    {e.severity == LogSeverity::Error ? "Error" : "Warning", e.msg, e.value, e.device_property});
            }
        }
        return entries;
    };
    for (const Row& row : rows) {
        Grid x;
        Line& line = *x.grid.lines[0];
        line.rate.fill(row.rate);
        line.contingency_factor.fill(row.factor);
        Logger logger;
        const NumericalCircuit nc = compile(x.grid, logger, 0);
        EXPECT_EQ(entriesOf(logger), row.entries) << row.why;
        EXPECT_EQ(nc.passive_branch_data.rates(0), row.rate_compiled) << row.why;
        EXPECT_EQ(nc.passive_branch_data.contingency_rates(0), row.contingency_compiled) << row.why;
    }
    // Over three steps the line's factor is 1.2, NaN and 0, and the transformer's NaN at every step: the plan writes
    // the transformer's row once, and mends it at each step again.
    Grid x(3);
    Line& line = *x.grid.lines[0];
    line.rate.fill(250.0);
    // With the rate of 250 the contingency rate is 250 * 1.2 = 300 at step 0 and has to be mended
    // at steps 1 and 2.
    line.contingency_factor.init_dense({1.2, kNan, 0.0});
    x.t->rate.fill(100.0);
    x.t->contingency_factor.fill(kNan);
    CompilePlan plan(x.grid);
    const std::vector<double> compiled = {300.0, 9999.0, 9999.0};
    const std::vector<Found> entries = {
        {}, {{"Error", kNumber, "nan", "contingency_factor"}}, {{"Warning", kPositive, "0", "contingency_factor"}}};
    // Step 0 is visited again right after a mended step, first after 1 and at the end after 1
    // again. Were the 9999 to stay in the plan, the 300 would not come back.
    for (const std::uint64_t t : {0, 1, 0, 2, 1, 0}) {
        Logger logger;
        const NumericalCircuit& fill = plan.fill(t, logger);
        EXPECT_EQ(entriesOf(logger), entries[t]) << "step " << t;
        EXPECT_EQ(fill.passive_branch_data.contingency_rates(0), compiled[t]) << "step " << t;
        EXPECT_EQ(fill.passive_branch_data.rates(0), 250.0) << "step " << t;
        EXPECT_EQ(fill.passive_branch_data.contingency_rates(1), 9999.0) << "step " << t;
        // Exactly one entry per fill: the transformer's bad factor is reported at each step,
        // though its row is written once, and not twice in one step.
        const auto transformer = std::count_if(logger.entries.begin(), logger.entries.end(), [](const LogEntry& e) {
            return e.device == "T" && e.device_property == "contingency_factor";
        });
        EXPECT_EQ(transformer, 1) << "step " << t;
    }
}

// Carries the rule for line rates over to switches, HVDC links and converters, with bad rates of
// all three kinds: NaN, negative and 0.
TEST(CompileChecks, RatesOfSwitchesConvertersAndLinksAreMendedAlike) {
    ConverterGrid x;
    // Gives the DC side a voltage reference, so that the grid compiles without the Error on a
    // missing one.
    controls(*x.v1, ConverterControlType::Vm_dc, ConverterControlType::Q_ac);
    x.v1->rate.fill(kNan);
    x.v2->rate.fill(-5.0);
    auto sw = between(Switch::makeDefault(1, "S"), x.ac2, x.ac3);
    sw->rate.fill(0.0);
    x.grid.switches.push_back(sw);
    auto h = between(HvdcLine::makeDefault(1, "H"), x.ac1, x.ac3);
    h->rate.fill(kNan);
    x.grid.hvdc_lines.push_back(h);
    Logger logger;
    const NumericalCircuit nc = compile(x.grid, logger, 0);
    Found rates;
    for (const LogEntry& e : logger.entries) {
        if (e.device_property == "rate") {
            rates.push_back({e.device, e.value});
        }
    }
    // The order is that of the log: switch, HVDC link, converters. The edits above were made in
    // another order.
    EXPECT_EQ(rates, (Found{{"S", "0"}, {"H", "nan"}, {"V1", "nan"}, {"V2", "-5"}}));
    EXPECT_EQ(nc.vsc_data.rates(0), 9999.0);
    EXPECT_EQ(nc.vsc_data.rates(1), 9999.0);
    EXPECT_EQ(nc.hvdc_data.rates(0), 9999.0);
    // The link's contingency factor is left at its default, and the rating derived from the mended
    // rate comes out as 9999 too.
    EXPECT_EQ(nc.hvdc_data.contingency_rates(0), 9999.0);
}

} // namespace
} // namespace ondrix
