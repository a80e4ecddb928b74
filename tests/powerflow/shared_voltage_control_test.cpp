/*
 * Checks shareByWeight, which splits a total over plants in proportion to their weights and keeps
 * each share within its plant's limits. One table holds the inputs and the expected shares, and a
 * single loop runs it. When the total lies outside what the limits allow, the shares end at the
 * limits and no longer add up to it.
 */
#include "powerflow/shared_voltage_control.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace ondrix {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Shares q_i = clamp(w_i lambda, lo_i, hi_i) that sum to the total; each expected row is worked by hand from the
// plants that reach a limit and lambda for the rest.
TEST(SharedVoltageControl, SharesByWeightWithinTheLimits) {
    struct Case {
        const char* why;
        std::vector<double> w, lo, hi;
        double total;
        std::vector<double> q;
    };
    // For weights 60 and 40 with a first limit of 0.3, the plain split 0.6 / 0.4 breaks the limit;
    // the first plant stays at 0.3 and the other takes 1.0 - 0.3 = 0.7.
    const Case cases[] = {
        {"equal weights", {1, 1}, {-inf, -inf}, {inf, inf}, 1.0, {0.5, 0.5}},
        {"60 / 40", {60, 40}, {-inf, -inf}, {inf, inf}, 1.0, {0.6, 0.4}},
        {"negative total", {60, 40}, {-inf, -inf}, {inf, inf}, -0.5, {-0.3, -0.2}},
        {"one at its limit, the other takes the rest", {60, 40}, {-1, -1}, {0.3, 1}, 1.0, {0.3, 0.7}},
        {"one at its lower limit", {3, 1}, {-0.1, -1}, {1, 1}, -0.8, {-0.1, -0.7}},
        {"two of three at their limits: 0.1 + 0.2 + lambda = 0.9",
         {1, 1, 1},
         {-1, -1, -1},
         {0.1, 0.2, inf},
         0.9,
         {0.1, 0.2, 0.6}},
        {"beyond the range: all at the upper limits", {60, 40}, {-0.2, -0.15}, {0.2, 0.15}, 1.0, {0.2, 0.15}},
        {"at the range's end exactly", {60, 40}, {-0.2, -0.15}, {0.2, 0.15}, 0.35, {0.2, 0.15}},
        {"below the range: all at the lower limits", {60, 40}, {-0.2, -0.15}, {0.2, 0.15}, -1.0, {-0.2, -0.15}},
        {"a weight of 0 gives nothing", {0, 1}, {-1, -1}, {1, 1}, 0.5, {0.0, 0.5}},
        {"limits given the wrong way round", {1, 1}, {0.3, 1}, {-1, -1}, 1.0, {0.3, 0.7}},
        {"nothing to give", {60, 40}, {-1, -1}, {1, 1}, 0.0, {0.0, 0.0}},
    };
    // Reused between rows, so shareByWeight must resize it: the row of three plants is followed by
    // rows of two.
    std::vector<double> q;
    for (const Case& c : cases) {
        shareByWeight(c.w, c.lo, c.hi, c.total, q);
        ASSERT_EQ(q.size(), c.q.size()) << c.why;
        for (size_t i = 0; i < q.size(); ++i)
            EXPECT_NEAR(q[i], c.q[i], 1e-12) << c.why << ", plant " << i;
    }
}

} // namespace
} // namespace ondrix
