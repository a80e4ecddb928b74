/*
 * Pins the text shortNumber gives a double, from zero and the points where plain and exponent form
 * meet to the largest and smallest values, infinities and NaN. One table holds each value with its
 * expected text and the reason, and a single loop compares them.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace ondrix {
namespace {

struct NumberCase {
    double value;
    const char* text;
    const char* why;
};

TEST(ShortNumber, SixSignificantDigitsAtMost) {
    const double inf = std::numeric_limits<double>::infinity();
    const NumberCase cases[] = {
        {0.0, "0", "zero without decimals"},
        {-0.0, "-0", "the sign of a negative zero stays"},
        {100.0, "100", "whole numbers without a point"},
        {0.35886712345, "0.358867", "rounded to six digits"},
        {1234567.0, "1.23457e+06", "seven integer digits switch to the exponent form"},
        {123456.0, "123456", "six integer digits stay plain"},
        {1e180, "1e+180", "a huge mismatch stays short"},
        {-3.0e-12, "-3e-12", "a tiny tolerance"},
        {1e-5, "1e-05", "below 1e-4 the exponent form"},
        {1e-4, "0.0001", "at 1e-4 still plain"},
        {std::numeric_limits<double>::max(), "1.79769e+308", "the largest double"},
        {-std::numeric_limits<double>::denorm_min(), "-4.94066e-324", "the smallest subnormal"},
        {inf, "inf", "infinity"},
        {-inf, "-inf", "negative infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "nan", "not a number"},
    };
    for (const NumberCase& c : cases) {
        // The check is on text because numbers could not tell these cases apart: NaN equals
        // nothing, and -0.0 == 0.0 holds.
        EXPECT_EQ(shortNumber(c.value), c.text) << c.why;
    }
}

} // namespace
} // namespace ondrix
