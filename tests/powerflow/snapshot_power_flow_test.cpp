#include "core/enum_texts.h"
#include "numerical/admittance_matrices.h"
#include "numerical/compile.h"
#include "numerical/simulation_indices.h"
#include "numerical/topology.h"
#include "powerflow/snapshot_power_flow.h"
#include "powerflow/solver_list.h"

#include "island_grids.h"
#include "support/grid_fixtures.h"
#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using test::sameBits;

using C = std::complex<double>;
using test::IslandGrid;

NumericalCircuit compiled(const IslandGrid& g) {
    Logger log;
    return compile(g.grid, log, 0);
}

PowerFlowOptions tightOptions() {
    PowerFlowOptions o;
    o.tolerance = 1e-10;
    return o;
}

// Largest |S(V) - S_spec| (MW, MVAr) over the given buses, S(V) from the grid's own dense Ybus.
double mismatchAt(const IslandGrid& g, const ComplexVector& V, const std::vector<arma::uword>& buses) {
    const arma::cx_vec S = g.busPower(V);
    double worst = 0.0;
    for (const arma::uword b : buses) {
        worst = std::max(worst, std::abs(S(b) - g.S_mw[b]));
    }
    return worst;
}

std::size_t countEntries(const Logger& log, const std::string& msg) {
    std::size_t n = 0;
    for (const LogEntry& e : log.entries) {
        n += e.msg == msg ? 1 : 0;
    }
    return n;
}

const LogEntry* findEntry(const Logger& log, const std::string& msg, std::size_t nth = 0) {
    for (const LogEntry& e : log.entries) {
        if (e.msg == msg && nth-- == 0) {
            return &e;
        }
    }
    return nullptr;
}

// Island A: (0) slack --- (1) load 40 + j10.   Island B: (2) slack --- (3) load 25 + j5 --- (4) load 10 + j2.
IslandGrid twoIslands() {
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.02);
    g.addLine(2, 3, 0.02, 0.08, 0.01);
    g.addLine(3, 4, 0.01, 0.05, 0.0);
    g.addLoad(1, 40, 10);
    g.addLoad(3, 25, 5);
    g.addLoad(4, 10, 2);
    return g;
}

// An HVDC link in service from bus f to bus t, rated 100 MW, set to Pset MW.
HvdcLine& addHvdcLink(IslandGrid& g, arma::uword f, arma::uword t, double Pset) {
    auto link = HvdcLine::makeDefault(1, "link");
    link->bus_from = g.buses[f];
    link->bus_to = g.buses[t];
    link->active.fill(true);
    link->rate.fill(100.0);
    link->Pset.fill(Pset);
    g.grid.hvdc_lines.push_back(link);
    return *link;
}

// Each island cut out as a circuit of its own and solved, merged as the multi-island solve merges: what the solve
// of the whole circuit gave before a circuit of one island was solved in place.
NumericPowerFlowResults solvedByCuts(const NumericalCircuit& nc, const PowerFlowOptions& o, bool generalized) {
    NumericPowerFlowResults out(nc.bus_data.nbus, nc.passive_branch_data.nelm, nc.hvdc_data.nelm, nc.vsc_data.nelm);
    // A branch in no island keeps its own taps.
    out.tap_module = nc.active_branch_data.tap_module;
    out.tap_angle = nc.active_branch_data.tap_angle;
    Logger log;
    for (const IndexVector& group : findIslands(nc.get_adjacency(generalized), nc.bus_data.active)) {
        const NumericalCircuit island = nc.get_island(group, log);
        const ComplexVector S0 = island.get_power_injections_pu();
        const SimulationIndices indices = island.get_simulation_indices(RealVector(arma::real(S0)));
        ConvergenceReport report;
        const NumericPowerFlowResults r =
            generalized ? solveIslandGeneralized(island, indices, o, island.bus_data.Vbus, S0, log, report)
                        : solveIslandBasic(island, indices, o, island.bus_data.Vbus, S0,
                                           RealVector(island.bus_data.nbus, arma::fill::zeros), log, report);
        out.apply_from_island(r, island.bus_data.original_idx, island.passive_branch_data.original_idx,
                              island.hvdc_data.original_idx, island.vsc_data.original_idx);
        out.iterations = std::max(out.iterations, r.iterations);
    }
    return out;
}

TEST(IslandSolves, OneIslandCircuitSolvedInPlaceAnswersAsItsCut) {
    // IEEE 14 with two remote controls: the units of buses 5 and 7 (P buses) hold buses 13 (at 1.09) and 12 (at
    // 1.05), both PQV. Holding bus 13 takes 48 MVAr from bus 5, beyond its -6 MVAr, so with reactive limits buses 5
    // and 13 become load buses; the unit of bus 7 has room, and bus 12 stays held. The pairing reads the control buses
    // through the island's bus numbering: an in-place solve that lost it would pair each P bus by the network instead
    // (5 with its neighbour 12, 7 with 13) and release bus 12.
    const auto remoteControl = [] {
        NumericalCircuit nc = test::ieee14Circuit();
        for (const arma::uword b : {5u, 7u}) {
            nc.bus_data.setBusTypeAt(b, static_cast<int>(BusMode::P));
        }
        nc.bus_data.setBusTypeAt(12, static_cast<int>(BusMode::PQV));
        nc.bus_data.setBusTypeAt(13, static_cast<int>(BusMode::PQV));
        nc.bus_data.Vbus(12) = C(1.05, 0.0);
        nc.bus_data.Vbus(13) = C(1.09, 0.0);
        nc.generator_data.controllable(3) = 1;
        nc.generator_data.controllable_bus_idx(3) = 13;
        nc.generator_data.controllable(4) = 1;
        nc.generator_data.controllable_bus_idx(4) = 12;
        nc.generator_data.qmin(4) = -300.0; // room enough to hold either bus
        nc.generator_data.qmax(4) = 300.0;
        nc.bus_data.original_idx.zeros(); // as the compile leaves it: only a cut numbers its buses
        return nc;
    };
    // Units out of service where each kind is read: the only unit of PV bus 2, controllable, holding another bus,
    // with no reactive range (counted, it would turn bus 2 into a load bus under reactive limits); a load, a load on
    // no bus and the shunt. A solve in place leaves them out as their cut does.
    const auto unitsOut = [remoteControl] {
        NumericalCircuit nc = remoteControl();
        nc.generator_data.active(2) = 0;
        nc.generator_data.p(2) = 80.0;
        nc.generator_data.qmin(2) = 0.0;
        nc.generator_data.qmax(2) = 0.0;
        nc.generator_data.controllable(2) = 1;
        nc.generator_data.controllable_bus_idx(2) = 13;
        nc.load_data.active(1) = 0;
        nc.load_data.active(4) = 0;
        nc.load_data.bus_idx(4) = -1;
        nc.shunt_data.active(0) = 0;
        return nc;
    };
    const auto lineOut = [] {
        NumericalCircuit nc = test::ieee14Circuit();
        nc.passive_branch_data.active(2) = 0; // still one island, but no longer the whole circuit
        return nc;
    };
    // IEEE 14 with the transformer 3-8 holding the voltage of bus 8 at 1.04 by its tap (the generalized solve).
    // The controlled bus is read through the island's bus numbering as well.
    const auto tapControl = [] {
        NumericalCircuit nc = test::ieee14Circuit();
        const arma::uword k = 18;
        nc.active_branch_data.tap_module_control_mode[k] = TapModuleControl::Vm;
        nc.active_branch_data.tap_controlled_buses(k) = 8;
        nc.active_branch_data.vset(k) = 1.04;
        nc.bus_data.Vbus(8) = C(1.04, 0.0);
        nc.bus_data.original_idx.zeros();
        return nc;
    };
    const auto twoGrids = [] { return compiled(twoIslands()); };
    struct Case {
        const char* why;
        std::function<NumericalCircuit()> make;
        bool control_Q;
        bool distributed_slack;
        bool generalized;
    };
    const std::vector<Case> cases = {
        {"IEEE 14, taps", test::ieee14Circuit, false, false, false},
        {"IEEE 14 with reactive limits", test::ieee14Circuit, true, false, false},
        {"IEEE 14 with distributed slack", test::ieee14Circuit, false, true, false},
        {"every bus type, ZIP load, phase shifter", test::meshedControlCircuit, true, false, false},
        {"a P bus holding a remote PQV bus", remoteControl, false, false, false},
        {"the remote control at its limit", remoteControl, true, false, false},
        {"a branch out of service", lineOut, true, false, false},
        {"units out of service", unitsOut, false, false, false},
        {"units out of service, reactive limits", unitsOut, true, false, false},
        {"units out of service, distributed slack", unitsOut, false, true, false},
        {"two islands", twoGrids, false, false, false},
        {"generalized: IEEE 14 with reactive limits", test::ieee14Circuit, true, false, true},
        {"generalized: a tap holding a bus voltage", tapControl, false, false, true},
        {"generalized: a branch out of service", lineOut, false, false, true},
        {"generalized: units out of service", unitsOut, true, false, true},
        {"generalized: two islands", twoGrids, false, false, true},
    };
    for (const Case& c : cases) {
        const NumericalCircuit nc = c.make();
        PowerFlowOptions o = tightOptions();
        o.control_Q = c.control_Q;
        o.distributed_slack = c.distributed_slack;
        const NumericPowerFlowResults expected = solvedByCuts(nc, o, c.generalized);
        Logger log;
        const NumericPowerFlowResults r = c.generalized
                                              ? solveIslandsGeneralized(nc, o, std::nullopt, std::nullopt, &log)
                                              : solveIslandsBasic(nc, o, std::nullopt, std::nullopt, &log);
        ASSERT_TRUE(r.converged) << c.why;
        EXPECT_EQ(r.iterations, expected.iterations) << c.why;
        EXPECT_TRUE(sameBits(r.V, expected.V)) << c.why << ": V";
        EXPECT_TRUE(sameBits(r.S, expected.S)) << c.why << ": S";
        EXPECT_TRUE(sameBits(r.Sf, expected.Sf) && sameBits(r.St, expected.St)) << c.why << ": flows";
        EXPECT_TRUE(sameBits(r.If, expected.If) && sameBits(r.It, expected.It)) << c.why << ": currents";
        EXPECT_TRUE(sameBits(r.losses, expected.losses) && sameBits(r.loading, expected.loading)) << c.why;
        EXPECT_TRUE(sameBits(r.tap_module, expected.tap_module) && sameBits(r.tap_angle, expected.tap_angle)) << c.why;
        // Independent of both: the network's own power balance at the answer, S = V conj(Ybus V), with the taps
        // the answer ends at.
        NumericalCircuit at_taps = nc;
        at_taps.active_branch_data.tap_module = r.tap_module;
        at_taps.active_branch_data.tap_angle = r.tap_angle;
        const AdmittanceMatrices adm = at_taps.get_admittance_matrices();
        const ComplexVector Sv = r.V % arma::conj(adm.Ybus * r.V) * nc.Sbase;
        EXPECT_LT(arma::abs(Sv - r.S).max(), 1e-6) << c.why << ": power balance";
    }
    // What is out of service adds nothing: bus 2 lost its unit and its load, so it injects no active power, and bus 5,
    // whose unit gives none and whose load is out of service on no bus, none either.
    {
        Logger log;
        const NumericalCircuit out = unitsOut();
        const NumericPowerFlowResults r = solveIslandsBasic(out, tightOptions(), std::nullopt, std::nullopt, &log);
        ASSERT_TRUE(r.converged);
        EXPECT_NEAR(r.S(2).real(), 0.0, 1e-6);
        EXPECT_NEAR(r.S(5).real(), 0.0, 1e-6);
    }
    // The tap control acts: bus 8 at its set point.
    {
        Logger log;
        const NumericalCircuit taps = tapControl();
        const NumericPowerFlowResults r =
            solveIslandsGeneralized(taps, tightOptions(), std::nullopt, std::nullopt, &log);
        ASSERT_TRUE(r.converged);
        EXPECT_NEAR(std::abs(r.V(8)), 1.04, 1e-9);
    }
    // The pairing is what the answers show: both buses held without limits; with them bus 13 released, bus 12
    // still held.
    const NumericalCircuit nc = remoteControl();
    for (const bool limits : {false, true}) {
        PowerFlowOptions o = tightOptions();
        o.control_Q = limits;
        Logger log;
        const NumericPowerFlowResults r = solveIslandsBasic(nc, o, std::nullopt, std::nullopt, &log);
        ASSERT_TRUE(r.converged) << limits;
        EXPECT_NEAR(std::abs(r.V(12)), 1.05, 1e-9) << limits;
        if (limits) {
            EXPECT_LT(std::abs(r.V(13)), 1.09 - 1e-3);
            EXPECT_NEAR(r.S(5).imag(), -6.0 - 7.5, 1e-6) << "the unit of bus 5 at -6 MVAr, its load 7.5 MVAr";
        } else {
            EXPECT_NEAR(std::abs(r.V(13)), 1.09, 1e-9);
        }
    }
}

TEST(SolverLists, UserSolverFirstThenTheOthersInTableOrder) {
    using S = SolverType;
    struct Case {
        S solver;
        bool retry;
        std::vector<S> generalized;
        std::vector<S> basic;
    };
    const std::vector<Case> cases = {
        {S::NR, true, {S::NR, S::PowellDogLeg, S::LM}, {S::NR, S::PowellDogLeg, S::HELM, S::IWAMOTO, S::LM, S::LACPF}},
        {S::LM, true, {S::LM, S::NR, S::PowellDogLeg}, {S::LM, S::NR, S::PowellDogLeg, S::HELM, S::IWAMOTO, S::LACPF}},
        {S::DC,
         true,
         {S::DC, S::NR, S::PowellDogLeg, S::LM},
         {S::DC, S::NR, S::PowellDogLeg, S::HELM, S::IWAMOTO, S::LM, S::LACPF}},
        {S::LACPF,
         true,
         {S::LACPF, S::NR, S::PowellDogLeg, S::LM},
         {S::LACPF, S::NR, S::PowellDogLeg, S::HELM, S::IWAMOTO, S::LM}},
        {S::HELM, false, {S::HELM}, {S::HELM}},
        {S::PowellDogLeg, false, {S::PowellDogLeg}, {S::PowellDogLeg}},
    };
    for (const Case& c : cases) {
        const std::string row = solverTypeToString(c.solver) + (c.retry ? " with retry" : " alone");
        EXPECT_EQ(generalizedSolverList(c.solver, c.retry), c.generalized) << row;
        EXPECT_EQ(basicSolverList(c.solver, c.retry), c.basic) << row;
    }
    // What each solve can run.
    for (const S s : {S::NR, S::PowellDogLeg, S::LM}) {
        EXPECT_TRUE(runsInGeneralizedSolve(s) && runsInBasicSolve(s)) << solverTypeToString(s);
    }
    for (const S s : {S::DC, S::HELM, S::LACPF}) {
        EXPECT_FALSE(runsInGeneralizedSolve(s)) << solverTypeToString(s);
        EXPECT_TRUE(runsInBasicSolve(s)) << solverTypeToString(s);
    }
    for (const S s : {S::IWAMOTO, S::GAUSS, S::FASTDECOUPLED, S::NoSolver}) {
        EXPECT_FALSE(runsInGeneralizedSolve(s) || runsInBasicSolve(s)) << solverTypeToString(s);
    }
}

TEST(IslandSolves, TwoIslandsEachMatchTheirOwnSolve) {
    const IslandGrid g = twoIslands();
    // The same islands as grids of their own.
    IslandGrid a;
    a.addBus(true);
    a.addBus();
    a.addLine(0, 1, 0.01, 0.1, 0.02);
    a.addLoad(1, 40, 10);
    IslandGrid b;
    b.addBus(true);
    b.addBus();
    b.addBus();
    b.addLine(0, 1, 0.02, 0.08, 0.01);
    b.addLine(1, 2, 0.01, 0.05, 0.0);
    b.addLoad(1, 25, 5);
    b.addLoad(2, 10, 2);
    for (const bool generalized : {false, true}) {
        const std::string row = generalized ? "generalized" : "basic";
        const NumericPowerFlowResults r =
            snapshotPowerFlow(compiled(g), tightOptions(), std::nullopt, std::nullopt, generalized);
        ASSERT_TRUE(r.converged) << row;
        EXPECT_LT(r.error, 1e-10) << row;
        // Each load bus balances against the grid's own Ybus; the slacks hold 1 at angle 0.
        EXPECT_LT(mismatchAt(g, r.V, {1, 3, 4}), 1e-6) << row;
        EXPECT_LT(std::abs(r.V(0) - C(1, 0)) + std::abs(r.V(2) - C(1, 0)), 1e-12) << row;
        // Power balance per island: what the buses inject is what the branches lose.
        const C injA = r.S(0) + r.S(1);
        const C injB = r.S(2) + r.S(3) + r.S(4);
        EXPECT_LT(std::abs(injA - (r.Sf(0) + r.St(0))), 1e-6) << row;
        EXPECT_LT(std::abs(injB - (r.Sf(1) + r.St(1) + r.Sf(2) + r.St(2))), 1e-6) << row;

        const NumericPowerFlowResults ra = snapshotPowerFlow(compiled(a), tightOptions());
        const NumericPowerFlowResults rb = snapshotPowerFlow(compiled(b), tightOptions());
        for (arma::uword i = 0; i < 2; ++i) {
            EXPECT_LT(std::abs(r.V(i) - ra.V(i)), 1e-9) << row << " island A bus " << i;
        }
        for (arma::uword i = 0; i < 3; ++i) {
            EXPECT_LT(std::abs(r.V(2 + i) - rb.V(i)), 1e-9) << row << " island B bus " << i;
        }
    }
}

TEST(IslandSolves, ARateThatIsNoNumberLeavesTheSolveAsItIs) {
    // A rate is only what a flow is measured against: a circuit whose rates are NaN or infinite (compile takes them
    // as no limit; a circuit edited in place keeps them) solves to the same bits, only its loadings follow them.
    const IslandGrid g = twoIslands();
    const NumericalCircuit sound = compiled(g);
    NumericalCircuit odd = sound;
    odd.passive_branch_data.rates(0) = std::numeric_limits<double>::quiet_NaN();
    odd.passive_branch_data.rates(2) = std::numeric_limits<double>::infinity();
    for (const bool generalized : {false, true}) {
        const std::string row = generalized ? "generalized" : "basic";
        const NumericPowerFlowResults a =
            snapshotPowerFlow(sound, tightOptions(), std::nullopt, std::nullopt, generalized);
        const NumericPowerFlowResults b =
            snapshotPowerFlow(odd, tightOptions(), std::nullopt, std::nullopt, generalized);
        ASSERT_TRUE(a.converged) << row;
        EXPECT_TRUE(b.converged) << row;
        EXPECT_TRUE(sameBits(a.V, b.V)) << row;
        EXPECT_TRUE(sameBits(a.Sf, b.Sf)) << row;
        EXPECT_TRUE(std::isnan(b.loading(0).real())) << row;
        EXPECT_EQ(std::abs(b.loading(2)), 0.0) << row;
        EXPECT_TRUE(sameBits(a.loading(1), b.loading(1))) << row;
    }
}

TEST(IslandSolves, IsolatedBusIsLeftAtZero) {
    struct Case {
        std::string why;
        bool ignore_single_node_islands;
        double unit_P; // MW of a unit at a fixed power on the bus, 0 for none
        bool converged;
        double error; // of the step
        std::size_t no_slack_errors;
        std::size_t no_source_warnings;
    };
    // The bus draws 3 + j1 MW: with a 5 MW unit its zero voltage misses 2 MW, 0.02 p.u.
    const std::vector<Case> cases = {
        {"a load alone: no source, the bus is dead and the step converged", false, 0.0, true, -1.0, 0, 1},
        {"a unit but no slack: not solved, not converged", false, 5.0, false, 0.02, 1, 0},
        {"left out altogether", true, 5.0, true, -1.0, 0, 0},
    };
    for (const Case& c : cases) {
        IslandGrid g = twoIslands();
        const arma::uword lone = g.addBus();
        g.addLoad(lone, 3, 1);
        if (c.unit_P > 0.0) {
            g.addFixedUnit(lone, c.unit_P);
        }
        PowerFlowOptions o = tightOptions();
        o.ignore_single_node_islands = c.ignore_single_node_islands;
        Logger log;
        const NumericPowerFlowResults r = snapshotPowerFlow(compiled(g), o, std::nullopt, std::nullopt, false, &log);
        EXPECT_EQ(r.converged, c.converged) << c.why;
        if (c.error >= 0.0) {
            EXPECT_NEAR(r.error, c.error, 1e-15) << c.why;
        } else {
            EXPECT_LT(r.error, o.tolerance) << c.why << ": the error of the islands solved";
        }
        EXPECT_EQ(r.V(lone), C(0, 0)) << c.why;
        EXPECT_EQ(countEntries(log, "Not solving power flow because there is no slack bus"), c.no_slack_errors)
            << c.why;
        EXPECT_EQ(countEntries(log, "Island without any source left at zero"), c.no_source_warnings) << c.why;
        EXPECT_LT(mismatchAt(g, r.V, {1, 3, 4}), 1e-6) << c.why << ": the other islands are solved";
    }
}

TEST(IslandSolves, IslandWithoutVoltageControlIsNotSolved) {
    // (0) load 10 + j1 --- (1) load 5 + j1 and a unit of 20 MW at a fixed power: no slack, and no bus for one.
    IslandGrid g;
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.0);
    g.addLoad(0, 10, 1);
    g.addLoad(1, 5, 1);
    g.addFixedUnit(1, 20.0);
    const NumericalCircuit nc = compiled(g);
    const ComplexVector S0 = nc.get_power_injections_pu();
    const SimulationIndices indices = nc.get_simulation_indices(RealVector(arma::real(S0)));
    ASSERT_EQ(indices.vd.n_elem, 0u);
    // At zero voltages nothing flows: bus 1 misses its 15 MW, 0.15 p.u., the largest of its buses' powers.
    const double zero_error = 0.15;
    for (const bool generalized : {false, true}) {
        const std::string row = generalized ? "generalized" : "basic";
        Logger log;
        ConvergenceReport report;
        const NumericPowerFlowResults r =
            generalized ? solveIslandGeneralized(nc, indices, tightOptions(), nc.bus_data.Vbus, S0, log, report)
                        : solveIslandBasic(nc, indices, tightOptions(), nc.bus_data.Vbus, S0,
                                           RealVector(2, arma::fill::zeros), log, report);
        EXPECT_FALSE(r.converged) << row;
        EXPECT_NEAR(r.error, zero_error, 1e-15) << row;
        EXPECT_EQ(arma::abs(r.V).max(), 0.0) << row;
        ASSERT_EQ(report.methods.size(), 1u) << row;
        EXPECT_EQ(report.methods[0], SolverType::NoSolver) << row;
        EXPECT_TRUE(report.converged[0]) << row;
        EXPECT_EQ(report.error[0], 0.0) << row;
        const LogEntry* e = findEntry(log, "Not solving power flow because there is no slack bus");
        ASSERT_NE(e, nullptr) << row;
        EXPECT_EQ(e->severity, LogSeverity::Error) << row;
        // The island is named: its bus count and its first buses.
        EXPECT_EQ(e->device, "island of 2 buses") << row;
        EXPECT_EQ(e->value, "b0, b1") << row;
        EXPECT_TRUE(e->expected_value.empty()) << row;
        EXPECT_EQ(
            countEntries(log, generalized ? "Using complete features power flow" : "Using limited features power flow"),
            1u)
            << row;
    }
    const NumericPowerFlowResults whole = snapshotPowerFlow(nc, tightOptions());
    EXPECT_FALSE(whole.converged);
    EXPECT_NEAR(whole.error, zero_error, 1e-15);
    // Without the unit nothing can feed the two loads: the island is dead, named with a Warning. It is the step's
    // only island, so the step solved nothing: not converged, with an Error, and the error what the zero voltages
    // leave unserved, bus 0's 10 MW (0.1 p.u.).
    g.grid.generators.clear();
    Logger log;
    const NumericPowerFlowResults dead =
        snapshotPowerFlow(compiled(g), tightOptions(), std::nullopt, std::nullopt, false, &log);
    EXPECT_FALSE(dead.converged);
    EXPECT_NEAR(dead.error, 0.1, 1e-15);
    EXPECT_EQ(arma::abs(dead.V).max(), 0.0);
    const LogEntry* nothing = findEntry(log, "Nothing solved: no island with a source");
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->severity, LogSeverity::Error);
    EXPECT_EQ(nothing->device, "time step 0");
    EXPECT_EQ(nothing->value, "1 island");
    EXPECT_EQ(countEntries(log, "Nothing solved: no island with a source"), 1u);
    const LogEntry* w = findEntry(log, "Island without any source left at zero");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->severity, LogSeverity::Warning);
    EXPECT_EQ(w->device, "island of 2 buses");
    EXPECT_EQ(w->value, "b0, b1");
    EXPECT_EQ(countEntries(log, "Not solving power flow because there is no slack bus"), 0u);
}

// (0) slack --- (1) load P + j2, a line without charging: at the flat start nothing flows, so the first mismatch is
// the load itself, P / 100 per unit. With max_iter 0 every solver hands back that start. The Newton attempt from
// DC angles that ends an unconverged list is left out here (initialize_angles): it has a test of its own.
TEST(IslandSolves, AttemptsAreJudgedAndLogged) {
    struct Case {
        std::string why;
        double P;
        bool retry;
        // entries in order: message, device, value, expected value
        std::vector<std::vector<std::string>> entries;
        bool converged;
        double error;
        SolverType method;
    };
    const std::string garbage = "Tried solution is garbage";
    const std::string no_better = "Tried solver but it did not improve the solution";
    const std::vector<Case> cases = {
        {"error 0.05 is accepted; the same error does not improve it",
         5.0,
         true,
         {{no_better, "Powell's Dog Leg", "0.05", "0.05"}, {no_better, "Levenberg-Marquardt", "0.05", "0.05"}},
         false,
         0.05,
         SolverType::NR},
        {"error 0.5 is garbage every time: the first attempt of that smallest error is the answer",
         50.0,
         true,
         {{garbage, "Newton Raphson", "0.5", "0.1"},
          {garbage, "Powell's Dog Leg", "0.5", "0.1"},
          {garbage, "Levenberg-Marquardt", "0.5", "0.1"}},
         false,
         0.5,
         SolverType::NR},
        {"without retry the one attempt is accepted, however large its error",
         50.0,
         false,
         {},
         false,
         0.5,
         SolverType::NR},
    };
    for (const Case& c : cases) {
        IslandGrid g;
        g.addBus(true);
        g.addBus();
        g.addLine(0, 1, 0.01, 0.1, 0.0);
        g.addLoad(1, c.P, 2.0);
        PowerFlowOptions o;
        o.tolerance = 1e-12;
        o.max_iter = 0;
        o.retry_with_other_methods = c.retry;
        o.initialize_angles = true;
        Logger log;
        const NumericPowerFlowResults r = solveIslandsGeneralized(compiled(g), o, std::nullopt, std::nullopt, &log);
        EXPECT_EQ(r.converged, c.converged) << c.why;
        EXPECT_NEAR(r.error, c.error, 1e-12) << c.why;
        EXPECT_EQ(r.method, c.method) << c.why;
        EXPECT_EQ(r.V(1), C(1, 0)) << c.why << ": the start voltages come back";
        std::vector<std::vector<std::string>> seen;
        for (const LogEntry& e : log.entries) {
            if (e.msg == garbage || e.msg == no_better) {
                seen.push_back({e.msg, e.device, e.value, e.expected_value});
                EXPECT_EQ(e.severity, LogSeverity::Information) << c.why;
            }
        }
        EXPECT_EQ(seen, c.entries) << c.why;
        EXPECT_EQ(countEntries(log, "Using complete features power flow"), 1u) << c.why;
        const LogEntry* w = findEntry(
            log, "Complete features power flow did not converge on an island of 2 buses; its answer is the attempt of "
                 "smallest mismatch");
        ASSERT_NE(w, nullptr) << c.why;
        EXPECT_EQ(w->severity, LogSeverity::Warning) << c.why;
        EXPECT_EQ(w->device, solverTypeToString(c.method)) << c.why;
        EXPECT_EQ(w->value, c.P == 5.0 ? "0.05" : "0.5") << c.why;
        EXPECT_EQ(w->expected_value, "1e-12") << c.why;
    }
}

TEST(IslandSolves, EntriesWithoutASolverAreSkipped) {
    const IslandGrid g = twoIslands();
    const NumericalCircuit nc = compiled(g);
    PowerFlowOptions o = tightOptions();
    o.solver_type = SolverType::DC;
    // With retry, DC is passed over in the generalized solve and Newton-Raphson solves the grid.
    const NumericPowerFlowResults with_retry = solveIslandsGeneralized(nc, o, std::nullopt, std::nullopt);
    EXPECT_TRUE(with_retry.converged);
    EXPECT_EQ(with_retry.method, SolverType::NR);
    EXPECT_LT(mismatchAt(g, with_retry.V, {1, 3, 4}), 1e-6);
    // Alone, nothing runs: the start voltages come back, not converged, their error never evaluated.
    o.retry_with_other_methods = false;
    const NumericPowerFlowResults alone = solveIslandsGeneralized(nc, o, std::nullopt, std::nullopt);
    EXPECT_FALSE(alone.converged);
    EXPECT_EQ(alone.error, 1e20);
    EXPECT_EQ(alone.method, SolverType::NoSolver);
    EXPECT_EQ(alone.V(1), C(1, 0));
    // A DC study goes straight to the basic solve, which has a DC solver, even when forced to the generalized one.
    Logger log;
    const NumericPowerFlowResults snap = snapshotPowerFlow(nc, o, std::nullopt, std::nullopt, true, &log);
    EXPECT_TRUE(snap.converged);
    EXPECT_EQ(snap.method, SolverType::DC);
    EXPECT_EQ(countEntries(log, "Using complete features power flow"), 0u);
    EXPECT_EQ(countEntries(log, "Using limited features power flow"), 2u);
    // Iwamoto has no solver in the basic solve either.
    o.solver_type = SolverType::IWAMOTO;
    o.retry_with_other_methods = true;
    const NumericPowerFlowResults iwamoto = solveIslandsBasic(nc, o, std::nullopt, std::nullopt);
    EXPECT_TRUE(iwamoto.converged);
    EXPECT_EQ(iwamoto.method, SolverType::NR);
}

TEST(IslandSolves, FailedDcSolveGivesWayToAConvergingSolver) {
    // (0) slack ==== (1) load 10 MW, over two lines of reactance +0.1 and -0.1: their DC susceptances cancel, so
    // the DC system is singular, while the AC network is a plain conductance of 2 * 0.01 / 0.0101.
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.0);
    g.addLine(0, 1, 0.01, -0.1, 0.0);
    g.addLoad(1, 10, 0);
    PowerFlowOptions o = tightOptions();
    o.solver_type = SolverType::DC;
    Logger log;
    const NumericPowerFlowResults r = solveIslandsBasic(compiled(g), o, std::nullopt, std::nullopt, &log);
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.method, SolverType::NR);
    EXPECT_LT(mismatchAt(g, r.V, {1}), 1e-6);
}

TEST(IslandSolves, PromotedSlackIsTheSlackOfBothFormulations) {
    // (0) PV 50 MW at 1.02 --- (1) load 30 + j10 --- (2) load 15 + j5, back to (0): no slack bus; the index sets
    // make the PV bus the slack, its angle stays at the start and its magnitude at the set point.
    IslandGrid g;
    g.addBus();
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.02);
    g.addLine(1, 2, 0.02, 0.1, 0.0);
    g.addLine(2, 0, 0.01, 0.08, 0.0);
    g.addGenerator(0, 50, 1.02);
    g.addLoad(1, 30, 10);
    g.addLoad(2, 15, 5);
    const NumericalCircuit nc = compiled(g);
    ASSERT_EQ(nc.bus_data.bus_types(0), static_cast<int>(BusMode::PV));
    const NumericPowerFlowResults gen = solveIslandsGeneralized(nc, tightOptions(), std::nullopt, std::nullopt);
    const NumericPowerFlowResults basic = solveIslandsBasic(nc, tightOptions(), std::nullopt, std::nullopt);
    ASSERT_TRUE(gen.converged);
    ASSERT_TRUE(basic.converged);
    EXPECT_LT(std::abs(gen.V(0) - C(1.02, 0)), 1e-12);
    EXPECT_LT(mismatchAt(g, gen.V, {1, 2}), 1e-6);
    EXPECT_LT(arma::abs(gen.V - basic.V).max(), 1e-8);
}

TEST(IslandSolves, AConverterBusWithoutAUnitNeverTakesTheBalance) {
    // (0) PV 50 MW at 1.02 --- (1) load 60 + j10 --- (2), back to (0), and an HVDC link of 20 MW from (1) to (2):
    // no slack bus. The link holds bus 2's voltage, and with its 20 MW in bus 2's power that bus is also a PV bus
    // with positive power, but nothing there can take the island's balance: the unit at bus 0 is the slack, and
    // bus 2's power is the link's 20 MW (its resistance of 1e-20 ohm loses nothing).
    IslandGrid g;
    g.addBus();
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.02);
    g.addLine(1, 2, 0.02, 0.1, 0.0);
    g.addLine(2, 0, 0.01, 0.08, 0.0);
    g.addGenerator(0, 50, 1.02);
    g.addLoad(1, 60, 10);
    auto link = HvdcLine::makeDefault(1, "H");
    link->bus_from = g.buses[1];
    link->bus_to = g.buses[2];
    link->active.fill(true);
    link->Pset.fill(20.0);
    link->rate.fill(100.0);
    g.grid.hvdc_lines.push_back(link);
    const NumericalCircuit nc = compiled(g);
    ASSERT_EQ(nc.bus_data.bus_types(2), static_cast<int>(BusMode::PV));
    Logger log;
    IslandSummary islands;
    const NumericPowerFlowResults r =
        snapshotPowerFlow(nc, tightOptions(), std::nullopt, std::nullopt, false, &log, &islands);
    ASSERT_TRUE(r.converged);
    ASSERT_EQ(islands.islands.size(), 1u);
    EXPECT_EQ(islands.islands[0].slack, 0);
    EXPECT_EQ(islands.islands[0].state, IslandSummary::State::Promoted);
    // The bus powers from a dense Ybus of the lines: the link draws 20 MW at bus 1 and brings them to bus 2.
    const arma::cx_vec S = g.busPower(r.V);
    EXPECT_NEAR(S(2).real(), 20.0, 1e-5);
    EXPECT_NEAR(S(1).real(), -80.0, 1e-5);
    EXPECT_NEAR(std::abs(r.V(2)), 1.0, 1e-9);
    EXPECT_LT(arma::abs(ComplexVector(r.S) - ComplexVector(S)).max(), 1e-5);
    // Bus 0 takes the rest, whatever its unit's schedule: with 10 MW scheduled the step is the same.
    g.grid.generators[0]->P.fill(10.0);
    const NumericPowerFlowResults other = snapshotPowerFlow(compiled(g), tightOptions());
    ASSERT_TRUE(other.converged);
    EXPECT_LT(arma::abs(other.V - r.V).max(), 1e-9);
}

TEST(IslandSolves, DistributedSlackActsInBothFormulations) {
    // (0) slack, unit 10 MW of 100 MVA --- (1) unit 20 MW of 300 MVA at 1.01 --- (2) load 60 + j10, and a unit of
    //                                                                             1000 MVA out of service
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.02);
    g.addLine(1, 2, 0.02, 0.1, 0.0);
    g.addGenerator(0, 10, 1.0, 100);
    g.addGenerator(1, 20, 1.01, 300);
    g.addGenerator(2, 0, 1.0, 1000)->active.fill(false);
    g.addLoad(2, 60, 10);
    const NumericalCircuit nc = compiled(g);
    PowerFlowOptions o = tightOptions();
    const NumericPowerFlowResults plain = solveIslandsBasic(nc, o, std::nullopt, std::nullopt);
    o.distributed_slack = true;
    const NumericPowerFlowResults basic = solveIslandsBasic(nc, o, std::nullopt, std::nullopt);
    const NumericPowerFlowResults gen = solveIslandsGeneralized(nc, o, std::nullopt, std::nullopt);
    ASSERT_TRUE(plain.converged && basic.converged && gen.converged);
    EXPECT_LT(arma::abs(gen.V - basic.V).max(), 1e-8);
    EXPECT_LT(arma::abs(gen.S - basic.S).max(), 1e-5);
    // The imbalance, 60 MW of load and the losses less the 30 MW dispatched, is shared by the installed power of
    // the units in service: a quarter to the slack unit on top of its 10 MW, three quarters to the other unit on top
    // of its 20 MW, nothing at the bus of the unit out of service.
    for (const NumericPowerFlowResults* r : {&basic, &gen}) {
        const C losses = r->Sf(0) + r->St(0) + r->Sf(1) + r->St(1);
        const double imbalance = 60.0 + losses.real() - 30.0;
        EXPECT_NEAR(r->S(0).real(), 10.0 + imbalance / 4.0, 1e-5);
        EXPECT_NEAR(r->S(1).real(), 20.0 + 3.0 * imbalance / 4.0, 1e-5);
        EXPECT_NEAR(r->S(2).real(), -60.0, 1e-5);
    }
}

TEST(SnapshotPowerFlow, GivenStartVoltagesAndInjectionsAreSlicedPerIsland) {
    IslandGrid g = twoIslands();
    const NumericalCircuit nc = compiled(g);
    // Slack of island B at 1.05 and 0.1 rad; loads of 30 + j6 at bus 1, 5 + j1 at buses 3 and 4 (per unit).
    const ComplexVector V0 = {C(1, 0), C(1, 0), std::polar(1.05, 0.1), C(1, 0), C(1, 0)};
    const ComplexVector Sbus = {C(0, 0), C(-0.3, -0.06), C(0, 0), C(-0.05, -0.01), C(-0.05, -0.01)};
    for (const bool generalized : {false, true}) {
        const std::string row = generalized ? "generalized" : "basic";
        const NumericPowerFlowResults r = snapshotPowerFlow(nc, tightOptions(), V0, Sbus, generalized);
        ASSERT_TRUE(r.converged) << row;
        EXPECT_LT(std::abs(r.V(2) - V0(2)), 1e-12) << row;
        const arma::cx_vec S = g.busPower(r.V);
        for (const arma::uword b : {1u, 3u, 4u}) {
            EXPECT_LT(std::abs(S(b) - 100.0 * Sbus(b)), 1e-6) << row << " bus " << b;
        }
    }
    // A start vector that misses buses is an index error.
    const ComplexVector short_V0 = V0.head(3);
    EXPECT_THROW(snapshotPowerFlow(nc, tightOptions(), short_V0), std::out_of_range);
}

TEST(SnapshotPowerFlow, DcAngleStartOnlyForIterativeSolvers) {
    struct Case {
        SolverType solver;
        bool initialize_angles;
        bool dc_start;
    };
    const std::vector<Case> cases = {
        {SolverType::NR, true, true},    {SolverType::NR, false, false}, {SolverType::LM, true, true},
        {SolverType::HELM, true, false}, {SolverType::DC, true, false},  {SolverType::LACPF, true, false},
    };
    const IslandGrid g = twoIslands();
    const NumericalCircuit nc = compiled(g);
    // The DC angles by hand (theta = -x P along each chain, p.u. on 100 MVA): bus 1 -0.1 * 0.40, bus 3 -0.08 * 0.35,
    // bus 4 that minus 0.05 * 0.10.
    const std::vector<double> dc_angles = {0.0, -0.04, 0.0, -0.028, -0.033};
    for (const Case& c : cases) {
        const std::string row = solverTypeToString(c.solver) + (c.initialize_angles ? " with" : " without");
        PowerFlowOptions o = tightOptions();
        o.solver_type = c.solver;
        o.initialize_angles = c.initialize_angles;
        o.retry_with_other_methods = false;
        Logger log;
        const NumericPowerFlowResults r = snapshotPowerFlow(nc, o, std::nullopt, std::nullopt, false, &log);
        // One entry per island: the DC start's notes of the solver it used are not the step's.
        EXPECT_EQ(countEntries(log, "Using limited features power flow"), 2u) << row;
        EXPECT_EQ(r.method, c.solver) << row;
        if (c.solver == SolverType::NR || c.solver == SolverType::LM) {
            // A tolerance the start already meets: the answer is the start, DC angles or flat.
            o.tolerance = 1.0;
            const NumericPowerFlowResults start = snapshotPowerFlow(nc, o);
            for (arma::uword k = 0; k < nc.bus_data.nbus; ++k) {
                EXPECT_NEAR(std::arg(start.V(k)), c.dc_start ? dc_angles[k] : 0.0, 1e-12) << row << " bus " << k;
            }
        }
    }
}

TEST(SnapshotPowerFlow, LinearStudiesGiveTheirAnswerUnderEveryFormulationFlag) {
    // (0) slack --- x 0.1, no resistance --- (1) load 30 MW: the DC angle at bus 1 is -x P = -0.03 rad with both
    // magnitudes at 1.0, and 30 MW flow; an AC answer would hold bus 1 below 1.0 p.u.
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addLine(0, 1, 0.0, 0.1, 0.0);
    g.addLoad(1, 30, 0);
    const NumericalCircuit nc = compiled(g);
    NumericalCircuit controlled = nc; // as a circuit with a tap control or a converter says it
    controlled.active_branch_data.any_pf_control = true;
    for (const SolverType s : {SolverType::DC, SolverType::LACPF}) {
        PowerFlowOptions o = tightOptions();
        o.solver_type = s;
        const NumericPowerFlowResults plain = snapshotPowerFlow(nc, o);
        if (s == SolverType::DC) {
            EXPECT_NEAR(std::arg(plain.V(1)), -0.03, 1e-12);
            EXPECT_NEAR(std::abs(plain.V(1)), 1.0, 1e-15);
            EXPECT_NEAR(plain.Sf(0).real(), 30.0, 1e-9);
        }
        for (const bool retry : {false, true}) {
            for (const bool force : {false, true}) {
                const std::string row = solverTypeToString(s) + (retry ? ", retry" : "") + (force ? ", forced" : "");
                o.retry_with_other_methods = retry;
                for (const NumericalCircuit* c : std::vector<const NumericalCircuit*>{&nc, &controlled}) {
                    const NumericPowerFlowResults r = snapshotPowerFlow(*c, o, std::nullopt, std::nullopt, force);
                    EXPECT_TRUE(r.converged) << row;
                    EXPECT_EQ(r.method, s) << row;
                    EXPECT_TRUE(sameBits(r.V, plain.V)) << row;
                }
            }
        }
    }
}

TEST(SnapshotPowerFlow, HvdcResultsOfTheBasicSolveComeFromZeroAngles) {
    // Island A: (0) slack --- (1) load 40 + j10;  island B: (2) slack --- (3) load 20 + j5;
    // HVDC from (1) to (3), free mode, Pset 30 MW, droop 10 MW/deg, lossless: at zero angles it carries Pset.
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus(true);
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.0);
    g.addLine(2, 3, 0.01, 0.1, 0.0);
    g.addLoad(1, 40, 10);
    g.addLoad(3, 20, 5);
    HvdcLine& link = addHvdcLink(g, 1, 3, 30.0);
    link.angle_droop.fill(10.0);
    link.control_mode = HvdcControlType::type_0_free;
    const NumericalCircuit nc = compiled(g);
    ASSERT_FALSE(nc.active_branch_data.any_pf_control);
    const NumericPowerFlowResults r = snapshotPowerFlow(nc, tightOptions());
    ASSERT_TRUE(r.converged);
    // The solved angles of (1) and (3) differ by degrees; the link still reports its set point.
    EXPECT_GT(std::abs(std::arg(r.V(1)) - std::arg(r.V(3))), 0.01);
    EXPECT_NEAR(r.Pf_hvdc(0).real(), -30.0, 1e-9);
    EXPECT_NEAR(r.Pt_hvdc(0).real(), 30.0, 1e-9);
    EXPECT_EQ(r.Pf_hvdc(0).imag(), 0.0);
    EXPECT_NEAR(r.losses_hvdc(0).real(), 0.0, 1e-9);
    EXPECT_NEAR(r.loading_hvdc(0), -0.3, 1e-9);
    // The link is a fixed active injection: bus 1 sends 30 MW more, bus 3 receives 30 MW (its ends hold their
    // voltage set points, so only P is fixed there).
    const arma::cx_vec S = g.busPower(r.V);
    EXPECT_NEAR(S(1).real(), g.S_mw[1].real() - 30.0, 1e-6);
    EXPECT_NEAR(S(3).real(), g.S_mw[3].real() + 30.0, 1e-6);
}

TEST(IslandSolves, IslandsKeptForATopologyStampServeThatStampAndKindAlone) {
    // Circuits of one compile plan with the same topology stamp have the same islands, and a thread keeps the
    // last ones it found. An HVDC link joins two islands in the complete features solve and not in the limited
    // one: both kinds under one stamp, and another circuit under another stamp, must answer as when nothing is kept.
    IslandGrid g = twoIslands();
    addHvdcLink(g, 1, 3, 20.0).control_mode = HvdcControlType::type_1_Pset;
    IslandGrid joined = twoIslands();
    joined.addLine(1, 3, 0.02, 0.2, 0.0);
    const auto solved = [](const IslandGrid& grid, std::uint64_t stamp, bool generalized) {
        NumericalCircuit nc = compiled(grid);
        nc.topology_stamp = stamp;
        return snapshotPowerFlow(nc, tightOptions(), std::nullopt, std::nullopt, generalized);
    };
    struct Step {
        const IslandGrid* grid;
        std::uint64_t stamp;
        bool generalized;
        std::string why;
    };
    const std::vector<Step> steps = {
        {&g, 7, false, "limited features, its islands found"},
        {&g, 7, true, "complete features under the same stamp"},
        {&g, 7, false, "limited features again"},
        {&joined, 8, false, "another circuit under another stamp"},
        {&g, 7, true, "the first stamp after another"},
    };
    for (const Step& s : steps) {
        const NumericPowerFlowResults r = solved(*s.grid, s.stamp, s.generalized);
        const NumericPowerFlowResults expected = solved(*s.grid, 0, s.generalized);
        ASSERT_TRUE(expected.converged) << s.why;
        EXPECT_EQ(r.converged, expected.converged) << s.why;
        EXPECT_TRUE(sameBits(r.V, expected.V)) << s.why;
        EXPECT_TRUE(sameBits(r.Sf, expected.Sf)) << s.why;
    }
}

TEST(IslandSolves, IslandsOfAnUnstampedCircuitFollowItsLinksChangedInPlace) {
    // A circuit without a stamp (one compile per call) takes the kept islands only while its buses' and links'
    // states and ends hold the same bits. One circuit object, its arrays changed in place between solves: with line
    // (3)-(4) out, bus 4 is an island of its own without a slack, left at zero; with it back, it is solved again.
    // The limited and complete features solves split alike here (no HVDC link), and keep their islands apart.
    NumericalCircuit nc = compiled(twoIslands());
    ASSERT_EQ(nc.topology_stamp, 0u);
    const arma::uword line34 = 2;
    ASSERT_EQ(nc.passive_branch_data.F(line34), 3);
    struct Step {
        int line_active;
        bool generalized;
        const char* why;
    };
    const std::vector<Step> steps = {
        {1, false, "all lines in, islands found"},
        {0, false, "line (3)-(4) taken out in place"},
        {0, false, "the same again"},
        {1, false, "the line back"},
        {0, true, "out, complete features"},
        {1, true, "back, complete features"},
        {1, false, "limited features after complete"},
    };
    for (const Step& s : steps) {
        nc.passive_branch_data.active(line34) = s.line_active;
        Logger log;
        const NumericPowerFlowResults r =
            snapshotPowerFlow(nc, tightOptions(), std::nullopt, std::nullopt, s.generalized, &log);
        // Bus 4 alone holds only a load: a dead island, which leaves the step converged.
        const bool dead_logged = std::any_of(log.entries.begin(), log.entries.end(), [](const LogEntry& e) {
            return e.msg == "Island without any source left at zero";
        });
        // The other buses are solved either way: bus 3's load draws its voltage below its slack's.
        EXPECT_GT(std::abs(r.V(3)), 0.9) << s.why;
        EXPECT_LT(std::abs(r.V(3)), std::abs(r.V(2))) << s.why;
        EXPECT_TRUE(r.converged) << s.why;
        if (s.line_active != 0) {
            EXPECT_FALSE(dead_logged) << s.why;
            EXPECT_GT(std::abs(r.V(4)), 0.9) << s.why;
            EXPECT_LT(std::abs(r.V(4)), std::abs(r.V(3))) << s.why;
        } else {
            EXPECT_TRUE(dead_logged) << s.why;
            EXPECT_EQ(r.V(4), std::complex<double>(0.0, 0.0)) << s.why;
            EXPECT_EQ(r.Sf(line34), std::complex<double>(0.0, 0.0)) << s.why;
        }
    }
}

TEST(IslandSolves, BasicSolveOfAConverterIslandIsNeverConverged) {
    // (0) slack --- (1) load 40 + j10 --- (2) load 20 + j5, and a converter (1) -> (2) holding 30 MW: the basic
    // model has no converter, so its answer (the lines alone, which it does solve) leaves 30 MW out of two bus
    // balances. The generalized solve models it.
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.0);
    g.addLine(1, 2, 0.01, 0.1, 0.0);
    g.addLoad(1, 40, 10);
    g.addLoad(2, 20, 5);
    auto vsc = Vsc::makeDefault(1, "conv");
    vsc->bus_from = g.buses[1];
    vsc->bus_to = g.buses[2];
    vsc->active.fill(true);
    vsc->control1.fill(ConverterControlType::P_ac);
    vsc->control1_val.fill(30.0);
    g.grid.vscs.push_back(vsc);
    const NumericalCircuit nc = compiled(g);
    for (const bool retry : {false, true}) {
        PowerFlowOptions o = tightOptions();
        o.retry_with_other_methods = retry;
        Logger log;
        const NumericPowerFlowResults r = solveIslandsBasic(nc, o, std::nullopt, std::nullopt, &log);
        EXPECT_FALSE(r.converged) << retry;
        const LogEntry* w =
            findEntry(log, "Converter left out of the limited features power flow: the island is not converged");
        ASSERT_NE(w, nullptr) << retry;
        EXPECT_EQ(w->severity, LogSeverity::Warning);
        EXPECT_EQ(w->device, "conv");
    }
}

TEST(SnapshotPowerFlow, MergedBusesGetTheVoltageOfTheirRepresentative) {
    // (0) slack --- (1) ==switch== (2) load 30 + j10: the switch merges (2) into (1).
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.02);
    auto sw = Switch::makeDefault(1, "sw");
    sw->bus_from = g.buses[1];
    sw->bus_to = g.buses[2];
    sw->active.fill(true);
    g.grid.switches.push_back(sw);
    g.addLoad(2, 30, 10);
    const NumericalCircuit nc = compiled(g);
    ASSERT_TRUE(nc.is_reduced);
    const NumericPowerFlowResults r = snapshotPowerFlow(nc, tightOptions());
    ASSERT_TRUE(r.converged);
    ASSERT_EQ(r.V.n_elem, 3u);
    EXPECT_GT(std::abs(r.V(1)), 0.5);
    EXPECT_EQ(r.V(2), r.V(1));
    // The load of (2) is drawn at (1) through the line alone.
    EXPECT_LT(std::abs(g.busPower(r.V)(1) - g.S_mw[2]), 1e-6);
}

// Every solver's answer carries each branch's own taps, and so does a branch that no island solve reaches.
//   (0) slack --- line 0 --- (1) load 20 + j5 ==T (tap 1.05, shift 0.1 rad)== (2) load 10 + j2
//   line 1 from (2) to no bus; line 2 (0)-(2) out of service
TEST(SnapshotPowerFlow, AnswersCarryTheBranchesOwnTapsWhateverTheSolver) {
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.02);
    g.addLine(2, 0, 0.01, 0.1, 0.0);
    g.grid.lines.back()->bus_to = nullptr;
    g.addLine(0, 2, 0.01, 0.1, 0.0);
    g.grid.lines.back()->active.fill(false);
    auto tr = Transformer2W::makeDefault(1, "T12");
    tr->bus_from = g.buses[1];
    tr->bus_to = g.buses[2];
    tr->active.fill(true);
    tr->R = 0.005;
    tr->X = 0.05;
    tr->tap_module.fill(1.05);
    tr->tap_phase.fill(0.1);
    tr->tap_module_control_mode.fill(TapModuleControl::fixed);
    tr->tap_phase_control_mode.fill(TapPhaseControl::fixed);
    g.grid.transformers.push_back(tr);
    g.addLoad(1, 20, 5);
    g.addLoad(2, 10, 2);
    const NumericalCircuit nc = compiled(g);
    ASSERT_EQ(nc.passive_branch_data.nelm, 4u);
    ASSERT_TRUE(nc.passive_branch_data.F(1) < 0 || nc.passive_branch_data.T(1) < 0) << "line 1 has no bus at an end";
    const RealVector own_module = {1.0, 1.0, 1.0, 1.05};
    const RealVector own_angle = {0.0, 0.0, 0.0, 0.1};
    for (const SolverType s : {SolverType::NR, SolverType::HELM, SolverType::DC, SolverType::LACPF}) {
        for (const bool generalized : {false, true}) {
            if (generalized && s != SolverType::NR) {
                continue;
            }
            PowerFlowOptions o = tightOptions();
            o.solver_type = s;
            o.retry_with_other_methods = false;
            const NumericPowerFlowResults r = snapshotPowerFlow(nc, o, std::nullopt, std::nullopt, generalized);
            const std::string row = solverTypeToString(s) + (generalized ? ", generalized" : "");
            EXPECT_TRUE(r.converged) << row;
            EXPECT_TRUE(arma::approx_equal(r.tap_module, own_module, "absdiff", 0.0)) << row << r.tap_module.t();
            EXPECT_TRUE(arma::approx_equal(r.tap_angle, own_angle, "absdiff", 0.0)) << row << r.tap_angle.t();
        }
    }
}

// A voltage-controlled bus's S holds every load model there: its constant-current and constant-admittance loads
// as well as the constant-power one.
//   (0) slack at 1.0 --- (1) unit of 40 MW holding 1.02; loads at (1): 10 + j3 MW constant power, 8 MW constant
//   current and 5 MW constant admittance (both at 1 p.u.)
//   S(1) = 40 - 10 - 8 * 1.02 - 5 * 1.02^2 = 16.638 MW; and S sums to the branch losses.
TEST(SnapshotPowerFlow, HeldBusPowerHoldsEveryLoadModel) {
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.02);
    g.addGenerator(1, 40.0, 1.02);
    g.addLoad(1, 10, 3);
    const auto& zip = g.grid.loads.back();
    zip->Ir.fill(8.0);
    zip->G.fill(5.0);
    const NumericalCircuit nc = compiled(g);
    for (const bool generalized : {false, true}) {
        PowerFlowOptions o = tightOptions();
        o.control_Q = false;
        const NumericPowerFlowResults r = snapshotPowerFlow(nc, o, std::nullopt, std::nullopt, generalized);
        ASSERT_TRUE(r.converged) << generalized;
        EXPECT_NEAR(std::abs(r.V(1)), 1.02, 1e-12) << generalized;
        EXPECT_NEAR(r.S(1).real(), 40.0 - 10.0 - 8.0 * 1.02 - 5.0 * 1.02 * 1.02, 1e-6) << generalized;
        EXPECT_NEAR(arma::accu(arma::real(r.S)), arma::accu(arma::real(r.losses)), 1e-6) << generalized;
    }
}

TEST(SnapshotPowerFlow, CondensersCarryTheirBusReactivePower) {
    // (0) slack --- (1) two condensers at P = 0 (Snom 50 and 150, reactive ranges of +-25 and +-75 MVAr) holding
    // 1.03 --- (2) load 30 + j25.
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addLine(0, 1, 0.01, 0.1, 0.0);
    g.addLine(1, 2, 0.01, 0.1, 0.0);
    for (const double snom : {50.0, 150.0}) {
        const auto condenser = g.addGenerator(1, 0.0, 1.03, snom);
        condenser->qmin_set.fill(-snom / 2.0);
        condenser->qmax_set.fill(snom / 2.0);
    }
    g.addLoad(2, 30, 25);
    PowerFlowOptions o = tightOptions();
    o.control_Q = false;
    const NumericPowerFlowResults r = snapshotPowerFlow(compiled(g), o);
    ASSERT_TRUE(r.converged);
    // Bus 1 has no fixed devices: its units inject what the network draws there, split 1:3 by their ranges.
    const double Q1 = g.busPower(r.V)(1).imag();
    EXPECT_GT(std::abs(Q1), 1.0);
    EXPECT_NEAR(r.gen_q(0), Q1 * 0.25, 1e-6);
    EXPECT_NEAR(r.gen_q(1), Q1 * 0.75, 1e-6);
}

} // namespace
} // namespace ondrix

namespace ondrix {
namespace {

TEST(IslandSolves, SingleBusIslandsAnswerAsTheirOwnIslandSolve) {
    // Four buses without branches: a slack with a 5 MVAr shunt at 1.0, a generator bus at 1.03 (the slack of its
    // island), a load bus (no slack) and a slack without devices. Each is answered in place; the answer must be
    // what the island solve gives for the same bus cut out as a circuit of its own.
    IslandGrid g;
    g.addBus(true);
    g.addBus();
    g.addBus();
    g.addBus(true);
    g.addGenerator(1, 10.0, 1.03);
    g.addLoad(2, 5.0, 1.0);
    auto shunt = Shunt::makeDefault(1, "sh");
    shunt->bus = g.buses[0];
    shunt->active.fill(true);
    shunt->B.fill(5.0);
    g.grid.shunts.push_back(shunt);
    const NumericalCircuit nc = compiled(g);
    for (const bool generalized : {false, true}) {
        const std::string row = generalized ? "generalized" : "basic";
        const PowerFlowOptions o = tightOptions();
        Logger fast_log;
        const NumericPowerFlowResults fast = generalized
                                                 ? solveIslandsGeneralized(nc, o, std::nullopt, std::nullopt, &fast_log)
                                                 : solveIslandsBasic(nc, o, std::nullopt, std::nullopt, &fast_log);
        EXPECT_TRUE(fast.converged) << row << ": the load bus has no slack and no source";
        EXPECT_EQ(countEntries(fast_log, "Island without any source left at zero"), 1u) << row;
        for (arma::uword b = 0; b < 4; ++b) {
            Logger log;
            ConvergenceReport report;
            const NumericalCircuit island = nc.get_island(IndexVector{b}, log);
            const ComplexVector S0 = island.get_power_injections_pu();
            const SimulationIndices indices = island.get_simulation_indices(RealVector(arma::real(S0)));
            const NumericPowerFlowResults own =
                generalized ? solveIslandGeneralized(island, indices, o, island.bus_data.Vbus, S0, log, report)
                            : solveIslandBasic(island, indices, o, island.bus_data.Vbus, S0,
                                               RealVector(1, arma::fill::zeros), log, report);
            EXPECT_LT(std::abs(fast.V(b) - own.V(0)), 1e-15) << row << " bus " << b;
            EXPECT_LT(std::abs(fast.S(b) - own.S(0)), 1e-12) << row << " bus " << b;
        }
        // Hand values: the slack keeps 1.0, the generator bus its set point; the shunt draws 5 MVAr at 1 p.u.
        EXPECT_EQ(fast.V(0), C(1, 0)) << row;
        EXPECT_NEAR(std::abs(fast.V(1)), 1.03, 1e-15) << row;
        EXPECT_EQ(fast.V(2), C(0, 0)) << row;
        if (!generalized) {
            EXPECT_NEAR(fast.S(0).imag(), -5.0, 1e-12) << row;
        }
    }
}

} // namespace
} // namespace ondrix
