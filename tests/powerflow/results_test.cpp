/*
 * Checks the containers that hold power flow answers, with numbers set by hand and no solver run,
 * so the tests compare exactly. NumericPowerFlowResults holds the answer of one solve;
 * PowerFlowResults holds one row per time step and takes such an answer through setAt, or merges
 * it into a stored row through setMaxAt and setMinAt. snapshot() supplies the answer that the row
 * tests share. The remaining tests cover merging bare flows, merging an island into the whole, the
 * convergence report and the search for numbers that are not finite.
 */
#include "powerflow/attempt_mismatch.h"
#include "powerflow/convergence_report.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/power_flow_results.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using C = std::complex<double>;

// Time stamps 3600 apart from 0, so n = 3 gives 0, 3600 and 7200. The results take their number of
// rows from the length of this array.
TimeArray hours(arma::uword n) {
    TimeArray t;
    for (arma::uword i = 0; i < n; ++i) {
        t.push_back(3600 * i);
    }
    return t;
}

TEST(PowerFlowResults, ShapesAreTimeStepsByElements) {
    struct Case {
        arma::uword nt;
    };
    // With no time step the matrices have no rows but keep their column counts, and the sum over
    // an empty matrix is 0, so the same checks serve both cases.
    for (const Case c : {Case{3}, Case{0}}) {
        // nbus 4, nbr 5, nhvdc 2, nvsc 1, ngen 3, nbatt 0, nsh 6
        const PowerFlowResults r(4, 5, 2, 1, 3, 0, 6, hours(c.nt));
        const std::string row = "nt " + std::to_string(c.nt);
        EXPECT_EQ(r.name, "Power flow") << row;
        EXPECT_EQ(r.study_results_type, StudyResultsType::PowerFlow) << row;
        EXPECT_EQ(r.elapsed, 0.0) << row;
        EXPECT_FALSE(r.clustering_results.has_value()) << row;
        // The seven element counts differ from one another, so a matrix sized by the wrong count
        // shows up as a wrong width.
        const std::vector<std::pair<std::string, std::pair<arma::uword, arma::uword>>> shapes = {
            {"voltage", {r.voltage.n_rows, r.voltage.n_cols}},
            {"S", {r.S.n_rows, r.S.n_cols}},
            {"Sf", {r.Sf.n_rows, r.Sf.n_cols}},
            {"It", {r.It.n_rows, r.It.n_cols}},
            {"tap_angle", {r.tap_angle.n_rows, r.tap_angle.n_cols}},
            {"losses", {r.losses.n_rows, r.losses.n_cols}},
            {"Pf_hvdc", {r.Pf_hvdc.n_rows, r.Pf_hvdc.n_cols}},
            {"loading_hvdc", {r.loading_hvdc.n_rows, r.loading_hvdc.n_cols}},
            {"St_vsc", {r.St_vsc.n_rows, r.St_vsc.n_cols}},
            {"gen_q", {r.gen_q.n_rows, r.gen_q.n_cols}},
            {"battery_q", {r.battery_q.n_rows, r.battery_q.n_cols}},
            {"shunt_q", {r.shunt_q.n_rows, r.shunt_q.n_cols}},
        };
        // Matched to shapes by position: entry 10 is battery_q with width 0. A matrix added to
        // shapes needs its width at the same place here, or the loop reads past the end.
        const std::vector<arma::uword> widths = {4, 4, 5, 5, 5, 5, 2, 2, 1, 3, 0, 6};
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            EXPECT_EQ(shapes[i].second.first, c.nt) << row << " " << shapes[i].first;
            EXPECT_EQ(shapes[i].second.second, widths[i]) << row << " " << shapes[i].first;
        }
        EXPECT_EQ(r.error_values.n_elem, c.nt) << row;
        EXPECT_EQ(r.converged_values.n_elem, c.nt) << row;
        // Sums the moduli, as entries of opposite sign would cancel in a plain sum.
        EXPECT_EQ(arma::accu(arma::abs(r.voltage.byStep())), 0.0) << row;
    }
}

// One answer for two buses, one branch, one HVDC link and one converter. Its active powers agree
// with its losses; for the branch, 49 + j9 and -48.5 - j8 leave 0.5 + j1.
NumericPowerFlowResults snapshot() {
    NumericPowerFlowResults s(2, 1, 1, 1);
    s.V = {C(1.0, 0.0), C(0.98, -0.05)};
    s.S = {C(50, 10), C(-50, -12)};
    s.Sf = {C(49, 9)};
    s.St = {C(-48.5, -8)};
    s.If = {C(0.5, -0.1)};
    s.It = {C(-0.5, 0.1)};
    s.loading = {C(0.49, 0.09)};
    s.losses = {C(0.5, 1)};
    s.tap_module = {1.02};
    s.tap_angle = {-0.1};
    // The imaginary part makes the real-part rule visible: 10 + j3 has to be stored as 10.
    s.Pf_hvdc = {C(10, 3)};
    s.Pt_hvdc = {C(-9.5, 2)};
    s.losses_hvdc = {C(0.5, 7)};
    s.loading_hvdc = {0.1};
    s.Pf_vsc = {3};
    s.St_vsc = {C(-2.9, 1)};
    s.If_vsc = {0.03};
    s.It_vsc = {C(0.02, 0.01)};
    s.losses_vsc = {0.1};
    s.loading_vsc = {0.3};
    s.error = 1e-9;
    s.converged = true;
    return s;
}

TEST(PowerFlowResults, SetAtWritesOneRowOnly) {
    // Row 1 lies between two others, so a write that spills to either side is seen in row 0 or row
    // 2.
    PowerFlowResults r(2, 1, 1, 1, 0, 0, 0, hours(3));
    const NumericPowerFlowResults s = snapshot();
    r.setAt(s, 1);
    // Armadillo's t() conjugates a complex vector, so a row filled through it would hold 0.98 +
    // j0.05 here; st() keeps the sign.
    EXPECT_EQ(r.voltage(1, 1), C(0.98, -0.05)) << "not conjugated";
    EXPECT_EQ(r.S(1, 0), C(50, 10));
    EXPECT_EQ(r.St(1, 0), C(-48.5, -8));
    EXPECT_EQ(r.tap_module(1, 0), 1.02);
    EXPECT_EQ(r.Pf_hvdc(1, 0), 10.0) << "real part of the HVDC power";
    EXPECT_EQ(r.losses_hvdc(1, 0), 0.5);
    EXPECT_EQ(r.It_vsc(1, 0), C(0.02, 0.01));
    EXPECT_EQ(r.error_values(1), 1e-9);
    EXPECT_EQ(r.converged_values(1), 1);
    for (arma::uword t : {0u, 2u}) {
        EXPECT_EQ(arma::abs(r.voltage.row(t)).max(), 0.0) << "row " << t;
        EXPECT_EQ(r.converged_values(t), 0) << "row " << t;
    }
    EXPECT_THROW(r.setAt(s, 3), std::out_of_range);
    // Three buses against the two of the results. EXPECT_THROW also accepts types derived from
    // std::logic_error, such as std::invalid_argument.
    NumericPowerFlowResults wrong(3, 1, 1, 1);
    EXPECT_THROW(r.setAt(wrong, 0), std::logic_error);
}

TEST(PowerFlowResults, MaxAndMinMergesKeepExtremes) {
    PowerFlowResults r(2, 1, 1, 1, 0, 0, 0, hours(1));
    NumericPowerFlowResults base = snapshot();
    // The row is stored before any merge because a new one holds zeros, and a minimum by modulus
    // would keep those zeros as voltages.
    r.setAt(base, 0);

    NumericPowerFlowResults s = base;
    s.V(0) = C(0.0, 1.0);       // same modulus as stored 1 + 0j: the snapshot wins the tie
    s.V(1) = C(0.5, 0.0);       // smaller modulus
    s.tap_angle(0) = 0.05;      // larger by sign, smaller by magnitude
    s.Pf_hvdc(0) = C(11, -100); // compared by real part
    s.error = 1e-3;
    s.converged = false;

    // Each merge works on its own copy, so both start from the same stored row.
    PowerFlowResults mx = r;
    mx.setMaxAt(s, 0);
    EXPECT_EQ(mx.voltage(0, 0), C(0.0, 1.0));
    EXPECT_EQ(mx.voltage(0, 1), C(0.98, -0.05));
    EXPECT_EQ(mx.tap_angle(0, 0), 0.05);
    EXPECT_EQ(mx.Pf_hvdc(0, 0), 11.0);
    EXPECT_EQ(mx.error_values(0), 1e-3);
    EXPECT_EQ(mx.converged_values(0), 0);

    PowerFlowResults mn = r;
    mn.setMinAt(s, 0);
    EXPECT_EQ(mn.voltage(0, 0), C(0.0, 1.0)) << "ties go to the snapshot in the minimum too";
    EXPECT_EQ(mn.voltage(0, 1), C(0.5, 0.0));
    EXPECT_EQ(mn.tap_angle(0, 0), -0.1);
    EXPECT_EQ(mn.Pf_hvdc(0, 0), 10.0);
    // The error follows the minimum while the converged flag is 1 only if both sides converged, so
    // a merged row can hold the error 1e-9 beside a flag of 0.
    EXPECT_EQ(mn.error_values(0), 1e-9);
    EXPECT_EQ(mn.converged_values(0), 0);

    EXPECT_THROW(mx.setMaxAt(s, 1), std::out_of_range);
    NumericPowerFlowResults narrow(1, 1, 1, 1);
    EXPECT_THROW(mx.setMaxAt(narrow, 0), std::invalid_argument);
}

TEST(PowerFlowResults, FlowMergesCompareModulusWithSignedFlow) {
    struct Case {
        std::string why;
        bool max;
        C Sf, St, loading; // stored
        double Pf, load;   // incoming
        C Sf_out, St_out, loading_out;
    };
    // In these rows Pf is held against |Sf| and -Pf against |St|, each with its sign. First row:
    // -5 is not above 3, so Sf stays, but 5 is above |-2 + j1| = 2.24, so St becomes 5. Last row:
    // -1 is below 3 and 1 is below 3, so both ends change. The loading is compared on its own: 0.7
    // is not below 0.5 and is dropped.
    const std::vector<Case> cases = {
        {"max: negative flow never replaces Sf, sets St", true, C(3, 0), C(-2, 1), C(0.1, 0), -5, 0.2, C(3, 0), C(5, 0),
         C(0.2, 0)},
        {"max: positive flow replaces a smaller Sf, never St", true, C(0, 3), C(-4, 0), C(0.9, 0), 5, 0.5, C(5, 0),
         C(-4, 0), C(0.9, 0)},
        {"min: a stored modulus above the signed flow is replaced at both ends", false, C(3, 0), C(-3, 0), C(0.5, 0),
         -1, 0.7, C(-1, 0), C(1, 0), C(0.5, 0)},
    };
    for (const auto& c : cases) {
        PowerFlowResults r(1, 1, 0, 0, 0, 0, 0, hours(1));
        r.Sf(0, 0) = c.Sf;
        r.St(0, 0) = c.St;
        r.loading(0, 0) = c.loading;
        if (c.max) {
            r.setMaxFlowsAt(RealVector{c.Pf}, RealVector{c.load}, 0);
        } else {
            r.setMinFlowsAt(RealVector{c.Pf}, RealVector{c.load}, 0);
        }
        EXPECT_EQ(r.Sf(0, 0), c.Sf_out) << c.why;
        EXPECT_EQ(r.St(0, 0), c.St_out) << c.why;
        EXPECT_EQ(r.loading(0, 0), c.loading_out) << c.why;
    }
}

TEST(NumericPowerFlowResults, IslandMergeScattersAndCombinesStatus) {
    NumericPowerFlowResults whole(4, 3, 0, 0);
    // A new result is not converged, so without this line the false expected after the merge would
    // prove nothing about the island's flag.
    whole.converged = true;
    whole.error = 1e-8;
    NumericPowerFlowResults island(2, 1, 0, 0);
    island.V = {C(1.01, 0), C(0.97, -0.1)};
    island.S = {C(1, 1), C(2, 2)};
    island.Sf = {C(7, 1)};
    island.tap_module = {0.95};
    island.error = 1e-4;
    island.converged = false;
    island.iterations = 7;
    // Island bus 0 goes to bus 3, island bus 1 to bus 1, and the island's branch to branch 2. The
    // bus map is not ascending, so the merge has to follow it entry by entry. Buses outside the
    // map keep their values.
    whole.apply_from_island(island, IndexVector{3, 1}, IndexVector{2}, IndexVector{}, IndexVector{});
    EXPECT_EQ(whole.V(3), C(1.01, 0));
    EXPECT_EQ(whole.V(1), C(0.97, -0.1));
    EXPECT_EQ(whole.V(0), C(0, 0));
    EXPECT_EQ(whole.S(1), C(2, 2));
    EXPECT_EQ(whole.Sf(2), C(7, 1));
    EXPECT_EQ(whole.tap_module(2), 0.95);
    EXPECT_FALSE(whole.converged);
    EXPECT_EQ(whole.error, 1e-4);
    // A caller that wants the count combines it itself, as solvedByCuts does by taking the largest
    // over the islands.
    EXPECT_EQ(whole.iterations, 0u) << "iterations are not merged";
    EXPECT_THROW(whole.apply_from_island(island, IndexVector{4, 0}, IndexVector{0}, IndexVector{}, IndexVector{}),
                 std::out_of_range);
}

TEST(NumericPowerFlowResults, ConstructionAndReport) {
    const NumericPowerFlowResults r(3, 2, 1, 4);
    EXPECT_EQ(r.V.n_elem, 3u);
    EXPECT_EQ(r.loading.n_elem, 2u);
    EXPECT_EQ(r.loading_hvdc.n_elem, 1u);
    EXPECT_EQ(r.It_vsc.n_elem, 4u);
    EXPECT_EQ(r.gen_q.n_elem, 0u);
    EXPECT_EQ(r.method, SolverType::NoSolver);
    EXPECT_FALSE(r.converged);
    ConvergenceReport report;
    // Each add appends one entry to the report's parallel vectors, so index 1 means the second
    // attempt in all of them.
    report.add(SolverType::NR, true, 1e-9, 0.01, 3);
    report.add(SolverType::LM, false, 0.1, 0.02, 25);
    ASSERT_EQ(report.methods.size(), 2u);
    EXPECT_EQ(report.methods[1], SolverType::LM);
    EXPECT_EQ(report.iterations[1], 25u);
}

TEST(NumericPowerFlowResults, AllFiniteFindsAnyNonFiniteNumber) {
    // Every vector of a result, real or complex, the bad number in either part; the finite extremes pass.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    NumericPowerFlowResults r(3, 2, 2, 2);
    // A check that added up or squared these entries would overflow to infinity and reject a
    // result whose numbers are all finite.
    r.V.fill(C(big, -tiny));
    r.S.fill(C(-0.0, -big));
    r.tap_module.ones(2);
    // The constructor leaves the unit vectors empty; they are sized here so that the writes to
    // gen_q(4) and shunt_q(0) below have an element to hit.
    r.gen_q.zeros(5);
    r.shunt_q.zeros(1);
    r.error = 1e-9;
    // Stops the test if the starting result already fails, since every EXPECT_FALSE below would
    // then pass whatever was put in.
    ASSERT_TRUE(allFinite(r));
    using Put = std::function<void(NumericPowerFlowResults&, double)>;
    const std::vector<std::pair<Put, std::string>> places = {
        {[](NumericPowerFlowResults& x, double v) { x.V(2) = C(v, 0.0); }, "V, real part, last bus"},
        {[](NumericPowerFlowResults& x, double v) { x.S(0) = C(0.0, v); }, "S, imaginary part"},
        {[](NumericPowerFlowResults& x, double v) { x.tap_module(1) = v; }, "tap module"},
        {[](NumericPowerFlowResults& x, double v) { x.It_vsc(0) = C(v, 1.0); }, "converter current"},
        {[](NumericPowerFlowResults& x, double v) { x.gen_q(4) = v; }, "generator Q"},
        {[](NumericPowerFlowResults& x, double v) { x.shunt_q(0) = v; }, "shunt Q"},
        {[](NumericPowerFlowResults& x, double v) { x.error = v; }, "error"},
    };
    for (const auto& [put, where] : places) {
        // NaN compares false with everything, so a check that only looks for values above a bound
        // would catch the infinities and miss it.
        for (const double bad : {inf, -inf, nan, -nan}) {
            // A fresh copy for each number, so that one bad entry cannot hide that the next goes
            // unnoticed.
            NumericPowerFlowResults x = r;
            put(x, bad);
            EXPECT_FALSE(allFinite(x)) << where << " " << bad;
        }
    }
    // A loading divides a flow by a rate, which the solve does not read: one that is not finite leaves the answer
    // whole.
    const std::vector<std::pair<Put, std::string>> loadings = {
        {[](NumericPowerFlowResults& x, double v) { x.loading(1) = C(0.0, v); }, "loading"},
        {[](NumericPowerFlowResults& x, double v) { x.loading_vsc(0) = v; }, "converter loading"},
        {[](NumericPowerFlowResults& x, double v) { x.loading_hvdc(1) = v; }, "HVDC loading"},
    };
    // ARateThatIsNoNumberLeavesTheSolveAsItIs shows the same rule from the solver's side: a NaN
    // rate gives a NaN loading in a converged answer.
    for (const auto& [put, where] : loadings) {
        for (const double bad : {inf, -inf, nan}) {
            NumericPowerFlowResults x = r;
            put(x, bad);
            EXPECT_TRUE(allFinite(x)) << where << " " << bad;
        }
    }
}

} // namespace
} // namespace ondrix
