#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"
#include "support/same_circuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <typeinfo>
#include <vector>

namespace ondrix {
namespace {

constexpr std::uint64_t kSteps = 6;

using test::differingFields;

std::string logText(const Logger& logger) {
    std::string out;
    for (const LogEntry& e : logger.entries) {
        out += std::to_string(static_cast<int>(e.severity)) + "|" + e.msg + "|" + e.device + "|" + e.device_class +
               "|" + e.device_property + "|" + e.value + "|" + e.expected_value + "\n";
    }
    return out;
}

std::shared_ptr<Bus> addBus(MultiCircuit& grid, const std::string& name, bool slack = false) {
    auto bus = Bus::makeDefault(kSteps, name);
    bus->is_slack = slack;
    bus->active.fill(true);
    grid.buses.push_back(bus);
    return bus;
}

template <class T> void offAt(T& device, std::initializer_list<std::uint64_t> steps) {
    device.active.fill(true);
    for (const std::uint64_t t : steps) {
        device.active.set(t, false);
    }
}

std::vector<double> series(double first, double step) {
    std::vector<double> v(kSteps);
    for (std::uint64_t t = 0; t < kSteps; ++t) {
        v[t] = first + step * static_cast<double>(t);
    }
    return v;
}

//   b0 (slack) -- b1 -- b2 -- b3 ==S== b4 ==T==> b5 -- b6 (external grid VD)
//                  \______________ HVDC ________________/        b2 == VSC == b3 (when asked for)
// What changes from step to step: line b1-b2 is out at 2 and 3, the switch at 1 and 4 (so the merged buses
// change), generator G1 at 3 and 5, load L5 at 4, the external grid at 2, bus b6 at 5; the transformer's tap
// control is Vm at 0 and 2 only (a warning at those steps), G4 regulates b5 from step 3 on; load, shunt, set-point
// and HVDC profiles move at every step. A load whose bus is not the grid's gives a warning at every step. The
// controllable shunt is out at 1 and regulates b4 otherwise; the converter controls the DC voltage at even steps
// and its power at odd ones. Without the converter the circuit needs the generalized formulation only at the steps
// of the tap control.
struct SwitchingGrid {
    MultiCircuit grid{kSteps, "switching", 100.0, 50.0, ""};
    std::vector<std::shared_ptr<Bus>> b;

    explicit SwitchingGrid(bool converter = true) {
        for (int i = 0; i < 7; ++i) {
            b.push_back(addBus(grid, "b" + std::to_string(i), i == 0));
        }
        offAt(*b[6], {5});
        const int ends[][2] = {{0, 1}, {1, 2}, {2, 3}, {5, 6}};
        for (const auto& e : ends) {
            auto line = Line::makeDefault(kSteps, "L" + std::to_string(e[0]) + std::to_string(e[1]));
            line->bus_from = b[e[0]];
            line->bus_to = b[e[1]];
            line->active.fill(true);
            line->R = 0.01 + 0.01 * e[0];
            line->X = 0.1;
            line->B = 0.02;
            line->temp_oper.init_dense(series(20.0, 5.0));
            grid.lines.push_back(line);
        }
        offAt(*grid.lines[1], {2, 3});

        auto sw = Switch::makeDefault(kSteps, "S34");
        sw->bus_from = b[3];
        sw->bus_to = b[4];
        offAt(*sw, {1, 4});
        grid.switches.push_back(sw);

        auto tr = Transformer2W::makeDefault(kSteps, "T45");
        tr->bus_from = b[4];
        tr->bus_to = b[5];
        tr->active.fill(true);
        tr->R = 0.005;
        tr->X = 0.05;
        tr->regulation_bus = nullptr;
        tr->tap_module_control_mode.fill(TapModuleControl::fixed);
        tr->tap_module_control_mode.set(0, TapModuleControl::Vm);
        tr->tap_module_control_mode.set(2, TapModuleControl::Vm);
        tr->vset.fill(1.03); // G4's set point at b4, the bus the tap control takes without a regulation bus
        tr->tap_module.init_dense(series(0.98, 0.01));
        grid.transformers.push_back(tr);

        auto g1 = Generator::makeDefault(kSteps, "G1");
        g1->bus = b[1];
        offAt(*g1, {3, 5});
        g1->is_controlled = true;
        g1->P.init_dense(series(40.0, 3.0));
        g1->Vset.init_dense(series(1.01, 0.002));
        g1->control_bus.fill(nullptr);
        grid.generators.push_back(g1);
        auto g4 = Generator::makeDefault(kSteps, "G4");
        g4->bus = b[4];
        g4->active.fill(true);
        g4->is_controlled = true;
        g4->P.fill(0.0); // its reactive share falls back to Snom
        g4->Vset.fill(1.03);
        g4->control_bus.fill(nullptr);
        for (std::uint64_t t = 3; t < kSteps; ++t) {
            g4->control_bus.set(t, b[5]);
        }
        grid.generators.push_back(g4);

        // Units whose profiles hold over the study: one regulating b3, one at a power factor.
        auto g3 = Generator::makeDefault(kSteps, "G3 fixed");
        g3->bus = b[3];
        g3->active.fill(true);
        g3->is_controlled = true;
        g3->P.fill(12.0);
        g3->Vset.fill(1.0);
        g3->control_bus.fill(nullptr);
        grid.generators.push_back(g3);
        auto g2 = Generator::makeDefault(kSteps, "G2 fixed");
        g2->bus = b[2];
        g2->active.fill(true);
        g2->is_controlled = false;
        g2->P.fill(5.0);
        g2->Pf.fill(0.9);
        grid.generators.push_back(g2);

        auto bt = Battery::makeDefault(kSteps, "B2");
        bt->bus = b[2];
        bt->active.fill(true);
        bt->is_controlled = false;
        bt->P.init_dense(series(-5.0, 2.0));
        bt->Pf.fill(0.9);
        grid.batteries.push_back(bt);

        auto l2 = Load::makeDefault(kSteps, "L2");
        l2->bus = b[2];
        l2->active.fill(true);
        l2->P.init_dense(series(30.0, 4.0));
        l2->Q.init_dense(series(10.0, -1.0));
        l2->B.init_dense(series(0.0, 0.5));
        grid.loads.push_back(l2);
        auto l5 = Load::makeDefault(kSteps, "L5");
        l5->bus = b[5];
        offAt(*l5, {4});
        l5->P.fill(20.0);
        l5->Q.fill(5.0);
        grid.loads.push_back(l5);
        // Loads and a static generator whose profiles hold over the study, one of them out of service.
        auto l3 = Load::makeDefault(kSteps, "L3");
        l3->bus = b[3];
        l3->active.fill(true);
        l3->P.fill(15.0);
        l3->Q.fill(4.0);
        l3->Ii.fill(0.2);
        l3->B.fill(0.3);
        grid.loads.push_back(l3);
        auto l1 = Load::makeDefault(kSteps, "L1 off");
        l1->bus = b[1];
        l1->active.fill(false);
        l1->Q.fill(9.0);
        grid.loads.push_back(l1);
        auto sg1 = StaticGenerator::makeDefault(kSteps, "SG1");
        sg1->bus = b[1];
        sg1->active.fill(true);
        sg1->P.fill(8.0);
        sg1->Q.fill(2.0);
        grid.static_generators.push_back(sg1);
        auto stray = Load::makeDefault(kSteps, "stray");
        stray->bus = Bus::makeDefault(kSteps, "not in the grid");
        stray->active.fill(true);
        grid.loads.push_back(stray);

        auto sg = StaticGenerator::makeDefault(kSteps, "SG3");
        sg->bus = b[3];
        sg->active.fill(true);
        sg->P.init_dense(series(5.0, 1.0));
        grid.static_generators.push_back(sg);
        auto eg = ExternalGrid::makeDefault(kSteps, "EG6");
        eg->bus = b[6];
        offAt(*eg, {2});
        eg->mode = ExternalGridMode::VD;
        grid.external_grids.push_back(eg);

        auto sh = Shunt::makeDefault(kSteps, "SH2");
        sh->bus = b[2];
        sh->active.fill(true);
        sh->B.init_dense(series(1.0, 0.25));
        grid.shunts.push_back(sh);
        auto cs = ControllableShunt::makeDefault(kSteps, "CS5");
        cs->bus = b[5];
        cs->active.fill(true);
        cs->is_controlled = true;
        cs->vset.fill(1.03); // the set point of G4 and T45 at b4
        cs->B.init_dense(series(2.0, 0.1));
        cs->control_bus.fill(b[4]);
        offAt(*cs, {1});
        grid.controllable_shunts.push_back(cs);

        auto link = HvdcLine::makeDefault(kSteps, "H16");
        link->bus_from = b[1];
        link->bus_to = b[6];
        link->active.fill(true);
        link->Pset.init_dense(series(10.0, 5.0));
        link->Vset_f.init_dense(series(1.01, 0.002)); // G1's set point at b1
        link->Vset_t.fill(1.0);
        grid.hvdc_lines.push_back(link);
        if (!converter) {
            return;
        }
        auto vsc = Vsc::makeDefault(kSteps, "C23");
        vsc->bus_from = b[2];
        vsc->bus_to = b[3];
        vsc->active.fill(true);
        vsc->control1_dev.fill(nullptr);
        vsc->control1.fill(ConverterControlType::Vm_dc);
        for (std::uint64_t t = 1; t < kSteps; t += 2) {
            vsc->control1.set(t, ConverterControlType::P_dc);
        }
        grid.vscs.push_back(vsc);
    }
};

struct Settings {
    std::string why;
    bool use_stored_guess = false;
    bool control_remote_voltage = true;
    bool apply_temperature = false;
    BranchImpedanceMode tolerance = BranchImpedanceMode::Specified;
    bool control_taps_modules = true;
};

// A plan's fill against a fresh compile at every step of each order, under each setting: the same circuit, field
// by field and bit by bit, and the same log entries. Between its fills a second plan, reading the first one's
// tables and blank circuit in place of its own, fills the same steps backwards, against the same compiles.
void expectFillsEqualFreshCompiles(const MultiCircuit& grid, const std::vector<Settings>& settings,
                                   const std::vector<std::vector<std::uint64_t>>& orders, const std::string& what) {
    for (const Settings& s : settings) {
        for (const auto& order : orders) {
            CompilePlan plan(grid, s.use_stored_guess, s.control_remote_voltage, s.apply_temperature, s.tolerance,
                             s.control_taps_modules, true);
            CompilePlan reader(grid, s.use_stored_guess, s.control_remote_voltage, s.apply_temperature, s.tolerance,
                               s.control_taps_modules, true);
            reader.readShared(plan.shared());
            for (std::size_t i = 0; i < order.size(); ++i) {
                for (const auto& [which, filling, t] :
                     {std::tuple<const char*, CompilePlan*, std::uint64_t>{"plan", &plan, order[i]},
                      {"plan reading its tables", &reader, order[order.size() - 1 - i]}}) {
                    Logger fresh_log;
                    const NumericalCircuit fresh =
                        compile(grid, fresh_log, t, s.use_stored_guess, s.control_remote_voltage, s.apply_temperature,
                                s.tolerance, s.control_taps_modules, true);
                    Logger plan_log;
                    const NumericalCircuit& filled = filling->fill(t, plan_log);
                    EXPECT_EQ(differingFields(fresh, filled), "")
                        << what << ", " << s.why << ", " << which << ", fill " << i << " at step " << t;
                    EXPECT_EQ(logText(plan_log), logText(fresh_log))
                        << what << ", " << s.why << ", " << which << ", fill " << i << " at step " << t;
                }
            }
        }
    }
}

const std::vector<Settings> kSettings = {
    {"defaults"},
    {"stored guess", true},
    {"no remote control", false, false},
    {"temperature and upper tolerance", false, true, true, BranchImpedanceMode::Upper},
    {"no tap module control", false, true, false, BranchImpedanceMode::Lower, false},
};

const std::vector<std::vector<std::uint64_t>> kOrders = {
    {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {3, 3, 0, 4, 1, 5, 2, 2, 0}};

// A plan's fill against a fresh compile at every step of several step orders: the same circuit, field by field and
// bit by bit, and the same log entries, whatever came before (an outage, a different merge, a step run twice).
TEST(CompilePlan, EveryFillEqualsAFreshCompileInAnyStepOrder) {
    for (const bool converter : {true, false}) {
        const SwitchingGrid g(converter);
        expectFillsEqualFreshCompiles(g.grid, kSettings, kOrders, "converter " + std::to_string(converter));
    }
}

// Slack buses start at their own angles, from the flat start as from the stored one: b0 at its stored 0.3 rad, b4
// (a slack merged into b3 while the switch is closed) at its stored -0.2, and b6 at its external grid's angle of the
// step while the grid is in service (0.05 rad stored). Every fill still equals a fresh compile, bit by bit.
TEST(CompilePlan, SlackBusesStartAtTheirOwnAngles) {
    SwitchingGrid g;
    g.b[0]->Va0 = 0.3;
    g.b[4]->is_slack = true;
    g.b[4]->Va0 = -0.2;
    g.b[6]->Va0 = 0.05;
    g.grid.external_grids[0]->Va.init_dense(series(0.1, 0.05));
    expectFillsEqualFreshCompiles(g.grid, kSettings, kOrders, "slack angles");
    for (const bool stored : {false, true}) {
        for (std::uint64_t t = 0; t < kSteps; ++t) {
            Logger log;
            const NumericalCircuit nc = compile(g.grid, log, t, stored);
            const BusData& bd = nc.bus_data;
            const std::string at = (stored ? "stored, step " : "flat, step ") + std::to_string(t);
            EXPECT_NEAR(std::arg(bd.Vbus(0)), 0.3, 1e-15) << at;
            const arma::uword b4 = nc.is_reduced ? nc.bus_reduction_map(4) : 4;
            EXPECT_EQ(b4, t == 1 || t == 4 ? 4u : 3u) << at;
            EXPECT_NEAR(std::arg(bd.Vbus(b4)), -0.2, 1e-15) << at;
            if (t != 2 && t != 5) {
                EXPECT_NEAR(std::arg(bd.Vbus(6)), 0.1 + 0.05 * static_cast<double>(t), 1e-15) << at;
            } else if (t == 2) {
                EXPECT_NEAR(std::arg(bd.Vbus(6)), stored ? 0.05 : 0.0, 1e-15) << at << ": the grid is out";
            }
            // The other buses start flat, or at their stored angles.
            EXPECT_EQ(bd.Vbus(1).imag() == 0.0, !stored || g.b[1]->Va0 == 0.0) << at;
        }
    }
}

// A compile with the switch's state changed (opened where it is closed, closed where it is open) equals a compile
// of the grid whose switch has that state at the step: the same buses merged, the same circuit bit by bit, the same
// entries. A row beyond the branches is refused.
TEST(CompilePlan, HeldBranchStatesEqualAGridWithThatState) {
    SwitchingGrid g;
    Switch& sw = *g.grid.switches[0];
    Logger log;
    const NumericalCircuit first = compile(g.grid, log, 0);
    const auto& names = first.passive_branch_data.names;
    const arma::uword row = static_cast<arma::uword>(std::find(names.begin(), names.end(), "S34") - names.begin());
    ASSERT_LT(row, names.size());
    for (std::uint64_t t = 0; t < kSteps; ++t) {
        const bool was = sw.active.get(t);
        Logger held_log;
        const NumericalCircuit held = compileWithBranchStates(g.grid, held_log, t, {{row, was ? 0 : 1}});
        sw.active.set(t, !was);
        Logger changed_log;
        const NumericalCircuit changed = compile(g.grid, changed_log, t);
        sw.active.set(t, was);
        EXPECT_EQ(differingFields(changed, held), "") << "step " << t;
        EXPECT_EQ(logText(held_log), logText(changed_log)) << "step " << t;
        EXPECT_EQ(held.is_reduced, !was) << "step " << t;
    }
    EXPECT_THROW(compileWithBranchStates(g.grid, log, 0, {{names.size(), 0}}), std::out_of_range);
}

// The fixture with devices whose profiles the plan splits: units in service throughout whose P, limits or set
// point move (one with a reactive curve, one whose P differs at one step only), tap controls whose profiles all
// hold (holding a voltage, a flow, or nothing), a line whose temperature changes at one step only, a load whose
// state flips at one step, a unit whose state flips at one step while its P holds. Each fill equals a fresh
// compile of its step, whatever the steps before changed.
TEST(CompilePlan, FillsReadOnlyWhatMovesAndStillEqualFreshCompiles) {
    SwitchingGrid g;
    const auto& b = g.b;
    MultiCircuit& grid = g.grid;

    auto curve = Generator::makeDefault(kSteps, "G5 curve");
    curve->bus = b[5];
    curve->active.fill(true);
    curve->is_controlled = true;
    curve->control_bus.fill(nullptr);
    curve->Vset.fill(1.03);
    curve->P.init_dense(series(10.0, 7.0));
    curve->Pmax.init_dense(series(80.0, 1.0));
    curve->use_reactive_power_curve = true;
    curve->q_curve.set_data({{0.0, -10.0, 10.0}, {30.0, -20.0, 25.0}, {60.0, -5.0, 5.0}});
    grid.generators.push_back(curve);
    auto once = Generator::makeDefault(kSteps, "G6 once");
    once->bus = b[6];
    once->active.fill(true);
    once->is_controlled = false;
    once->Pf.fill(0.95);
    once->P.fill(4.0);
    once->P.set(3, 9.0);
    once->qmin_set.init_dense(series(-30.0, 1.0));
    once->Cost2.init_dense(series(0.1, 0.01));
    grid.generators.push_back(once);
    auto flips = Generator::makeDefault(kSteps, "G2 flips");
    flips->bus = b[2];
    flips->active.fill(true);
    flips->active.set(2, false);
    flips->is_controlled = true;
    flips->control_bus.fill(nullptr);
    flips->P.fill(6.0);
    flips->Vset.init_dense(series(1.0, 0.01));
    grid.generators.push_back(flips);
    auto store = Battery::makeDefault(kSteps, "B5 held");
    store->bus = b[5];
    store->active.fill(true);
    store->is_controlled = true;
    store->control_bus.fill(nullptr);
    store->Vset.fill(1.03);
    store->P.init_dense(series(3.0, -1.5));
    grid.batteries.push_back(store);

    const auto transformer = [&](const std::string& name, int from, int to) {
        auto tr = Transformer2W::makeDefault(kSteps, name);
        tr->bus_from = b[from];
        tr->bus_to = b[to];
        tr->active.fill(true);
        tr->R = 0.004;
        tr->X = 0.04;
        grid.transformers.push_back(tr);
        return tr;
    };
    auto holds_v = transformer("T23 holds Vm", 2, 3);
    holds_v->regulation_bus = b[3];
    holds_v->tap_module_control_mode.fill(TapModuleControl::Vm);
    holds_v->vset.fill(1.0); // G3's set point at b3
    holds_v->tap_module.fill(1.01);
    auto holds_p = transformer("T12 holds Pf", 1, 2);
    holds_p->tap_phase_control_mode.fill(TapPhaseControl::Pf);
    holds_p->Pset.fill(25.0);
    holds_p->tap_phase.fill(0.02);
    auto holds_none = transformer("T56 fixed taps", 5, 6);
    holds_none->tap_module.fill(0.97);
    holds_none->temp_oper.fill(30.0);

    auto warm = Line::makeDefault(kSteps, "L13 warm once");
    warm->bus_from = b[1];
    warm->bus_to = b[3];
    warm->active.fill(true);
    warm->R = 0.02;
    warm->X = 0.2;
    warm->temp_oper.fill(20.0);
    warm->temp_oper.set(4, 45.0);
    grid.lines.push_back(warm);
    grid.loads[2]->active.set(3, false); // L3, all of whose other profiles hold

    expectFillsEqualFreshCompiles(grid, kSettings, kOrders, "split profiles");

    // The fixture's units and controls do take the paths named: their values at two steps differ where their
    // profiles do.
    Logger log;
    CompilePlan plan(grid);
    const GeneratorData at3 = plan.fill(3, log).generator_data;
    const GeneratorData& at4 = plan.fill(4, log).generator_data;
    const arma::uword g5 = grid.generators.size() - 3;
    EXPECT_NE(at3.p(g5), at4.p(g5));
    EXPECT_NE(at3.qmax(g5), at4.qmax(g5));
    EXPECT_EQ(at3.p(g5 + 1), 9.0);
    EXPECT_EQ(at4.p(g5 + 1), 4.0);
}

// Branch-like devices left out for a missing bus, with profiles that move: a plan's fill gives the same circuit
// and the same Warnings as a fresh compile at every step, and the merge of the fixture's switch leaves their rows
// without end buses.
TEST(CompilePlan, BranchesLeftOutAreLeftOutAtEveryFill) {
    SwitchingGrid g;
    const BusPtr elsewhere = Bus::makeDefault(kSteps, "elsewhere");
    auto line = Line::makeDefault(kSteps, "stray line");
    line->bus_from = g.b[1];
    offAt(*line, {2});
    g.grid.lines.push_back(line);
    auto tr = Transformer2W::makeDefault(kSteps, "stray transformer");
    tr->bus_from = elsewhere;
    tr->bus_to = g.b[2];
    tr->regulation_bus = g.b[2];
    tr->tap_module_control_mode.fill(TapModuleControl::fixed);
    tr->tap_module_control_mode.set(1, TapModuleControl::Vm);
    tr->vset.init_dense(series(1.05, 0.01));
    g.grid.transformers.push_back(tr);
    auto sw = Switch::makeDefault(kSteps, "stray switch");
    sw->bus_to = g.b[3];
    sw->active.fill(true);
    g.grid.switches.push_back(sw);

    CompilePlan plan(g.grid);
    for (const std::uint64_t t : {1, 0, 2, 1, 4}) {
        Logger fresh_log;
        const NumericalCircuit fresh = compile(g.grid, fresh_log, t);
        Logger plan_log;
        const NumericalCircuit& filled = plan.fill(t, plan_log);
        EXPECT_EQ(differingFields(fresh, filled), "") << "step " << t;
        EXPECT_EQ(logText(plan_log), logText(fresh_log)) << "step " << t;
        int left_out = 0;
        for (const LogEntry& e : plan_log.entries) {
            left_out += e.msg == "Device without a bus left out" || e.msg == "Device on a bus not in the grid left out";
        }
        EXPECT_EQ(left_out, 4) << "the stray load and three branches, step " << t;
        const PassiveBranchData& br = filled.passive_branch_data;
        int rows_left_out = 0; // a row left out keeps its constructed name, an empty one
        for (arma::uword k = 0; k < br.nelm; ++k) {
            if (br.names[k].empty()) {
                ++rows_left_out;
                EXPECT_EQ(br.F(k), -1) << "row " << k << ", step " << t;
                EXPECT_EQ(br.T(k), -1) << "row " << k << ", step " << t;
                EXPECT_EQ(br.active(k), 0) << "row " << k << ", step " << t;
            }
        }
        EXPECT_EQ(rows_left_out, 3) << "step " << t;
        // The stray transformer's set points never reach b2.
        EXPECT_NE(std::abs(filled.bus_data.Vbus(2)), tr->vset.get(t)) << "step " << t;
    }
}

// Controls of a bus not in the grid, through both paths of a plan: a unit whose profiles all hold (its control
// applied from the plan's row) and units, a shunt and a tap control whose state or controlled bus moves. Each fill
// equals a fresh compile, Warnings included, and each step names exactly the controls in play:
//
//   a (slack) ---- b ---- c ==T==> c2      elsewhere: a bus the grid does not hold
//   G1 at b: holds, control bus elsewhere at every step
//   G2 at c: control bus elsewhere at 0, 1 and 4, none at 2 and 5, b at 3
//   B at b: control bus elsewhere, out of service at 2
//   S at c: control bus elsewhere, out of service at 1
//   T: regulating elsewhere, its tap module control Vm at 0, 2 and 4 only
TEST(CompilePlan, ControlsOfABusNotInTheGridAreToldAtEveryFill) {
    MultiCircuit grid(kSteps, "foreign controls", 100.0, 50.0, "");
    const BusPtr a = addBus(grid, "a", true);
    const BusPtr b = addBus(grid, "b");
    const BusPtr c = addBus(grid, "c");
    const BusPtr c2 = addBus(grid, "c2");
    const BusPtr elsewhere = Bus::makeDefault(kSteps, "elsewhere");
    for (const auto& [name, f, t] : {std::tuple{"ab", a, b}, {"bc", b, c}}) {
        auto line = Line::makeDefault(kSteps, name);
        line->bus_from = f;
        line->bus_to = t;
        line->active.fill(true);
        line->X = 0.1;
        grid.lines.push_back(line);
    }
    const auto unit = [&](auto d, const BusPtr& bus) {
        d->bus = bus;
        d->active.fill(true);
        d->is_controlled = true;
        d->P.fill(10.0);
        d->Vset.fill(1.03);
        d->use_reactive_power_curve = false;
        d->control_bus.fill(elsewhere);
        return d;
    };
    grid.generators.push_back(unit(Generator::makeDefault(kSteps, "G1"), b));
    auto g2 = unit(Generator::makeDefault(kSteps, "G2"), c);
    g2->Vset.init_dense(series(1.0, 0.01));
    for (const std::uint64_t t : {2, 5}) {
        g2->control_bus.set(t, nullptr);
    }
    g2->control_bus.set(3, b);
    grid.generators.push_back(g2);
    auto battery = unit(Battery::makeDefault(kSteps, "B"), b);
    offAt(*battery, {2});
    grid.batteries.push_back(battery);
    auto shunt = ControllableShunt::makeDefault(kSteps, "S");
    shunt->bus = c;
    offAt(*shunt, {1});
    shunt->is_controlled = true;
    shunt->vset.fill(1.01);
    shunt->control_bus.fill(elsewhere);
    grid.controllable_shunts.push_back(shunt);
    auto tr = Transformer2W::makeDefault(kSteps, "T");
    tr->bus_from = c;
    tr->bus_to = c2;
    tr->active.fill(true);
    tr->regulation_bus = elsewhere;
    tr->tap_module_control_mode.fill(TapModuleControl::fixed);
    for (const std::uint64_t t : {0, 2, 4}) {
        tr->tap_module_control_mode.set(t, TapModuleControl::Vm);
    }
    tr->vset.fill(1.02);
    grid.transformers.push_back(tr);

    expectFillsEqualFreshCompiles(grid, kSettings, kOrders, "foreign controls");

    // The devices named at each step, in compile order (shunts, generators, batteries, branches).
    const std::vector<std::string> named[kSteps] = {
        {"S", "G1", "G2", "B", "T"}, {"G1", "G2", "B"}, {"S", "G1", "T"}, {"S", "G1", "B"},
        {"S", "G1", "G2", "B", "T"}, {"S", "G1", "B"}};
    CompilePlan plan(grid);
    for (std::uint64_t t = 0; t < kSteps; ++t) {
        Logger log;
        plan.fill(t, log);
        std::vector<std::string> devices;
        for (const LogEntry& e : log.entries) {
            if (e.msg.rfind("Control of a bus not in the grid", 0) == 0) {
                EXPECT_EQ(e.severity, LogSeverity::Warning);
                EXPECT_EQ(e.value, "elsewhere");
                EXPECT_EQ(e.msg, e.device == "T"
                                     ? "Control of a bus not in the grid dropped: the tap module holds its position"
                                     : "Control of a bus not in the grid: the device holds its own bus");
                devices.push_back(e.device);
            }
        }
        EXPECT_EQ(devices, named[t]) << "step " << t;
    }
}

// The fixture does change what the plan must redo: the merge, the outages and the warnings differ between steps.
TEST(CompilePlan, FixtureStepsDifferWhereTheProfilesSaySo) {
    const SwitchingGrid g;
    CompilePlan plan(g.grid);
    struct Case {
        std::uint64_t t;
        bool reduced;     // the switch is closed
        int line12;       // line b1-b2 in service
        int g1;           // generator G1 in service
        int slack6;       // the external grid makes b6 a slack
        std::size_t logs; // the stray load, the converter between two AC buses and the slack b0 without a source
                          // device always, the tap control without a regulation bus at 0 and 2, and at those steps
                          // the converter's voltage at b3 (1) joined by the switch to G4's at b4 (1.03)
    };
    const int SL = static_cast<int>(BusMode::Slack);
    const std::vector<Case> cases = {{0, true, 1, 1, 1, 5}, {1, false, 1, 1, 1, 3}, {2, true, 0, 1, 0, 5},
                                     {3, true, 0, 0, 1, 3}, {4, false, 1, 1, 1, 3}, {5, true, 1, 0, 1, 3}};
    for (const Case& c : cases) {
        Logger log;
        const NumericalCircuit& nc = plan.fill(c.t, log);
        EXPECT_EQ(nc.is_reduced, c.reduced) << "step " << c.t;
        if (c.reduced) {
            EXPECT_EQ(nc.bus_reduction_map(4), 3u) << "step " << c.t;
        }
        EXPECT_EQ(nc.passive_branch_data.active(1), c.line12) << "step " << c.t;
        EXPECT_EQ(nc.generator_data.active(0), c.g1) << "step " << c.t;
        EXPECT_EQ(nc.bus_data.bus_types(6) == SL ? 1 : 0, c.slack6) << "step " << c.t;
        EXPECT_EQ(nc.load_data.S(0), std::complex<double>(30.0 + 4.0 * c.t, 10.0 - 1.0 * c.t)) << "step " << c.t;
        // b1 holds SG1's 2 MVAr and the out-of-service load's nothing; b3 L3's -4 plus SG3's nothing.
        EXPECT_EQ(nc.bus_data.q_fixed(1), 2.0) << "step " << c.t;
        EXPECT_EQ(nc.bus_data.q_fixed(3), -4.0) << "step " << c.t;
        EXPECT_EQ(nc.bus_data.ii_fixed(3), -0.2) << "step " << c.t;
        EXPECT_EQ(nc.bus_data.b_fixed(3), -0.3) << "step " << c.t;
        EXPECT_EQ(log.entries.size(), c.logs) << "step " << c.t << "\n" << logText(log);
    }
}

// The topology stamp follows the elements in service: kept from a step to the next while they stay (steps 2 and 3
// differ only in a generator, 0 and 1 of the test below in a load), new as soon as they differ, new again on coming
// back; a fresh compile carries none, and an event on a plan's circuit clears it.
TEST(CompilePlan, TopologyStampChangesWithTheElementsInService) {
    SwitchingGrid g;
    // Step 1 with its switch closed, so that it differs from step 0 in the load L5 only.
    g.grid.switches[0]->active.set(1, true);
    g.grid.loads[1]->active.set(1, false);
    struct Case {
        std::uint64_t t;
        bool same_as_before;
        std::string why;
    };
    const std::vector<Case> cases = {
        {0, false, "first fill"},
        {1, true, "a load out changes no island"},
        {2, false, "line b1-b2 out"},
        {3, true, "G1 out, line b1-b2 still out"},
        {4, false, "line back, switch open"},
        {5, false, "switch closed, bus b6 out"},
        {0, false, "back to the first state: a new stamp all the same"},
        {0, true, "the same step again"},
    };
    CompilePlan plan(g.grid);
    std::uint64_t before = 0;
    for (const Case& c : cases) {
        Logger log;
        const std::uint64_t stamp = plan.fill(c.t, log).topology_stamp;
        EXPECT_NE(stamp, 0u) << c.why;
        EXPECT_EQ(stamp == before, c.same_as_before) << c.why;
        before = stamp;
    }
    CompilePlan other(g.grid);
    Logger log;
    EXPECT_NE(other.fill(0, log).topology_stamp, before) << "no two plans share a stamp";
    EXPECT_EQ(compile(g.grid, log, 0).topology_stamp, 0u);
    NumericalCircuit copy = plan.fill(0, log);
    copy.apply_event(g.grid.lines[0]->idtag, ContingencyOperationTypes::Active, 0.0, false, nullptr);
    EXPECT_EQ(copy.topology_stamp, 0u);
}

TEST(CompilePlan, TopologyStampTellsAMergedBusFromABusOutOfService) {
    // Switch S34 closed at steps 0 and 1; bus b4 in service at step 0, where the switch merges it into b3, and out
    // at step 1. After the merge both steps show the same elements in service, b4 out: only the flags before it
    // tell the two steps apart.
    SwitchingGrid g;
    g.grid.switches[0]->active.set(1, true);
    g.grid.buses[4]->active.set(1, false);
    CompilePlan plan(g.grid);
    Logger log;
    const NumericalCircuit& merged = plan.fill(0, log);
    ASSERT_TRUE(merged.is_reduced);
    const std::uint64_t first = merged.topology_stamp;
    EXPECT_NE(plan.fill(1, log).topology_stamp, first);
}

TEST(CompilePlan, StepPastTheLastIsRefusedAndThePlanStillServes) {
    const SwitchingGrid g;
    CompilePlan plan(g.grid);
    Logger log;
    plan.fill(1, log);
    EXPECT_THROW(plan.fill(kSteps, log), std::out_of_range);
    Logger a;
    Logger b;
    const NumericalCircuit fresh = compile(g.grid, a, 4);
    EXPECT_EQ(differingFields(fresh, plan.fill(4, b)), "");
}

//   b0 (slack, G) -- b1 -- b2 -- ... -- b(n-1)
// A chain of n buses whose every fifth link is a transformer with a tap table and a regulated bus; a load at every
// bus, a unit at every fourth, a shunt at every third. Its sizes differ from the switching grid's in every block.
MultiCircuit chainGrid(int n, double Sbase = 100.0) {
    MultiCircuit grid{kSteps, "chain", Sbase, 50.0, ""};
    std::vector<std::shared_ptr<Bus>> b;
    for (int i = 0; i < n; ++i) {
        b.push_back(addBus(grid, "chain bus " + std::to_string(i), i == 0));
    }
    for (int i = 0; i + 1 < n; ++i) {
        if (i % 5 == 4) {
            auto tr = Transformer2W::makeDefault(kSteps, "chain T" + std::to_string(i));
            tr->bus_from = b[i];
            tr->bus_to = b[i + 1];
            tr->active.fill(true);
            tr->R = 0.002;
            tr->X = 0.04;
            tr->tap_changer.initialize(9, 4, 4, 0.01, 0.0, TapChangerTypes::VoltageRegulation);
            tr->regulation_bus = b[i + 1];
            tr->tap_module_control_mode.fill(TapModuleControl::Vm);
            tr->vset.fill(1.0);
            grid.transformers.push_back(tr);
        } else {
            auto line = Line::makeDefault(kSteps, "chain L" + std::to_string(i));
            line->bus_from = b[i];
            line->bus_to = b[i + 1];
            line->active.fill(true);
            line->R = 0.01;
            line->X = 0.05 + 0.001 * i;
            grid.lines.push_back(line);
        }
    }
    for (int i = 0; i < n; ++i) {
        auto load = Load::makeDefault(kSteps, "chain load " + std::to_string(i));
        load->bus = b[i];
        load->active.fill(true);
        load->P.init_dense(series(1.0 + i, 0.5));
        load->Q.fill(0.3 * i);
        grid.loads.push_back(load);
        if (i % 4 == 0) {
            auto g = Generator::makeDefault(kSteps, "chain G" + std::to_string(i));
            g->bus = b[i];
            g->active.fill(true);
            g->is_controlled = true;
            g->P.fill(2.0 * i);
            g->Vset.fill(1.01);
            g->control_bus.fill(nullptr);
            grid.generators.push_back(g);
        }
        if (i % 3 == 0) {
            auto sh = Shunt::makeDefault(kSteps, "chain shunt " + std::to_string(i));
            sh->bus = b[i];
            sh->active.fill(true);
            sh->B.fill(0.5);
            grid.shunts.push_back(sh);
        }
    }
    return grid;
}

// b0 (slack) -- b1 with a load: the smallest grid.
MultiCircuit pairGrid() {
    MultiCircuit grid{kSteps, "pair", 100.0, 50.0, ""};
    auto b0 = addBus(grid, "p0", true);
    auto b1 = addBus(grid, "p1");
    auto line = Line::makeDefault(kSteps, "p01");
    line->bus_from = b0;
    line->bus_to = b1;
    line->active.fill(true);
    line->X = 0.1;
    grid.lines.push_back(line);
    auto load = Load::makeDefault(kSteps, "pload");
    load->bus = b1;
    load->active.fill(true);
    load->P.fill(10.0);
    grid.loads.push_back(load);
    return grid;
}

// The failure of a compile, as type and text; empty when it succeeds.
template <class F> std::string failureOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
    return std::string();
}

// Leased compiles on one thread, one after the other, against fresh compiles: the same circuit and log whatever the
// thread compiled before (grids larger and smaller, other device kinds, bus merges, tap tables, other options,
// compiles that failed half-way), and in the same storage each time.
TEST(CircuitLease, EqualsAFreshCompileWhateverTheThreadCompiledBefore) {
    const SwitchingGrid with_converter(true);
    const SwitchingGrid without_converter(false);
    const MultiCircuit chain = chainGrid(40);
    const MultiCircuit long_chain = chainGrid(60);
    const MultiCircuit pair = pairGrid();
    // A line rating with two steps only: compiling step 4 fails in the branch pass, after the buses, injections
    // and units are written.
    SwitchingGrid short_profile(true);
    short_profile.grid.lines[2]->rate.init_dense({1.0, 2.0});
    const MultiCircuit bad_base = chainGrid(10, 0.0);
    // A grid edited between two compiles: its buses reordered, so that the same bus objects (the regulated bus of
    // G4, the bus the converter controls) sit at other positions.
    SwitchingGrid edited(true);
    edited.grid.vscs[0]->control1_dev.fill(edited.b[3]);
    const auto reorder = [&edited] { std::swap(edited.grid.buses[3], edited.grid.buses[5]); };
    // The same buses, some devices at other ones: what the last compile remembered of their buses no longer holds.
    const auto move = [&edited] {
        edited.grid.loads[0]->bus = edited.b[4];
        edited.grid.lines[0]->bus_to = edited.b[6];
        edited.grid.generators[0]->bus = edited.b[0];
        edited.grid.shunts[0]->bus = edited.b[1];
    };
    struct Case {
        std::string why;
        const MultiCircuit* grid;
        std::uint64_t t;
        Settings s;
        bool fails = false;
        std::function<void()> edit = nullptr; // a change of the grid before the compile
    };
    const std::vector<Case> cases = {
        {"chain", &chain, 0, {"defaults"}},
        {"the same chain again", &chain, 0, {"defaults"}},
        {"switching grid, buses merged", &with_converter.grid, 0, {"defaults"}},
        {"switching grid, switch open", &with_converter.grid, 1, {"defaults"}},
        {"failure half-way", &short_profile.grid, 4, {"defaults"}, true},
        {"switching grid after the failure", &with_converter.grid, 4, {"defaults"}},
        {"without the converter, stored guess", &without_converter.grid, 2, {"stored guess", true}},
        {"smallest grid", &pair, 3, {"defaults"}},
        {"chain, temperature and tolerance", &chain, 5, {"t", false, true, true, BranchImpedanceMode::Upper}},
        {"failure before any block is written", &bad_base, 0, {"defaults"}, true},
        {"longer chain",
         &long_chain,
         1,
         {"no tap module control", false, true, false, BranchImpedanceMode::Lower, false}},
        {"switching grid after a longer one", &with_converter.grid, 3, {"no remote control", false, false}},
        {"chain after a smaller grid", &chain, 2, {"defaults"}},
        {"grid to be edited", &edited.grid, 4, {"defaults"}},
        {"the same grid, its buses reordered", &edited.grid, 4, {"defaults"}, false, reorder},
        {"the same buses, devices moved", &edited.grid, 4, {"defaults"}, false, move},
        {"the same grid again", &edited.grid, 1, {"defaults"}},
    };
    const NumericalCircuit* storage = nullptr;
    for (const Case& c : cases) {
        const Settings& s = c.s;
        if (c.edit) {
            c.edit();
        }
        Logger fresh_log;
        NumericalCircuit fresh(0, 0, 0, 0, 0, 0, 0, 0, 100.0, 0);
        const std::string fresh_failure = failureOf([&] {
            fresh = compile(*c.grid, fresh_log, c.t, s.use_stored_guess, s.control_remote_voltage, s.apply_temperature,
                            s.tolerance, s.control_taps_modules, true);
        });
        Logger leased_log;
        CircuitLease lease;
        const std::string leased_failure = failureOf([&] {
            lease = compileLeased(*c.grid, leased_log, c.t, s.use_stored_guess, s.control_remote_voltage,
                                  s.apply_temperature, s.tolerance, s.control_taps_modules, true);
        });
        EXPECT_EQ(!fresh_failure.empty(), c.fails) << c.why << fresh_failure;
        EXPECT_EQ(leased_failure, fresh_failure) << c.why;
        EXPECT_EQ(logText(leased_log), logText(fresh_log)) << c.why;
        if (!fresh_failure.empty()) {
            EXPECT_FALSE(lease) << c.why;
            continue;
        }
        ASSERT_TRUE(lease) << c.why;
        EXPECT_EQ(differingFields(fresh, *lease), "") << c.why;
        EXPECT_EQ(lease->topology_stamp, 0u) << c.why;
        if (storage) {
            EXPECT_EQ(&*lease, storage) << c.why << ": one lease at a time, so the thread's one kept circuit";
        }
        storage = &*lease;
    }
}

TEST(CircuitLease, CompilingTheSameGridAgainWritesInTheMemoryOfTheLastCircuit) {
    const MultiCircuit chain = chainGrid(40);
    Logger log;
    const void* vbus = nullptr;
    const void* name = nullptr;
    const void* incidence = nullptr;
    for (int call = 0; call < 3; ++call) {
        const CircuitLease lease = compileLeased(chain, log);
        const NumericalCircuit& nc = *lease;
        if (call > 0) {
            EXPECT_EQ(nc.bus_data.Vbus.memptr(), vbus) << "call " << call;
            EXPECT_EQ(nc.passive_branch_data.names[7].data(), name) << "call " << call;
            EXPECT_EQ(nc.passive_branch_data.C_branch_bus_f.row_indices, incidence) << "call " << call;
        }
        vbus = nc.bus_data.Vbus.memptr();
        name = nc.passive_branch_data.names[7].data();
        incidence = nc.passive_branch_data.C_branch_bus_f.row_indices;
    }
}

// A lease is never shared: a compile while one is in use (nested, or of the same grid) gets other storage and leaves
// the leased circuit as it was; once they end, the next compile of a grid takes storage that held it. Other
// threads have storage of their own.
TEST(CircuitLease, ACompileWhileALeaseLivesGetsOtherStorage) {
    const MultiCircuit chain = chainGrid(40);
    const SwitchingGrid g;
    Logger log;
    const NumericalCircuit chain_fresh = compile(chain, log);
    const NumericalCircuit switching_fresh = compile(g.grid, log, 1);
    const NumericalCircuit* chain_storage = nullptr;
    const NumericalCircuit* other_chain_storage = nullptr;
    {
        CircuitLease outer = compileLeased(chain, log);
        chain_storage = &*outer;
        {
            const CircuitLease nested = compileLeased(g.grid, log, 1);
            const CircuitLease same_grid = compileLeased(chain, log);
            other_chain_storage = &*same_grid;
            EXPECT_NE(&*nested, &*outer);
            EXPECT_NE(&*same_grid, &*outer);
            EXPECT_NE(&*same_grid, &*nested);
            EXPECT_EQ(differingFields(switching_fresh, *nested), "");
            EXPECT_EQ(differingFields(chain_fresh, *same_grid), "");
            const NumericalCircuit* on_other_thread = nullptr;
            std::string other_thread;
            std::thread worker([&] {
                Logger worker_log;
                const CircuitLease there = compileLeased(g.grid, worker_log, 1);
                on_other_thread = &*there;
                other_thread = differingFields(switching_fresh, *there);
            });
            worker.join();
            EXPECT_NE(on_other_thread, &*nested);
            EXPECT_NE(on_other_thread, &*outer);
            EXPECT_EQ(other_thread, "");
        }
        EXPECT_EQ(differingFields(chain_fresh, *outer), "") << "the nested compiles left the leased circuit alone";
        const CircuitLease moved = std::move(outer);
        EXPECT_FALSE(outer);
        EXPECT_EQ(&*moved, chain_storage);
    }
    const CircuitLease again = compileLeased(chain, log);
    EXPECT_TRUE(&*again == chain_storage || &*again == other_chain_storage);
    EXPECT_EQ(differingFields(chain_fresh, *again), "");
}

// A block reset in place equals a block constructed with those sizes, whatever it held: every field is compared on
// circuits reset from a compiled one whose arrays were also given other lengths, as Python may assign them.
TEST(DataBlocks, ResetEqualsANewBlockOfTheSizes) {
    const SwitchingGrid g;
    struct Sizes {
        std::string why;
        std::uint64_t nbus, nbr, nhvdc, nvsc, nload, ngen, nbatt, nshunt;
    };
    const std::vector<Sizes> cases = {
        {"the sizes it had", 7, 6, 1, 1, 8, 4, 1, 2},
        {"larger", 30, 40, 3, 2, 25, 9, 4, 6},
        {"smaller", 2, 1, 0, 0, 1, 1, 0, 1},
        {"empty", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Sizes& c : cases) {
        Logger log;
        NumericalCircuit nc = compile(g.grid, log, 0);
        ASSERT_TRUE(nc.is_reduced);
        nc.bus_data.Vbus.resize(3);
        nc.bus_data.names.push_back("extra");
        nc.passive_branch_data.reducible.resize(1);
        nc.generator_data.name_to_idx["G1"] = 0;
        nc.active_branch_data.tap_module_tables.map[5] = nullptr;
        nc.build_idtag_lookup();
        nc.topology_stamp = 9;
        const IntSparseMatrix taken = std::move(nc.hvdc_data.C_branch_bus_t); // leaves no arrays behind
        nc.vsc_data.C_branch_bus_f(0, 1) = 1; // an element written through the cached view
        nc.reset(c.nbus, c.nbr, c.nhvdc, c.nvsc, c.nload, c.ngen, c.nbatt, c.nshunt, 50.0, 3);
        const NumericalCircuit fresh(c.nbus, c.nbr, c.nhvdc, c.nvsc, c.nload, c.ngen, c.nbatt, c.nshunt, 50.0, 3);
        EXPECT_EQ(differingFields(fresh, nc), "") << c.why;
        EXPECT_EQ(nc.topology_stamp, 0u) << c.why;
        EXPECT_EQ(nc.vsc_data.C_branch_bus_f.n_nonzero, 0u) << c.why;
        EXPECT_THROW(nc.reset(1, 0, 0, 0, 0, 0, 0, 0, 0.0, 0), std::invalid_argument) << c.why;
        EXPECT_EQ(differingFields(fresh, nc), "") << c.why << ": a refused Sbase changes nothing";
    }
}

// The incidence of the converter and the HVDC link: a single 1 at (row, its end bus) in each matrix, as drawn in the
// fixture (H16 from b1 to b6, C23 from b2 to b3); step 1 merges no buses.
TEST(CircuitLease, LinkIncidenceHoldsOneEntryPerEnd) {
    const SwitchingGrid g;
    Logger log;
    const CircuitLease lease = compileLeased(g.grid, log, 1);
    ASSERT_FALSE(lease->is_reduced);
    const auto expect = [](const IntSparseMatrix& C, arma::uword bus, const char* what) {
        arma::Mat<std::int32_t> want(1, 7, arma::fill::zeros);
        want(0, bus) = 1;
        EXPECT_TRUE(arma::all(arma::vectorise(arma::Mat<std::int32_t>(C) == want))) << what;
        EXPECT_EQ(C.n_nonzero, 1u) << what;
    };
    expect(lease->hvdc_data.C_branch_bus_f, 1, "HVDC from");
    expect(lease->hvdc_data.C_branch_bus_t, 6, "HVDC to");
    expect(lease->vsc_data.C_branch_bus_f, 2, "converter from");
    expect(lease->vsc_data.C_branch_bus_t, 3, "converter to");
}

// Every entry of a bus block set to what no compile writes, as a compile that failed half-way may leave it.
void poisonBuses(BusData& bd) {
    const double nan = std::nan("");
    for (std::string& s : bd.idtag) {
        s = "poisoned idtag, longer than a short text";
    }
    for (std::string& s : bd.names) {
        s = "poisoned name";
    }
    for (RealVector* v : {&bd.Vmin, &bd.Vmax, &bd.Vnom, &bd.cost_v, &bd.angle_min, &bd.angle_max, &bd.installed_power,
                          &bd.srap_available_power, &bd.q_shared_total, &bd.q_fixed, &bd.ii_fixed, &bd.b_fixed}) {
        v->fill(nan);
    }
    bd.Vbus.fill({nan, nan});
    bd.active.fill(7);
    bd.bus_types.fill(42);
    for (Int64Vector* v : {&bd.is_dc, &bd.areas, &bd.substations}) {
        v->fill(99);
    }
    for (std::vector<bool>* v :
         {&bd.is_p_controlled, &bd.is_q_controlled, &bd.is_va_controlled, &bd.is_vm_controlled}) {
        v->flip();
    }
    bd.original_idx.fill(12345);
}

// The same for the arrays every branch kind shares, and matrices of another shape with an entry.
void poisonBranches(BranchParentData& br) {
    const double nan = std::nan("");
    for (StringList* texts : {&br.names, &br.idtag}) {
        for (std::string& s : *texts) {
            s = "poisoned text, longer than a short text";
        }
    }
    for (RealVector* v :
         {&br.rates, &br.contingency_rates, &br.protection_rates, &br.mttf, &br.mttr, &br.overload_cost}) {
        v->fill(nan);
    }
    for (IntVector* v : {&br.active, &br.contingency_enabled, &br.monitor_loading}) {
        v->fill(7);
    }
    for (Int64Vector* v : {&br.dc, &br.F, &br.T}) {
        v->fill(99);
    }
    br.original_idx.fill(12345);
    br.reducible.flip();
    for (IntSparseMatrix* C : {&br.C_branch_bus_f, &br.C_branch_bus_t}) {
        *C = IntSparseMatrix(3, 2);
        (*C)(1, 1) = 5;
    }
}

void poisonTexts(std::initializer_list<StringList*> lists) {
    for (StringList* texts : lists) {
        for (std::string& s : *texts) {
            s = "poisoned text, longer than a short text";
        }
    }
}

// The reset before a leased compile leaves the bus and branch arrays that the compile writes for every bus and
// every connected branch as they are, and the texts of every injection and unit: a compile into storage whose
// blocks hold garbage there gives the fresh compile all the same (buses in and out of service, slack, DC buses of a
// converter, areas and none, a stored guess, buses merged away, branches and injections left out for a missing or
// foreign bus, switches).
TEST(CircuitLease, EveryBusAndBranchEntryIsWrittenWhateverTheKeptStorageHeld) {
    const SwitchingGrid g(true);
    SwitchingGrid stray(true);
    const BusPtr elsewhere = Bus::makeDefault(kSteps, "elsewhere");
    auto line = Line::makeDefault(kSteps, "stray line, no end");
    line->bus_from = stray.b[1];
    stray.grid.lines.insert(stray.grid.lines.begin(), line);
    auto tr = Transformer2W::makeDefault(kSteps, "stray transformer, foreign end");
    tr->bus_from = elsewhere;
    tr->bus_to = stray.b[2];
    stray.grid.transformers.push_back(tr);
    auto sw = Switch::makeDefault(kSteps, "stray switch, no end");
    sw->bus_to = stray.b[3];
    stray.grid.switches.push_back(sw);
    auto load = Load::makeDefault(kSteps, "stray load, foreign bus");
    load->bus = elsewhere;
    stray.grid.loads.insert(stray.grid.loads.begin(), load);
    stray.grid.generators.push_back(Generator::makeDefault(kSteps, "stray generator, no bus"));
    stray.grid.batteries.insert(stray.grid.batteries.begin(), Battery::makeDefault(kSteps, "stray battery, no bus"));
    stray.grid.shunts.push_back(Shunt::makeDefault(kSteps, "stray shunt, no bus"));
    const MultiCircuit chain = chainGrid(40);
    const MultiCircuit pair = pairGrid();
    struct Case {
        const char* why;
        const MultiCircuit* grid;
        std::uint64_t t;
        bool use_stored_guess;
    };
    for (const Case& c : {Case{"switching grid, buses merged", &g.grid, 0, false},
                          Case{"switching grid, switch open", &g.grid, 1, false},
                          Case{"switching grid, stored guess", &g.grid, 2, true}, Case{"chain", &chain, 0, false},
                          Case{"chain, stored guess", &chain, 3, true}, Case{"smallest grid", &pair, 0, false},
                          Case{"branches left out", &stray.grid, 1, false},
                          Case{"branches left out, buses merged", &stray.grid, 0, false}}) {
        Logger log;
        const NumericalCircuit fresh = compile(*c.grid, log, c.t, c.use_stored_guess);
        const NumericalCircuit* storage = nullptr;
        {
            const CircuitLease first = compileLeased(*c.grid, log, c.t, c.use_stored_guess);
            storage = &*first;
            // The thread's kept circuit, which the next compile writes over.
            NumericalCircuit& kept = const_cast<NumericalCircuit&>(*first);
            poisonBuses(kept.bus_data);
            poisonBranches(kept.passive_branch_data);
            poisonTexts({&kept.load_data.names, &kept.load_data.idtag, &kept.shunt_data.names, &kept.shunt_data.idtag,
                         &kept.generator_data.names, &kept.generator_data.idtag, &kept.battery_data.names,
                         &kept.battery_data.idtag});
        }
        const CircuitLease lease = compileLeased(*c.grid, log, c.t, c.use_stored_guess);
        ASSERT_EQ(&*lease, storage) << c.why << ": the same kept storage";
        EXPECT_EQ(differingFields(fresh, *lease), "") << c.why;
    }
}

// A grid without links compiled into the storage of one with links: its link matrices are empty (0 rows, every
// column pointer 0), not what the last circuit held.
TEST(CircuitLease, LinkIncidenceOfAGridWithoutLinksIsEmptyInTheStorageOfOneWithLinks) {
    const SwitchingGrid g;
    const MultiCircuit chain = chainGrid(40);
    ASSERT_TRUE(chain.hvdc_lines.empty() && chain.vscs.empty());
    Logger log;
    {
        const CircuitLease with_links = compileLeased(g.grid, log, 1);
        ASSERT_EQ(with_links->hvdc_data.C_branch_bus_f.n_nonzero, 1u);
    }
    const CircuitLease lease = compileLeased(chain, log);
    for (const auto& [C, what] :
         {std::pair<const IntSparseMatrix*, const char*>{&lease->hvdc_data.C_branch_bus_f, "HVDC from"},
          {&lease->hvdc_data.C_branch_bus_t, "HVDC to"},
          {&lease->vsc_data.C_branch_bus_f, "converter from"},
          {&lease->vsc_data.C_branch_bus_t, "converter to"}}) {
        EXPECT_EQ(C->n_rows, 0u) << what;
        EXPECT_EQ(C->n_cols, chain.buses.size()) << what;
        EXPECT_EQ(C->n_nonzero, 0u) << what;
        for (arma::uword j = 0; j <= C->n_cols; ++j) {
            ASSERT_EQ(C->col_ptrs[j], 0u) << what << ", column " << j;
        }
    }
}

// A plan builds in the storage of the thread's last compile or plan that ended, and leaves its own for the next:
// plans and leased compiles alternating on one thread give what fresh compiles give, in the same storage.
void plansAndLeasesOnOneThread() {
    const SwitchingGrid g;
    const MultiCircuit chain = chainGrid(40);
    Logger log;
    const NumericalCircuit* storage = nullptr;
    {
        const CircuitLease lease = compileLeased(chain, log, 1);
        storage = &*lease;
    }
    for (const MultiCircuit* grid : {&g.grid, &chain, &g.grid}) {
        {
            CompilePlan plan(*grid, false, true, true, BranchImpedanceMode::Upper);
            for (const std::uint64_t t : {3u, 0u, 4u}) {
                Logger fresh_log;
                Logger plan_log;
                const NumericalCircuit fresh =
                    compile(*grid, fresh_log, t, false, true, true, BranchImpedanceMode::Upper);
                const NumericalCircuit& filled = plan.fill(t, plan_log);
                EXPECT_EQ(&filled, storage) << grid->name << " at step " << t;
                EXPECT_EQ(differingFields(fresh, filled), "") << grid->name << " at step " << t;
                EXPECT_EQ(logText(plan_log), logText(fresh_log)) << grid->name << " at step " << t;
            }
        }
        const CircuitLease lease = compileLeased(*grid, log, 2);
        EXPECT_EQ(&*lease, storage) << grid->name;
        Logger fresh_log;
        EXPECT_EQ(differingFields(compile(*grid, fresh_log, 2), *lease), "") << grid->name;
    }
}

TEST(CircuitLease, PlansAndLeasedCompilesShareTheThreadsStorage) {
    // On a thread of its own: the storage this thread's earlier tests left idle (and the grids it last held, by
    // address) is not this test's to count on.
    std::thread([] { plansAndLeasesOnOneThread(); }).join();
}

// A study longer than the plan reads its dense profiles at a time (eight steps): fills in order, backwards and
// jumping across those blocks equal fresh compiles; a dense profile shorter than the steps still fails at the
// first step past its end, as compile does, and the plan serves the steps it covers afterwards.
TEST(CompilePlan, FillsAcrossBlocksOfStepsEqualFreshCompiles) {
    constexpr std::uint64_t nt = 20;
    MultiCircuit grid{nt, "long", 100.0, 50.0, ""};
    std::vector<std::shared_ptr<Bus>> b;
    for (int i = 0; i < 3; ++i) {
        b.push_back(addBus(grid, "b" + std::to_string(i), i == 0));
    }
    const auto moving = [](double first, double step) {
        std::vector<double> v(nt);
        for (std::uint64_t t = 0; t < nt; ++t) {
            v[t] = first + step * static_cast<double>(t) + (t % 3 == 0 ? 0.5 * step : 0.0);
        }
        return v;
    };
    for (int i = 0; i < 2; ++i) {
        auto line = Line::makeDefault(nt, "L" + std::to_string(i));
        line->bus_from = b[i];
        line->bus_to = b[i + 1];
        line->active.fill(true);
        line->R = 0.01;
        line->X = 0.1;
        line->temp_oper.init_dense(moving(20.0 + i, 1.5));
        grid.lines.push_back(line);
    }
    for (int i = 1; i < 3; ++i) {
        auto load = Load::makeDefault(nt, "ld" + std::to_string(i));
        load->bus = b[i];
        load->active.fill(true);
        load->P.init_dense(moving(10.0 * i, 0.7));
        load->Q.init_dense(moving(2.0 * i, -0.1));
        grid.loads.push_back(load);
    }
    auto gen = Generator::makeDefault(nt, "G2");
    gen->bus = b[2];
    gen->active.fill(true);
    gen->is_controlled = true;
    gen->control_bus.fill(nullptr);
    gen->P.init_dense(moving(5.0, 0.9));
    gen->Vset.init_dense(moving(1.0, 0.001));
    grid.generators.push_back(gen);

    const std::vector<std::vector<std::uint64_t>> orders = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
        {19, 18, 17, 16, 15, 8, 7, 0},
        {7, 8, 15, 16, 3, 19, 0, 8, 8, 12}};
    expectFillsEqualFreshCompiles(grid, {{"defaults"}, {"temperature", false, true, true}}, orders, "20 steps");

    std::vector<double> short_profile(12, 3.0);
    grid.loads[0]->P.init_dense(short_profile);
    CompilePlan plan(grid);
    Logger log;
    EXPECT_EQ(failureOf([&] { plan.fill(11, log); }), "");
    const std::string fresh = failureOf([&] { compile(grid, log, 12); });
    EXPECT_NE(fresh.find("Profile shorter than the time steps of the grid"), std::string::npos) << fresh;
    EXPECT_EQ(failureOf([&] { plan.fill(12, log); }), fresh);
    EXPECT_EQ(failureOf([&] { plan.fill(10, log); }), "");
}

// Every plan that reads another's tables reads the one object, however it came by it; a plan of another grid or
// other options refuses them (and, having refused, fills what it filled before), as it does none at all.
TEST(CompilePlan, PlansReadOneObjectOfTablesAndRefuseThoseOfAnotherGridOrOptions) {
    const SwitchingGrid g;
    const MultiCircuit chain = chainGrid(10);
    CompilePlan first(g.grid);
    const std::shared_ptr<const CompilePlan::Shared> tables = first.shared();
    ASSERT_NE(tables, nullptr);
    CompilePlan second(g.grid);
    EXPECT_NE(second.shared(), tables) << "its own, until it reads another's";
    second.readShared(tables);
    CompilePlan third(g.grid);
    third.readShared(second.shared());
    EXPECT_EQ(first.shared(), tables);
    EXPECT_EQ(second.shared(), tables);
    EXPECT_EQ(third.shared(), tables);

    struct Case {
        std::string why;
        const MultiCircuit* grid;
        Settings s;
        bool phase = true;
    };
    const std::vector<Case> cases = {
        {"another grid", &chain, {"defaults"}},
        {"stored guess", &g.grid, {"stored guess", true}},
        {"no remote control", &g.grid, {"no remote control", false, false}},
        {"temperature", &g.grid, {"temperature", false, true, true}},
        {"upper tolerance", &g.grid, {"upper tolerance", false, true, false, BranchImpedanceMode::Upper}},
        {"no tap module control",
         &g.grid,
         {"no tap module control", false, true, false, BranchImpedanceMode::Specified, false}},
        {"no tap phase control", &g.grid, {"no tap phase control"}, false},
    };
    for (const Case& c : cases) {
        const Settings& s = c.s;
        CompilePlan plan(*c.grid, s.use_stored_guess, s.control_remote_voltage, s.apply_temperature, s.tolerance,
                         s.control_taps_modules, c.phase);
        const std::shared_ptr<const CompilePlan::Shared> own = plan.shared();
        EXPECT_THROW(plan.readShared(tables), std::invalid_argument) << c.why;
        EXPECT_EQ(plan.shared(), own) << c.why;
        Logger log;
        const NumericalCircuit fresh = compile(*c.grid, log, 3, s.use_stored_guess, s.control_remote_voltage,
                                               s.apply_temperature, s.tolerance, s.control_taps_modules, c.phase);
        EXPECT_EQ(differingFields(fresh, plan.fill(3, log)), "") << c.why;
    }
    EXPECT_THROW(first.readShared(nullptr), std::invalid_argument);
}

// The tables a plan reads outlive the plan that made them, and no later compile writes them: the plan that made
// them ends, and its compiler, kept by the thread, builds plans and compiles of the same grid with other options
// and of another grid; a plan that took them after fills of its own fills every step as a fresh compile still.
TEST(CompilePlan, TablesOthersReadOutliveTheirPlanAndNoLaterCompileWritesThem) {
    const SwitchingGrid g;
    const MultiCircuit chain = chainGrid(40);
    Logger log;
    auto first = std::make_unique<CompilePlan>(g.grid, true, true, true);
    const NumericalCircuit* storage = &first->fill(2, log);
    CompilePlan reader(g.grid, true, true, true);
    reader.fill(4, log);
    reader.fill(0, log);
    reader.readShared(first->shared());
    const CompilePlan::Shared* tables = reader.shared().get();
    first.reset();
    {
        // No stored guess and no temperature: other stored angles and resistances, were the tables written.
        CompilePlan same_grid(g.grid);
        EXPECT_EQ(&same_grid.fill(1, log), storage) << "built in the compiler of the plan that ended";
    }
    for (const MultiCircuit* grid : {&g.grid, &chain}) {
        const CircuitLease lease = compileLeased(*grid, log, 1);
        CompilePlan other(*grid, false, false);
        other.fill(3, log);
    }
    EXPECT_EQ(reader.shared().get(), tables);
    for (const std::uint64_t t : {0, 1, 2, 3, 4, 5, 3, 0}) {
        Logger fresh_log;
        const NumericalCircuit fresh = compile(g.grid, fresh_log, t, true, true, true);
        Logger plan_log;
        EXPECT_EQ(differingFields(fresh, reader.fill(t, plan_log)), "") << "step " << t;
        EXPECT_EQ(logText(plan_log), logText(fresh_log)) << "step " << t;
    }
}

// Four plans reading one plan's tables (that plan one of them) fill on four threads at once, each its own steps
// in its own order, many times over: every fill equals the fresh compile of its step, log entries included. The
// plans after the first are made on their threads.
TEST(CompilePlan, PlansReadingOneTablesFillOnFourThreadsAtOnce) {
    const SwitchingGrid g;
    const std::vector<Settings> settings = {{"defaults"}, {"stored guess, temperature", true, true, true}};
    const std::vector<std::vector<std::uint64_t>> orders = {
        {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {3, 3, 0, 4, 1, 5, 2, 2, 0}, {1, 4, 2, 5, 0, 3}};
    constexpr int kRounds = 25;
    for (const Settings& s : settings) {
        std::vector<NumericalCircuit> fresh;
        std::vector<std::string> fresh_logs;
        for (std::uint64_t t = 0; t < kSteps; ++t) {
            Logger log;
            fresh.push_back(compile(g.grid, log, t, s.use_stored_guess, s.control_remote_voltage, s.apply_temperature,
                                    s.tolerance, s.control_taps_modules, true));
            fresh_logs.push_back(logText(log));
        }
        CompilePlan first(g.grid, s.use_stored_guess, s.control_remote_voltage, s.apply_temperature, s.tolerance,
                          s.control_taps_modules, true);
        const std::shared_ptr<const CompilePlan::Shared> tables = first.shared();
        std::atomic<int> ready{0};
        std::vector<std::string> faults(orders.size());
        std::vector<std::thread> threads;
        for (std::size_t w = 0; w < orders.size(); ++w) {
            threads.emplace_back([&, w] {
                std::unique_ptr<CompilePlan> mine;
                if (w > 0) {
                    mine =
                        std::make_unique<CompilePlan>(g.grid, s.use_stored_guess, s.control_remote_voltage,
                                                      s.apply_temperature, s.tolerance, s.control_taps_modules, true);
                    mine->readShared(tables);
                }
                CompilePlan& plan = w > 0 ? *mine : first;
                ready.fetch_add(1);
                while (ready.load() < static_cast<int>(orders.size())) {
                    std::this_thread::yield();
                }
                for (int round = 0; round < kRounds && faults[w].empty(); ++round) {
                    for (const std::uint64_t t : orders[w]) {
                        Logger log;
                        const std::string diff = differingFields(fresh[t], plan.fill(t, log));
                        if (!diff.empty() || logText(log) != fresh_logs[t]) {
                            faults[w] = "round " + std::to_string(round) + ", step " + std::to_string(t) + ": " + diff +
                                        logText(log);
                            break;
                        }
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (std::size_t w = 0; w < orders.size(); ++w) {
            EXPECT_EQ(faults[w], "") << s.why << ", thread " << w;
        }
        EXPECT_EQ(first.shared(), tables);
    }
}

} // namespace
} // namespace ondrix
