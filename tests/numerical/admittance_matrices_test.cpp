/*
 * Checks the admittance matrices of a grid of pi-model branches, built either from connectivity
 * matrices or from the bus indices of the branch ends. Most tests start from a small grid whose
 * matrices were worked out by hand, edit its input arrays and compare the results of the builders
 * with the expected entries. Tap changes made in place by modify_taps are compared with a rebuild
 * from the changed inputs and must keep the sparsity pattern. The rest covers inactive lines,
 * self-loops, isolated buses, copies and the kind of exception each bad input raises.
 */
#include "numerical/admittance_matrices.h"

#include "hand_grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace ondrix {
namespace {

using namespace testgrid;

// Pairs a way of building with its name, so that one test can run both and say which of them
// failed.
struct Builder {
    std::string name;
    std::function<AdmittanceMatrices(const BranchArrays&)> build;
};

// Takes the connectivity from the same arrays that supply F and T, because the two descriptions of
// the branch ends have to agree.
AdmittanceMatrices viaConnectivity(const BranchArrays& g) {
    const ConnectivityMatrices c = g.connectivity();
    return computeAdmittances(g.R, g.X, g.G, g.B, g.tap_module, g.tap_angle, g.vtap_f, g.vtap_t, c.Cf, c.Ct, g.F, g.T,
                              g.Yshunt_bus);
}

// Passes the bus count explicitly, since there is no connectivity matrix to take it from. This
// route gets no branch status, so the tests with inactive lines build through the connectivity
// instead.
AdmittanceMatrices viaIndices(const BranchArrays& g) {
    return computeAdmittancesFromIndices(g.nbus, g.R, g.X, g.G, g.B, g.tap_module, g.tap_angle, g.vtap_f, g.vtap_t, g.F,
                                         g.T, g.Yshunt_bus);
}

const std::vector<Builder>& builders() {
    // Built at the first call and kept for the program, so the returned reference stays valid.
    static const std::vector<Builder> all = {{"computeAdmittances", viaConnectivity},
                                             {"computeAdmittancesFromIndices", viaIndices}};
    return all;
}

TEST(AdmittanceMatrices, HandWorkedGridMatchesThePiModel) {
    for (const Builder& b : builders()) {
        const AdmittanceMatrices a = b.build(handGrid());
        EXPECT_TRUE(wellFormed(a.Ybus)) << b.name;
        EXPECT_TRUE(wellFormed(a.Yf)) << b.name;
        EXPECT_TRUE(wellFormed(a.Yt)) << b.name;
        EXPECT_TRUE(near(arma::cx_mat(a.Ybus), hand::Ybus())) << b.name << " Ybus";
        EXPECT_TRUE(near(arma::cx_mat(a.Yf), hand::Yf())) << b.name << " Yf";
        EXPECT_TRUE(near(arma::cx_mat(a.Yt), hand::Yt())) << b.name << " Yt";
        // Three diagonal entries plus two for each of the two connected bus pairs make 7. A stored
        // zero between buses 0 and 2 would make it more.
        EXPECT_EQ(a.Ybus.n_nonzero, 7u) << b.name << ": buses 0 and 2 are not connected";
        EXPECT_TRUE(near(arma::cx_mat(a.ys), arma::cx_mat(arma::cx_vec{hand::lineYs, cx(0, -5)}))) << b.name;
        // Each branch keeps half of its charging, which belongs to either end.
        EXPECT_TRUE(near(arma::cx_mat(a.ysh2), arma::cx_mat(arma::cx_vec{cx(0, 0.01), cx(0, 0.02)}))) << b.name;
    }
}

TEST(AdmittanceMatrices, BranchCurrentsObeyKirchhoff) {
    // The current injected at every bus is the sum of the branch currents leaving it plus the shunt current.
    const BranchArrays g = handGrid();
    // The voltages differ in both magnitude and angle, so that current flows in both branches.
    const arma::cx_vec V{cx(1.02, 0.0), cx(0.98, -0.05), cx(0.95, -0.12)};
    for (const Builder& b : builders()) {
        const AdmittanceMatrices a = b.build(g);
        const arma::cx_vec Ibus = a.Ybus * V;
        const arma::cx_vec If = a.Yf * V;
        const arma::cx_vec It = a.Yt * V;
        // The % operator multiplies element by element in Armadillo, giving the shunt current at
        // each bus.
        arma::cx_vec fromBranches = g.Yshunt_bus % V;
        for (arma::uword k = 0; k < g.R.n_elem; ++k) {
            // If[k] is the current entering branch k at its from end and It[k] the one at its to
            // end. Both count as leaving their bus, so both are added and neither is subtracted.
            fromBranches[static_cast<arma::uword>(g.F[k])] += If[k];
            fromBranches[static_cast<arma::uword>(g.T[k])] += It[k];
        }
        EXPECT_TRUE(near(arma::cx_mat(Ibus), arma::cx_mat(fromBranches), 1e-12)) << b.name;
    }
}

struct PrimitiveCase {
    std::string why;
    // Series resistance and reactance, charging, tap module and angle, and the virtual taps at the
    // from and to end.
    double r, x, b, m, tau, vf, vt;
    cx yff, yft, ytf, ytt;
};

TEST(AdmittanceMatrices, BranchPrimitives) {
    const cx ys1 = 1.0 / cx(0.0, 0.5); // -j2
    // In the second case ys is -j2, and the virtual taps 2 and 0.5 give yff = ys/4 = -j0.5 and ytt
    // = ys/0.25 = -j8, while their product 1 leaves yft and ytf at -ys. In the third, a branch
    // without impedance acts as if its reactance were 1e-20, which gives -j1e20 and not infinity.
    const std::vector<PrimitiveCase> cases = {
        {"nominal tap: yff = ytt = ys + ysh2, yft = ytf = -ys", 0, 0.5, 0.2, 1, 0, 1, 1, ys1 + cx(0, 0.1), -ys1, -ys1,
         ys1 + cx(0, 0.1)},
        {"virtual taps divide by their squares and product", 0, 0.5, 0.0, 1, 0, 2, 0.5, ys1 / 4.0, -ys1, -ys1,
         ys1 * 4.0},
        {"R = X = 0 stays finite", 0, 0, 0, 1, 0, 1, 1, cx(0, -1e20), cx(0, 1e20), cx(0, 1e20), cx(0, -1e20)},
    };
    for (const PrimitiveCase& c : cases) {
        BranchArrays g;
        g.nbus = 2;
        g.add(0, 1, c.r, c.x, 0, c.b, c.m, c.tau);
        g.vtap_f[0] = c.vf;
        g.vtap_t[0] = c.vt;
        // The vector needs one entry per bus, even if all are zero, because a wrong length is
        // refused.
        g.Yshunt_bus = arma::cx_vec(2, arma::fill::zeros);
        const AdmittanceMatrices a = viaIndices(g);
        // Makes the error relative for large entries and leaves it absolute for small ones. Near
        // 1e20 neighbouring doubles lie thousands apart, so an absolute bound of 1e-12 would
        // demand exact equality.
        const double scale = std::max(1.0, std::abs(c.yff));
        EXPECT_NEAR(std::abs(a.yff[0] - c.yff) / scale, 0, 1e-12) << c.why;
        EXPECT_NEAR(std::abs(a.yft[0] - c.yft) / scale, 0, 1e-12) << c.why;
        EXPECT_NEAR(std::abs(a.ytf[0] - c.ytf) / scale, 0, 1e-12) << c.why;
        EXPECT_NEAR(std::abs(a.ytt[0] - c.ytt) / scale, 0, 1e-12) << c.why;
    }
}

TEST(AdmittanceMatrices, LineOutOfServiceStillGivesMatrices) {
    // An inactive line between buses 0 and 2, which nothing else connects: it has no entries anywhere.
    BranchArrays g = handGrid();
    g.add(0, 2, 0.02, 0.3, 0.0, 0.0, 1.0, 0.0, 0);
    AdmittanceMatrices a;
    ASSERT_NO_THROW(a = viaConnectivity(g));
    EXPECT_TRUE(near(arma::cx_mat(a.Ybus), hand::Ybus()));
    // The inactive line keeps its empty row, so that row k still belongs to branch k.
    EXPECT_EQ(a.Yf.n_rows, 3u);
    EXPECT_TRUE(near(arma::cx_mat(a.Yf).rows(0, 1), hand::Yf()));
    EXPECT_EQ(arma::cx_mat(a.Yf).row(2).is_zero(), true);
    EXPECT_NEAR(std::abs(a.yft[2] - (-1.0 / cx(0.02, 0.3))), 0.0, 1e-12) << "primitives of the inactive line stay";

    // A branch whose to end lies outside the island (T = -1) and that is therefore inactive.
    BranchArrays cut = g;
    cut.add(1, -1, 0.01, 0.1, 0.0, 0.0, 1.0, 0.0, 0);
    AdmittanceMatrices c;
    // The same bus -1 is an index error when building from the indices. Here it must pass, because
    // the branch is inactive and has no entry in the connectivity.
    ASSERT_NO_THROW(c = viaConnectivity(cut));
    EXPECT_TRUE(near(arma::cx_mat(c.Ybus), hand::Ybus()));

    // A tap change on the inactive line changes its primitives only.
    a.modify_taps(IndexVector{2}, RealVector{1.1}, RealVector{0.0});
    EXPECT_TRUE(near(arma::cx_mat(a.Ybus), hand::Ybus()));
    // yff is the series admittance over the square of the tap module, here 1.1 * 1.1 = 1.21, as
    // the line has no charging.
    EXPECT_NEAR(std::abs(a.yff[2] - 1.0 / cx(0.02, 0.3) / 1.21), 0.0, 1e-12);
}

TEST(AdmittanceMatrices, SelfLoopGivesWellFormedMatrices) {
    // A loop on bus 1 with nominal tap: its series admittance cancels and only its charging (2 * ysh2) remains.
    const cx charging(0, 0.1);
    // Without charging the four primitives of the loop sum to zero, so the matrices must be well
    // formed even when everything the loop adds cancels.
    for (const double b : {0.0, 0.1}) {
        BranchArrays g = handGrid();
        g.add(1, 1, 0.01, 0.05, 0.0, b);
        arma::cx_mat expected = hand::Ybus();
        // All four primitives fall on this one entry: 2 * ys + 2 * ysh2 - 2 * ys leaves 2 * ysh2,
        // which is j0.1 for a charging of 0.1.
        expected(1, 1) += b == 0.0 ? cx(0, 0) : charging;
        for (const Builder& builder : builders()) {
            const std::string why = builder.name + " with charging " + std::to_string(b);
            const AdmittanceMatrices a = builder.build(g);
            EXPECT_TRUE(wellFormed(a.Ybus)) << why;
            EXPECT_TRUE(wellFormed(a.Yf)) << why;
            EXPECT_TRUE(wellFormed(a.Yt)) << why;
            EXPECT_TRUE(near(arma::cx_mat(a.Ybus), expected)) << why;
            // In Yf only yff and yft meet, so one half of the charging remains: j0.05 for b = 0.1
            // and zero for b = 0.
            EXPECT_NEAR(std::abs(arma::cx_mat(a.Yf)(2, 1) - charging * (b / 0.1) / 2.0), 0.0, 1e-9) << why;
        }
    }
}

// Rebuilding with the new taps is the reference for every in-place update.
void expectSameAsRebuild(const BranchArrays& g, const IndexVector& idx, const RealVector& m, const RealVector& tau,
                         const std::string& why) {
    for (const Builder& b : builders()) {
        AdmittanceMatrices a = b.build(g);
        // Taken before the change, to compare the number of stored entries afterwards.
        const arma::uword nnzBus = a.Ybus.n_nonzero;
        a.modify_taps(idx, m, tau);
        BranchArrays changed = g;
        // Writes in list order, so a branch named twice ends with its last value, which is what
        // modify_taps has to match.
        for (arma::uword i = 0; i < idx.n_elem; ++i) {
            changed.tap_module[idx[i]] = m[i];
            changed.tap_angle[idx[i]] = tau[i];
        }
        const AdmittanceMatrices r = b.build(changed);
        const std::string label = b.name + ": " + why;
        EXPECT_TRUE(near(arma::cx_mat(a.Ybus), arma::cx_mat(r.Ybus), 1e-12)) << label;
        EXPECT_TRUE(near(arma::cx_mat(a.Yf), arma::cx_mat(r.Yf), 1e-12)) << label;
        EXPECT_TRUE(near(arma::cx_mat(a.Yt), arma::cx_mat(r.Yt), 1e-12)) << label;
        EXPECT_TRUE(near(arma::cx_mat(a.yft), arma::cx_mat(r.yft), 1e-12)) << label;
        EXPECT_TRUE(near(arma::cx_mat(a.ytt), arma::cx_mat(r.ytt), 1e-12)) << label;
        // The update writes into entries that already exist. An added or removed entry would shift
        // the others and break later updates that rely on their places.
        EXPECT_EQ(a.Ybus.n_nonzero, nnzBus) << label << ": the pattern must not change";
    }
}

TEST(AdmittanceMatrices, ModifyTapsEqualsRebuild) {
    BranchArrays g = handGrid();
    // Branch 2 closes the triangle between buses 0 and 2, and branch 3 is a loop on bus 2.
    // Branches 0 and 1 are the line and the transformer of the hand grid.
    g.add(0, 2, 0.02, 0.3, 0.0, 0.01, 1.0, 0.0);
    g.add(2, 2, 0.0, 0.1, 0.0, 0.0);
    // Virtual taps other than 1 make an update that forgets them differ from the rebuild.
    g.vtap_f[2] = 1.02;
    g.vtap_t[2] = 0.97;
    struct TapCase {
        std::string why;
        IndexVector idx;
        RealVector m, tau;
    };
    // The loop is the hard case: at nominal tap its series parts cancel, but at module 1.2 they no
    // longer do, so its single entry has to take the changes of all four primitives. The empty
    // lists must be accepted and change nothing.
    const std::vector<TapCase> cases = {
        {"transformer to a new module and angle", {1}, {0.95}, {-0.05}},
        {"the current taps change nothing", {0, 1}, {1.0, 1.25}, {0.0, M_PI / 6.0}},
        {"a line with virtual taps gets a phase shift", {2}, {1.1}, {0.2}},
        {"a repeated branch: the last value holds", {1, 1}, {0.9, 1.1}, {0.1, -0.1}},
        {"a self-loop off nominal tap", {3}, {1.2}, {0.3}},
        {"no branch", {}, {}, {}},
    };
    for (const TapCase& c : cases) {
        expectSameAsRebuild(g, c.idx, c.m, c.tau, c.why);
    }
}

TEST(AdmittanceMatrices, ModifyTapsTouchesOnlyTheBranchEntries) {
    AdmittanceMatrices a = viaIndices(handGrid());
    const arma::cx_mat before = arma::cx_mat(a.Ybus);
    a.modify_taps(IndexVector{1}, RealVector{1.0}, RealVector{0.0});
    const arma::cx_mat after = arma::cx_mat(a.Ybus);
    // The line's entries stay; the transformer's four entries now carry the nominal-tap values.
    EXPECT_EQ(after(0, 0), before(0, 0));
    EXPECT_EQ(after(0, 1), before(0, 1));
    // With nominal taps the transformer has yff = -j5 + j0.02 = -j4.98 and yft = j5. The diagonal
    // of bus 1 also holds the share of the line, and that of bus 2 the bus shunt.
    EXPECT_NEAR(std::abs(after(1, 1) - (hand::lineYff + cx(0, -4.98))), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(after(1, 2) - cx(0, 5)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(after(2, 1) - cx(0, 5)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(after(2, 2) - (cx(0, -4.98) + hand::shunt2)), 0.0, 1e-12);
}

TEST(AdmittanceMatrices, CopiesCarryTheirOwnSlots) {
    const AdmittanceMatrices original = viaIndices(handGrid());
    AdmittanceMatrices copy = original;
    // A copy that kept references into the storage of the original would write the new values
    // there.
    copy.modify_taps(IndexVector{1}, RealVector{1.0}, RealVector{0.0});
    EXPECT_TRUE(near(arma::cx_mat(original.Ybus), hand::Ybus())) << "the copy must not write into the original";
    // Shows that the change did reach the copy; otherwise the check above would prove nothing.
    EXPECT_FALSE(near(arma::cx_mat(copy.Ybus), hand::Ybus()));
}

// Index errors and dimension errors are told apart: out_of_range is also a logic_error.
enum class Fails { Index, Size, BadArgument };

::testing::AssertionResult failsWith(const std::function<void()>& run, Fails kind) {
    // The order of the handlers matters: out_of_range and invalid_argument both derive from
    // logic_error, so a logic_error handler placed first would take them as size errors.
    // Exceptions of other kinds pass through to the test.
    try {
        run();
    } catch (const std::out_of_range& e) {
        if (kind == Fails::Index) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "index error " << e.what();
    } catch (const std::invalid_argument& e) {
        if (kind == Fails::BadArgument) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "invalid argument " << e.what();
    } catch (const std::logic_error& e) {
        // Only logic errors that are neither index errors nor invalid arguments arrive here.
        if (kind == Fails::Size) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "size error " << e.what();
    }
    return ::testing::AssertionFailure() << "nothing thrown";
}

TEST(AdmittanceMatrices, InputsOfTheWrongLengthOrRangeThrow) {
    struct BadInput {
        std::string why;
        std::function<void()> run;
        Fails kind;
    };
    const BranchArrays g = handGrid();
    // Edits a copy and returns it, so that each case starts from the intact grid and has a single
    // thing wrong with it.
    const auto changed = [&g](const std::function<void(BranchArrays&)>& edit) {
        BranchArrays c = g;
        edit(c);
        return c;
    };
    const std::vector<BadInput> cases = {
        {"from bus past the bus count", [&] { viaIndices(changed([](BranchArrays& c) { c.F[1] = 3; })); },
         Fails::Index},
        {"negative to bus", [&] { viaIndices(changed([](BranchArrays& c) { c.T[0] = -1; })); }, Fails::Index},
        {"one resistance short", [&] { viaIndices(changed([](BranchArrays& c) { c.R.resize(1); })); }, Fails::Size},
        {"tap angles short", [&] { viaConnectivity(changed([](BranchArrays& c) { c.tap_angle.resize(1); })); },
         Fails::Size},
        {"F short", [&] { viaIndices(changed([](BranchArrays& c) { c.F.resize(1); })); }, Fails::Size},
        {"bus shunts of another bus count",
         [&] { viaIndices(changed([](BranchArrays& c) { c.Yshunt_bus.resize(2); })); }, Fails::Size},
        {"connectivity of another branch count",
         [&] {
             // Keeps only the first row of Cf, one branch where the other inputs describe two.
             const ConnectivityMatrices c = g.connectivity();
             computeAdmittances(g.R, g.X, g.G, g.B, g.tap_module, g.tap_angle, g.vtap_f, g.vtap_t,
                                IntSparseMatrix(c.Cf.rows(0, 0)), c.Ct, g.F, g.T, g.Yshunt_bus);
         },
         Fails::Size},
        {"connectivity row with two buses",
         [&] {
             // Gives branch 0 a second from bus, so its row no longer names a single one.
             IntSparseMatrix Cf = g.fullCf();
             Cf(0, 2) = 1;
             computeAdmittances(g.R, g.X, g.G, g.B, g.tap_module, g.tap_angle, g.vtap_f, g.vtap_t, Cf, g.fullCt(), g.F,
                                g.T, g.Yshunt_bus);
         },
         Fails::BadArgument},
        {"F that disagrees with the connectivity",
         [&] {
             // F says that branch 0 starts at bus 2, while the connectivity, taken from the
             // unedited grid, says otherwise.
             const BranchArrays c = changed([](BranchArrays& x) { x.F[0] = 2; });
             computeAdmittances(c.R, c.X, c.G, c.B, c.tap_module, c.tap_angle, c.vtap_f, c.vtap_t, g.fullCf(),
                                g.fullCt(), c.F, c.T, c.Yshunt_bus);
         },
         Fails::Index},
        {"tap change of a branch past the end",
         [&] { viaIndices(g).modify_taps(IndexVector{2}, RealVector{1.0}, RealVector{0.0}); }, Fails::Index},
        {"tap change with fewer modules than branches",
         [&] {
             // Two branches and two angles but one module: the lengths must be compared before any
             // value is read.
             viaIndices(g).modify_taps(IndexVector{0, 1}, RealVector{1.0}, RealVector{0.0, 0.0});
         },
         Fails::Size},
    };
    for (const BadInput& c : cases) {
        EXPECT_TRUE(failsWith(c.run, c.kind)) << c.why;
    }
}

TEST(AdmittanceMatrices, FailedTapChangeLeavesEverythingAsItWas) {
    AdmittanceMatrices a = viaIndices(handGrid());
    // Branch 1 is valid and listed before branch 5, which does not exist. All indices therefore
    // have to be checked before the first write, or branch 1 would already carry its new tap.
    EXPECT_THROW(a.modify_taps(IndexVector{1, 5}, RealVector{1.0, 1.0}, RealVector{0.0, 0.0}), std::out_of_range);
    EXPECT_TRUE(near(arma::cx_mat(a.Ybus), hand::Ybus()));
    EXPECT_NEAR(std::abs(a.yff[1] - hand::trYff), 0.0, 1e-12);
}

TEST(AdmittanceMatrices, ConstructorRejectsMatricesWithoutTheBranchEntries) {
    // Ybus without the transformer's off-diagonal entries cannot take its tap changes in place.
    const AdmittanceMatrices a = viaIndices(handGrid());
    arma::cx_mat dense = arma::cx_mat(a.Ybus);
    // The conversion back to a sparse matrix drops zeros, so the entry at row 1, column 2 no
    // longer exists and the constructor finds no place for the transformer's yft.
    dense(1, 2) = 0;
    EXPECT_THROW(AdmittanceMatrices(ComplexSparseMatrix(dense), a.Yf, a.Yt, a.Yshunt_bus, a.ys, a.ysh2, a.vtap_f,
                                    a.vtap_t, a.yff, a.yft, a.ytf, a.ytt, a.F, a.T),
                 std::out_of_range);
}

TEST(AdmittanceMatrices, IsolatedBusWithoutShuntHasNoDiagonalEntry) {
    BranchArrays g = handGrid();
    // Adds a bus that no branch touches. The shunt vector must grow with it, and its new entry is
    // set to zero explicitly.
    g.nbus = 4;
    g.Yshunt_bus.resize(4);
    g.Yshunt_bus[3] = 0;
    for (const Builder& b : builders()) {
        const AdmittanceMatrices a = b.build(g);
        // Not even a stored zero is allowed in the column of the isolated bus.
        EXPECT_EQ(a.Ybus.col(3).n_nonzero, 0u) << b.name;
        // The first three buses must come out as they do without the extra bus.
        EXPECT_TRUE(near(arma::cx_mat(a.Ybus).submat(0, 0, 2, 2), hand::Ybus())) << b.name;
    }
}

} // namespace
} // namespace ondrix
