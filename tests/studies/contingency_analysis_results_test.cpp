/*
 * Checks how contingency outcomes are folded into the per-step extremes and overload counts of
 * ContingencyAnalysisResults, and which defaults the study options start with. The merge tests
 * build a small result block, feed it one outcome after another by setContingency or
 * mergeLinearExtremes, and then read max_values, min_values and br_overload_count. Linear outcomes
 * arrive as flow and loading vectors, solved ones as a NumericPowerFlowResults. Merging is
 * cumulative: what a row holds depends on the calls made on it before, so the order of calls
 * within a test matters.
 */
#include "studies/contingency_analysis_options.h"
#include "studies/contingency_analysis_results.h"

#include <gtest/gtest.h>

#include <complex>

namespace ondrix {
namespace {

// One bus, two branches and nt time steps, stamped 0, 3600 and so on. With the default nt of 2 a
// test can write row 1 and use row 0 to show that other steps stay untouched.
ContingencyAnalysisResults twoBranchResults(std::size_t nt = 2) {
    TimeArray times;
    for (std::size_t t = 0; t < nt; ++t) {
        times.push_back(3600 * t);
    }
    return ContingencyAnalysisResults(1, 2, 0, 0, 0, 0, 0, times, std::nullopt);
}

// Pins the values a caller gets by setting nothing, so a changed default fails here first. Pf
// starts empty: no base flows are provided unless a caller fills it in.
TEST(ContingencyAnalysisOptionsTest, Defaults) {
    const ContingencyAnalysisOptions o;
    EXPECT_EQ(o.name, "ContingencyAnalysisOptions");
    EXPECT_EQ(o.contingency_method, ContingencyMethod::PowerFlow);
    EXPECT_EQ(o.pf_options.solver_type, SolverType::DC);
    EXPECT_FALSE(o.Pf.has_value());
    EXPECT_TRUE(o.lin_options.correct_values);
    EXPECT_DOUBLE_EQ(o.lin_options.ptdf_threshold, 0.001);
    EXPECT_DOUBLE_EQ(o.srap_max_power, 1400.0);
    EXPECT_EQ(o.srap_top_n, 5);
    EXPECT_DOUBLE_EQ(o.srap_dead_band, 10.0);
    EXPECT_DOUBLE_EQ(o.contingency_dead_band, 0.0);
}

TEST(ContingencyAnalysisResultsTest, LinearMergesKeepSignedExtremesByMagnitude) {
    ContingencyAnalysisResults r = twoBranchResults();
    // Branch 0 sees -50, +30, -10; branch 1 sees +5, -120, +60 (rate 100 on both).
    const double flows[3][2] = {{-50.0, 5.0}, {30.0, -120.0}, {-10.0, 60.0}};
    // Dividing by 100 turns the flows into loadings, so -120 gives -1.2. For branch 0 the minimum
    // goes from -50 to 30 to -10, while the maximum stays at -50.
    for (const auto& f : flows) {
        const RealVector Pf{f[0], f[1]};
        r.setContingency(Pf, Pf / 100.0, 1);
    }
    // Each block pointer refers into r, so r must stay alive and in place while the table is used.
    struct Row {
        const PowerFlowResults* block;
        arma::uword branch;
        double Sf;
        const char* why;
    };
    const Row rows[] = {{&r.max_values, 0, -50.0, "largest magnitude, negative"},
                        {&r.max_values, 1, -120.0, "largest magnitude, negative"},
                        {&r.min_values, 0, -10.0, "smallest magnitude (not 0 from the fresh row)"},
                        {&r.min_values, 1, 5.0, "smallest magnitude, positive"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(row.block->Sf(1, row.branch), std::complex<double>(row.Sf, 0.0));
        // A linear flow has no losses: what enters at one end leaves at the other, hence St is Sf
        // with its sign turned.
        EXPECT_EQ(row.block->St(1, row.branch), std::complex<double>(-row.Sf, 0.0));
        EXPECT_EQ(row.block->loading(1, row.branch), std::complex<double>(row.Sf / 100.0, 0.0));
    }
    // Only branch 1 under -120 MW was beyond its rate; row 0 was never written.
    EXPECT_EQ(r.br_overload_count(1, 0), 0u);
    EXPECT_EQ(r.br_overload_count(1, 1), 1u);
    EXPECT_EQ(arma::accu(r.br_overload_count.row(0)), 0u);
    EXPECT_EQ(arma::abs(r.max_values.Sf.row(0)).max(), 0.0);
    // Merging fills the extremes and counts alone; the average and deviation blocks keep their
    // zeros.
    EXPECT_EQ(arma::abs(r.avg_values.Sf.byStep()).max(), 0.0);
    EXPECT_EQ(arma::abs(r.std_values.loading.byStep()).max(), 0.0);
}

TEST(ContingencyAnalysisResultsTest, GatheredExtremesMergeLikeSingleGroups) {
    // Two groups merged one by one, then a worker's gathered extremes of two more groups at once.
    ContingencyAnalysisResults one_by_one = twoBranchResults(1);
    ContingencyAnalysisResults gathered = twoBranchResults(1);
    for (ContingencyAnalysisResults* r : {&one_by_one, &gathered}) {
        r->setContingency(RealVector{-50.0, 5.0}, RealVector{-0.5, 0.05}, 0);
    }
    one_by_one.setContingency(RealVector{70.0, -2.0}, RealVector{1.4, -0.02}, 0);
    one_by_one.setContingency(RealVector{-20.0, 8.0}, RealVector{-0.4, 0.08}, 0);
    // The worker's extremes of the two groups, by hand: of 70 and -20 the larger magnitude is 70
    // and the smaller -20; of -2 and 8 they are 8 and -2. Only the loading of 1.4 exceeds 1, which
    // gives the counts 1 and 0.
    gathered.mergeLinearExtremes(RealVector{70.0, 8.0}, RealVector{1.4, 0.08}, RealVector{-20.0, -2.0},
                                 RealVector{-0.4, -0.02}, IndexVector{1, 0}, 0);
    // A tolerance of 0 is right because merging selects values and computes none, so both ways
    // must agree exactly.
    EXPECT_TRUE(arma::approx_equal(one_by_one.max_values.Sf.byStep(), gathered.max_values.Sf.byStep(), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(one_by_one.min_values.Sf.byStep(), gathered.min_values.Sf.byStep(), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(one_by_one.max_values.St.byStep(), gathered.max_values.St.byStep(), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(one_by_one.min_values.loading.byStep(), gathered.min_values.loading.byStep(),
                                   "absdiff", 0.0));
    EXPECT_TRUE(arma::all(arma::vectorise(one_by_one.br_overload_count == gathered.br_overload_count)));
    EXPECT_EQ(gathered.min_values.Sf(0, 1), std::complex<double>(-2.0, 0.0));
}

TEST(ContingencyAnalysisResultsTest, OverloadCountsTakeMagnitudesAboveOne) {
    ContingencyAnalysisResults r = twoBranchResults(1);
    struct Row {
        double loading0, loading1;
        arma::uword count0, count1;
        const char* why;
    };
    // The counts are running totals, as the rows go into the same results one after another;
    // reordering them changes the expected numbers.
    const Row rows[] = {{0.5, 1.5, 0, 1, "one above 1"},
                        {0.5, 1.5, 0, 2, "the same again: counted twice"},
                        {1.0, -1.0, 0, 2, "exactly 1 in magnitude is no overload"},
                        {-1.01, 0.0, 1, 2, "below -1 is one"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        r.setContingency(RealVector{10.0, 20.0}, RealVector{row.loading0, row.loading1}, 0);
        EXPECT_EQ(r.br_overload_count(0, 0), row.count0);
        EXPECT_EQ(r.br_overload_count(0, 1), row.count1);
    }
}

TEST(ContingencyAnalysisResultsTest, BadRowsAndSizesWriteNothing) {
    ContingencyAnalysisResults r = twoBranchResults(1);
    // With one time step, row 1 is past the end. The loadings of 3 here and below would raise an
    // overload count if a refused call had written anything before throwing.
    EXPECT_THROW(r.setContingency(RealVector{1.0, 2.0}, RealVector{3.0, 3.0}, 1), std::out_of_range);
    EXPECT_THROW(r.setContingency(RealVector{1.0, 2.0, 3.0}, RealVector{3.0, 3.0, 3.0}, 0), std::invalid_argument);
    EXPECT_THROW(r.setContingency(RealVector{1.0}, RealVector{3.0}, 0), std::invalid_argument);
    // One branch where the results hold two.
    NumericPowerFlowResults small(1, 1, 0, 0);
    EXPECT_THROW(r.setContingency(small, 0), std::invalid_argument);
    EXPECT_EQ(arma::accu(r.br_overload_count), 0u);
    EXPECT_EQ(arma::abs(r.max_values.Sf.byStep()).max(), 0.0);
}

TEST(ContingencyAnalysisResultsTest, SolvedContingenciesStartTheRowAndMergeByModulus) {
    ContingencyAnalysisResults r = twoBranchResults(1);
    NumericPowerFlowResults a(1, 2, 0, 0);
    a.V(0) = {1.0, 0.0};
    a.Sf = ComplexVector{{30.0, 1.0}, {-80.0, 0.0}};
    a.loading = a.Sf / 50.0;
    a.converged = true;
    // The copy takes over converged = true as well, so both merged outcomes count as solved and
    // the row's flag can be 1.
    NumericPowerFlowResults b = a;
    b.V(0) = {0.9, 0.0};
    b.Sf = ComplexVector{{-40.0, 0.0}, {10.0, 0.0}};
    b.loading = b.Sf / 50.0;
    r.setContingency(a, 0);
    r.setContingency(b, 0);
    // The moduli decide and the whole complex value is kept: 40 beats about 30.02 for 30+1i, which
    // therefore becomes the minimum with its imaginary part.
    EXPECT_EQ(r.max_values.Sf(0, 0), std::complex<double>(-40.0, 0.0));
    EXPECT_EQ(r.min_values.Sf(0, 0), std::complex<double>(30.0, 1.0));
    EXPECT_EQ(r.min_values.Sf(0, 1), std::complex<double>(10.0, 0.0));
    EXPECT_EQ(r.min_values.voltage(0, 0), std::complex<double>(0.9, 0.0)); // not the 0 of a fresh row
    EXPECT_EQ(r.max_values.converged_values(0), 1);
    EXPECT_EQ(r.br_overload_count(0, 1), 1u); // -80 / 50
    EXPECT_EQ(r.br_overload_count(0, 0), 0u);
}

} // namespace
} // namespace ondrix
