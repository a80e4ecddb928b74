#include "core/enum_texts.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/admittance_matrices.h"
#include "numerical/compile.h"
#include "numerical/simulation_indices.h"
#include "support/same_circuit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using cx = std::complex<double>;
constexpr std::uint64_t kSteps = 2;
constexpr std::uint64_t kT = 1; // compiled step; step 0 holds other values to show the time read

const int PQ = static_cast<int>(BusMode::PQ);
const int PV = static_cast<int>(BusMode::PV);
const int SL = static_cast<int>(BusMode::Slack);
const int PQV = static_cast<int>(BusMode::PQV);
const int P_ = static_cast<int>(BusMode::P);

template <class T> void atT(Profile<T>& profile, T other, T value) {
    profile.set(0, other);
    profile.set(kT, value);
}

std::shared_ptr<Bus> addBus(MultiCircuit& grid, const std::string& name) {
    auto bus = Bus::makeDefault(kSteps, name);
    bus->is_slack = false;
    bus->active.fill(true);
    grid.buses.push_back(bus);
    return bus;
}

std::shared_ptr<Generator> addGenerator(MultiCircuit& grid, const std::string& name, const BusPtr& bus, double P,
                                        bool controlled, double vset) {
    auto g = Generator::makeDefault(kSteps, name);
    g->bus = bus;
    g->active.fill(true);
    atT(g->P, 0.0, P);
    g->is_controlled = controlled;
    atT(g->Vset, 0.9, vset);
    g->use_reactive_power_curve = false;
    g->control_bus.fill(nullptr);
    grid.generators.push_back(g);
    return g;
}

// An external grid at the slack bus: a fixture about other findings keeps its slack from being the grid's infinite
// bus, which a Warning of its own tells.
void feedSlack(MultiCircuit& grid, const BusPtr& slack) {
    auto eg = ExternalGrid::makeDefault(kSteps, "feed");
    eg->bus = slack;
    eg->active.fill(true);
    grid.external_grids.push_back(eg);
}

std::shared_ptr<Line> addLine(MultiCircuit& grid, const std::string& name, const BusPtr& f, const BusPtr& t) {
    auto line = Line::makeDefault(kSteps, name);
    line->bus_from = f;
    line->bus_to = t;
    line->active.fill(true);
    line->R = 0.01;
    line->X = 0.1;
    line->B = 0.02;
    grid.lines.push_back(line);
    return line;
}

//   b0 (slack) -- b1 -- b2 -- b3 ==T1==> b4      b5 alone
//   b1: controllable generators at 1.02 (80 MW) and 1.05 (20 MW)
//   b2: load 30 + j20 with Ii 1 and B 2, static generator 50 + j10, current injection 0.5 + j0.3
//   b3: external grid in PQ mode 40 + j5, an out-of-service external grid in VD mode, generator 100 MW at pf 0.8
//   b4: generator regulating the slack bus b0 remotely
//   b5: fixed shunt with B 4, controllable shunt at 1.01 with B 3
//   T1: tap module control Vm without a regulation bus and vset 0
//   plus a load whose bus is not one of the grid's buses
struct Fixture {
    MultiCircuit grid{kSteps, "grid", 100.0, 50.0, ""};
    std::vector<std::shared_ptr<Bus>> b;
    std::shared_ptr<Transformer2W> t1;

    Fixture() {
        for (int i = 0; i < 6; ++i) {
            b.push_back(addBus(grid, "b" + std::to_string(i)));
        }
        b[0]->is_slack = true;

        addGenerator(grid, "G1", b[1], 80.0, true, 1.02);
        addGenerator(grid, "G2", b[1], 20.0, true, 1.05);
        auto g3 = addGenerator(grid, "G3", b[3], 100.0, false, 1.0);
        atT(g3->Pf, 1.0, 0.8);
        auto g4 = addGenerator(grid, "G4", b[4], 10.0, true, 1.03);
        g4->control_bus.fill(b[0]);

        auto load = Load::makeDefault(kSteps, "L1");
        load->bus = b[2];
        load->active.fill(true);
        atT(load->P, 999.0, 30.0);
        atT(load->Q, 999.0, 20.0);
        atT(load->Ii, 0.0, 1.0);
        atT(load->B, 0.0, 2.0);
        grid.loads.push_back(load);
        auto stray = Load::makeDefault(kSteps, "L2");
        stray->bus = Bus::makeDefault(kSteps, "not in the grid");
        stray->active.fill(true);
        stray->Q.fill(7.0);
        grid.loads.push_back(stray);

        auto sg = StaticGenerator::makeDefault(kSteps, "SG");
        sg->bus = b[2];
        sg->active.fill(true);
        sg->P.fill(50.0);
        sg->Q.fill(10.0);
        grid.static_generators.push_back(sg);

        auto eg = ExternalGrid::makeDefault(kSteps, "EG1");
        eg->bus = b[3];
        eg->active.fill(true);
        eg->mode = ExternalGridMode::PQ;
        eg->P.fill(40.0);
        eg->Q.fill(5.0);
        grid.external_grids.push_back(eg);
        auto off = ExternalGrid::makeDefault(kSteps, "EG2");
        off->bus = b[3];
        atT(off->active, true, false);
        off->mode = ExternalGridMode::VD;
        grid.external_grids.push_back(off);

        auto ci = CurrentInjection::makeDefault(kSteps, "CI");
        ci->bus = b[2];
        ci->active.fill(true);
        ci->Ir.fill(0.5);
        ci->Ii.fill(0.3);
        grid.current_injections.push_back(ci);

        auto sh = Shunt::makeDefault(kSteps, "SH");
        sh->bus = b[5];
        sh->active.fill(true);
        sh->B.fill(4.0);
        grid.shunts.push_back(sh);
        auto cs = ControllableShunt::makeDefault(kSteps, "CS");
        cs->bus = b[5];
        cs->active.fill(true);
        cs->is_controlled = true;
        cs->B.fill(3.0);
        cs->vset.fill(1.01);
        cs->control_bus.fill(nullptr);
        cs->b_steps.clear();
        grid.controllable_shunts.push_back(cs);

        addLine(grid, "L01", b[0], b[1]);
        addLine(grid, "L12", b[1], b[2]);
        addLine(grid, "L23", b[2], b[3]);

        t1 = Transformer2W::makeDefault(kSteps, "T1");
        t1->bus_from = b[3];
        t1->bus_to = b[4];
        t1->active.fill(true);
        t1->regulation_bus = nullptr;
        t1->tap_module_control_mode.fill(TapModuleControl::Vm);
        t1->tap_phase_control_mode.fill(TapPhaseControl::fixed);
        t1->vset.fill(0.0);
        grid.transformers.push_back(t1);
    }
};

TEST(Compile, GridBuiltObjectByObject) {
    Fixture fx;
    Logger logger;
    const NumericalCircuit nc = compile(fx.grid, logger, kT);
    const BusData& bd = nc.bus_data;

    struct BusRow {
        int type;
        double vm, q_fixed, ii_fixed, b_fixed, q_shared;
    };
    const BusRow rows[] = {
        {SL, 1.0, 0, 0, 0, 0},                // G4's remote control of the slack is not applied
        {PV, 1.02, 0, 0, 0, 100},             // the first set point stays; q_share is the active power
        {PQ, 1.0, -20 + 10, -1 + 0.3, -2, 0}, // load subtracts, static generator and current injection add
        {PQ, 1.0, 5 + 75, 0, 0, 0},           // the VD grid is out of service; 100 MW at pf 0.8 gives 75 MVAr
        {PQ, 1.0, 0, 0, 0, 10},               // G4 is controllable but controls nothing
        {PV, 1.01, 0, 0, 4, 3},               // fixed shunt in b_fixed, controllable one shared
    };
    ASSERT_EQ(bd.nbus, 6u);
    for (arma::uword i = 0; i < 6; ++i) {
        SCOPED_TRACE("bus " + std::to_string(i));
        EXPECT_EQ(bd.bus_types(i), rows[i].type);
        EXPECT_NEAR(std::abs(bd.Vbus(i) - cx(rows[i].vm, 0)), 0.0, 1e-12);
        EXPECT_NEAR(bd.q_fixed(i), rows[i].q_fixed, 1e-9);
        EXPECT_NEAR(bd.ii_fixed(i), rows[i].ii_fixed, 1e-12);
        EXPECT_NEAR(bd.b_fixed(i), rows[i].b_fixed, 1e-12);
        EXPECT_NEAR(bd.q_shared_total(i), rows[i].q_shared, 1e-12);
        EXPECT_EQ(bd.names[i], "b" + std::to_string(i));
    }

    // Row orders: loads, static generators, external grids, current injections; lines before transformers.
    EXPECT_EQ(nc.load_data.names, (StringList{"L1", "", "SG", "EG1", "EG2", "CI"}));
    EXPECT_EQ(nc.passive_branch_data.names, (StringList{"L01", "L12", "L23", "T1"}));
    EXPECT_EQ(nc.generator_data.names, (StringList{"G1", "G2", "G3", "G4"}));
    EXPECT_EQ(nc.shunt_data.names, (StringList{"SH", "CS"}));
    EXPECT_EQ(nc.passive_branch_data.F(3), 3);
    EXPECT_EQ(nc.passive_branch_data.T(3), 4);

    // The load whose bus is elsewhere takes no part: out of service, no bus, nothing added anywhere.
    EXPECT_EQ(nc.load_data.active(1), 0);
    EXPECT_EQ(nc.load_data.bus_idx(1), -1);
    EXPECT_EQ(nc.load_data.active(4), 0);

    EXPECT_DOUBLE_EQ(nc.generator_data.q_share(0), 80.0);
    EXPECT_DOUBLE_EQ(nc.generator_data.q_share(1), 20.0);
    EXPECT_DOUBLE_EQ(nc.shunt_data.q_share(1), 3.0);
    EXPECT_DOUBLE_EQ(nc.shunt_data.qmin(1), -9999.0);
    EXPECT_DOUBLE_EQ(nc.shunt_data.qmax(1), 9999.0);
    EXPECT_EQ(nc.active_branch_data.tap_controlled_buses(3), 3); // bus_from stands in for the regulation bus
    EXPECT_TRUE(nc.active_branch_data.any_pf_control);

    // Generation injects: bus 2 sees -(30 + j20) from the load and +(50 + j10) from the static generator.
    const ComplexVector S = nc.get_power_injections();
    EXPECT_NEAR(std::abs(S(2) - cx(20, -10)), 0.0, 1e-12);
    // Currents: -(0 + j1) drawn by the load, +(0.5 + j0.3) from the current injection.
    EXPECT_NEAR(std::abs(nc.get_current_injections()(2) - cx(0.5, -0.7)), 0.0, 1e-12);
    // The external grid in PQ mode adds its 40 MW to bus 3; the one out of service nothing.
    EXPECT_NEAR(S(3).real(), 40.0 + 100.0, 1e-9);

    // The log: the load whose bus is elsewhere, then one error and three warnings in the order of the steps, and
    // last the slack b0, whose only unit (G4's remote control refused) is none: the grid's infinite bus.
    ASSERT_EQ(logger.entries.size(), 6u);
    const LogEntry& bare = logger.entries.back();
    EXPECT_EQ(bare.severity, LogSeverity::Warning);
    EXPECT_EQ(bare.msg, "Swing bus without a machine: kept as an infinite bus");
    EXPECT_EQ(bare.device, "b0");
    EXPECT_EQ(bare.device_class, "Bus");
    logger.entries.pop_back();
    std::vector<LogEntry> entries;
    int left_out = 0;
    for (const LogEntry& e : logger.entries) {
        if (e.msg == "Device on a bus not in the grid left out") {
            ++left_out;
            EXPECT_EQ(e.severity, LogSeverity::Warning);
            EXPECT_EQ(e.device, "L2");
            EXPECT_EQ(e.value, "not in the grid"); // the bus, which has a name
            EXPECT_EQ(e.device_class, "Load");
        } else {
            entries.push_back(e);
        }
    }
    EXPECT_EQ(left_out, 1);
    ASSERT_EQ(entries.size(), 4u);
    const LogEntry& e0 = entries[0];
    EXPECT_EQ(e0.msg, "Different control voltage set points");
    EXPECT_EQ(e0.severity, LogSeverity::Error);
    EXPECT_EQ(e0.device, "b1");
    EXPECT_EQ(e0.value, "1.05");
    EXPECT_EQ(e0.expected_value, "1.02");
    const LogEntry& e1 = entries[1];
    EXPECT_EQ(e1.severity, LogSeverity::Warning);
    EXPECT_EQ(e1.msg, "Remote voltage control of a slack bus not applied");
    EXPECT_EQ(e1.device, "b4");
    EXPECT_EQ(e1.value, "b0");
    const LogEntry& e2 = entries[2];
    EXPECT_EQ(e2.msg, "Unspecified regulation bus");
    EXPECT_EQ(e2.severity, LogSeverity::Warning);
    EXPECT_EQ(e2.device, deviceTypeToString(fx.t1->device_type));
    EXPECT_EQ(e2.value, "T1");
    EXPECT_EQ(e2.expected_value, "");
    const LogEntry& e3 = entries[3];
    EXPECT_EQ(e3.msg, "Branch control voltage out of bounds");
    EXPECT_EQ(e3.severity, LogSeverity::Warning);
    EXPECT_EQ(e3.device, deviceTypeToString(fx.t1->device_type));
    EXPECT_EQ(e3.value, "T1");
    EXPECT_EQ(e3.expected_value, "0");
}

TEST(Compile, EmptyGridGivesEmptyBlocks) {
    const MultiCircuit grid(1, "empty", 100.0, 50.0, "");
    Logger logger;
    const NumericalCircuit nc = compile(grid, logger, 0);
    EXPECT_EQ(nc.bus_data.nbus, 0u);
    EXPECT_EQ(nc.passive_branch_data.nelm, 0u);
    EXPECT_EQ(nc.load_data.nelm, 0u);
    EXPECT_FALSE(nc.active_branch_data.any_pf_control);
    EXPECT_TRUE(logger.entries.empty());
}

TEST(Compile, RegulatingShuntRangeIsWhatItsStepsAddToItsSusceptance) {
    // Steps of 10 MVAr: 10, 20, 30. At step 2 (B 20) the shunt can give 10 more or 10 less at 1 p.u., times
    // 1.02^2 at its set point; without steps the range stays the wide default.
    const struct {
        int steps;
        double B, vset, qmin, qmax;
    } cases[] = {
        {3, 20.0, 1.0, -10.0, 10.0}, {3, 20.0, 1.02, -10.0 * 1.0404, 10.0 * 1.0404}, {0, 5.0, 1.02, -9999, 9999}};
    for (const auto& c : cases) {
        MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
        auto a = addBus(grid, "a");
        auto cs = std::make_shared<ControllableShunt>(kSteps, "CS", "", "", false, c.steps, 2, 0.0, 10.0, 0.0, true,
                                                      0.0, c.B, 0.0, 0.0, c.vset, 0.0, 0.0, 0.0, 0.0, true, nullptr,
                                                      BuildStatus::Commissioned);
        cs->bus = a;
        grid.controllable_shunts.push_back(cs);
        Logger logger;
        const NumericalCircuit nc = compile(grid, logger, kT);
        EXPECT_NEAR(nc.shunt_data.qmin(0), c.qmin, 1e-9) << c.steps << " steps, vset " << c.vset;
        EXPECT_NEAR(nc.shunt_data.qmax(0), c.qmax, 1e-9) << c.steps << " steps, vset " << c.vset;
    }
}

struct RemoteCase {
    const char* why;
    bool control_remote_voltage;
    bool use_stored_guess;
    int type_a, type_b;
    double vm_a, vm_b;
    double va_a, va_b;
};

TEST(Compile, RemoteVoltageControl) {
    const RemoteCase cases[] = {
        {"remote control makes a P bus and a PQV bus", true, false, P_, PQV, 1.0, 1.04, 0.0, 0.0},
        {"without remote control the own bus is PV", false, false, PV, PQ, 1.04, 1.0, 0.0, 0.0},
        // The guess is a start only: the regulated bus starts at the set point it is held at.
        {"a stored guess gives the angles and the free magnitudes", true, true, P_, PQV, 0.98, 1.04, 0.1, -0.2},
        {"a stored guess without remote control", false, true, PV, PQ, 1.04, 0.97, 0.1, -0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
        auto a = addBus(grid, "a");
        auto b = addBus(grid, "b");
        a->Vm0 = 0.98;
        a->Va0 = 0.1;
        b->Vm0 = 0.97;
        b->Va0 = -0.2;
        addLine(grid, "ab", a, b);
        auto g = addGenerator(grid, "G", a, 10.0, true, 1.04);
        g->control_bus.fill(b);
        Logger logger;
        const NumericalCircuit nc = compile(grid, logger, kT, c.use_stored_guess, c.control_remote_voltage);
        EXPECT_EQ(nc.bus_data.bus_types(0), c.type_a);
        EXPECT_EQ(nc.bus_data.bus_types(1), c.type_b);
        EXPECT_NEAR(std::abs(nc.bus_data.Vbus(0)), c.vm_a, 1e-12);
        EXPECT_NEAR(std::abs(nc.bus_data.Vbus(1)), c.vm_b, 1e-12);
        EXPECT_NEAR(std::arg(nc.bus_data.Vbus(0)), c.va_a, 1e-12);
        EXPECT_NEAR(std::arg(nc.bus_data.Vbus(1)), c.va_b, 1e-12);
        EXPECT_EQ(nc.generator_data.controllable_bus_idx(0), 1);
        EXPECT_TRUE(logger.entries.empty());
    }
}

TEST(Compile, StoredGuessKeepsSetPointsAndTheirCheck) {
    // Two units on one bus with set points 1.02 and 1.05, a stored state of 0.9 at 0.3 rad: the bus starts at the
    // first set point with the stored angle, and the second set point is still an Error, as without the guess.
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored guess" : "flat start");
        MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
        auto a = addBus(grid, "a");
        a->Vm0 = 0.9;
        a->Va0 = 0.3;
        addGenerator(grid, "G1", a, 10.0, true, 1.02);
        addGenerator(grid, "G2", a, 10.0, true, 1.05);
        Logger logger;
        const NumericalCircuit nc = compile(grid, logger, kT, stored);
        EXPECT_NEAR(std::abs(nc.bus_data.Vbus(0)), 1.02, 1e-15);
        EXPECT_NEAR(std::arg(nc.bus_data.Vbus(0)), stored ? 0.3 : 0.0, 1e-15);
        ASSERT_EQ(logger.entries.size(), 1u);
        EXPECT_EQ(logger.entries[0].msg, "Different control voltage set points");
        EXPECT_DOUBLE_EQ(std::stod(logger.entries[0].value), 1.05);
        EXPECT_DOUBLE_EQ(std::stod(logger.entries[0].expected_value), 1.02);
    }
}

TEST(Compile, SwitchedGridIsMergedAndKeepsItsSlack) {
    //  a (slack, external grid VD) ==switch== b -- line -- c (load 50 MW)
    MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
    auto a = addBus(grid, "a");
    auto b = addBus(grid, "b");
    auto c = addBus(grid, "c");
    auto sw = Switch::makeDefault(kSteps, "S");
    sw->bus_from = b;
    sw->bus_to = a;
    sw->active.fill(true);
    sw->reducible = false; // a switch is reducible whatever its flag
    grid.switches.push_back(sw);
    addLine(grid, "bc", b, c);
    auto eg = ExternalGrid::makeDefault(kSteps, "EG");
    eg->bus = b;
    eg->active.fill(true);
    eg->mode = ExternalGridMode::VD;
    grid.external_grids.push_back(eg);
    auto load = Load::makeDefault(kSteps, "L");
    load->bus = c;
    load->active.fill(true);
    load->P.fill(50.0);
    grid.loads.push_back(load);

    Logger logger;
    const NumericalCircuit nc = compile(grid, logger, kT);
    EXPECT_TRUE(nc.is_reduced);
    EXPECT_TRUE(nc.passive_branch_data.reducible[1]);
    EXPECT_EQ(nc.bus_reduction_map(1), 0u);
    EXPECT_EQ(nc.bus_data.bus_types(0), SL); // b's slack role moved to a
    EXPECT_EQ(nc.load_data.bus_idx(1), 0);   // the external grid row follows
    const std::deque<NumericalCircuit> islands = nc.split_into_islands(logger, false, false);
    ASSERT_EQ(islands.size(), 1u);
    EXPECT_EQ(islands[0].bus_data.nbus, 2u);
    EXPECT_EQ(islands[0].bus_data.bus_types(0), SL);
    EXPECT_TRUE(islands[0].get_admittance_matrices().Ybus.is_finite());
}

// A converter and a link whose bus is not the grid's are left out with a warning each, and the merge of a closed
// switch still runs: the rows without end buses keep none (it used to fail on their -1).
TEST(Compile, LeftOutConverterAndLinkSurviveTheBusMerge) {
    //  a (slack) ==switch== b;  converter a -> elsewhere, link b -> elsewhere
    MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
    auto a = addBus(grid, "a");
    a->is_slack = true;
    feedSlack(grid, a);
    auto b = addBus(grid, "b");
    auto sw = Switch::makeDefault(kSteps, "S");
    sw->bus_from = a;
    sw->bus_to = b;
    sw->active.fill(true);
    grid.switches.push_back(sw);
    auto vsc = Vsc::makeDefault(kSteps, "C");
    vsc->bus_from = a;
    vsc->bus_to = Bus::makeDefault(kSteps, "elsewhere");
    grid.vscs.push_back(vsc);
    auto link = HvdcLine::makeDefault(kSteps, "H");
    link->bus_from = b;
    link->bus_to = Bus::makeDefault(kSteps, "elsewhere too");
    link->active.fill(true);
    grid.hvdc_lines.push_back(link);

    Logger logger;
    const NumericalCircuit nc = compile(grid, logger, kT);
    EXPECT_TRUE(nc.is_reduced);
    EXPECT_EQ(nc.bus_reduction_map(1), 0u);
    EXPECT_EQ(nc.vsc_data.F(0), -1);
    EXPECT_EQ(nc.vsc_data.T(0), -1);
    EXPECT_EQ(nc.hvdc_data.F(0), -1);
    EXPECT_EQ(nc.hvdc_data.T(0), -1);
    EXPECT_EQ(nc.vsc_data.active(0), 0);
    EXPECT_EQ(nc.hvdc_data.active(0), 0);
    // Each has its buses: the grid lacks one of them, which the entry names.
    ASSERT_EQ(logger.entries.size(), 2u);
    EXPECT_EQ(logger.entries[0].msg, "Device on a bus not in the grid left out");
    EXPECT_EQ(logger.entries[0].device, "C");
    EXPECT_EQ(logger.entries[0].value, "elsewhere");
    EXPECT_EQ(logger.entries[1].msg, "Device on a bus not in the grid left out");
    EXPECT_EQ(logger.entries[1].device, "H");
    EXPECT_EQ(logger.entries[1].value, "elsewhere too");
}

// One branch-like device of every kind with a bus missing or not the grid's, around a two-bus grid:
//
//   a (slack) ---- L ---- b        plus, each with an end that is no bus of the grid:
//   line, DC line, transformer regulating b at 1.07, winding, UPFC, series reactance, switch, converter, link
//
// Each is left out as an injection is: out of service with no end bus and a Warning naming it, its kind and the cause
// (no bus, or a bus the grid does not hold, named). The rest is as without them: the switch merges nothing, the
// transformer controls nothing, bus a keeps no self-link.
struct StrayBranches {
    MultiCircuit grid{kSteps, "g", 100.0, 50.0, ""};
    BusPtr a = addBus(grid, "a");
    BusPtr b = addBus(grid, "b");
    BusPtr elsewhere = Bus::makeDefault(kSteps, "elsewhere");
    BusPtr none;

    struct Stray {
        const char* name;
        const char* kind;
        const char* foreign; // the end that is a bus but not the grid's, null for an end without a bus
    };
    static constexpr Stray kAll[] = {{"stray line", "Line", nullptr},
                                     {"stray dc", "DC line", nullptr},
                                     {"stray transformer", "Transformer", "elsewhere"},
                                     {"stray winding", "Winding", nullptr},
                                     {"stray upfc", "Upfc", "elsewhere"},
                                     {"stray reactance", "Series reactance", nullptr},
                                     {"stray switch", "Switch", nullptr},
                                     {"stray converter", "Vsc", nullptr},
                                     {"stray link", "HvdcLine", nullptr}};

    // The grid with the strays of kAll whose position `keep` accepts.
    template <class Keep> explicit StrayBranches(Keep keep) {
        a->is_slack = true;
        feedSlack(grid, a);
        addLine(grid, "L", a, b);
        const auto ends = [](auto device, const BusPtr& f, const BusPtr& t) {
            device->bus_from = f;
            device->bus_to = t;
            device->active.fill(true);
            return device;
        };
        if (keep(0)) {
            grid.lines.push_back(ends(Line::makeDefault(kSteps, kAll[0].name), a, none));
        }
        if (keep(1)) {
            grid.dc_lines.push_back(ends(DcLine::makeDefault(kSteps, kAll[1].name), none, b));
        }
        if (keep(2)) {
            auto tr = ends(Transformer2W::makeDefault(kSteps, kAll[2].name), a, elsewhere);
            tr->regulation_bus = b;
            tr->tap_module_control_mode.fill(TapModuleControl::Vm);
            tr->vset.fill(1.07);
            grid.transformers.push_back(tr);
        }
        if (keep(3)) {
            grid.windings.push_back(ends(Winding::makeDefault(kSteps, kAll[3].name), none, none));
        }
        if (keep(4)) {
            grid.upfcs.push_back(ends(Upfc::makeDefault(kSteps, kAll[4].name), elsewhere, b));
        }
        if (keep(5)) {
            grid.series_reactances.push_back(ends(SeriesReactance::makeDefault(kSteps, kAll[5].name), none, a));
        }
        if (keep(6)) {
            grid.switches.push_back(ends(Switch::makeDefault(kSteps, kAll[6].name), a, none));
        }
        if (keep(7)) {
            grid.vscs.push_back(ends(Vsc::makeDefault(kSteps, kAll[7].name), none, b));
        }
        if (keep(8)) {
            grid.hvdc_lines.push_back(ends(HvdcLine::makeDefault(kSteps, kAll[8].name), a, none));
        }
    }
};

TEST(Compile, BranchLikeDevicesWithoutBothBusesAreLeftOut) {
    const StrayBranches all([](std::size_t) { return true; });
    Logger logger;
    const NumericalCircuit nc = compile(all.grid, logger, kT);

    // Rows in branch order: L, then one left-out row per kind.
    const PassiveBranchData& br = nc.passive_branch_data;
    ASSERT_EQ(br.nelm, 8u);
    EXPECT_EQ(br.F(0), 0);
    EXPECT_EQ(br.T(0), 1);
    for (arma::uword k = 1; k < 8; ++k) {
        SCOPED_TRACE("branch row " + std::to_string(k));
        EXPECT_EQ(br.active(k), 0);
        EXPECT_EQ(br.F(k), -1);
        EXPECT_EQ(br.T(k), -1);
    }
    for (const BranchParentData* d :
         {static_cast<const BranchParentData*>(&nc.vsc_data), static_cast<const BranchParentData*>(&nc.hvdc_data)}) {
        EXPECT_EQ(d->active(0), 0);
        EXPECT_EQ(d->F(0), -1);
        EXPECT_EQ(d->T(0), -1);
    }
    // Only L in the incidence: one entry per matrix.
    EXPECT_EQ(br.C_branch_bus_f.n_nonzero, 1u);
    EXPECT_EQ(br.C_branch_bus_t.n_nonzero, 1u);
    EXPECT_FALSE(nc.is_reduced);
    EXPECT_EQ(nc.bus_data.bus_types(1), PQ);
    EXPECT_EQ(nc.bus_data.Vbus(1), cx(1.0, 0.0));
    // The transformer (row 3) holds no control: its set point did not reach b above.
    EXPECT_EQ(nc.active_branch_data.is_controlled(3), 0);
    EXPECT_EQ(nc.active_branch_data.tap_module_control_mode[3], TapModuleControl::fixed);
    const std::deque<IndexVector> islands = nc.get_islands(true);
    ASSERT_EQ(islands.size(), 1u);
    EXPECT_EQ(islands[0].n_elem, 2u);

    // Seven of one message are one entry with the count, naming the first five in row order, where the first stood;
    // the two on a bus not in the grid stay as they are.
    ASSERT_EQ(logger.entries.size(), 3u);
    const LogEntry& folded = logger.entries[0];
    EXPECT_EQ(folded.msg, "Device without a bus left out");
    EXPECT_EQ(folded.severity, LogSeverity::Warning);
    EXPECT_EQ(folded.value, "7 times");
    EXPECT_EQ(folded.device_property, "first at stray line, stray dc, stray winding, stray reactance, stray switch");
    EXPECT_EQ(logger.entries[1].device, "stray transformer");
    EXPECT_EQ(logger.entries[2].device, "stray upfc");

    // Each alone is named with its kind.
    for (std::size_t i = 0; i < std::size(StrayBranches::kAll); ++i) {
        const StrayBranches one([i](std::size_t j) { return j == i; });
        Logger log;
        compile(one.grid, log, kT);
        SCOPED_TRACE(StrayBranches::kAll[i].name);
        ASSERT_EQ(log.entries.size(), 1u);
        const LogEntry& e = log.entries[0];
        const char* foreign = StrayBranches::kAll[i].foreign;
        EXPECT_EQ(e.msg, foreign ? "Device on a bus not in the grid left out" : "Device without a bus left out");
        EXPECT_EQ(e.severity, LogSeverity::Warning);
        EXPECT_EQ(e.device, StrayBranches::kAll[i].name);
        EXPECT_EQ(e.value, foreign ? foreign : "");
        EXPECT_EQ(e.device_class, StrayBranches::kAll[i].kind);
    }
}

// The entry of a device left out says why: no bus where an end has none (even if its other is not the grid's),
// else the buses the grid does not hold, by name (by idtag when nameless), in the order from, to.
TEST(Compile, ADeviceLeftOutIsToldWithItsCause) {
    struct Case {
        const char* why;
        const char* from; // "a": the grid's bus; "x", "y": buses not in the grid; "": none; "?": a nameless one
        const char* to;
        const char* msg;
        const char* value;
    };
    const Case cases[] = {
        {"no bus at one end", "a", "", "Device without a bus left out", ""},
        {"no bus beats a bus not in the grid", "x", "", "Device without a bus left out", ""},
        {"one end not in the grid", "a", "x", "Device on a bus not in the grid left out", "x"},
        {"both ends not in the grid", "y", "x", "Device on a bus not in the grid left out", "y, x"},
        {"a nameless bus by its idtag", "?", "a", "Device on a bus not in the grid left out", "nameless-idtag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
        const BusPtr a = addBus(grid, "a");
        a->is_slack = true;
        feedSlack(grid, a);
        const auto bus = [&a](const std::string& which) -> BusPtr {
            if (which == "a") {
                return a;
            }
            if (which.empty()) {
                return nullptr;
            }
            auto b = Bus::makeDefault(kSteps, which == "?" ? "" : which);
            b->idtag = which == "?" ? "nameless-idtag" : b->idtag;
            return b;
        };
        addLine(grid, "L", bus(c.from), bus(c.to));
        Logger logger;
        compile(grid, logger, kT);
        ASSERT_EQ(logger.entries.size(), 1u);
        EXPECT_EQ(logger.entries[0].msg, c.msg);
        EXPECT_EQ(logger.entries[0].device, "L");
        EXPECT_EQ(logger.entries[0].value, c.value);
        EXPECT_EQ(logger.entries[0].device_class, "Line");
    }
}

// The virtual taps of every branch kind that keeps the base rule: the ratio of the nominal voltages of its buses
// when they differ and both are positive, else (1, 1); a transformer's from its rated voltages.
TEST(Compile, VirtualTapsOfEachBranchKindFollowTheNominalVoltagesOfItsBuses) {
    MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
    const auto bus = [&grid](const std::string& name, double vnom) {
        auto b = addBus(grid, name);
        b->Vnom = vnom;
        return b;
    };
    auto hv = bus("hv", 230.0);
    hv->is_slack = true;
    auto lv = bus("lv", 115.0);
    auto other_lv = bus("lv too", 115.0);
    auto unset = bus("no nominal voltage", 0.0);
    auto negative = bus("negative nominal voltage", -10.0);
    const auto ends = [](auto device, const BusPtr& f, const BusPtr& t) {
        device->bus_from = f;
        device->bus_to = t;
        device->active.fill(true);
        return device;
    };
    struct Expected {
        double f, t;
    };
    // Rows in branch order: lines, DC lines, transformers, windings, UPFCs, series reactances, switches.
    grid.lines.push_back(ends(Line::makeDefault(kSteps, "hv-lv"), hv, lv));
    grid.lines.push_back(ends(Line::makeDefault(kSteps, "lv-hv"), lv, hv));
    grid.lines.push_back(ends(Line::makeDefault(kSteps, "lv-lv"), lv, other_lv));
    grid.lines.push_back(ends(Line::makeDefault(kSteps, "to a bus without Vnom"), hv, unset));
    grid.lines.push_back(ends(Line::makeDefault(kSteps, "from a negative Vnom"), negative, lv));
    grid.dc_lines.push_back(ends(DcLine::makeDefault(kSteps, "dc"), hv, lv));
    auto tr = ends(Transformer2W::makeDefault(kSteps, "transformer"), hv, lv);
    tr->HV = 220.0;
    tr->LV = 110.0;
    grid.transformers.push_back(tr);
    auto reversed = ends(Transformer2W::makeDefault(kSteps, "transformer, HV at the to bus"), lv, hv);
    reversed->HV = 220.0;
    reversed->LV = 110.0;
    grid.transformers.push_back(reversed);
    auto winding = ends(Winding::makeDefault(kSteps, "winding to a bus without Vnom"), hv, unset);
    winding->HV = 220.0;
    winding->LV = 110.0;
    grid.windings.push_back(winding);
    grid.upfcs.push_back(ends(Upfc::makeDefault(kSteps, "upfc"), lv, hv));
    grid.series_reactances.push_back(ends(SeriesReactance::makeDefault(kSteps, "reactance"), hv, lv));
    grid.switches.push_back(ends(Switch::makeDefault(kSteps, "switch"), lv, hv));
    const Expected expected[] = {{1.0, 2.0},
                                 {1.0, 0.5},
                                 {1.0, 1.0},
                                 {1.0, 1.0},
                                 {1.0, 1.0},
                                 {1.0, 2.0},
                                 {220.0 / 230.0, 110.0 / 115.0},
                                 {110.0 / 115.0, 220.0 / 230.0},
                                 {220.0 / 230.0, 1.0},
                                 {1.0, 0.5},
                                 {1.0, 2.0},
                                 {1.0, 0.5}};

    Logger logger;
    const NumericalCircuit nc = compile(grid, logger, kT);
    const PassiveBranchData& br = nc.passive_branch_data;
    ASSERT_EQ(br.nelm, std::size(expected));
    for (arma::uword k = 0; k < br.nelm; ++k) {
        SCOPED_TRACE(br.names[k]);
        EXPECT_EQ(br.virtual_tap_f(k), expected[k].f);
        EXPECT_EQ(br.virtual_tap_t(k), expected[k].t);
    }
}

TEST(Compile, HvdcReactiveLimitsAndConverterFlag) {
    MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
    auto a = addBus(grid, "a");
    auto b = addBus(grid, "b");
    auto link = HvdcLine::makeDefault(kSteps, "H");
    link->bus_from = a;
    link->bus_to = b;
    link->active.fill(true);
    link->Pset.fill(100.0);
    link->min_firing_angle_f = 0.0;
    link->max_firing_angle_f = 0.0;
    grid.hvdc_lines.push_back(link);
    Logger logger;
    const NumericalCircuit nc = compile(grid, logger, kT);
    // cos of the mean firing angle is (1 + 0.5) / 2 = 0.75.
    EXPECT_NEAR(nc.hvdc_data.Qmax_f(0), 100.0 * std::sqrt(1.0 - 0.5625) / 0.75, 1e-9);
    EXPECT_NEAR(nc.hvdc_data.Qmin_f(0), 0.0, 1e-12);
    EXPECT_FALSE(nc.active_branch_data.any_pf_control);

    auto vsc = Vsc::makeDefault(kSteps, "C");
    vsc->bus_from = a;
    vsc->bus_to = b;
    grid.vscs.push_back(vsc);
    EXPECT_TRUE(compile(grid, logger, kT).active_branch_data.any_pf_control);
}

// A slack bus is the reference of its island only with a source in service there: one whose units are all out is
// typed by its other devices and named in a Warning; one without any unit is the grid's own infinite bus.
TEST(Compile, SlackBusWhoseUnitsAreOutIsNoReference) {
    //  a (slack; unit U at 0 MW; an HVDC link from b in some rows) -- line -- b (unit 30 MW) -- line -- c (load)
    //  and, in some rows, a ==switch== d (unit in service)
    struct Case {
        const char* why;
        int unit_at_a; // -1 none, 0 out of service at the compiled step, 1 in service
        bool link;     // the link b -> a holds a's voltage
        bool switched; // a switched to d
        int type_at_a; // at the compiled step
        bool warned;
    };
    const std::vector<Case> cases = {
        {"its unit in service", 1, false, false, SL, false},
        {"its unit out: a load bus", 0, false, false, PQ, true},
        {"its unit out, an HVDC end holding its voltage: a PV bus", 0, true, false, PV, true},
        {"no unit at all: the grid's infinite bus", -1, false, false, SL, false},
        {"its unit out, switched to a bus with a unit in service", 0, false, true, SL, false},
    };
    for (const Case& c : cases) {
        MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
        auto a = addBus(grid, "a");
        a->is_slack = true;
        auto b = addBus(grid, "b");
        auto cc = addBus(grid, "c");
        addLine(grid, "ab", a, b);
        addLine(grid, "bc", b, cc);
        if (c.unit_at_a >= 0) {
            auto u = addGenerator(grid, "U", a, 0.0, true, 1.0);
            atT(u->active, true, c.unit_at_a == 1); // in service at step 0 either way
        }
        addGenerator(grid, "G", b, 30.0, true, 1.01);
        auto load = Load::makeDefault(kSteps, "L");
        load->bus = cc;
        load->active.fill(true);
        load->P.fill(50.0);
        grid.loads.push_back(load);
        if (c.link) {
            auto link = HvdcLine::makeDefault(kSteps, "H");
            link->bus_from = b;
            link->bus_to = a;
            link->active.fill(true);
            link->Pset.fill(10.0);
            grid.hvdc_lines.push_back(link);
        }
        if (c.switched) {
            auto d = addBus(grid, "d");
            addGenerator(grid, "D", d, 5.0, true, 1.0);
            auto sw = Switch::makeDefault(kSteps, "S");
            sw->bus_from = a;
            sw->bus_to = d;
            sw->active.fill(true);
            grid.switches.push_back(sw);
        }
        for (const std::uint64_t t : {std::uint64_t{0}, kT}) {
            Logger logger;
            const NumericalCircuit nc = compile(grid, logger, t);
            const bool out = t == kT && c.unit_at_a == 0 && !c.switched;
            EXPECT_EQ(nc.bus_data.bus_types(0), t == kT ? c.type_at_a : SL) << c.why << " at step " << t;
            std::vector<std::string> warned;
            for (const LogEntry& e : logger.entries) {
                if (e.msg == "Slack bus without a source in service is no reference") {
                    warned.push_back(e.device);
                }
            }
            EXPECT_EQ(warned, out && c.warned ? std::vector<std::string>{"a"} : std::vector<std::string>{})
                << c.why << " at step " << t;
            // Nothing is promoted here, whatever the type: b's unit is the one a solve makes the slack.
            const SimulationIndices idx = nc.get_simulation_indices();
            ASSERT_EQ(idx.vd.n_elem, 1u) << c.why << " at step " << t;
            EXPECT_EQ(idx.vd(0), out ? 1u : 0u) << c.why << " at step " << t;
        }
    }
}

const std::string kJoined =
    "Buses joined by closed switches hold different voltage set points: the merged bus keeps one";
const std::string kBare = "Swing bus without a machine: kept as an infinite bus";
const std::string kJoinedAngles =
    "Slack buses joined by closed switches hold different angles: the merged bus keeps one";

// Buses that closed switches join become one, which holds one voltage set point: the slack's, else the first bus's.
// When the buses held different ones, one Warning per group names them and the one kept.
TEST(Compile, SetPointsThatClosedSwitchesJoinAreTold) {
    //  x ==S1== y ==S2== w (S2 closed where w has a unit) -- line from y -- z (load 50 MW); each of x, y, w a
    //  slack or not, with a controllable unit at the set point given (0: none)
    struct Case {
        const char* why;
        std::string slacks; // of x, y, w
        double x, y, w;
        bool s1_open;
        bool stored_guess;
        std::string expected; // "device|value|expected value" of the one Warning, empty for none
        double vm;            // |V| the merged bus starts at
        int type;             // of the merged bus
    };
    const std::vector<Case> cases = {
        {"a slack and a unit of another voltage", "x", 1.06, 1.045, 0, false, false,
         "x, y|1.06 (Slack), 1.045 (PV)|1.06 (x)", 1.06, SL},
        {"the slack's kept where it comes second", "y", 1.02, 1.05, 0, false, false,
         "x, y|1.02 (PV), 1.05 (Slack)|1.05 (y)", 1.05, SL},
        {"two slacks", "xy", 1.06, 1.045, 0, false, false, "x, y|1.06 (Slack), 1.045 (Slack)|1.06 (x)", 1.06, SL},
        {"two units: the first bus's", "", 1.02, 1.04, 0, false, false, "x, y|1.02 (PV), 1.04 (PV)|1.02 (x)", 1.02, PV},
        {"three buses: those that hold one", "x", 1.06, 0, 1.01, false, false, "x, w|1.06 (Slack), 1.01 (PV)|1.06 (x)",
         1.06, SL},
        {"equal set points", "x", 1.03, 1.03, 0, false, false, "", 1.03, SL},
        {"equal set points, each turned by its stored angle", "", 1.03, 1.03, 1.03, false, true, "", 1.03, PV},
        {"a unit and a bus that holds none", "", 1.02, 0, 0, false, false, "", 1.02, PV},
        {"an open switch joins nothing", "x", 1.06, 1.045, 0, true, false, "", 1.06, SL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
        const auto bus = [&](const std::string& name, double vset, double va0) {
            auto b = addBus(grid, name);
            b->is_slack = c.slacks.find(name) != std::string::npos;
            b->Va0 = va0;
            if (vset > 0.0) {
                addGenerator(grid, "G" + name, b, 10.0, true, vset);
            }
            return b;
        };
        auto x = bus("x", c.x, 0.1);
        auto y = bus("y", c.y, 0.2);
        auto w = bus("w", c.w, 0.3);
        auto z = bus("z", 0.0, 0.0);
        const auto join = [&grid](const std::string& name, const BusPtr& f, const BusPtr& t, bool closed) {
            auto sw = Switch::makeDefault(kSteps, name);
            sw->bus_from = f;
            sw->bus_to = t;
            sw->active.fill(closed);
            grid.switches.push_back(sw);
        };
        join("S1", x, y, !c.s1_open);
        join("S2", y, w, c.w > 0.0);
        addLine(grid, "line", y, z);
        auto load = Load::makeDefault(kSteps, "load");
        load->bus = z;
        load->active.fill(true);
        load->P.fill(50.0);
        grid.loads.push_back(load);
        if (c.slacks.empty()) {
            addBus(grid, "slack")->is_slack = true; // alone: an island of its own, told as an infinite bus
        }

        Logger logger;
        const NumericalCircuit nc = compile(grid, logger, kT, c.stored_guess);
        std::vector<std::string> found;
        std::vector<std::string> angles;
        for (const LogEntry& e : logger.entries) {
            if (e.msg == kJoined || e.msg == kJoinedAngles) {
                EXPECT_EQ(e.severity, LogSeverity::Warning);
                EXPECT_EQ(e.device_class, "Bus");
                (e.msg == kJoined ? found : angles).push_back(e.device + "|" + e.value + "|" + e.expected_value);
            } else {
                EXPECT_EQ(e.msg, kBare);
            }
        }
        EXPECT_EQ(found, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected});
        // x and y stored at 0.1 and 0.2 rad: the two slacks lose y's angle.
        EXPECT_EQ(angles, c.slacks == "xy" ? std::vector<std::string>{"x, y|5.72958, 11.4592|5.72958 (x)"}
                                           : std::vector<std::string>{});
        EXPECT_NEAR(std::abs(nc.bus_data.Vbus(0)), c.vm, 1e-12);
        EXPECT_EQ(nc.bus_data.bus_types(0), c.type);
    }
}

// A slack bus without any generator, battery or external grid takes its island's balance as the grid's infinite
// bus, which no device reports: a Warning names it. A slack with a source device, in service or not, or merged with
// a bus that has one, is none.
TEST(Compile, ASlackBusWithoutAnySourceDeviceIsNamed) {
    //  a (slack; the devices of the case) -- line -- b (unit 30 MW at 1.01, load 50 MW)
    enum class At { Nothing, Load, UnitOut, Battery, ExternalGrid, SwitchedToUnit, Inactive };
    struct Case {
        const char* why;
        At at;
        bool told;
    };
    const std::vector<Case> cases = {
        {"nothing on it", At::Nothing, true},
        {"a load alone", At::Load, true},
        {"a unit out of service: no reference, told so", At::UnitOut, false},
        {"a battery", At::Battery, false},
        {"an external grid", At::ExternalGrid, false},
        {"switched to a bus with a unit", At::SwitchedToUnit, false},
        {"out of service itself", At::Inactive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MultiCircuit grid(kSteps, "g", 100.0, 50.0, "");
        auto a = addBus(grid, "a");
        a->is_slack = true;
        auto b = addBus(grid, "b");
        addLine(grid, "ab", a, b);
        addGenerator(grid, "G", b, 30.0, true, 1.01);
        auto load = Load::makeDefault(kSteps, "L");
        load->bus = c.at == At::Load ? a : b;
        load->active.fill(true);
        load->P.fill(50.0);
        grid.loads.push_back(load);
        switch (c.at) {
        case At::UnitOut:
            addGenerator(grid, "U", a, 0.0, true, 1.0)->active.fill(false);
            break;
        case At::Battery: {
            auto battery = Battery::makeDefault(kSteps, "B");
            battery->bus = a;
            battery->active.fill(true);
            grid.batteries.push_back(battery);
            break;
        }
        case At::ExternalGrid:
            feedSlack(grid, a);
            break;
        case At::SwitchedToUnit: {
            auto d = addBus(grid, "d");
            addGenerator(grid, "D", d, 5.0, true, 1.0);
            auto sw = Switch::makeDefault(kSteps, "S");
            sw->bus_from = d;
            sw->bus_to = a;
            sw->active.fill(true);
            grid.switches.push_back(sw);
            break;
        }
        case At::Inactive:
            a->active.fill(false);
            break;
        default:
            break;
        }
        Logger logger;
        compile(grid, logger, kT);
        std::vector<std::string> named;
        for (const LogEntry& e : logger.entries) {
            if (e.msg == kBare) {
                EXPECT_EQ(e.severity, LogSeverity::Warning);
                EXPECT_EQ(e.device_class, "Bus");
                named.push_back(e.device);
            }
        }
        EXPECT_EQ(named, c.told ? std::vector<std::string>{"a"} : std::vector<std::string>{});
    }
}

// A control whose bus is set but is not one of the grid's buses (made and never added):
//
//   a (slack) ---- L1 ---- b ---- L2 ---- c        elsewhere: a bus the grid does not hold
//   at b, the case's one controlling device: a unit or a controllable shunt at 1.04, or a transformer b ==> c
//   holding its regulated bus at 1.04 by its tap module
//
// A unit or shunt holds its own bus as it would with no control bus: the circuit is that of the same grid with
// control_bus None, bit for bit. A tap control holds nothing: no set point reaches a bus, the bus types and the tap
// stay, and its regulated bus index is -1. Either is one Warning naming the device, the bus (its idtag when it has
// no name) and the kind. A control bus that is the grid's, none at all, or a control not in play says nothing.
struct ForeignControl {
    enum class Kind { Generator, Battery, Shunt, Transformer, Winding };
    enum class Tweak { None, NotControlled, Inactive, FixedTap, NoTapModules, NoRemote };

    MultiCircuit grid{kSteps, "g", 100.0, 50.0, ""};
    BusPtr a = addBus(grid, "a");
    BusPtr b = addBus(grid, "b");
    BusPtr c = addBus(grid, "c");

    // control: "elsewhere" or "" (nameless, idtag "nameless-idtag") for a bus not in the grid, "c", or "none".
    ForeignControl(Kind kind, const std::string& control, Tweak tweak) {
        a->is_slack = true;
        feedSlack(grid, a);
        addLine(grid, "L1", a, b);
        addLine(grid, "L2", b, c);
        BusPtr bus;
        if (control == "c") {
            bus = c;
        } else if (control != "none") {
            bus = Bus::makeDefault(kSteps, control);
            bus->idtag = control.empty() ? "nameless-idtag" : bus->idtag;
        }
        const auto unit = [&](auto d) {
            d->bus = b;
            d->active.fill(tweak != Tweak::Inactive);
            d->P.fill(10.0);
            d->is_controlled = tweak != Tweak::NotControlled;
            d->Vset.fill(1.04);
            d->use_reactive_power_curve = false;
            d->control_bus.fill(bus);
            return d;
        };
        switch (kind) {
        case Kind::Generator:
            grid.generators.push_back(unit(Generator::makeDefault(kSteps, "G")));
            break;
        case Kind::Battery:
            grid.batteries.push_back(unit(Battery::makeDefault(kSteps, "B")));
            break;
        case Kind::Shunt: {
            auto s = ControllableShunt::makeDefault(kSteps, "S");
            s->bus = b;
            s->active.fill(tweak != Tweak::Inactive);
            s->is_controlled = tweak != Tweak::NotControlled;
            s->vset.fill(1.04);
            s->control_bus.fill(bus);
            grid.controllable_shunts.push_back(s);
            break;
        }
        case Kind::Transformer:
        case Kind::Winding: {
            const auto tap = [&](auto d) {
                d->bus_from = b;
                d->bus_to = c;
                d->active.fill(true);
                d->regulation_bus = bus;
                d->tap_module.fill(1.02);
                d->tap_module_control_mode.fill(tweak == Tweak::FixedTap ? TapModuleControl::fixed
                                                                         : TapModuleControl::Vm);
                d->tap_phase_control_mode.fill(TapPhaseControl::fixed);
                d->vset.fill(1.04);
                return d;
            };
            if (kind == Kind::Transformer) {
                grid.transformers.push_back(tap(Transformer2W::makeDefault(kSteps, "T")));
            } else {
                grid.windings.push_back(tap(Winding::makeDefault(kSteps, "W")));
            }
            break;
        }
        }
    }
};

TEST(Compile, AControlOfABusNotInTheGridIsTold) {
    using Kind = ForeignControl::Kind;
    using Tweak = ForeignControl::Tweak;
    const char* own = "Control of a bus not in the grid: the device holds its own bus";
    const char* tap = "Control of a bus not in the grid dropped: the tap module holds its position";
    struct Case {
        const char* why;
        Kind kind;
        const char* control;
        Tweak tweak;
        const char* msg; // null: nothing logged
        const char* value;
        const char* device;
        const char* kind_text;
    };
    const Case cases[] = {
        {"generator", Kind::Generator, "elsewhere", Tweak::None, own, "elsewhere", "G", "Generator"},
        {"a nameless bus by its idtag", Kind::Generator, "", Tweak::None, own, "nameless-idtag", "G", "Generator"},
        {"without remote control", Kind::Generator, "elsewhere", Tweak::NoRemote, own, "elsewhere", "G", "Generator"},
        {"battery", Kind::Battery, "elsewhere", Tweak::None, own, "elsewhere", "B", "Battery"},
        {"controllable shunt", Kind::Shunt, "elsewhere", Tweak::None, own, "elsewhere", "S", "Controllable shunt"},
        {"transformer", Kind::Transformer, "elsewhere", Tweak::None, tap, "elsewhere", "T", "Transformer"},
        {"winding", Kind::Winding, "elsewhere", Tweak::None, tap, "elsewhere", "W", "Winding"},
        {"a unit that controls nothing", Kind::Generator, "elsewhere", Tweak::NotControlled},
        {"a unit out of service", Kind::Generator, "elsewhere", Tweak::Inactive},
        {"a shunt out of service", Kind::Shunt, "elsewhere", Tweak::Inactive},
        {"a transformer without a voltage control", Kind::Transformer, "elsewhere", Tweak::FixedTap},
        {"tap module controls not read", Kind::Transformer, "elsewhere", Tweak::NoTapModules},
        {"a unit holding the grid's bus c", Kind::Generator, "c", Tweak::None},
        {"a shunt holding the grid's bus c", Kind::Shunt, "c", Tweak::None},
        {"a transformer holding the grid's bus c", Kind::Transformer, "c", Tweak::None},
        {"a unit holding its own bus", Kind::Generator, "none", Tweak::None},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const bool remote = k.tweak != Tweak::NoRemote;
        const bool tap_modules = k.tweak != Tweak::NoTapModules;
        ForeignControl fx(k.kind, k.control, k.tweak);
        Logger logger;
        const NumericalCircuit nc =
            compile(fx.grid, logger, kT, false, remote, false, BranchImpedanceMode::Specified, tap_modules, true);
        if (k.msg == nullptr) {
            EXPECT_EQ(logger.entries.size(), 0u);
            continue;
        }
        ASSERT_EQ(logger.entries.size(), 1u);
        const LogEntry& e = logger.entries[0];
        EXPECT_EQ(e.msg, k.msg);
        EXPECT_EQ(e.severity, LogSeverity::Warning);
        EXPECT_EQ(e.device, k.device);
        EXPECT_EQ(e.value, k.value);
        EXPECT_EQ(e.device_class, k.kind_text);
        EXPECT_EQ(e.expected_value, "");
        const BusData& bd = nc.bus_data;
        if (k.msg == own) {
            // The grid with the control bus None compiles to the same circuit: b holds its own voltage.
            for (const auto& d : fx.grid.generators) {
                d->control_bus.fill(nullptr);
            }
            for (const auto& d : fx.grid.batteries) {
                d->control_bus.fill(nullptr);
            }
            for (const auto& d : fx.grid.controllable_shunts) {
                d->control_bus.fill(nullptr);
            }
            Logger quiet;
            const NumericalCircuit expected =
                compile(fx.grid, quiet, kT, false, remote, false, BranchImpedanceMode::Specified, tap_modules, true);
            EXPECT_EQ(test::differingFields(nc, expected), "");
            EXPECT_TRUE(quiet.entries.empty());
            EXPECT_EQ(bd.bus_types(1), PV);
            EXPECT_EQ(bd.Vbus(1), cx(1.04, 0.0));
        } else {
            const arma::uword row = 2; // after L1 and L2
            EXPECT_EQ(nc.active_branch_data.tap_controlled_buses(row), -1);
            EXPECT_EQ(nc.active_branch_data.tap_module(row), 1.02);
            for (arma::uword i = 0; i < 3; ++i) {
                EXPECT_EQ(bd.Vbus(i), cx(1.0, 0.0)) << "bus " << i;
                EXPECT_EQ(bd.bus_types(i), i == 0 ? SL : PQ) << "bus " << i;
            }
        }
    }
}

} // namespace
} // namespace ondrix
