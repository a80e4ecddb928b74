/*
 * Checks how line templates turn data per unit of length into per-unit values for a given base
 * power and length. The same figures go through SequenceLineType and UndergroundLineType, which
 * must agree on the results, the rounding and the messages for unusable bases. The underground
 * type is also rebased in place, which scales its impedances and admittances in opposite
 * directions.
 */
#include "model/devices/line_templates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace ondrix {
namespace {

// The member order matches the brace lists below and the arguments of both template constructors.
// Imax is in kA and Vnom in kV, so sqrt(3) * Vnom * Imax comes out in MVA.
struct TemplateData {
    double Imax, Vnom, R, X, B, R0, X0, B0;
};

// Per-unit values worked out by hand: Zbase = Vnom^2 / Sbase, z = Z length / Zbase, b = B[uS] 1e-6 length Zbase.
TEST(LineTemplates, PerUnitValuesByHand) {
    struct Case {
        const char* why;
        TemplateData d;
        double Sbase, length;
        PerUnitValues expected;
    };
    const Case cases[] = {
        // Zbase = 100 / 100 = 1 Ohm.
        {"10 kV cable, Zbase 1",
         {0.5, 10.0, 0.1, 0.4, 3.0, 0.3, 1.2, 1.5},
         100.0,
         10.0,
         {1.0, 4.0, 0.00003, 3.0, 12.0, 0.000015, 8.660254037844386}},
        // Zbase = 12100 / 100 = 121 Ohm; r = 6 / 121 = 0.0495868, x = 19.5 / 121 = 0.1611570,
        // b = 2.9e-6 * 50 * 121 = 0.017545; rating sqrt(3) * 110 * 0.6 = 114.3153533 MVA.
        {"110 kV overhead line, 50 km",
         {0.6, 110.0, 0.12, 0.39, 2.9, 0.36, 1.2, 1.6},
         100.0,
         50.0,
         {0.049587, 0.161157, 0.017545, 0.14876, 0.495868, 0.00968, 114.31535329954590}},
        // Zbase = 400^2 / 1000 = 160 Ohm; b = 4e-6 * 200 * 160 = 0.128.
        {"400 kV line on 1000 MVA",
         {2.0, 400.0, 0.03, 0.32, 4.0, 0.1, 1.0, 2.5},
         1000.0,
         200.0,
         {0.0375, 0.4, 0.128, 0.125, 1.25, 0.08, 1385.6406460551018}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto& d = c.d;
        const SequenceLineType seq("s", "", d.Imax, d.Vnom, d.R, d.X, d.B, d.R0, d.X0, d.B0);
        const UndergroundLineType cable("u", "", d.Imax, d.Vnom, d.R, d.X, d.B, d.R0, d.X0, d.B0);
        // Both types are held to one set of expected values, so a change to the formulas in only
        // one of them fails here.
        for (const PerUnitValues& pu : {seq.get_values(c.Sbase, c.length), cable.get_values(c.Sbase, c.length)}) {
            // The tight tolerance works because the results are already rounded to six decimals: 6
            // / 121 = 0.0495868 is returned as 0.049587.
            EXPECT_NEAR(pu.R, c.expected.R, 1e-12);
            EXPECT_NEAR(pu.X, c.expected.X, 1e-12);
            EXPECT_NEAR(pu.B, c.expected.B, 1e-12);
            EXPECT_NEAR(pu.R0, c.expected.R0, 1e-12);
            EXPECT_NEAR(pu.X0, c.expected.X0, 1e-12);
            EXPECT_NEAR(pu.B0, c.expected.B0, 1e-12);
            // The rating is not rounded like the other values, so it is compared with the full
            // figure: sqrt(3) * 10 * 0.5 = 8.660254 for the first case.
            EXPECT_NEAR(pu.rate, c.expected.rate, 1e-9);
        }
    }
}

TEST(LineTemplates, ValuesAreRoundedToSixDecimals) {
    // Zbase 1: r = 3e-7 rounds to 0, x = 0.37037034 to 0.370370, and a negative value rounds symmetrically.
    const SequenceLineType t("s", "", 1.0, 10.0, 1e-7, 0.12345678, 0.0, -0.12345678, 0.0, 0.0);
    const auto pu = t.get_values(100.0, 3.0);
    EXPECT_EQ(pu.R, 0.0);
    EXPECT_NEAR(pu.X, 0.370370, 1e-15);
    EXPECT_NEAR(pu.R0, -0.370370, 1e-15);
}

TEST(LineTemplates, ZeroBaseIsRefused) {
    struct Case {
        const char* why;
        double Vnom, Sbase;
        const char* expected;
    };
    const Case cases[] = {
        {"no nominal voltage", 0.0, 100.0, "Nominal voltage must be positive at T"},
        {"negative nominal voltage", -10.0, 100.0, "Nominal voltage must be positive at T"},
        {"no base power", 10.0, 0.0, "Base power must be positive at T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const SequenceLineType seq("T", "", 1.0, c.Vnom, 0.1, 0.1, 1.0, 0.1, 0.1, 1.0);
        const UndergroundLineType cable("T", "", 1.0, c.Vnom, 0.1, 0.1, 1.0, 0.1, 0.1, 1.0);
        // Each lambda has its own type; wrapping both in std::function gives them a common one, so
        // that a single loop can run them.
        for (auto call : {std::function<void()>([&] { seq.get_values(c.Sbase, 1.0); }),
                          std::function<void()>([&] { cable.get_values(c.Sbase, 1.0); })}) {
            try {
                call();
                ADD_FAILURE() << "nothing thrown";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), c.expected);
            }
        }
    }
}

TEST(UndergroundLineType, ChangeBaseScalesImpedancesAndAdmittancesApart) {
    UndergroundLineType u("u", "", 0.4, 20.0, 0.1, 0.2, 300.0, 0.3, 0.4, 100.0);
    EXPECT_EQ(u.z_series(), std::complex<double>(0.1, 0.2));
    EXPECT_EQ(u.y_shunt(), std::complex<double>(0.0, 300.0));
    // Impedances scale by new over old base, 200 / 100 = 2, and admittances by the inverse: R goes
    // from 0.1 to 0.2 while B falls from 300 to 150. The current rating and the voltage do not
    // depend on the base.
    u.change_base(100.0, 200.0);
    EXPECT_DOUBLE_EQ(u.R, 0.2);
    EXPECT_DOUBLE_EQ(u.X, 0.4);
    EXPECT_DOUBLE_EQ(u.R0, 0.6);
    EXPECT_DOUBLE_EQ(u.X0, 0.8);
    EXPECT_DOUBLE_EQ(u.B, 150.0);
    EXPECT_DOUBLE_EQ(u.B0, 50.0);
    EXPECT_EQ(u.Imax, 0.4);
    EXPECT_EQ(u.Vnom, 20.0);
    // Consistent with the per-unit identity z y = Z Y, which no base changes.
    EXPECT_DOUBLE_EQ(u.X * u.B, 0.2 * 300.0);
    // Swapping the bases undoes the first change, as 2 * 0.5 = 1.
    u.change_base(200.0, 100.0);
    EXPECT_DOUBLE_EQ(u.R, 0.1);
    EXPECT_DOUBLE_EQ(u.B, 300.0);
    EXPECT_THROW(u.change_base(0.0, 100.0), std::invalid_argument);
    // The zero base is refused before any field is scaled, so the template keeps its values.
    EXPECT_DOUBLE_EQ(u.R, 0.1);
}

} // namespace
} // namespace ondrix
