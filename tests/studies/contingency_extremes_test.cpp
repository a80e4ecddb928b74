/*
 * Checks that gathering contingency results in accumulators before writing them gives the same
 * extremes, bit for bit, as writing each group straight into the results. Random but repeatable
 * snapshots go through setContingency for the reference, then through add, merge and
 * mergeExtremes, and the two outcomes are compared. An accumulator takes its sizes from a result
 * set, gathers groups, and has to be cleared before it is reused for other groups. A second test
 * covers an empty accumulator, mismatched sizes and a step out of range.
 */
#include "studies/contingency_extremes.h"

#include "studies/contingency_analysis_results.h"
#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ondrix {
namespace {

// Sizes with every kind of element: 3 buses, 4 branches, 2 HVDC links, 2 converters, 2 generators, 1 battery,
// 1 shunt.
ContingencyAnalysisResults sized() {
    return ContingencyAnalysisResults(3, 4, 2, 2, 2, 1, 1, TimeArray{0, 3600});
}

// Values from a few of equal magnitude and opposite signs, so that ties are common; their magnitudes and squares
// are exact, so that comparing either orders them alike.
NumericPowerFlowResults snapshot(std::mt19937& rng) {
    // For example, 3+4i and -5 both have magnitude 5 and square 25, so only the tie rule decides
    // which of them is kept.
    const std::complex<double> pool[] = {{1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}, {3.0, 4.0},   {-5.0, 0.0},
                                         {2.0, 0.0}, {0.0, -2.0}, {0.5, 0.0}, {-0.25, 0.0}, {0.0, 0.0}};
    std::uniform_int_distribution<int> pick(0, 9);
    const auto c = [&](ComplexVector& v) {
        for (auto& x : v) {
            x = pool[pick(rng)];
        }
    };
    const auto r = [&](RealVector& v) {
        for (auto& x : v) {
            // Two separate draws are added, so -5 and 4 give -1. The sums are multiples of 0.25
            // and therefore exact.
            x = pool[pick(rng)].real() + pool[pick(rng)].imag();
        }
    };
    NumericPowerFlowResults s(3, 4, 2, 2);
    for (ComplexVector* v : {&s.V, &s.S, &s.Sf, &s.St, &s.If, &s.It, &s.loading, &s.losses, &s.St_vsc, &s.It_vsc,
                             &s.Pf_hvdc, &s.Pt_hvdc, &s.losses_hvdc}) {
        c(*v);
    }
    // The constructor call gives no sizes for these three, so they are set before the fill below,
    // which only visits elements that already exist.
    s.gen_q.set_size(2);
    s.battery_q.set_size(1);
    s.shunt_q.set_size(1);
    for (RealVector* v : {&s.tap_module, &s.tap_angle, &s.loading_hvdc, &s.Pf_vsc, &s.If_vsc, &s.losses_vsc,
                          &s.loading_vsc, &s.gen_q, &s.battery_q, &s.shunt_q}) {
        r(*v);
    }
    // Errors run from 0 to 9e-9 and repeat often; about one group in ten is not converged.
    s.error = 1e-9 * pick(rng);
    s.converged = pick(rng) != 0;
    return s;
}

void expectSameBits(const PowerFlowResults& a, const PowerFlowResults& b) {
    const auto same = [](const auto& x, const auto& y) { return test::sameBits(x, y); };
    EXPECT_TRUE(same(a.voltage, b.voltage) && same(a.S, b.S) && same(a.Sf, b.Sf) && same(a.St, b.St));
    EXPECT_TRUE(same(a.If, b.If) && same(a.It, b.It) && same(a.loading, b.loading) && same(a.losses, b.losses));
    EXPECT_TRUE(same(a.tap_module, b.tap_module) && same(a.tap_angle, b.tap_angle));
    EXPECT_TRUE(same(a.Pf_hvdc, b.Pf_hvdc) && same(a.Pt_hvdc, b.Pt_hvdc) && same(a.losses_hvdc, b.losses_hvdc) &&
                same(a.loading_hvdc, b.loading_hvdc));
    EXPECT_TRUE(same(a.Pf_vsc, b.Pf_vsc) && same(a.St_vsc, b.St_vsc) && same(a.If_vsc, b.If_vsc) &&
                same(a.It_vsc, b.It_vsc) && same(a.losses_vsc, b.losses_vsc) && same(a.loading_vsc, b.loading_vsc));
    EXPECT_TRUE(same(a.gen_q, b.gen_q) && same(a.battery_q, b.battery_q) && same(a.shunt_q, b.shunt_q));
    EXPECT_TRUE(same(a.error_values, b.error_values));
    EXPECT_TRUE(arma::all(a.converged_values == b.converged_values));
}

// The groups merged one by one, and the same groups gathered in runs of any length and merged run after run:
// the same bits, ties and signs included.
TEST(ContingencyExtremesTest, RunsMergeAsTheirGroupsOneByOne) {
    std::mt19937 rng(11);
    std::vector<NumericPowerFlowResults> groups;
    for (int i = 0; i < 40; ++i) {
        groups.push_back(snapshot(rng));
    }
    ContingencyAnalysisResults one_by_one = sized();
    for (const auto& g : groups) {
        one_by_one.setContingency(g, 1);
    }
    // Forty groups in runs of 7 make five full runs and a last one of 5, while 40 puts them all in
    // a single run.
    for (const std::size_t length : {1u, 2u, 3u, 7u, 40u}) {
        SCOPED_TRACE(length);
        ContingencyAnalysisResults by_runs = sized();
        ContingencyExtremes step(by_runs.max_values);
        ContingencyExtremes run(by_runs.max_values);
        for (std::size_t first = 0; first < groups.size(); first += length) {
            // Without this, groups of earlier runs would be merged into the step again and raise
            // the overload counts.
            run.clear();
            for (std::size_t g = first; g < std::min(groups.size(), first + length); ++g) {
                run.add(groups[g]);
            }
            step.merge(run);
        }
        by_runs.mergeExtremes(step, 1);
        expectSameBits(one_by_one.max_values, by_runs.max_values);
        expectSameBits(one_by_one.min_values, by_runs.min_values);
        EXPECT_TRUE(arma::all(arma::vectorise(one_by_one.br_overload_count == by_runs.br_overload_count)));
    }
    // A row already holding groups (a step named twice) takes more by the results' own merge.
    ContingencyAnalysisResults twice = sized();
    ContingencyExtremes half(twice.max_values);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        half.add(groups[g]);
        // Groups 0 to 19 go into a fresh row, then 20 to 39 into the row that already holds them.
        if (g == 19 || g + 1 == groups.size()) {
            twice.mergeExtremes(half, 1);
            half.clear();
        }
    }
    expectSameBits(one_by_one.max_values, twice.max_values);
    expectSameBits(one_by_one.min_values, twice.min_values);
    // Guards against an empty check: equal counts would prove little if no branch were ever
    // overloaded.
    EXPECT_GT(arma::accu(one_by_one.br_overload_count.row(1)), 0u);
}

TEST(ContingencyExtremesTest, EmptyRunsAndWrongSizes) {
    ContingencyAnalysisResults r = sized();
    ContingencyExtremes run(r.max_values);
    r.mergeExtremes(run, 0); // nothing gathered: nothing written
    EXPECT_EQ(arma::abs(r.max_values.voltage.byStep()).max(), 0.0);
    std::mt19937 rng(3);
    NumericPowerFlowResults wrong = snapshot(rng);
    wrong.Sf.set_size(3);
    EXPECT_THROW(run.add(wrong), std::invalid_argument);
    // The rejected group must leave the run as empty as before.
    EXPECT_FALSE(run.started());
    run.add(snapshot(rng));
    // The results have two steps, so 2 is the first row out of range.
    EXPECT_THROW(r.mergeExtremes(run, 2), std::out_of_range);
    // Four buses against the run's three; step 0 exists here, so the sizes alone cause the throw.
    ContingencyAnalysisResults other(4, 4, 2, 2, 2, 1, 1, TimeArray{0});
    EXPECT_THROW(other.mergeExtremes(run, 0), std::invalid_argument);
}

} // namespace
} // namespace ondrix
