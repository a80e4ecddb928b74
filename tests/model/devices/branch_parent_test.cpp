/*
 * Tests two branch types: the checks made on construction, the profiles filled from single values,
 * the guards in the setters, the virtual taps derived from bus voltages and the resistance
 * corrected for temperature. Helpers hide the long positional argument lists and expose just the
 * values that a test varies. Most tests walk a table of cases and trace the reason of each, so a
 * failure names its case.
 */
#include "model/devices/branch_parent.h"
#include "model/devices/bus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ondrix {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a branch of 4 time steps. The name L12 reappears in the expected error texts, and a rate
// or factor that is not positive makes the constructor throw.
BranchParent makeBranch(double rate, double contingency_factor, double protection_rating_factor, BusPtr from = nullptr,
                        BusPtr to = nullptr) {
    return BranchParent(4, "L12", "", "", std::move(from), std::move(to), true, false, rate, contingency_factor,
                        protection_rating_factor, true, true, 0.0, 0.0, BuildStatus::Commissioned, 0.0, 0.0, 100.0,
                        DeviceType::LineDevice);
}

// Sets Vnom after construction, so a case can use a zero or negative voltage.
BusPtr busOf(double Vnom) {
    auto bus = Bus::makeDefault(4, "B");
    bus->Vnom = Vnom;
    return bus;
}

// Returns the message so that tests can compare its wording. The marker text at the end turns a
// missing exception into a readable mismatch, while an exception of another type passes through
// and fails the test.
template <typename F> std::string invalidArgumentText(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no invalid_argument)";
}

TEST(BranchParent, RatingErrorsInOrderWithTheName) {
    struct Case {
        const char* why;
        double rate, cf, prf;
        const char* expected;
    };
    // Some cases break several rules at once to pin the order of the checks: rate 0 with factors
    // -1 and 0 reports only the rate, and with rate 10 the contingency factor is reported next.
    // NaN must be refused too; a check written as rate <= 0 would let it through, because
    // comparisons with NaN are false.
    const Case cases[] = {
        {"zero rate comes first", 0.0, -1.0, 0.0, "Rate must be positive at L12"},
        {"negative rate", -5.0, 1.0, 1.4, "Rate must be positive at L12"},
        {"NaN rate", kNaN, 1.0, 1.4, "Rate must be positive at L12"},
        {"contingency factor next", 10.0, -1.0, 0.0, "Contingency factor must be positive at L12"},
        {"protection factor last", 10.0, 1.0, 0.0, "Protection rating factor must be positive at L12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(invalidArgumentText([&] { makeBranch(c.rate, c.cf, c.prf); }), c.expected);
    }
}

TEST(BranchParent, ConstructionFillsSparseProfiles) {
    BranchParent b = makeBranch(25.0, 1.0, 1.4);
    EXPECT_EQ(b.nt, 4u);
    EXPECT_EQ(b.comment, "");
    EXPECT_FALSE(b.has_bus_from());
    EXPECT_FALSE(b.has_bus_to());
    EXPECT_EQ(b.group, nullptr);
    // A single value given to the constructor is held as a sparse profile: the size is 4, and the
    // default answers for the steps, so rate.get(3) gives 25.0.
    for (const auto* p : {&b.rate, &b.cost, &b.contingency_factor, &b.protection_rating_factor}) {
        EXPECT_TRUE(p->is_sparse());
        EXPECT_EQ(p->size(), 4u);
    }
    EXPECT_EQ(b.rate.get(3), 25.0);
    EXPECT_EQ(b.cost.get(0), 100.0);
    EXPECT_EQ(b.protection_rating_factor.get(1), 1.4);
    EXPECT_TRUE(b.active.get(2));
    EXPECT_EQ(b.active.size(), 4u);
}

TEST(BranchParent, RateSetterRefusesNonPositiveValues) {
    // Starts at size 0 and takes its length from the vector, so the empty case is a profile
    // without steps.
    auto dense = [](std::vector<double> v) {
        Profile<double> p(0, 1.0, false);
        p.set_sparsity_threshold(2.0); // keep it dense whatever the values
        p.init_dense(v);
        return p;
    };
    // Steps without an entry read the default: 5.0 with the entry {1, 6.0} reads as 5, 6, 5, 5.
    auto sparse = [](double def, Profile<double>::Map entries) {
        Profile<double> p(4, def, true);
        p.init_sparse(def, entries);
        return p;
    };
    struct Case {
        const char* why;
        Profile<double> given;
        bool accepted;
    };
    // The empty profile passes because it holds no value to refuse. A zero default is refused
    // despite its positive entry, since the other three steps would read 0.
    const Case cases[] = {
        {"dense, all positive", dense({5.0, 6.0, 7.0, 8.0}), true},
        {"dense, one zero", dense({5.0, 0.0, 7.0, 8.0}), false},
        {"dense, one NaN", dense({5.0, kNaN, 7.0, 8.0}), false},
        {"dense, empty", dense({}), true},
        {"sparse, positive default and entries", sparse(5.0, {{1, 6.0}}), true},
        {"sparse, one negative entry", sparse(5.0, {{1, -6.0}}), false},
        {"sparse, zero default with positive entries", sparse(0.0, {{1, 6.0}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BranchParent b = makeBranch(25.0, 1.0, 1.4);
        // Unlike the constructor, the setter does not throw on bad values. It replaces the whole
        // profile with a sparse one of the given size and default 9999.0, so neither the good
        // values given nor the old 25.0 survive.
        b.set_rate(c.given);
        if (c.accepted) {
            EXPECT_EQ(b.rate.to_list(), c.given.to_list());
            EXPECT_EQ(b.rate.is_sparse(), c.given.is_sparse());
        } else {
            EXPECT_TRUE(b.rate.is_sparse());
            EXPECT_EQ(b.rate.size(), c.given.size());
            EXPECT_EQ(b.rate.get(0), 9999.0);
            EXPECT_TRUE(b.rate.sparse_array().data().empty());
        }
    }
}

TEST(BranchParent, ContingencyFactorValueIsChecked) {
    BranchParent b = makeBranch(25.0, 1.0, 1.4);
    EXPECT_EQ(invalidArgumentText([&] { b.set_contingency_factor_val(0.0); }),
              "Contingency factor must be positive at L12");
    // The refused value must leave the profile untouched, so the 1.0 from construction is still
    // there.
    EXPECT_EQ(b.contingency_factor.get(0), 1.0);
    // One accepted value applies to the whole profile, so step 3 reads 1.2 as well.
    b.set_contingency_factor_val(1.2);
    EXPECT_EQ(b.contingency_factor.get(3), 1.2);
    EXPECT_TRUE(b.contingency_factor.is_sparse());
}

TEST(BranchParent, VirtualTaps) {
    struct Case {
        const char* why;
        BusPtr from, to;
        double expected_to;
    };
    // The second tap is the from voltage over the to voltage, as in 110 / 220 = 0.5. A missing bus
    // or a voltage that is not positive on either side gives 1.0 instead, which avoids dividing by
    // zero and a negative tap such as -110 / 220 = -0.5.
    const Case cases[] = {
        {"no buses", nullptr, nullptr, 1.0},
        {"missing to bus", busOf(110.0), nullptr, 1.0},
        {"missing from bus", nullptr, busOf(110.0), 1.0},
        {"equal voltages", busOf(110.0), busOf(110.0), 1.0},
        {"from bus without voltage", busOf(0.0), busOf(110.0), 1.0},
        {"to bus without voltage", busOf(110.0), busOf(0.0), 1.0},
        {"negative voltage", busOf(-110.0), busOf(220.0), 1.0},
        {"110 to 220 kV", busOf(110.0), busOf(220.0), 0.5},
        {"400 to 132 kV", busOf(400.0), busOf(132.0), 400.0 / 132.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const BranchParent b = makeBranch(25.0, 1.0, 1.4, c.from, c.to);
        const auto taps = b.get_virtual_taps();
        // The first tap stays at 1.0 in each case; the whole ratio goes into the second.
        EXPECT_EQ(taps.first, 1.0);
        EXPECT_DOUBLE_EQ(taps.second, c.expected_to);
        EXPECT_TRUE(std::isfinite(taps.second));
    }
}

// Builds a branch of 3 time steps where only the temperatures and alpha vary. The run from 0.1 to
// 0.8 uses distinct values, so that swapped parameters show up in the field checks.
ControllableBranchParent makeControllable(double temp_base, double temp_oper, double alpha) {
    return ControllableBranchParent(
        3, "T1", "", "", nullptr, nullptr, true, false, 40.0, 0.02, 0.1, 0.0, 0.0, 1.0, 1.1, 0.9, 0.0, 0.5, -0.5, 0.0,
        1.0, 0.0, 0.0, nullptr, nullptr, temp_base, temp_oper, alpha, TapModuleControl::fixed, TapPhaseControl::fixed,
        1.0, 1.4, true, true, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 100.0, 0.0, 0.0, 0.0, 0.0,
        BuildStatus::Commissioned, DeviceType::Transformer2WDevice, 5, 2, 2, 0.01, 90.0, TapChangerTypes::NoRegulation);
}

TEST(ControllableBranchParent, FieldsFromTheirArguments) {
    const ControllableBranchParent t = makeControllable(20.0, 20.0, 0.0033);
    EXPECT_EQ(t.R, 0.02);
    EXPECT_EQ(t.X, 0.1);
    // Samples the run from 0.1 to 0.8 at its first, fourth, fifth and last value, so arguments
    // shifted by one place are noticed.
    EXPECT_EQ(t.R0, 0.1);
    EXPECT_EQ(t.B0, 0.4);
    EXPECT_EQ(t.R2, 0.5);
    EXPECT_EQ(t.B2, 0.8);
    EXPECT_EQ(t.tap_module_max, 1.1);
    EXPECT_EQ(t.tap_module_min, 0.9);
    EXPECT_EQ(t.tap_phase_max, 0.5);
    EXPECT_EQ(t.tap_phase_min, -0.5);
    EXPECT_EQ(t.rate.get(0), 40.0);
    EXPECT_EQ(t.cost.get(0), 100.0);
    EXPECT_EQ(t.vset.get(2), 1.0);
    EXPECT_EQ(t.tap_module.get(1), 1.0);
    EXPECT_EQ(t.tap_module_control_mode.get(0), TapModuleControl::fixed);
    EXPECT_TRUE(t.tap_module.is_sparse());
    EXPECT_EQ(t.device_type, DeviceType::Transformer2WDevice);
    // The arguments 5, 2, 2 give five positions with both the neutral and the current one at 2;
    // the m array has one element for each position.
    EXPECT_EQ(t.tap_changer.get_total_positions(), 5);
    EXPECT_EQ(t.tap_changer.get_neutral_position(), 2);
    EXPECT_EQ(t.tap_changer.get_tap_position(), 2);
    EXPECT_EQ(t.tap_changer.get_m_array().n_elem, 5u);
}

TEST(ControllableBranchParent, TemperatureCorrectedResistance) {
    struct Case {
        const char* why;
        double temp_base, temp_oper, alpha, expected;
    };
    // R = 0.02; R(T) = R (1 + alpha (T - T0)).
    const Case cases[] = {
        {"at the base temperature", 20.0, 20.0, 0.0033, 0.02},
        {"50 degrees above, alpha 0.004", 20.0, 70.0, 0.004, 0.02 * 1.2},
        {"10 degrees below, alpha 0.004", 20.0, 10.0, 0.004, 0.02 * 0.96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // With alpha 0.004, 50 degrees above the base gives the factor 1 + 0.2 = 1.2, and 10
        // degrees below gives 1 - 0.04 = 0.96.
        const ControllableBranchParent t = makeControllable(c.temp_base, c.temp_oper, c.alpha);
        for (std::uint64_t step = 0; step < 3; ++step) {
            EXPECT_NEAR(t.get_r_corrected(step), c.expected, 1e-15);
        }
    }
    ControllableBranchParent t = makeControllable(20.0, 20.0, 0.004);
    // Now each step has its own temperature, so the step argument matters: step 1 is at 45, 25
    // degrees above the base, and the factor is 1 + 0.004 * 25 = 1.1.
    t.temp_oper.init_dense({20.0, 45.0, 70.0});
    EXPECT_NEAR(t.get_r_corrected(1), 0.02 * 1.1, 1e-15);
    // The valid steps are 0 to 2, so step 3 must throw rather than read past the end.
    EXPECT_THROW(t.get_r_corrected(3), std::out_of_range);
}

} // namespace
} // namespace ondrix
