#include "numerical/connectivity_matrices.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/pf_generalized_formulation.h"

#include "support/grid_fixtures.h"
#include "support/jacobian_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using C = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

struct Line {
    arma::uword f, t;
    double R, X, B;
};

// Buses with the given types (is_dc where dc is set), branches, and a bus-level injection S (MW, MVAr) handed
// to the formulation directly.
struct Grid {
    NumericalCircuit nc;
    ComplexVector S; // per unit
};

Grid makeGrid(const std::vector<int>& types, const std::vector<bool>& dc, const std::vector<Line>& lines,
              const std::vector<C>& S_MVA, arma::uword nhvdc = 0, arma::uword nvsc = 0) {
    const arma::uword n = types.size();
    NumericalCircuit nc(n, lines.size(), nhvdc, nvsc, 0, 0, 0, 0, 100.0, 0);
    for (arma::uword i = 0; i < n; ++i) {
        nc.bus_data.is_dc(i) = dc.empty() ? 0 : (dc[i] ? 1 : 0);
        nc.bus_data.setBusTypeAt(i, types[i]);
        nc.bus_data.original_idx(i) = i;
        nc.bus_data.Vbus(i) = C(1.0, 0.0);
    }
    for (arma::uword k = 0; k < lines.size(); ++k) {
        nc.passive_branch_data.setBranchConnection(k, lines[k].f, lines[k].t);
        nc.passive_branch_data.R(k) = lines[k].R;
        nc.passive_branch_data.X(k) = lines[k].X;
        nc.passive_branch_data.B(k) = lines[k].B;
        nc.passive_branch_data.rates(k) = 100.0;
        nc.passive_branch_data.active(k) = 1;
    }
    ComplexVector S(n);
    for (arma::uword i = 0; i < n; ++i) {
        S(i) = S_MVA[i] / 100.0;
    }
    return {nc, S};
}

PowerFlowOptions tightOptions() {
    PowerFlowOptions o;
    o.tolerance = 1e-10;
    o.orthogonalize_controls = false;
    return o;
}

PfGeneralizedFormulation makeGeneralized(const Grid& g, const PowerFlowOptions& o = tightOptions(),
                                         FormulationFindings* findings = nullptr) {
    const arma::uword n = g.nc.bus_data.nbus;
    const ComplexVector zero(n, arma::fill::zeros);
    const RealVector big(n, arma::fill::value(1e20));
    return PfGeneralizedFormulation(g.nc.bus_data.Vbus, g.S, zero, zero, -big, big, g.nc, o, nullptr, findings);
}

// A grid made for the call: the formulation keeps its circuit.
PfGeneralizedFormulation makeGeneralized(Grid&& g, const PowerFlowOptions& o = tightOptions()) {
    const arma::uword n = g.nc.bus_data.nbus;
    const ComplexVector zero(n, arma::fill::zeros);
    const RealVector big(n, arma::fill::value(1e20));
    return PfGeneralizedFormulation(g.nc.bus_data.Vbus, g.S, zero, zero, -big, big, std::move(g.nc), o);
}

// Taps:
//   (0) slack --- (1) PV --- (2) --[T2: Vm of 3]-- (3) --- (4) --- (5)
//    |  \____[T3: 0-4, Vm of remote 5]______________/|
//    |   \___(1)--[T6: phase shifter, Pf]---------- (4)
//   [T7: 2-5 Qf], [T8: 3-5 Qt] only in the derivative grid
Grid tapGrid(bool with_q_controls) {
    std::vector<Line> lines = {{0, 1, 0.02, 0.06, 0.03}, {1, 2, 0.05, 0.19, 0.02}, {2, 3, 0.01, 0.20, 0.0},
                               {0, 4, 0.01, 0.18, 0.0},  {3, 4, 0.06, 0.17, 0.02}, {4, 5, 0.04, 0.12, 0.01},
                               {1, 4, 0.01, 0.25, 0.0}};
    if (with_q_controls) {
        lines.push_back({2, 5, 0.02, 0.22, 0.0});
        lines.push_back({3, 5, 0.02, 0.24, 0.0});
    }
    Grid g = makeGrid({3, 2, 1, 1, 1, 1}, {}, lines, {0, {40, 0}, {-30, -10}, {-25, -8}, {-20, -6}, {-35, -12}});
    auto& ab = g.nc.active_branch_data;
    ab.tap_module_control_mode[2] = TapModuleControl::Vm;
    ab.tap_controlled_buses(2) = 3;
    ab.tap_module_control_mode[3] = TapModuleControl::Vm;
    ab.tap_controlled_buses(3) = 5;
    ab.tap_phase_control_mode[6] = TapPhaseControl::Pf;
    ab.Pset(6) = 0.15;
    ab.tap_angle(6) = 0.02;
    if (with_q_controls) {
        ab.tap_module_control_mode[7] = TapModuleControl::Qf;
        ab.Qset(7) = 0.02;
        ab.tap_module_control_mode[8] = TapModuleControl::Qt;
        ab.Qset(8) = -0.01;
        ab.tap_module(7) = 1.02;
        ab.tap_module(8) = 0.98;
    }
    const double Vm[6] = {1.02, 1.01, 1.0, 1.0, 1.0, 1.0};
    for (arma::uword i = 0; i < 6; ++i) {
        g.nc.bus_data.Vbus(i) = C(Vm[i], 0.0);
    }
    g.nc.bus_data.Vbus(3) = C(1.01, 0.0); // the set point of the Vm controls
    g.nc.bus_data.Vbus(5) = C(0.99, 0.0);
    return g;
}

// Converters:
//   (0) slack ---- (1) AC ==[VSC 0]== (2) DC ---- DC line ---- (3) DC ==[VSC 1]== (4) AC
//    \_______________________________________________________________________/ and 1 - 4
// VSC 1 holds Vdc at bus 3 and its reactive output; VSC 0 takes the control pair under test.
Grid vscGrid(int c1, int c2) {
    Grid g =
        makeGrid({3, 1, 5, 5, 1}, {false, false, true, true, false},
                 {{0, 1, 0.01, 0.1, 0.02}, {0, 4, 0.02, 0.12, 0.02}, {1, 4, 0.02, 0.15, 0.01}, {2, 3, 0.02, 0.0, 0.0}},
                 {0, {-20, -5}, 0, 0, {-30, -10}}, 0, 2);
    VscData& v = g.nc.vsc_data;
    const auto bus_of = [](int c) -> arma::sword { return c == 1 ? 2 : (c == 2 || c == 3 ? 1 : -1); };
    const double val[7] = {0, 1.0, 1.0, 0.0, 5.0, -20.0, 20.0};
    v.setBranchConnection(0, 2, 1);
    v.setBranchConnection(1, 3, 4);
    for (arma::uword i = 0; i < 2; ++i) {
        v.active(i) = 1;
        v.alpha1(i) = 0.001;
        v.alpha2(i) = 0.015;
        v.alpha3(i) = 0.02;
        v.rates(i) = 100.0;
    }
    v.control1[0] = static_cast<ConverterControlType>(c1);
    v.control2[0] = static_cast<ConverterControlType>(c2);
    v.control1_bus_idx(0) = bus_of(c1);
    v.control2_bus_idx(0) = bus_of(c2);
    v.control1_branch_idx(0) = c1 >= 4 ? 0 : -1;
    v.control2_branch_idx(0) = c2 >= 4 ? 0 : -1;
    v.control1_val(0) = val[c1];
    v.control2_val(0) = val[c2];
    v.control1[1] = ConverterControlType::Vm_dc;
    v.control2[1] = ConverterControlType::Q_ac;
    v.control1_bus_idx(1) = 3;
    v.control2_bus_idx(1) = -1;
    v.control1_branch_idx(1) = -1;
    v.control2_branch_idx(1) = 1;
    v.control2_val(1) = 3.0;
    g.nc.bus_data.Vbus(2) = C(1.01, 0.0);
    g.nc.bus_data.Vbus(3) = C(1.02, 0.0);
    return g;
}

// HVDC:  (0) slack --- (1) PV ===[link 1 -> 2]=== (2) PV --- (3) PQ --- (0), and 1 - 3
Grid hvdcGrid(HvdcControlType mode) {
    Grid g =
        makeGrid({3, 2, 2, 1}, {},
                 {{0, 1, 0.01, 0.1, 0.02}, {1, 3, 0.02, 0.12, 0.02}, {3, 2, 0.02, 0.15, 0.01}, {0, 3, 0.01, 0.08, 0.0}},
                 {0, {50, 0}, {-30, 0}, {-40, -15}}, 1, 0);
    HvdcData& h = g.nc.hvdc_data;
    h.setBranchConnection(0, 1, 2);
    h.active(0) = 1;
    h.r(0) = 8.0;
    h.Vnf(0) = 200.0;
    h.Vnt(0) = 200.0;
    h.Pset(0) = 30.0;
    h.angle_droop(0) = 2.0; // MW per degree
    h.rates(0) = 100.0;
    h.control_mode[0] = mode;
    g.nc.bus_data.Vbus(1) = C(1.01, 0.0);
    g.nc.bus_data.Vbus(2) = C(1.0, 0.0);
    return g;
}

// The same link with AC controls of its ends: pf_f and pf_t (0: the end holds a voltage), and its from end holding
// bus 3 instead of its own (bus 1 P, bus 3 PQV at 1.01) when remote.
Grid hvdcEndsGrid(double pf_f, double pf_t, bool remote) {
    Grid g = hvdcGrid(HvdcControlType::type_0_free);
    HvdcData& h = g.nc.hvdc_data;
    BusData& bd = g.nc.bus_data;
    h.pf_f(0) = pf_f;
    h.pf_t(0) = pf_t;
    if (pf_f != 0.0) {
        bd.setBusTypeAt(1, static_cast<int>(BusMode::PQ));
    } else if (remote) {
        bd.setBusTypeAt(1, static_cast<int>(BusMode::P));
        bd.setBusTypeAt(3, static_cast<int>(BusMode::PQV));
        bd.Vbus(3) = C(1.01, 0.0);
        h.control_bus_f(0) = 3;
    }
    if (pf_t != 0.0) {
        bd.setBusTypeAt(2, static_cast<int>(BusMode::PQ));
    }
    return g;
}

// Worst |J - FD| relative to max(1, |FD|) at a random point near the start.
double relativeJacobianDeviation(PfGeneralizedFormulation& pf, unsigned seed) {
    arma::arma_rng::set_seed(seed);
    RealVector x = pf.get_unknowns();
    x += 0.04 * (RealVector(x.n_elem, arma::fill::randu) - 0.5) + 0.01;
    const RealMatrix fd = test::finiteDifferenceJacobian(pf, x, 1e-6);
    const RealMatrix J(pf.get_jacobian());
    if (J.n_rows != fd.n_rows || J.n_cols != fd.n_cols) {
        return arma::datum::inf;
    }
    return (arma::abs(J - fd) / arma::max(arma::abs(fd), RealMatrix(fd.n_rows, fd.n_cols, arma::fill::ones))).max();
}

TEST(GeneralizedFormulation, JacobianEqualsCentralDifferenceOnEveryControl) {
    struct Case {
        std::string why;
        std::function<Grid()> make;
    };
    std::vector<Case> cases = {
        {"taps: Vm own and remote, Pf, Qf, Qt", [] { return tapGrid(true); }},
        {"HVDC free with droop", [] { return hvdcGrid(HvdcControlType::type_0_free); }},
        {"HVDC Pset", [] { return hvdcGrid(HvdcControlType::type_1_Pset); }},
        {"HVDC ends at power factors of both signs", [] { return hvdcEndsGrid(0.9, -0.95, false); }},
        {"HVDC from end holding a remote bus, to end at a power factor", [] { return hvdcEndsGrid(0.0, 0.8, true); }},
        {"no controls, IEEE 14",
         [] {
             Grid g{test::ieee14Circuit(), {}};
             g.S = g.nc.get_power_injections_pu();
             return g;
         }},
    };
    for (int c1 = 1; c1 <= 6; ++c1) {
        for (int c2 = 1; c2 <= 6; ++c2) {
            if (c1 != c2) {
                cases.push_back({"VSC pair " + std::to_string(c1) + "," + std::to_string(c2),
                                 [c1, c2] { return vscGrid(c1, c2); }});
            }
        }
    }
    for (const auto& c : cases) {
        PfGeneralizedFormulation pf = makeGeneralized(c.make());
        EXPECT_LT(relativeJacobianDeviation(pf, 11), 1e-5) << c.why;
        const SparseMatrix J = pf.get_jacobian();
        for (arma::uword k = 0; k < J.n_nonzero; ++k) {
            EXPECT_NE(J.values[k], 0.0) << c.why;
        }
    }
}

TEST(GeneralizedFormulation, NoControlsGivesTheBasicVoltages) {
    const NumericalCircuit nc = test::ieee14Circuit();
    const auto [Qmax, Qmin] = nc.get_reactive_power_limits();
    PowerFlowOptions o;
    o.tolerance = 1e-10;
    o.control_Q = false;
    PfBasicFormulation basic(nc.bus_data.Vbus, nc.get_power_injections_pu(), nc.get_current_injections_pu(),
                             nc.get_admittance_injections_pu(), Qmin, Qmax, nc, o);
    PfGeneralizedFormulation gen(nc.bus_data.Vbus, nc.get_power_injections_pu(), nc.get_current_injections_pu(),
                                 nc.get_admittance_injections_pu(), Qmin, Qmax, nc, o);
    EXPECT_EQ(gen.size(), basic.size());
    Logger logger;
    const NumericPowerFlowResults rb = solveNewtonRaphson(basic, 1e-10, 20, 1.0, logger);
    const NumericPowerFlowResults rg = solveNewtonRaphson(gen, 1e-10, 20, 1.0, logger);
    ASSERT_TRUE(rb.converged);
    ASSERT_TRUE(rg.converged);
    EXPECT_LT(arma::abs(rb.V - rg.V).max(), 1e-8);
}

TEST(GeneralizedFormulation, NewtonRaphsonReachesTapSetPoints) {
    PowerFlowOptions o = tightOptions();
    PfGeneralizedFormulation pf = makeGeneralized(tapGrid(false), o);
    Logger logger;
    const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-9, 30, 1.0, logger);
    ASSERT_TRUE(r.converged);
    EXPECT_NEAR(std::abs(r.V(3)), 1.01, 1e-9) << "own bus of the transformer";
    EXPECT_NEAR(std::abs(r.V(5)), 0.99, 1e-9) << "remote bus";
    EXPECT_NEAR(r.Sf(6).real(), 15.0, 1e-6) << "phase shifter flow in MW";
    // Power balance: what leaves each PQ bus through its branches equals its injection.
    EXPECT_NEAR(r.S(2).real(), -30.0, 1e-6);
    EXPECT_NEAR(r.S(4).imag(), -6.0, 1e-6);
}

TEST(GeneralizedFormulation, NewtonRaphsonReachesConverterSetPoints) {
    struct Case {
        int c1, c2;
        double Pf, Pt, Qt; // set points in MW / MVAr, NaN where free
        bool vm_ac_fixed;
    };
    const double free = std::nan("");
    const std::vector<Case> cases = {
        {6, 4, free, 20.0, 5.0, false},
        {2, 5, -20.0, free, free, true},
        {5, 4, -20.0, free, 5.0, false},
    };
    for (const auto& c : cases) {
        const std::string why = std::to_string(c.c1) + "," + std::to_string(c.c2);
        PfGeneralizedFormulation pf = makeGeneralized(vscGrid(c.c1, c.c2));
        ASSERT_EQ(pf.size(), pf.get_residual_names().size()) << why;
        Logger logger;
        const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-9, 30, 1.0, logger);
        ASSERT_TRUE(r.converged) << why;
        if (!std::isnan(c.Pf)) {
            EXPECT_NEAR(r.Pf_vsc(0), c.Pf, 1e-7) << why;
        }
        if (!std::isnan(c.Pt)) {
            EXPECT_NEAR(r.St_vsc(0).real(), c.Pt, 1e-7) << why;
        }
        if (!std::isnan(c.Qt)) {
            EXPECT_NEAR(r.St_vsc(0).imag(), c.Qt, 1e-7) << why;
        }
        if (c.vm_ac_fixed) {
            EXPECT_NEAR(std::abs(r.V(1)), 1.0, 1e-9) << why;
        }
        EXPECT_NEAR(std::abs(r.V(3)), 1.02, 1e-9) << why << ": Vdc of the other converter";
        // Each converter's loss from its own flows: a1 + a2 I + a3 I^2 = Pf + Pt (per unit).
        for (arma::uword j = 0; j < 2; ++j) {
            const double I = std::abs(r.St_vsc(j)) / 100.0 / std::abs(r.V(j == 0 ? 1 : 4));
            EXPECT_NEAR(0.001 + 0.015 * I + 0.02 * I * I, r.losses_vsc(j) / 100.0, 1e-9) << why;
        }
        // DC bus 2 has no load: the DC line carries what the converter delivers.
        EXPECT_NEAR(r.Sf(3).real() + r.Pf_vsc(0), 0.0, 1e-6) << why;
    }
}

TEST(GeneralizedFormulation, NewtonRaphsonHvdcFollowsDroopOrSchedule) {
    for (const HvdcControlType mode : {HvdcControlType::type_0_free, HvdcControlType::type_1_Pset}) {
        PfGeneralizedFormulation pf = makeGeneralized(hvdcGrid(mode));
        ASSERT_EQ(pf.size(), pf.get_residual_names().size());
        Logger logger;
        const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-9, 30, 1.0, logger);
        ASSERT_TRUE(r.converged);
        const double dtheta_deg = (std::arg(r.V(1)) - std::arg(r.V(2))) * 180.0 / kPi;
        const double expected = mode == HvdcControlType::type_0_free ? 30.0 + 2.0 * dtheta_deg : 30.0;
        EXPECT_NEAR(r.Pf_hvdc(0).real(), expected, 1e-6);
        // Loss r I^2 with I in kA: (P / (Vm Vnf))^2 r, in MW.
        const double I_kA = r.Pf_hvdc(0).real() / (std::abs(r.V(1)) * 200.0);
        EXPECT_NEAR(r.losses_hvdc(0).real(), 8.0 * I_kA * I_kA, 1e-6);
        EXPECT_NEAR(std::abs(r.V(1)), 1.01, 1e-9);
    }
}

TEST(GeneralizedFormulation, NewtonRaphsonHoldsTheLinkEndControls) {
    // Bus 1 and bus 2 have no reactive power of their own: what the network draws there is the ends' Q.
    struct Case {
        const char* why;
        double pf_f, pf_t;
        bool remote;
    };
    const double k09 = std::tan(std::acos(0.9));
    const double k095 = std::tan(std::acos(0.95));
    const double k08 = std::tan(std::acos(0.8));
    for (const Case& c : {Case{"both ends at power factors, the to end's against its P", 0.9, -0.95, false},
                          Case{"from end holding bus 3, to end at 0.8", 0.0, 0.8, true}}) {
        Grid g = hvdcEndsGrid(c.pf_f, c.pf_t, c.remote);
        g.nc.hvdc_data.control_mode[0] = HvdcControlType::type_1_Pset;
        const ComplexMatrix Y(g.nc.get_admittance_matrices(g.nc.get_connectivity_matrices()).Ybus);
        PfGeneralizedFormulation pf = makeGeneralized(g);
        ASSERT_EQ(pf.size(), pf.get_residual_names().size()) << c.why;
        Logger logger;
        const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-9, 30, 1.0, logger);
        ASSERT_TRUE(r.converged) << c.why;
        const ComplexVector network = r.V % arma::conj(Y * r.V) * 100.0;
        // The link takes 30 MW at bus 1 and gives 30 less its losses at bus 2.
        const double given_t = 30.0 - r.losses_hvdc(0).real();
        EXPECT_NEAR(r.Pf_hvdc(0).real(), 30.0, 1e-6) << c.why;
        EXPECT_NEAR(-r.Pt_hvdc(0).real(), given_t, 1e-6) << c.why;
        if (c.remote) {
            EXPECT_NEAR(std::abs(r.V(3)), 1.01, 1e-9) << c.why;
            EXPECT_GT(std::abs(std::abs(r.V(1)) - 1.01), 1e-3) << c.why; // its own bus is free
            EXPECT_NEAR(network(2).imag(), k08 * given_t, 1e-6) << c.why;
        } else {
            EXPECT_NEAR(network(1).imag(), -k09 * 30.0, 1e-6) << c.why;
            EXPECT_NEAR(network(2).imag(), -k095 * given_t, 1e-6) << c.why;
            EXPECT_GT(std::abs(std::abs(r.V(1)) - 1.01), 1e-3) << c.why;
        }
    }
}

TEST(GeneralizedFormulation, BusPowersAtLinkEndsAreWhatTheSolvedVoltagesDraw) {
    // The links' reactive flows hold the voltages of their ends (1 and 2, PV buses whose S0 asks for no reactive
    // power), but nothing ties them to the links: the results give the links' active power only, and S of each bus
    // is Kirchhoff's: V conj(Ybus V) plus what the link takes from the bus, reactive power included in the first.
    for (const HvdcControlType mode : {HvdcControlType::type_0_free, HvdcControlType::type_1_Pset}) {
        const Grid g = hvdcGrid(mode);
        PfGeneralizedFormulation pf = makeGeneralized(g);
        Logger logger;
        const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-9, 30, 1.0, logger);
        ASSERT_TRUE(r.converged);
        const ComplexMatrix Y(g.nc.get_admittance_matrices(g.nc.get_connectivity_matrices()).Ybus);
        const ComplexVector network = r.V % arma::conj(Y * r.V) * 100.0;
        ComplexVector taken(network.n_elem, arma::fill::zeros);
        taken(1) = r.Pf_hvdc(0);
        taken(2) = r.Pt_hvdc(0);
        EXPECT_EQ(r.Pf_hvdc(0).imag(), 0.0);
        EXPECT_EQ(r.Pt_hvdc(0).imag(), 0.0);
        for (arma::uword b = 0; b < network.n_elem; ++b) {
            EXPECT_NEAR(std::abs(r.S(b) - taken(b) - network(b)), 0.0, 1e-6) << "bus " << b;
        }
        // The ends do give reactive power, which the results would otherwise have lost.
        EXPECT_GT(std::abs(network(1).imag()), 0.1);
        EXPECT_GT(std::abs(network(2).imag()), 0.1);
    }
}

TEST(GeneralizedFormulation, TapLimitsClampAndRelease) {
    PowerFlowOptions o = tightOptions();
    Logger logger;
    PfGeneralizedFormulation free_pf = makeGeneralized(tapGrid(false), o);
    ASSERT_TRUE(solveNewtonRaphson(free_pf, 1e-9, 30, 1.0, logger).converged);
    const double m_free = free_pf.m(0);

    // The limit sits below what the set point needs: the tap stops there and bus 3 is left free.
    Grid g = tapGrid(false);
    g.nc.active_branch_data.tap_module_max(2) = m_free - 0.02;
    g.nc.active_branch_data.tap_module_min(2) = m_free - 0.2;
    PfGeneralizedFormulation pf = makeGeneralized(g, o);
    const arma::uword n0 = pf.size();
    const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-9, 30, 1.0, logger);
    ASSERT_TRUE(r.converged);
    EXPECT_EQ(r.tap_module(2), m_free - 0.02);
    // The tap leaves the unknowns and bus 3's magnitude comes back: same size, one module fewer.
    EXPECT_EQ(pf.size(), n0);
    EXPECT_EQ(pf.m.n_elem, 1u);
    EXPECT_EQ(pf.module_controlled_branches.n_elem, 1u);
    EXPECT_TRUE(arma::any(pf.vm_unknown_buses == 3));
    EXPECT_GT(std::abs(std::abs(r.V(3)) - 1.01), 1e-4);

    // With the limits off the same tap goes past them.
    o.control_taps_modules = false;
    PfGeneralizedFormulation unlimited = makeGeneralized(g, o);
    const NumericPowerFlowResults ru = solveNewtonRaphson(unlimited, 1e-9, 30, 1.0, logger);
    ASSERT_TRUE(ru.converged);
    EXPECT_NEAR(ru.tap_module(2), m_free, 1e-9);
}

TEST(GeneralizedFormulation, ReleasedTapHandsItsBusToTheNextController) {
    // Branches 2 and 7 both hold bus 3; branch 2 comes first and hits its limit, branch 7 takes over.
    Grid g = tapGrid(true);
    auto& ab = g.nc.active_branch_data;
    ab.tap_module_control_mode[7] = TapModuleControl::fixed;
    ab.tap_module_control_mode[8] = TapModuleControl::Vm;
    ab.tap_controlled_buses(8) = 3;
    ab.tap_module_max(2) = 1.0;
    ab.tap_module_min(2) = 0.99;
    PowerFlowOptions o = tightOptions();
    PfGeneralizedFormulation pf = makeGeneralized(g, o);
    ASSERT_EQ(pf.module_controlled_branches.n_elem, 2u); // 2 and 3
    Logger logger;
    const NumericPowerFlowResults r = solveNewtonRaphson(pf, 1e-9, 40, 1.0, logger);
    ASSERT_EQ(pf.m.n_elem, pf.module_controlled_branches.n_elem);
    ASSERT_TRUE(r.converged);
    const IndexVector expected = {3, 8};
    EXPECT_TRUE(arma::all(pf.module_controlled_branches == expected));
    EXPECT_NEAR(std::abs(r.V(3)), 1.01, 1e-9);
}

TEST(GeneralizedFormulation, ClassificationWarnings) {
    struct Case {
        std::string why;
        std::function<void(Grid&)> edit;
        std::string message;      // of the one Warning, empty: none
        arma::uword branch;       // the edited branch, which the Warning names
        arma::uword module_count; // of the tap grid's Vm branches 2 and 3 and what the edit adds
    };
    const std::vector<Case> cases = {
        {"unknown module mode",
         [](Grid& g) { g.nc.active_branch_data.tap_module_control_mode[6] = static_cast<TapModuleControl>(4); },
         "Unhandled TapModuleControl in PfGeneralizedFormulation", 6, 2},
        {"unknown phase mode, module still classified",
         [](Grid& g) {
             g.nc.active_branch_data.tap_phase_control_mode[4] = static_cast<TapPhaseControl>(3);
             g.nc.active_branch_data.tap_module_control_mode[4] = TapModuleControl::Qf;
         },
         "Unhandled TapPhaseControl in PfAdvancedFormulation", 4, 3},
        {"controlled bus in another island",
         [](Grid& g) {
             g.nc.active_branch_data.tap_module_control_mode[5] = TapModuleControl::Vm;
             g.nc.active_branch_data.tap_controlled_buses(5) = 17;
         },
         "Controlled bus index outside of the island, skipping control", 5, 2},
        {"no controlled bus: silent",
         [](Grid& g) {
             g.nc.active_branch_data.tap_module_control_mode[5] = TapModuleControl::Vm;
             g.nc.active_branch_data.tap_controlled_buses(5) = -1;
         },
         "", 5, 2},
        {"second branch on a held bus: silent",
         [](Grid& g) {
             g.nc.active_branch_data.tap_module_control_mode[5] = TapModuleControl::Vm;
             g.nc.active_branch_data.tap_controlled_buses(5) = 3;
         },
         "", 5, 2},
        {"slack bus already fixed: silent",
         [](Grid& g) {
             g.nc.active_branch_data.tap_module_control_mode[5] = TapModuleControl::Vm;
             g.nc.active_branch_data.tap_controlled_buses(5) = 0;
         },
         "", 5, 2},
    };
    for (const auto& c : cases) {
        Grid g = tapGrid(false);
        c.edit(g);
        Logger log;
        FormulationFindings findings(log);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        PfGeneralizedFormulation pf = makeGeneralized(g, tightOptions(), &findings);
        findings.finish();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.why;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.why;
        if (c.message.empty()) {
            EXPECT_TRUE(log.entries.empty()) << c.why;
        } else {
            ASSERT_EQ(log.entries.size(), 1u) << c.why;
            EXPECT_EQ(log.entries[0].msg, c.message) << c.why;
            EXPECT_EQ(log.entries[0].severity, LogSeverity::Warning) << c.why;
            EXPECT_EQ(log.entries[0].device, g.nc.passive_branch_data.names[c.branch]) << c.why;
        }
        EXPECT_EQ(pf.module_controlled_branches.n_elem, c.module_count) << c.why;
        EXPECT_EQ(pf.m.n_elem, c.module_count) << c.why;
    }

    // Equal converter controls: the message, the first control's flag, no flows of that converter.
    Grid g = vscGrid(2, 2);
    Logger log;
    FormulationFindings findings(log);
    PfGeneralizedFormulation pf = makeGeneralized(g, tightOptions(), &findings);
    findings.finish();
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].msg, "VSC control1 and control2 are the same");
    EXPECT_EQ(log.entries[0].device, g.nc.vsc_data.names[0]);
    EXPECT_TRUE(pf.is_vm_controlled[1]);
    const IndexVector only_second = {1};
    EXPECT_TRUE(arma::all(pf.vsc_pf_unknown == only_second));
    EXPECT_TRUE(arma::all(pf.vsc_pt_unknown == only_second));
    EXPECT_EQ(pf.vsc_qt_unknown.n_elem, 0u);
}

// Every attempt of an island solve builds its own formulation: a finding is said once however often it is met, and
// one message met for more than five devices folds into one entry with the count.
TEST(FormulationFindings, SaidOnceAndFoldedByMessage) {
    Logger log;
    FormulationFindings findings(log);
    for (int attempt = 0; attempt < 3; ++attempt) {
        findings.warn("VSC control1 and control2 are the same", "c1", "Vm_dc");
        for (int b = 0; b < 8; ++b) {
            findings.warn("The array must be monotonically increasing", "T" + std::to_string(b), "", "m_array");
        }
    }
    EXPECT_TRUE(log.entries.empty()) << "nothing before finish";
    findings.finish();
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].device, "c1");
    EXPECT_EQ(log.entries[1].msg, "The array must be monotonically increasing");
    EXPECT_EQ(log.entries[1].value, "8 times") << "each branch once, not once per attempt";
    EXPECT_EQ(log.entries[1].device_property.rfind("first at T0, T1", 0), 0u) << log.entries[1].device_property;
}

TEST(GeneralizedFormulation, ConverterAndLinkClassification) {
    // (Vm_dc, Q_ac): Pf and Pt free, Qt fixed at its set point from the start.
    PfGeneralizedFormulation a = makeGeneralized(vscGrid(1, 4));
    EXPECT_TRUE(a.is_vm_controlled[2]);
    EXPECT_DOUBLE_EQ(a.Qt_vsc(0), 0.05);
    EXPECT_EQ(a.vsc_qt_controlled.n_elem, 2u);
    // (P_ac, P_dc) is (P_ac, Vm_dc) without the flag.
    PfGeneralizedFormulation b = makeGeneralized(vscGrid(6, 5));
    EXPECT_FALSE(b.is_vm_controlled[2]);
    EXPECT_DOUBLE_EQ(b.Pt_vsc(0), 0.2);
    EXPECT_DOUBLE_EQ(b.Pf_vsc(0), 0.0);
    // Every link gives both ends a reactive balance; only a free link droops, in p.u. per radian.
    PfGeneralizedFormulation h = makeGeneralized(hvdcGrid(HvdcControlType::type_0_free));
    EXPECT_TRUE(h.is_q_controlled[1] && h.is_q_controlled[2]);
    EXPECT_NEAR(h.hvdc_droop(0), 2.0 * 180.0 / kPi / 100.0, 1e-12);
    PfGeneralizedFormulation p = makeGeneralized(hvdcGrid(HvdcControlType::type_1_Pset));
    EXPECT_EQ(p.hvdc_free_links.n_elem, 0u);
    EXPECT_EQ(p.hvdc_droop(0), 0.0);
}

TEST(GeneralizedFormulation, LinkTerminalsKeepTheirReactiveBalanceUnderReactiveLimits) {
    // The HVDC grid with bus 3 voltage-controlled at 1.05 within +-5 MVAr, which it cannot hold: it ends at its
    // limit. The link's terminals have no reactive range of their own (0 .. 0): the link's reactive flows hold their
    // magnitudes, so no limit may switch them (each switch would free a magnitude whose bus already balances Q).
    Grid g = hvdcGrid(HvdcControlType::type_1_Pset);
    g.nc.bus_data.setBusTypeAt(3, 2);
    g.nc.bus_data.Vbus(3) = C(1.05, 0.0);
    const arma::uword n = g.nc.bus_data.nbus;
    const ComplexVector zero(n, arma::fill::zeros);
    const RealVector Qmax = {1e20, 0.0, 0.0, 0.05};
    const RealVector Qmin = {-1e20, 0.0, 0.0, -0.05};
    PowerFlowOptions o = tightOptions();
    o.control_Q = true;
    for (const bool dog_leg : {false, true}) {
        PfGeneralizedFormulation pf(g.nc.bus_data.Vbus, g.S, zero, zero, Qmin, Qmax, g.nc, o);
        ASSERT_EQ(pf.size(), pf.get_residual_names().size());
        Logger logger;
        const NumericPowerFlowResults r =
            dog_leg ? solvePowellDogLeg(pf, 1e-9, 40, 1.0, logger) : solveNewtonRaphson(pf, 1e-9, 40, 1.0, logger);
        ASSERT_TRUE(r.converged) << dog_leg << "\n" << (logger.entries.empty() ? "" : logger.entries[0].msg);
        EXPECT_EQ(pf.size(), pf.get_residual_names().size()) << dog_leg;
        EXPECT_NEAR(std::abs(r.V(1)), 1.01, 1e-9) << dog_leg;
        EXPECT_NEAR(std::abs(r.V(2)), 1.0, 1e-9) << dog_leg;
        // Bus 3 at its upper limit: it sends out the load's -15 MVAr plus its units' 5, and sags below 1.05.
        EXPECT_NEAR(r.S(3).imag(), -10.0, 1e-6) << dog_leg;
        EXPECT_LT(std::abs(r.V(3)), 1.05) << dog_leg;
        EXPECT_NEAR(r.Pf_hvdc(0).real(), 30.0, 1e-6) << dog_leg;
    }
}

} // namespace
} // namespace ondrix
