/*
 * Checks the builders of the network matrices against numbers worked out by hand and against dense
 * matrix products. A test fills a BranchArrays, takes the from and to matrices Cf and Ct from it,
 * passes these with the branch columns to a compute function and compares the result, made dense,
 * through near. Branches are added before the connectivity is taken, since the matrices need one
 * row per branch. Small cases on handGrid pin single entries, starGrid exercises the assembly on a
 * crowded column, and the last test covers circuits with no bus or one bus.
 */
#include "numerical/admittance_matrices.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/fast_decoupled_admittance_matrices.h"
#include "numerical/linear_admittance_matrices.h"
#include "numerical/series_admittance_matrices.h"

#include "hand_grid.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using namespace testgrid;

// The added branch 0-2 carries 0 as its last argument, which puts it out of service. Its row must
// stay in both matrices, though empty, so that row k still means branch k and lines up with the
// per-branch arrays.
TEST(ConnectivityMatrices, KeepsTheRowsOfActiveBranchesWithTheirFlag) {
    BranchArrays g = handGrid();
    g.add(0, 2, 0.02, 0.3, 0.0, 0.0, 1.0, 0.0, 0);
    const ConnectivityMatrices c = g.connectivity();
    const arma::Mat<std::int32_t> Cf(c.Cf);
    const arma::Mat<std::int32_t> Ct(c.Ct);
    // Rows are branches and columns are buses: branch 1 runs from bus 1 to bus 2, so its 1 stands
    // in column 1 of Cf and in column 2 of Ct.
    const arma::Mat<std::int32_t> expectedCf{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    const arma::Mat<std::int32_t> expectedCt{{0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    EXPECT_TRUE(arma::all(arma::vectorise(Cf == expectedCf)));
    EXPECT_TRUE(arma::all(arma::vectorise(Ct == expectedCt)));
    EXPECT_EQ(c.Cf.n_nonzero, 2u) << "the inactive row stores nothing";

    // The grid now holds three branches, so a flag vector of two entries does not fit and has to
    // raise.
    EXPECT_THROW(ConnectivityMatrices(g.fullCf(), g.fullCt(), IntVector{1, 1}), std::logic_error);
}

TEST(SeriesAdmittanceMatrices, SeriesPlusShuntEqualsYbus) {
    // The transformer's charging j0.02 per side is seen at bus 1 through the tap as j0.02 / 1.25^2 = j0.0128.
    BranchArrays g = handGrid();
    // Both changed taps sit at bus 1: the to end of the line and the from end of the transformer.
    // The diagonal entry of that bus therefore mixes two different scalings, which the split must
    // treat the same way as Ybus does.
    g.vtap_t[0] = 0.98;
    g.vtap_f[1] = 1.03;
    const ConnectivityMatrices c = g.connectivity();
    const SeriesAdmittanceMatrices s = computeSeriesAdmittances(g.R, g.X, g.G, g.B, g.tap_module, g.tap_angle, g.vtap_f,
                                                                g.vtap_t, c.Cf, c.Ct, g.Yshunt_bus);
    const AdmittanceMatrices a = computeAdmittances(g.R, g.X, g.G, g.B, g.tap_module, g.tap_angle, g.vtap_f, g.vtap_t,
                                                    c.Cf, c.Ct, g.F, g.T, g.Yshunt_bus);
    EXPECT_TRUE(wellFormed(s.Yseries));
    // The shunt part is one value per bus, so it can only fill the diagonal. The comparison covers
    // the whole matrix, hence the off-diagonal entries of Ybus must come from the series part
    // alone.
    EXPECT_TRUE(near(arma::cx_mat(s.Yseries) + arma::diagmat(s.Yshunt), arma::cx_mat(a.Ybus), 1e-12));

    // A fresh grid, because the hand values below hold without the virtual taps set on g above.
    const BranchArrays h = handGrid();
    const ConnectivityMatrices ch = h.connectivity();
    const SeriesAdmittanceMatrices sh = computeSeriesAdmittances(h.R, h.X, h.G, h.B, h.tap_module, h.tap_angle,
                                                                 h.vtap_f, h.vtap_t, ch.Cf, ch.Ct, h.Yshunt_bus);
    // Bus 1 gets half the line's charging, 0.01, plus the 0.0128 seen through the tap. At bus 2
    // the transformer's 0.02 counts in full, since the tap module acts on the from side, and the
    // bus's own shunt is added.
    const arma::cx_vec expectedShunt{cx(0, 0.01), cx(0, 0.01 + 0.0128), cx(0, 0.02) + hand::shunt2};
    EXPECT_TRUE(near(arma::cx_mat(sh.Yshunt), arma::cx_mat(expectedShunt)));
    // The transformer's series admittance is 1 / j0.2 = -j5; divided by 1.25^2 = 1.5625 it gives
    // the -j3.2 at its from bus.
    EXPECT_NEAR(std::abs(arma::cx_mat(sh.Yseries)(1, 1) - (hand::lineYs + cx(0, -3.2))), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(arma::cx_mat(sh.Yseries)(1, 2) - hand::trYft), 0.0, 1e-12);
}

TEST(LinearAdmittanceMatrices, EqualTheDcModel) {
    // b = 1 / (x m): line 1 / 0.1 = 10, transformer 1 / (0.2 * 1.25) = 4; resistance, charging, shunts and the
    // phase shift play no part.
    const BranchArrays g = handGrid();
    const ConnectivityMatrices c = g.connectivity();
    const LinearAdmittanceMatrices l = computeLinearAdmittances(g.X, g.tap_module, c.Cf, c.Ct);
    EXPECT_TRUE(wellFormed(l.Bbus));
    EXPECT_TRUE(wellFormed(l.Bf));
    // Bus 1 is an end of both branches, so its diagonal is 10 + 4 = 14. Without shunts each row
    // sums to zero.
    EXPECT_TRUE(near(arma::mat(l.Bbus), arma::mat{{10, -10, 0}, {-10, 14, -4}, {0, -4, 4}}));
    EXPECT_TRUE(near(arma::mat(l.Bf), arma::mat{{10, -10, 0}, {0, 4, -4}}));

    // Flows Bf theta balance the injections Bbus theta at every bus.
    const arma::vec theta{0.0, -0.05, -0.12};
    // The flows come to 10 * 0.05 = 0.5 and 4 * (0.12 - 0.05) = 0.28. The injections must then be
    // 0.5, -0.5 + 0.28 = -0.22 and -0.28, which add up to zero because the model has no losses.
    const arma::vec flows = l.Bf * theta;
    const arma::vec P = l.Bbus * theta;
    EXPECT_NEAR(P[0], flows[0], 1e-12);
    EXPECT_NEAR(P[1], -flows[0] + flows[1], 1e-12);
    EXPECT_NEAR(P[2], -flows[1], 1e-12);
}

TEST(LinearAdmittanceMatrices, InactiveBranchesAndSelfLoopsDropOut) {
    BranchArrays g = handGrid();
    g.add(0, 2, 0.0, 0.5, 0.0, 0.0, 1.0, 0.0, 0);
    // With both ends on bus 1, the self-loop adds b and subtracts it again in the same entry. Here
    // b is 1 / 0.5 = 2 at a tap of 1, so the diagonal gets 2 - 2 - 2 + 2 = 0 and Bbus equals that
    // of the plain grid.
    g.add(1, 1, 0.0, 0.5, 0.0, 0.0);
    const ConnectivityMatrices c = g.connectivity();
    const LinearAdmittanceMatrices l = computeLinearAdmittances(g.X, g.tap_module, c.Cf, c.Ct);
    EXPECT_TRUE(wellFormed(l.Bbus));
    EXPECT_TRUE(near(arma::mat(l.Bbus), arma::mat{{10, -10, 0}, {-10, 14, -4}, {0, -4, 4}}));
    // Rows 2 and 3 belong to the two added branches. They must remain in Bf to keep its rows
    // aligned with the branches, and their values must be exactly zero.
    EXPECT_TRUE(arma::mat(l.Bf).rows(2, 3).is_zero());
}

TEST(LinearAdmittanceMatrices, ReducedMatrices) {
    const BranchArrays g = handGrid();
    const ConnectivityMatrices c = g.connectivity();
    const LinearAdmittanceMatrices l = computeLinearAdmittances(g.X, g.tap_module, c.Cf, c.Ct);
    // Slack at bus 0: Bred is Bbus without row and column 0, Bslack its column 0 below row 0.
    EXPECT_TRUE(near(arma::mat(l.get_Bred(IndexVector{1, 2})), arma::mat{{14, -4}, {-4, 4}}));
    // Rows follow the first index list and columns the second, so the result is 2x1. Bus 2 has no
    // branch to the slack, hence the 0.
    EXPECT_TRUE(near(arma::mat(l.get_Bslack(IndexVector{1, 2}, IndexVector{0})), arma::mat(arma::vec{-10, 0})));

    // One bad pair of index lists: pqpv picks the rows and vd the columns of the slack block. With
    // three buses the valid indices are 0 to 2.
    struct Bad {
        std::string why;
        IndexVector pqpv, vd;
    };
    const std::vector<Bad> cases = {
        {"non-slack bus past the bus count", {1, 3}, {0}},
        {"slack bus past the bus count", {1, 2}, {7}},
    };
    for (const Bad& b : cases) {
        EXPECT_THROW(l.get_Bslack(b.pqpv, b.vd), std::out_of_range) << b.why;
    }
    // Bus 0 is valid and 3 is one past the last bus, so the check has to look beyond the first
    // entry of the list.
    EXPECT_THROW(l.get_Bred(IndexVector{0, 3}), std::out_of_range);
}

// The exact message is compared, with the reactances named first as 2x1 and the taps second as
// 1x1. A change in the order of the operands would therefore show up here too.
TEST(LinearAdmittanceMatrices, ReactancesAndTapsOfDifferentLengthsThrow) {
    const BranchArrays g = handGrid();
    const ConnectivityMatrices c = g.connectivity();
    try {
        computeLinearAdmittances(g.X, RealVector{1.0}, c.Cf, c.Ct);
        FAIL() << "lengths 2 and 1 must not combine";
    } catch (const std::out_of_range&) {
        FAIL() << "a size error, not an index error";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "element-wise multiplication: incompatible matrix dimensions: 2x1 and 1x1");
    }
}

TEST(FastDecoupledAdmittanceMatrices, HandValues) {
    // B1 from 1/x alone: line 10, transformer 5.
    // B2: line ff = tt = 10 + 0.02, ft = -10; transformer ff = (5 + 0.04) / 1.5625 = 3.2256, ft = -5 / 1.25 = -4,
    // tt = 5.04.
    const BranchArrays g = handGrid();
    const ConnectivityMatrices c = g.connectivity();
    const FastDecoupledAdmittanceMatrices fd =
        computeFastDecoupledAdmittances(g.X, g.B, g.tap_module, g.vtap_f, g.vtap_t, c.Cf, c.Ct);
    // Neither the tap module nor the charging enters B1, so bus 1 has 10 + 5 = 15, against 10 + 4
    // = 14 in the linear Bbus, which divides by the tap.
    EXPECT_TRUE(near(arma::mat(fd.B1), arma::mat{{10, -10, 0}, {-10, 15, -5}, {0, -5, 5}}));
    EXPECT_TRUE(near(arma::mat(fd.B2), arma::mat{{10.02, -10, 0}, {-10, 10.02 + 3.2256, -4}, {0, -4, 5.04}}));
    // One charging value for two branches must raise a size error.
    EXPECT_THROW(computeFastDecoupledAdmittances(g.X, RealVector{0.0}, g.tap_module, g.vtap_f, g.vtap_t, c.Cf, c.Ct),
                 std::logic_error);
}

} // namespace
} // namespace ondrix

namespace ondrix {
namespace {

using namespace testgrid;

// A star of 40 branches on bus 0 (a column far longer than a usual bus), parallel twins, a self-loop and branches
// out of service, with taps everywhere: the assembled matrices must equal the dense products of the definitions.
BranchArrays starGrid() {
    BranchArrays g;
    g.nbus = 41;
    for (arma::sword i = 1; i <= 40; ++i) {
        // The values grow with i, so no two spokes are alike and a contribution placed in the
        // wrong row changes the result.
        const double s = static_cast<double>(i);
        // Every third spoke points towards bus 0, the others away from it, so the hub collects
        // both from-end and to-end terms. Spokes 7, 14, 21, 28 and 35 are out of service, which
        // leaves their outer buses without any active branch.
        g.add(i % 3 == 0 ? i : 0, i % 3 == 0 ? 0 : i, 0.001 * s, 0.01 + 0.002 * s, 0.0001 * s, 0.003 * s,
              0.9 + 0.005 * s, 0.01 * (s - 20.0), i % 7 == 0 ? 0 : 1);
        // The virtual taps are written to the branch just added, the last element. They differ
        // between the ends, for example 1.01 and 0.99 at i = 10, so swapping the two would be
        // noticed.
        g.vtap_f[g.R.n_elem - 1] = 1.0 + 0.001 * s;
        g.vtap_t[g.R.n_elem - 1] = 1.0 - 0.001 * s;
    }
    // These two branches join the same pair of buses in opposite directions, so four matrix
    // entries each receive a from-end term of one and a to-end term of the other.
    g.add(5, 6, 0.02, 0.2, 0.0, 0.01, 1.1, 0.2);
    g.add(6, 5, 0.03, 0.25, 0.0, 0.02, 0.95, -0.1);
    // All four terms of the self-loop fall on the diagonal entry of bus 8 and must be summed
    // there.
    g.add(8, 8, 0.01, 0.05, 0.0, 0.04, 1.05, 0.1);
    g.Yshunt_bus = arma::cx_vec(41, arma::fill::zeros);
    g.Yshunt_bus[0] = cx(0.01, 0.2);
    g.Yshunt_bus[8] = cx(0.0, -0.1);
    return g;
}

// The reference is built apart from the sparse assembly: one coefficient per branch in the loop,
// then products with dense Cf and Ct. Inactive branches get coefficients too, but their empty rows
// in Cf and Ct cancel them.
TEST(NetworkMatrices, EqualTheDenseProductsOfTheDefinitions) {
    const BranchArrays g = starGrid();
    const ConnectivityMatrices c = g.connectivity();
    const arma::cx_mat Cf =
        arma::conv_to<arma::cx_mat>::from(arma::mat(arma::conv_to<arma::mat>::from(arma::Mat<std::int32_t>(c.Cf))));
    const arma::cx_mat Ct =
        arma::conv_to<arma::cx_mat>::from(arma::mat(arma::conv_to<arma::mat>::from(arma::Mat<std::int32_t>(c.Ct))));
    const arma::uword n = g.R.n_elem;
    arma::cx_vec yff(n), yft(n), ytf(n), ytt(n), sff(n), sft(n), stf(n), stt(n), shF(n), shT(n);
    arma::vec b(n), b1(n), b2ff(n), b2ft(n), b2tt(n);
    for (arma::uword k = 0; k < n; ++k) {
        // The 1e-20 guards a division by zero reactance. Here it is lost in rounding, as the
        // smallest reactance is 0.012.
        const cx ys = 1.0 / cx(g.R[k], g.X[k] + 1e-20);
        const cx ysh = cx(g.G[k], g.B[k]) / 2.0;
        const cx tap = std::polar(g.tap_module[k], g.tap_angle[k]);
        const double m = g.tap_module[k], vf = g.vtap_f[k], vt = g.vtap_t[k];
        yff[k] = (ys + ysh) / (m * m * vf * vf);
        // The from-to term divides by the conjugate of the tap and the to-from term by the tap
        // itself, so a phase shift makes the two differ and Ybus is not symmetric.
        yft[k] = -ys / (std::conj(tap) * vf * vt);
        ytf[k] = -ys / (tap * vt * vf);
        ytt[k] = (ys + ysh) / (vt * vt);
        sff[k] = ys / (m * m * vf * vf);
        sft[k] = yft[k];
        stf[k] = ytf[k];
        stt[k] = ys / (vt * vt);
        b[k] = 1.0 / (g.X[k] * m + 1e-20);
        b1[k] = 1.0 / (g.X[k] + 1e-20);
        // The fast-decoupled terms take the whole B, whereas ysh above halves it for each end.
        b2ff[k] = (b1[k] + g.B[k]) / (m * m * vf * vf);
        b2ft[k] = -b1[k] / (m * vf * vt);
        b2tt[k] = (b1[k] + g.B[k]) / (vt * vt);
    }
    const auto D = [](const arma::cx_vec& v) { return arma::cx_mat(arma::diagmat(v)); };
    const arma::cx_mat Yf = D(yff) * Cf + D(yft) * Ct;
    const arma::cx_mat Yt = D(ytf) * Cf + D(ytt) * Ct;
    // Yf and Yt have one row per branch. The transposed connectivity adds the rows of the branches
    // that start at a bus and those that end there, which gives one row per bus.
    const arma::cx_mat Ybus = Cf.st() * Yf + Ct.st() * Yt + D(g.Yshunt_bus);
    const arma::cx_mat Yseries = Cf.st() * (D(sff) * Cf + D(sft) * Ct) + Ct.st() * (D(stf) * Cf + D(stt) * Ct);

    const AdmittanceMatrices a = computeAdmittances(g.R, g.X, g.G, g.B, g.tap_module, g.tap_angle, g.vtap_f, g.vtap_t,
                                                    c.Cf, c.Ct, g.F, g.T, g.Yshunt_bus);
    EXPECT_TRUE(wellFormed(a.Ybus));
    EXPECT_TRUE(near(arma::cx_mat(a.Ybus), Ybus, 1e-9)) << "Ybus";
    EXPECT_TRUE(near(arma::cx_mat(a.Yf), Yf, 1e-9)) << "Yf";
    EXPECT_TRUE(near(arma::cx_mat(a.Yt), Yt, 1e-9)) << "Yt";

    const SeriesAdmittanceMatrices s = computeSeriesAdmittances(g.R, g.X, g.G, g.B, g.tap_module, g.tap_angle, g.vtap_f,
                                                                g.vtap_t, c.Cf, c.Ct, g.Yshunt_bus);
    EXPECT_TRUE(near(arma::cx_mat(s.Yseries), Yseries, 1e-9)) << "Yseries";
    // The difference is taken over full matrices, so it must also vanish off the diagonal: the
    // mutual terms of Yseries and Ybus are the same.
    EXPECT_TRUE(near(arma::cx_mat(arma::diagmat(s.Yshunt)), Ybus - Yseries, 1e-9)) << "Yshunt";

    const arma::mat Cfr = arma::real(Cf), Ctr = arma::real(Ct);
    const LinearAdmittanceMatrices l = computeLinearAdmittances(g.X, g.tap_module, c.Cf, c.Ct);
    // Each row holds +b at the from bus and -b at the to bus; the self-loop's two values cancel.
    const arma::mat Bf = arma::diagmat(b) * Cfr - arma::diagmat(b) * Ctr;
    EXPECT_TRUE(near(arma::mat(l.Bf), Bf, 1e-9)) << "Bf";
    EXPECT_TRUE(
        near(arma::mat(l.Bbus), Cfr.t() * Bf + Ctr.t() * (arma::diagmat(b) * Ctr - arma::diagmat(b) * Cfr), 1e-9))
        << "Bbus";

    const FastDecoupledAdmittanceMatrices fd =
        computeFastDecoupledAdmittances(g.X, g.B, g.tap_module, g.vtap_f, g.vtap_t, c.Cf, c.Ct);
    const arma::mat B1 = Cfr.t() * (arma::diagmat(b1) * Cfr - arma::diagmat(b1) * Ctr) +
                         Ctr.t() * (arma::diagmat(b1) * Ctr - arma::diagmat(b1) * Cfr);
    // Unlike B1, the two ends have different diagonal terms, b2ff and b2tt, while one mutual term
    // serves both directions.
    const arma::mat B2 = Cfr.t() * (arma::diagmat(b2ff) * Cfr + arma::diagmat(b2ft) * Ctr) +
                         Ctr.t() * (arma::diagmat(b2ft) * Cfr + arma::diagmat(b2tt) * Ctr);
    EXPECT_TRUE(near(arma::mat(fd.B1), B1, 1e-9)) << "B1";
    EXPECT_TRUE(near(arma::mat(fd.B2), B2, 1e-9)) << "B2";
}

} // namespace
} // namespace ondrix

namespace ondrix {
namespace {

using namespace testgrid;

// Branches none of whose ends is connected (left out of the circuit: no connectivity entry) on a circuit of no
// buses, and of one bus: every matrix has the circuit's shape, holds the shunt alone, and no builder reads a bus
// for such an end (with no buses there is none to read).
TEST(NetworkMatrices, BranchesWithoutConnectedEndsAddNothing) {
    for (const arma::uword nbus : {0u, 1u}) {
        SCOPED_TRACE("buses: " + std::to_string(nbus));
        BranchArrays g;
        g.nbus = nbus;
        // An end of -1 means no bus. The charging values are nonzero so that a branch wrongly
        // counted would change the shunt part checked below.
        g.add(-1, -1, 0.01, 0.1, 0.0, 0.02);
        g.add(-1, -1, 0.0, 0.2, 0.0, 0.04, 1.25, 0.3);
        g.Yshunt_bus = arma::cx_vec(nbus, arma::fill::value(cx(0.0, 0.5)));
        const IntSparseMatrix Cf = g.fullCf();
        const IntSparseMatrix Ct = g.fullCt();
        const AdmittanceMatrices a = computeAdmittances(g.R, g.X, g.G, g.B, g.tap_module, g.tap_angle, g.vtap_f,
                                                        g.vtap_t, Cf, Ct, g.F, g.T, g.Yshunt_bus);
        EXPECT_EQ(a.Ybus.n_rows, nbus);
        // The count is 0 without buses and 1 with one bus, whose only entry is the shunt j0.5.
        EXPECT_EQ(a.Ybus.n_nonzero, nbus); // the shunt's diagonal
        // The branch matrices keep a row for both branches even when there is no column to fill.
        EXPECT_EQ(a.Yf.n_rows, 2u);
        EXPECT_EQ(a.Yf.n_nonzero + a.Yt.n_nonzero, 0u);
        const SeriesAdmittanceMatrices s = computeSeriesAdmittances(g.R, g.X, g.G, g.B, g.tap_module, g.tap_angle,
                                                                    g.vtap_f, g.vtap_t, Cf, Ct, g.Yshunt_bus);
        EXPECT_EQ(s.Yseries.n_nonzero, 0u);
        EXPECT_TRUE(near(arma::cx_mat(s.Yshunt), arma::cx_mat(g.Yshunt_bus)));
        const LinearAdmittanceMatrices l = computeLinearAdmittances(g.X, g.tap_module, Cf, Ct);
        EXPECT_EQ(l.Bbus.n_rows, nbus);
        EXPECT_EQ(l.Bbus.n_nonzero + l.Bf.n_nonzero, 0u);
        const FastDecoupledAdmittanceMatrices fd =
            computeFastDecoupledAdmittances(g.X, g.B, g.tap_module, g.vtap_f, g.vtap_t, Cf, Ct);
        EXPECT_EQ(fd.B1.n_nonzero + fd.B2.n_nonzero, 0u);
    }
}

} // namespace
} // namespace ondrix
