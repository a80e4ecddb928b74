/*
 * Tests the HELM power flow solver against equations, a closed formula and reference data that are
 * independent of it. A grid goes through prepare, which derives the matrices, injections and index
 * lists held in an Island; runHelm then solves that island, while seriesOf stops at the power
 * series so that its coefficients can be examined. Solutions are judged by recomputing bus powers
 * from the voltages. Other tests fix the behaviour at the edges: islands with nothing to solve,
 * failing runs, a tolerance equal to the error, and the layout of the linear system.
 */
#include "powerflow/helm.h"

#include "numerical/admittance_matrices.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/series_admittance_matrices.h"
#include "numerical/simulation_indices.h"

#include "support/grid_fixtures.h"
#include "support/reference_cases.h"

#include "support/source_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using C = std::complex<double>;

struct Island {
    NumericalCircuit nc;
    AdmittanceMatrices adm;
    SeriesAdmittanceMatrices ser;
    ComplexVector Sbus;
    SimulationIndices si;
};

// Takes the circuit by value, so the caller's test case stays intact. Everything is derived from
// nc before it is moved into the result, and the index lists need the real part of Sbus, so the
// injections come first.
Island prepare(NumericalCircuit nc) {
    const ConnectivityMatrices conn = nc.get_connectivity_matrices();
    AdmittanceMatrices adm = nc.get_admittance_matrices(conn);
    SeriesAdmittanceMatrices ser = nc.get_series_admittances(conn);
    ComplexVector Sbus = nc.get_power_injections_pu();
    SimulationIndices si = nc.get_simulation_indices(RealVector(arma::real(Sbus)));
    return Island{std::move(nc), std::move(adm), std::move(ser), std::move(Sbus), std::move(si)};
}

NumericPowerFlowResults runHelm(const Island& is, double tolerance = 1e-6, std::int32_t coefficients = 25) {
    return solveHelm(is.nc, is.adm.Ybus, is.adm.Yf, is.adm.Yt, is.ser.Yseries, is.ser.Yshunt, is.nc.bus_data.Vbus,
                     is.Sbus, is.si.pq, is.si.pv, is.si.vd, is.si.no_slack, tolerance, coefficients);
}

// Takes Yshunt after Sbus, unlike solveHelm, which takes it straight after Yseries.
HelmSeries seriesOf(const Island& is, std::int32_t coefficients = 25) {
    return computeHelmSeries(is.ser.Yseries, is.nc.bus_data.Vbus, is.Sbus, is.ser.Yshunt, is.si.pq, is.si.pv, is.si.vd,
                             is.si.no_slack, coefficients);
}

NumericalCircuit tapFreeIeee14() {
    NumericalCircuit nc = test::ieee14Circuit();
    nc.active_branch_data.tap_module.ones();
    return nc;
}

// slack (0) at 1.0 --- r + jx --- (1), which is PQ (load P + jQ) or PV (injects P at |V| = vset)
NumericalCircuit twoBus(int type1, double P_mw, double Q_mvar, double R, double X, double vset = 1.0) {
    NumericalCircuit nc(2, 1, 0, 0, 1, 1, 0, 0, 100.0, 0);
    nc.bus_data.setBusTypeAt(0, 3);
    nc.bus_data.setBusTypeAt(1, type1);
    nc.bus_data.Vbus = {C(1, 0), C(vset, 0)};
    nc.passive_branch_data.setBranchConnection(0, 0, 1);
    nc.passive_branch_data.R(0) = R;
    nc.passive_branch_data.X(0) = X;
    nc.passive_branch_data.rates(0) = 100;
    auto& g = nc.generator_data;
    g.bus_idx(0) = 1;
    // Generator and load both sit on bus 1 with the same P, and the type decides which one counts:
    // type 2 activates the generator, any other type the load. Type 3 therefore leaves the
    // generator off, and a test wanting a second slack must switch it on.
    g.active(0) = type1 == 2 ? 1 : 0;
    g.controllable(0) = 1;
    g.p(0) = P_mw;
    g.pf(0) = 1.0;
    g.qmin(0) = -999;
    g.qmax(0) = 999;
    g.v(0) = vset;
    nc.load_data.bus_idx(0) = 1;
    nc.load_data.active(0) = type1 == 2 ? 0 : 1;
    nc.load_data.S(0) = C(P_mw, Q_mvar);
    return nc;
}

// The solved state checked against the equations it must satisfy, with the bus powers computed here from V.
void expectSolves(const Island& is, const NumericPowerFlowResults& r, double tol, const std::string& why) {
    const ComplexMatrix Y(is.adm.Ybus);
    const ComplexVector S = r.V % arma::conj(Y * r.V);
    // P is specified at PQ and PV buses alike, so it is checked at all non-slack buses. Q is
    // specified at PQ buses alone; at a PV bus it is an outcome, and the voltage magnitude is
    // checked in its place.
    for (arma::uword b : is.si.no_slack) {
        EXPECT_NEAR(S(b).real(), is.Sbus(b).real(), tol) << why << ": P at bus " << b;
    }
    for (arma::uword b : is.si.pq) {
        EXPECT_NEAR(S(b).imag(), is.Sbus(b).imag(), tol) << why << ": Q at bus " << b;
    }
    for (arma::uword b : is.si.pv) {
        EXPECT_NEAR(std::abs(r.V(b)), std::abs(is.nc.bus_data.Vbus(b)), tol) << why << ": |V| at PV bus " << b;
    }
    for (arma::uword b : is.si.vd) {
        // Exact equality is intended: the slack voltage is an input that the solver must hand back
        // untouched.
        EXPECT_EQ(r.V(b), is.nc.bus_data.Vbus(b)) << why << ": slack voltage moved";
    }
    // Bus powers are reported in MW and MVAr (checked where no shunt share is added back).
    for (arma::uword b = 0; b < S.n_elem; ++b) {
        if (is.ser.Yshunt(b) == 0.0) {
            EXPECT_LT(std::abs(r.S(b) - S(b) * is.nc.Sbase), 1e-6 * is.nc.Sbase) << why << ": S at bus " << b;
        }
    }
}

TEST(Helm, SolvesGridsToTheirSpecifiedInjections) {
    struct Case {
        std::string why;
        NumericalCircuit nc;
    };
    const std::vector<Case> cases = {
        {"tap-free IEEE 14", tapFreeIeee14()},
        {"IEEE 14 with its off-nominal transformers", test::ieee14Circuit()},
        {"two buses, PQ load", twoBus(1, 50, 20, 0.01, 0.1)},
        {"two buses, PV set point above the slack", twoBus(2, 30, 0, 0.0, 0.1, 1.02)},
    };
    for (const auto& c : cases) {
        const Island is = prepare(c.nc);
        const NumericPowerFlowResults r = runHelm(is, 1e-8);
        EXPECT_TRUE(r.converged) << c.why << ", error " << r.error;
        EXPECT_LT(r.error, 1e-8) << c.why;
        // The count is the highest order reached, and order 0 is not included: the default 25
        // coefficients give 24.
        EXPECT_EQ(r.iterations, 24u) << c.why;
        EXPECT_EQ(r.method, SolverType::HELM) << c.why;
        expectSolves(is, r, 1e-6, c.why);
    }
}

TEST(Helm, PvBusAngleMatchesTheLosslessTransferFormula) {
    // P = V1 V2 sin(d) / x on a lossless line.
    const double P = 0.3, x = 0.1, V2 = 1.02;
    const Island is = prepare(twoBus(2, P * 100, 0, 0.0, x, V2));
    const NumericPowerFlowResults r = runHelm(is, 1e-9);
    ASSERT_TRUE(r.converged);
    // V1 is 1, so the angle is asin(0.3 * 0.1 / 1.02), about 0.0294 rad. It is positive because
    // bus 1 injects power towards the slack.
    EXPECT_NEAR(std::arg(r.V(1)), std::asin(P * x / V2), 1e-9);
    EXPECT_NEAR(std::abs(r.V(1)), V2, 1e-9);
}

TEST(Helm, Ieee14MatchesTheReferenceSolution) {
    const std::string dir = test::referenceCasesDir();
    if (dir.empty()) {
        GTEST_SKIP() << test::kSharedDataMissing;
    }
    const test::ReferenceSolution ref = test::readReferenceSolution(dir + "/case14.json");
    const Island is = prepare(test::ieee14Circuit());
    const NumericPowerFlowResults r = runHelm(is, 1e-9);
    ASSERT_TRUE(r.converged) << r.error;
    EXPECT_LT(arma::abs(RealVector(arma::abs(r.V)) - ref.vm).max(), 1e-6);
    EXPECT_LT(arma::abs(RealVector(arma::arg(r.V)) - ref.va).max(), 1e-5);
}

TEST(Helm, SeriesSatisfyTheirDefiningIdentities) {
    struct Case {
        std::string why;
        NumericalCircuit nc;
    };
    const std::vector<Case> cases = {
        {"tap-free IEEE 14", tapFreeIeee14()},
        {"IEEE 14 with taps", test::ieee14Circuit()},
    };
    for (const auto& c : cases) {
        const Island is = prepare(c.nc);
        const HelmSeries s = seriesOf(is, 12);
        ASSERT_EQ(s.computed, 11) << c.why;
        const arma::uword n = is.si.no_slack.n_elem;
        for (arma::uword i = 0; i < n; ++i) {
            // X(s) conj(U(s)) = 1 order by order.
            for (arma::uword k = 0; k < 12; ++k) {
                C acc(0, 0);
                for (arma::uword q = 0; q <= k; ++q) {
                    // Coefficient k of a product of two series is the sum over q of the terms
                    // whose orders add up to k. For k = 1 this is X1 conj(U0) + X0 conj(U1), which
                    // must vanish because the constant 1 has no first-order term.
                    acc += s.X(k - q, i) * std::conj(s.U(q, i));
                }
                EXPECT_LT(std::abs(acc - (k == 0 ? C(1, 0) : C(0, 0))), 1e-9) << c.why << " k " << k;
            }
        }
        // |U(s)|^2 runs from |U0|^2 at s = 0 to the set point at s = 1: order 1 carries the whole step.
        for (arma::uword b : is.si.pv) {
            // Columns of U and X follow positions in no_slack, not bus numbers, so the PV bus has
            // to be translated first.
            const arma::uword i = arma::as_scalar(arma::find(is.si.no_slack == b));
            const double W = std::norm(is.nc.bus_data.Vbus(b));
            for (arma::uword k = 1; k < 12; ++k) {
                C acc(0, 0);
                for (arma::uword q = 0; q <= k; ++q) {
                    acc += s.U(q, i) * std::conj(s.U(k - q, i));
                }
                // At s = 1 the coefficients add up, so |U0|^2 + (W - |U0|^2) = W with all higher
                // orders zero. With a set point of 1.02 and U0 = 1, order 1 would be 1.0404 - 1 =
                // 0.0404.
                const double expected = k == 1 ? W - std::norm(s.U(0, i)) : 0.0;
                EXPECT_NEAR(acc.real(), expected, 1e-9) << c.why << " bus " << b << " k " << k;
            }
        }
    }
    // Rows of a tap-free series matrix sum to zero: the germ is the flat profile.
    const HelmSeries flat = seriesOf(prepare(tapFreeIeee14()), 2);
    EXPECT_LT(arma::abs(flat.U.row(0) - C(1, 0)).max(), 1e-12);
    EXPECT_LT(arma::abs(flat.X.row(0) - C(1, 0)).max(), 1e-12);
}

TEST(Helm, IslandsWithoutUnknownsAreConverged) {
    NumericalCircuit slack_only = twoBus(1, 50, 20, 0.01, 0.1);
    slack_only.bus_data.setBusTypeAt(1, 3);
    slack_only.generator_data.active(0) = 1; // a slack holds a unit in service, or it is no slack
    const Island is = prepare(slack_only);
    ASSERT_EQ(is.si.no_slack.n_elem, 0u);
    // An error of 0 is not below a tolerance of 0, so the strict comparison alone would report
    // failure here; an island without unknowns has to count as converged regardless.
    const NumericPowerFlowResults r = runHelm(is, 0.0); // even a zero tolerance
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.error, 0.0);
    EXPECT_EQ(r.iterations, 0u);
    EXPECT_EQ(r.V(1), C(1, 0));
    // Both buses at 1 p.u.: nothing flows on the line.
    EXPECT_LT(std::abs(r.Sf(0)), 1e-12);

    // The lone slack of test::loneSlackWithSelfLoop gives what the shunt and the charging draw at its voltage.
    const Island lone = prepare(test::loneSlackWithSelfLoop());
    const NumericPowerFlowResults s = runHelm(lone);
    EXPECT_TRUE(s.converged);
    EXPECT_EQ(s.error, 0.0);
    EXPECT_EQ(s.iterations, 0u);
    EXPECT_EQ(s.V(0), C(1.03, 0.1));
    // v2 is 1.0609 + 0.01 = 1.0709, which gives 2.1418 MW and -25.7016 MVAr. The charging of 4
    // appears as 2 at each end of the branch, hence the -2 * v2 in both Sf and St.
    const double v2 = 1.03 * 1.03 + 0.1 * 0.1;
    EXPECT_NEAR(s.S(0).real(), 2.0 * v2, 1e-9) << "MW";
    EXPECT_NEAR(s.S(0).imag(), -(20.0 + 4.0) * v2, 1e-9) << "MVAr";
    EXPECT_NEAR(s.Sf(0).real(), 0.0, 1e-9);
    EXPECT_NEAR(s.Sf(0).imag(), -2.0 * v2, 1e-9);
    EXPECT_NEAR(s.St(0).imag(), -2.0 * v2, 1e-9);
}

TEST(Helm, FailuresAreReportedNotThrown) {
    struct Case {
        std::string why;
        NumericalCircuit nc;
        std::int32_t coefficients;
        std::uint64_t iterations;
        bool zero_voltage;
    };
    NumericalCircuit hanging = twoBus(1, 10, 0, 0.01, 0.1);
    hanging.passive_branch_data.active(0) = 0; // Yr is all zeros: the germ cannot be solved
    // For the first case, a load at unity power factor behind a reactance x can draw at most V^2 /
    // (2x) = 1 / (2 * 0.5) = 1 p.u. A diverging or truncated series still reports its orders (24
    // and 2), whereas the singular network stops before the first one and leaves zero voltages.
    const std::vector<Case> cases = {
        // 3 p.u. over x = 0.5 is beyond the 1 p.u. the line can carry: the series diverges.
        {"load beyond the line's capacity", twoBus(1, 300, 0, 0.0, 0.5), 25, 24, false},
        {"singular network", hanging, 25, 0, true},
        {"too few coefficients for the answer", tapFreeIeee14(), 3, 2, false},
    };
    for (const auto& c : cases) {
        const Island is = prepare(c.nc);
        // Declared outside the macro so that the result assigned inside it can still be inspected
        // afterwards.
        NumericPowerFlowResults r(0, 0, 0, 0);
        ASSERT_NO_THROW(r = runHelm(is, 1e-6, c.coefficients)) << c.why;
        EXPECT_FALSE(r.converged) << c.why;
        EXPECT_EQ(r.iterations, c.iterations) << c.why;
        if (c.zero_voltage) {
            EXPECT_EQ(r.V(1), C(0, 0)) << c.why;
        }
    }
}

TEST(Helm, ToleranceEqualToTheErrorIsNotConverged) {
    const Island is = prepare(tapFreeIeee14());
    const NumericPowerFlowResults a = runHelm(is, 1.0, 6);
    ASSERT_GT(a.error, 0.0);
    EXPECT_TRUE(a.converged);
    // The first run measures the error that 6 coefficients leave; using that very number as the
    // tolerance hits the boundary exactly. Both runs need the same coefficient count, or the
    // errors would differ.
    const NumericPowerFlowResults b = runHelm(is, a.error, 6);
    EXPECT_EQ(b.error, a.error);
    EXPECT_FALSE(b.converged);
}

TEST(Helm, SystemMatrixHasTheRealBlockLayout) {
    // Hand-checkable layout: two positions, the second a PV bus with U0 = 1 + 0.5j, X0 = 0.8 - 0.4j.
    HelmSeries s;
    s.U = ComplexMatrix{{C(1, 0), C(1, 0.5)}};
    s.X = ComplexMatrix{{C(1, 0), C(0.8, -0.4)}};
    s.Q.zeros(1, 2);
    const SparseMatrix G(RealMatrix{{2, -1}, {-1, 3}});
    const SparseMatrix B(RealMatrix{{-5, 4}, {4, -6}});
    // The unknowns are the real parts of U, its imaginary parts, then one Q per PV bus, so the
    // size is 2 * 2 + 1 = 5. The upper left is [G, -B; B, G]. The Q column holds j * X0 = 0.4 +
    // 0.8j, split over rows 1 and 3. The last row linearises |U|^2 as 2 Re(U0) = 2 and 2 Im(U0) =
    // 1.
    const RealMatrix A(buildHelmSystemMatrix(s, G, B, IndexVector{1}, 1, 2));
    const RealMatrix expected{
        {2, -1, 5, -4, 0}, {-1, 3, -4, 6, 0.4}, {-5, 4, 2, -1, 0}, {4, -6, -1, 3, 0.8}, {0, 2, 0, 1, 0},
    };
    EXPECT_EQ(arma::abs(A - expected).max(), 0.0);
}

} // namespace
} // namespace ondrix
