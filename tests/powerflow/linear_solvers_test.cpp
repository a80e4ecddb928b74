#include "powerflow/linear_solvers.h"

#include "numerical/admittance_matrices.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/linear_admittance_matrices.h"
#include "numerical/series_admittance_matrices.h"
#include "numerical/simulation_indices.h"
#include "numerical/sparse_submatrix.h"
#include "powerflow/sparse_lu.h"

#include "support/grid_fixtures.h"
#include "support/reference_cases.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace ondrix {
namespace {

using C = std::complex<double>;

NumericPowerFlowResults runDc(const NumericalCircuit& nc, int verbose = 0, LinearSolveFailure* failure = nullptr) {
    const ConnectivityMatrices conn = nc.get_connectivity_matrices();
    const LinearAdmittanceMatrices lin =
        computeLinearAdmittances(nc.passive_branch_data.X, nc.active_branch_data.tap_module, conn.Cf, conn.Ct);
    const AdmittanceMatrices adm = nc.get_admittance_matrices(conn);
    const ComplexVector S0 = nc.get_power_injections_pu();
    const SimulationIndices si = nc.get_simulation_indices(RealVector(arma::real(S0)));
    return solveDcPowerFlow(nc, adm.Ybus, sparseSubmatrix(lin.Bbus, si.no_slack, si.no_slack),
                            sparseSubmatrix(lin.Bbus, si.no_slack, si.vd), lin.Bf, S0, nc.get_current_injections_pu(),
                            nc.get_admittance_injections_pu(), nc.bus_data.Vbus, nc.active_branch_data.tap_angle, si.vd,
                            si.no_slack, si, si.pv, verbose, failure);
}

NumericPowerFlowResults runLacpf(const NumericalCircuit& nc, LinearSolveFailure* failure = nullptr) {
    const ConnectivityMatrices conn = nc.get_connectivity_matrices();
    const AdmittanceMatrices adm = nc.get_admittance_matrices(conn);
    const SeriesAdmittanceMatrices ser = nc.get_series_admittances(conn);
    const ComplexVector S0 = nc.get_power_injections_pu();
    const SimulationIndices si = nc.get_simulation_indices(RealVector(arma::real(S0)));
    return solveLacpf(nc, adm.Ybus, adm.Yf, adm.Yt, ser.Yseries, ser.Yshunt, S0, nc.bus_data.Vbus, si.vd, si.pq, si.pv,
                      0, failure);
}

// slack (0) --- x = 0.1 --- (1) PQ, with nshunt shunts at bus 1
NumericalCircuit twoBus(double P_mw, double shift, double X, std::uint64_t nshunt = 0) {
    NumericalCircuit nc(2, 1, 0, 0, 1, 0, 0, nshunt, 100.0, 0);
    for (arma::uword k = 0; k < nshunt; ++k) {
        nc.shunt_data.bus_idx(k) = 1;
        nc.shunt_data.active(k) = 1;
    }
    nc.bus_data.setBusTypeAt(0, 3);
    nc.bus_data.setBusTypeAt(1, 1);
    nc.bus_data.Vbus = {C(1, 0), C(1, 0)};
    nc.passive_branch_data.setBranchConnection(0, 0, 1);
    nc.passive_branch_data.X(0) = X;
    nc.passive_branch_data.rates(0) = 50;
    nc.active_branch_data.tap_angle(0) = shift;
    nc.load_data.bus_idx(0) = 1;
    nc.load_data.active(0) = 1;
    nc.load_data.S(0) = C(-P_mw, 0); // a negative load injects P
    return nc;
}

TEST(DcPowerFlow, TwoBusHandCases) {
    struct Case {
        std::string why;
        double P_mw, shift, X;
        double angle, Sf_mw;
    };
    const std::vector<Case> cases = {
        {"injection P over x", 30, 0, 0.1, 0.1 * 0.3, -30},
        {"phase shifter alone", 0, 0.05, 0.1, -0.05, 0},
    };
    for (const auto& c : cases) {
        const NumericPowerFlowResults r = runDc(twoBus(c.P_mw, c.shift, c.X));
        EXPECT_TRUE(r.converged) << c.why;
        EXPECT_EQ(r.iterations, 1u) << c.why;
        EXPECT_NEAR(std::arg(r.V(1)), c.angle, 1e-12) << c.why;
        EXPECT_NEAR(r.Sf(0).real(), c.Sf_mw, 1e-9) << c.why;
        EXPECT_NEAR(r.St(0).real(), -c.Sf_mw, 1e-9) << c.why;
        EXPECT_TRUE(std::isfinite(std::abs(r.If(0))) && std::isfinite(std::abs(r.loading(0)))) << c.why;
    }
}

// The DC model takes every part of an injection at 1 p.u., as MATPOWER's: a constant-current load draws its rated
// P, a constant-admittance load and a shunt their G (MW at 1 p.u.). Started at 1.05 p.u. with the slack at 0.2 rad,
// bus 1 still sits x P / Sbase below the slack, P being what it draws; the magnitudes are kept.
TEST(DcPowerFlow, InjectionModelTakesEveryPartAtOnePerUnit) {
    struct Case {
        const char* why;
        C S, I, Y, shunt; // drawn at bus 1, MW + j MVAr at 1 p.u.
        double drawn_mw;
    };
    const Case cases[] = {
        {"constant power", C(30, 10), C(0, 0), C(0, 0), C(0, 0), 30},
        {"constant current: its rated P", C(0, 0), C(20, 5), C(0, 0), C(0, 0), 20},
        {"constant admittance: its G", C(0, 0), C(0, 0), C(15, -4), C(0, 0), 15},
        {"a shunt's G", C(0, 0), C(0, 0), C(0, 0), C(7, 30), 7},
        {"all of them", C(30, 10), C(20, 5), C(15, -4), C(7, 30), 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        NumericalCircuit nc = twoBus(0, 0, 0.1, 1);
        nc.load_data.S(0) = c.S;
        nc.load_data.I(0) = c.I;
        nc.load_data.Y(0) = c.Y;
        nc.shunt_data.Y(0) = c.shunt;
        nc.bus_data.Vbus = {std::polar(1.05, 0.2), std::polar(1.05, 0.0)};
        const NumericPowerFlowResults r = runDc(nc);
        ASSERT_TRUE(r.converged);
        EXPECT_NEAR(std::arg(r.V(1)), 0.2 - 0.1 * c.drawn_mw / 100.0, 1e-12);
        EXPECT_NEAR(std::abs(r.V(1)), 1.05, 1e-15);
        EXPECT_NEAR(r.Sf(0).real(), c.drawn_mw, 1e-9);
        const RealVector P = dcInjections(nc);
        EXPECT_NEAR(P(1), -c.drawn_mw, 1e-12);
        EXPECT_EQ(P(0), 0.0);
        // The model's bus powers: bus 1's devices draw all but the shunt's G (the shunt is the network's), the slack
        // gives what the branch carries; no reactive part.
        NumericPowerFlowResults dc = r;
        setDcBusPower(nc, dc);
        EXPECT_NEAR(dc.S(1).real(), -(c.drawn_mw - c.shunt.real()), 1e-9);
        EXPECT_NEAR(dc.S(0).real(), c.drawn_mw, 1e-9);
        EXPECT_EQ(dc.S(0).imag(), 0.0);
        EXPECT_EQ(dc.S(1).imag(), 0.0);
    }
}

// The currents follow the AC solvers' convention: S = V conj(I) Sbase at each end, I in p.u. With 30 MW into bus 1
// over x = 0.1 the angle there is 0.03 rad: If = -0.3 / conj(1) and It = 0.3 / conj(e^{j 0.03}).
TEST(DcPowerFlow, CurrentsInPerUnitAtBothEnds) {
    const NumericPowerFlowResults r = runDc(twoBus(30, 0, 0.1));
    ASSERT_TRUE(r.converged);
    EXPECT_NEAR(std::abs(r.If(0) - C(-0.3, 0.0)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(r.It(0) - 0.3 / std::conj(std::polar(1.0, 0.03))), 0.0, 1e-12);
    for (const auto& [S, V, I] : {std::tuple{r.Sf(0), r.V(0), r.If(0)}, std::tuple{r.St(0), r.V(1), r.It(0)}}) {
        EXPECT_NEAR(std::abs(S - V * std::conj(I) * 100.0), 0.0, 1e-9);
    }
}

TEST(DcPowerFlow, SlackOnlyAndSingularIslands) {
    NumericalCircuit slack_only = twoBus(0, 0, 0.1);
    slack_only.bus_data.setBusTypeAt(1, 3);
    const NumericPowerFlowResults a = runDc(slack_only);
    EXPECT_TRUE(a.converged);
    EXPECT_EQ(a.error, 0.0);
    EXPECT_EQ(a.iterations, 1u);
    EXPECT_EQ(a.Sf(0), C(0, 0));
    // Two slacks apart in angle drive a flow between them: (0 - (-0.05)) / 0.1 p.u. from bus 0, 50 MW.
    slack_only.bus_data.Vbus(1) = std::polar(1.0, -0.05);
    const NumericPowerFlowResults apart = runDc(slack_only);
    EXPECT_NEAR(apart.Sf(0).real(), 50.0, 1e-9);
    EXPECT_NEAR(apart.St(0).real(), -50.0, 1e-9);
    EXPECT_EQ(apart.V(1), slack_only.bus_data.Vbus(1));

    NumericalCircuit singular = twoBus(10, 0, 0.1);
    singular.passive_branch_data.active(0) = 0; // the PQ bus hangs in the air: an empty row in Bpqpv
    const NumericPowerFlowResults b = runDc(singular);
    EXPECT_FALSE(b.converged);
    // A failed solve reports the mismatch of the voltages it hands back: bus 1's 10 MW, not 0 (an error of 0 would
    // make the solver list take it over any later solver that converges).
    EXPECT_NEAR(b.error, 0.1, 1e-12);
    EXPECT_EQ(b.V(1), C(1, 0));
}

// slack (0) --- branch 0 --- (1) --- branch 1 --- (2), each bus but the slack drawing 20 MW; branches named "b0", "b1",
// the buses "n0", "n1", "n2".
NumericalCircuit chain(double X0, double X1) {
    NumericalCircuit nc(3, 2, 0, 0, 2, 0, 0, 0, 100.0, 0);
    nc.bus_data.setBusTypeAt(0, 3);
    nc.bus_data.setBusTypeAt(1, 1);
    nc.bus_data.setBusTypeAt(2, 1);
    nc.bus_data.names = {"n0", "n1", "n2"};
    nc.bus_data.Vbus = {C(1, 0), C(1, 0), C(1, 0)};
    nc.passive_branch_data.names = {"b0", "b1"};
    nc.passive_branch_data.setBranchConnection(0, 0, 1);
    nc.passive_branch_data.setBranchConnection(1, 1, 2);
    nc.passive_branch_data.X(0) = X0;
    nc.passive_branch_data.X(1) = X1;
    for (arma::uword k = 0; k < 2; ++k) {
        nc.passive_branch_data.R(k) = 0.01;
        nc.load_data.bus_idx(k) = static_cast<arma::sword>(k + 1);
        nc.load_data.active(k) = 1;
        nc.load_data.S(k) = C(20, 0);
    }
    return nc;
}

// What the DC system meets. A branch without reactance has 1/x = 1e20 in Bbus (the guard): between two buses that
// are not slack it absorbs the other branch's 10 p.u. at bus 1 (1e20 + 10 is 1e20), so Bpqpv = [[1e20, -1e20],
// [-1e20, 1e20]] has a zero pivot; on a branch whose far bus has other branches the sum would not be singular, but
// the angles would not balance the injections. Either way the solver does not answer, and says why.
TEST(DcPowerFlow, ZeroReactanceIsNoDcModel) {
    const NumericalCircuit nc = chain(0.1, 0.0);
    const ConnectivityMatrices conn = nc.get_connectivity_matrices();
    const LinearAdmittanceMatrices lin =
        computeLinearAdmittances(nc.passive_branch_data.X, nc.active_branch_data.tap_module, conn.Cf, conn.Ct);
    const ComplexVector S0 = nc.get_power_injections_pu();
    const SimulationIndices si = nc.get_simulation_indices(RealVector(arma::real(S0)));
    RealSparseLu lu;
    EXPECT_FALSE(lu.factorize(sparseSubmatrix(lin.Bbus, si.no_slack, si.no_slack)));
    EXPECT_GE(lu.failedColumn(), 0) << lu.message();

    struct Case {
        const char* why;
        NumericalCircuit nc;
        long long branch;
        arma::uword branches;
    };
    NumericalCircuit two = twoBus(30, 0, 0.0);
    // A branch from bus 1 to itself in the matrices: 10 + 1e20 + 1e20 - 1e20 - 1e20 leaves 0 on bus 1's diagonal.
    NumericalCircuit loop = chain(0.1, 0.0);
    loop.passive_branch_data.C_branch_bus_t(1, 2) = 0;
    loop.passive_branch_data.setBranchConnection(1, 1, 1);
    loop.load_data.bus_idx(1) = 1;
    loop.bus_data.setBusTypeAt(2, 3);
    const Case cases[] = {
        {"next to the slack, alone", std::move(two), 0, 1},
        {"between two buses that are not slack", chain(0.1, 0.0), 1, 1},
        {"both", chain(0.0, 0.0), 0, 2},
        {"from a bus to itself", std::move(loop), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LinearSolveFailure why;
        const NumericPowerFlowResults r = runDc(c.nc, 0, &why);
        EXPECT_FALSE(r.converged);
        EXPECT_EQ(why.cause, LinearSolveFailure::Cause::ZeroReactance);
        EXPECT_EQ(why.branch, c.branch);
        EXPECT_EQ(why.branches, c.branches);
        // The start handed back with its mismatch, and no flow.
        EXPECT_TRUE(arma::all(r.V == c.nc.bus_data.Vbus));
        EXPECT_GT(r.error, 0.0);
        EXPECT_FALSE(arma::any(r.Sf != C(0, 0)));
    }
    // Out of service it is no branch of the model (bus 2, then alone, a slack of its own).
    NumericalCircuit out = chain(0.1, 0.0);
    out.passive_branch_data.active(1) = 0;
    out.bus_data.setBusTypeAt(2, 3);
    LinearSolveFailure none;
    EXPECT_TRUE(runDc(out, 0, &none).converged);
    EXPECT_EQ(none.cause, LinearSolveFailure::Cause::None);
    // Nor is a closed switch once compile has merged its buses: its rows of the connectivity are empty (it adds
    // nothing to B) and both its ends name the merged bus. With it at bus 1 and both loads there, b0 carries their
    // 40 MW and the switch nothing.
    NumericalCircuit merged = chain(0.1, 0.0);
    merged.passive_branch_data.C_branch_bus_f(1, 1) = 0;
    merged.passive_branch_data.C_branch_bus_t(1, 2) = 0;
    merged.passive_branch_data.T(1) = 1;
    merged.load_data.bus_idx(1) = 1;
    merged.bus_data.setBusTypeAt(2, 3);
    LinearSolveFailure still_none;
    const NumericPowerFlowResults r = runDc(merged, 0, &still_none);
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(still_none.cause, LinearSolveFailure::Cause::None);
    EXPECT_NEAR(r.Sf(0).real(), 40.0, 1e-9);
    EXPECT_EQ(r.Sf(1), C(0, 0));
}

// Slack 0 reaches buses 1 and 2 over x = 0.1 each, and x12 = -0.2 joins them, no resistance: b = 10, 10, -5, so the
// susceptance matrix of buses 1 and 2 is [[10 - 5, 5], [5, 10 - 5]] (exact in binary), of determinant 0.
NumericalCircuit singularTriangle() {
    NumericalCircuit nc(3, 3, 0, 0, 0, 0, 0, 0, 100.0, 0);
    nc.bus_data.setBusTypeAt(0, 3);
    nc.bus_data.setBusTypeAt(1, 1);
    nc.bus_data.setBusTypeAt(2, 1);
    nc.bus_data.Vbus = {C(1, 0), C(1, 0), C(1, 0)};
    const std::tuple<arma::uword, arma::uword, double> branches[] = {{0, 1, 0.1}, {0, 2, 0.1}, {1, 2, -0.2}};
    for (arma::uword k = 0; k < 3; ++k) {
        const auto [f, t, x] = branches[k];
        nc.passive_branch_data.setBranchConnection(k, f, t);
        nc.passive_branch_data.X(k) = x;
    }
    return nc;
}

// A singular system without a branch of zero reactance names the bus of the column where the factorisation met a
// zero pivot (either bus of the triangle: the null vector (1, -1) holds both). A branch of reactance -1e-20 makes
// its guarded 1/(x + 1e-20) infinite.
TEST(DcPowerFlow, SingularOrNotFiniteSystemNamesItsBus) {
    const NumericalCircuit triangle = singularTriangle();
    LinearSolveFailure why;
    EXPECT_FALSE(runDc(triangle, 0, &why).converged);
    EXPECT_EQ(why.cause, LinearSolveFailure::Cause::Singular);
    EXPECT_TRUE(why.bus == 1 || why.bus == 2) << why.bus;

    NumericalCircuit infinite = chain(0.1, -1e-20);
    LinearSolveFailure inf_why;
    EXPECT_FALSE(runDc(infinite, 0, &inf_why).converged);
    EXPECT_EQ(inf_why.cause, LinearSolveFailure::Cause::NotFinite);
    EXPECT_TRUE(inf_why.bus == 1 || inf_why.bus == 2) << inf_why.bus;

    // The singular test case of the solver without a failure record asked: the same answer.
    EXPECT_FALSE(runDc(triangle).converged);
}

TEST(DcPowerFlow, Ieee14MatchesReferenceAngles) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << test::kSharedDataMissing;
    }
    const test::ReferenceSolution ref = test::readReferenceSolution(dir + "/case14.json");
    const NumericPowerFlowResults r = runDc(test::ieee14Circuit());
    ASSERT_TRUE(r.converged);
    EXPECT_LT(arma::abs(RealVector(arma::arg(r.V)) - ref.dc_va).max(), 1e-9);
    // Flows balance the injections: what leaves bus 1 is the slack's DC generation: 259 MW of load less bus 2's 40 MW.
    EXPECT_NEAR(r.Sf(0).real() + r.Sf(1).real(), 219.0, 1e-6);
}

TEST(DcPowerFlow, VerbosePrintsTheSystem) {
    testing::internal::CaptureStdout();
    runDc(twoBus(30, 0, 0.1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    runDc(twoBus(30, 0, 0.1), 2);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto b = out.find("Bpqpv:\n\n");
    const auto p = out.find("Pinj:\n\n");
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(p, std::string::npos);
    EXPECT_LT(b, p);
}

TEST(Lacpf, ApproximatesTheAcSolutionOfIeee14) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << test::kSharedDataMissing;
    }
    const test::ReferenceSolution ref = test::readReferenceSolution(dir + "/case14.json");
    NumericalCircuit nc = test::ieee14Circuit();
    nc.bus_data.Vbus(0) = std::polar(1.06, 0.5);
    const ConnectivityMatrices conn = nc.get_connectivity_matrices();
    const AdmittanceMatrices adm = nc.get_admittance_matrices(conn);
    const SeriesAdmittanceMatrices ser = nc.get_series_admittances(conn);
    const ComplexVector S0 = nc.get_power_injections_pu();
    const SimulationIndices si = nc.get_simulation_indices(RealVector(arma::real(S0)));
    const NumericPowerFlowResults r =
        solveLacpf(nc, adm.Ybus, adm.Yf, adm.Yt, ser.Yseries, ser.Yshunt, S0, nc.bus_data.Vbus, si.vd, si.pq, si.pv, 0);
    ASSERT_TRUE(r.converged);
    // The slack holds the voltage of its start, its angle too, and every angle turns with it.
    EXPECT_EQ(r.V(0), nc.bus_data.Vbus(0));
    // A linear model: within a few hundredths of the AC answer.
    EXPECT_LT(arma::abs(arma::abs(r.V) - ref.vm).max(), 0.05);
    EXPECT_LT(arma::abs(RealVector(arma::arg(r.V) - 0.5) - ref.va).max(), 0.1);
}

// The linear AC model of a slack (0, 1.0 at 0 rad) feeding a PQ load through y = g + jb, solved by hand: with the
// angle t of bus 1 and its magnitude 1 - d, the model's two rows are
//   P = -b t + g d      (active power: -Im(Ybus) t + Re(Ybus) d)
//   Q = -g t - b d      (reactive power: -Re(Yseries) t - Im(Yseries) d)
// so t = (-b P - g Q) / |y|^2 and d = (g P - b Q) / |y|^2, P + jQ being the injection of bus 1 in per unit.
TEST(Lacpf, TwoBusMatchesTheHandSolvedLinearModel) {
    struct Case {
        const char* why;
        double R, X, P_mw, Q_mvar; // P and Q drawn by the load
    };
    const Case cases[] = {
        {"pure reactance, active load", 0.0, 0.1, 40.0, 0.0},
        {"resistive line, load with reactive power", 0.02, 0.08, 30.0, 12.0},
        {"a load that gives reactive power back", 0.01, 0.1, 20.0, -15.0},
    };
    for (const Case& c : cases) {
        NumericalCircuit nc = twoBus(0.0, 0.0, c.X);
        nc.passive_branch_data.R(0) = c.R;
        nc.load_data.S(0) = C(c.P_mw, c.Q_mvar);
        const ConnectivityMatrices conn = nc.get_connectivity_matrices();
        const AdmittanceMatrices adm = nc.get_admittance_matrices(conn);
        const SeriesAdmittanceMatrices ser = nc.get_series_admittances(conn);
        const ComplexVector S0 = nc.get_power_injections_pu();
        const SimulationIndices si = nc.get_simulation_indices(RealVector(arma::real(S0)));
        const NumericPowerFlowResults r = solveLacpf(nc, adm.Ybus, adm.Yf, adm.Yt, ser.Yseries, ser.Yshunt, S0,
                                                     nc.bus_data.Vbus, si.vd, si.pq, si.pv, 0);
        ASSERT_TRUE(r.converged) << c.why;
        const C y = 1.0 / C(c.R, c.X);
        const double g = y.real();
        const double b = y.imag();
        const double P = -c.P_mw / 100.0;
        const double Q = -c.Q_mvar / 100.0;
        const double t = (-b * P - g * Q) / std::norm(y);
        const double d = (g * P - b * Q) / std::norm(y);
        EXPECT_NEAR(std::arg(r.V(1)), t, 1e-12) << c.why;
        EXPECT_NEAR(std::abs(r.V(1)), 1.0 - d, 1e-12) << c.why;
        EXPECT_EQ(r.V(0), C(1.0, 0.0)) << c.why;
    }
}

// The lone slack of test::loneSlackWithSelfLoop: nothing to solve, the start is the answer.
TEST(Lacpf, SlackAloneGivesWhatItsStartDraws) {
    const NumericalCircuit nc = test::loneSlackWithSelfLoop();
    const NumericPowerFlowResults r = runLacpf(nc);
    ASSERT_TRUE(r.converged);
    EXPECT_EQ(r.V(0), C(1.03, 0.1));
    const double v2 = 1.03 * 1.03 + 0.1 * 0.1;
    EXPECT_NEAR(std::abs(r.S(0) - C(2.0, -24.0) * v2), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(r.Sf(0) - C(0.0, -2.0) * v2), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(r.St(0) - C(0.0, -2.0) * v2), 0.0, 1e-9);
}

// Without resistance the linear AC system is two blocks, -Im(Ybus) for the angles and -Im(Yseries) for the
// magnitudes (the real parts are exact zeros): on the triangle both are its singular susceptance matrix.
TEST(Lacpf, SingularSystemNamesItsBus) {
    const NumericalCircuit nc = singularTriangle();
    LinearSolveFailure why;
    const NumericPowerFlowResults r = runLacpf(nc, &why);
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(why.cause, LinearSolveFailure::Cause::Singular);
    EXPECT_TRUE(why.bus == 1 || why.bus == 2) << why.bus;
    EXPECT_TRUE(arma::all(r.V == nc.bus_data.Vbus));
    // With reactance on the branches it solves.
    LinearSolveFailure none;
    EXPECT_TRUE(runLacpf(chain(0.1, 0.1), &none).converged);
    EXPECT_EQ(none.cause, LinearSolveFailure::Cause::None);
}

TEST(StackSparseBlocks, EqualsTheDenseBlockMatrix) {
    const RealMatrix A11{{1, 0}, {0, 2}};
    const RealMatrix A12 = RealVector{3, 0};
    const RealMatrix A21 = arma::rowvec{0, 4};
    const RealMatrix A22(1, 1, arma::fill::value(5.0));
    const RealMatrix expected = arma::join_cols(arma::join_rows(A11, A12), arma::join_rows(A21, A22));
    const SparseMatrix S =
        stackSparseBlocks(SparseMatrix(A11), SparseMatrix(A12), SparseMatrix(A21), SparseMatrix(A22));
    EXPECT_EQ(arma::abs(RealMatrix(S) - expected).max(), 0.0);
    EXPECT_EQ(S.n_nonzero, 5u);
}

} // namespace
} // namespace ondrix
