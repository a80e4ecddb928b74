/*
 * Checks the tap changer, which keeps one table each for the voltage step, the phase and the
 * module, indexed by tap position. The tables follow from the position count, the neutral
 * position, the step size, the angle and the changer type, and the tests compare them with values
 * worked out independently. Other tests move the current tap, change the positions one by one and
 * pass the state through a dictionary. Positions too high are corrected or refused with a note,
 * which the tests collect in a CorrectionListener created before the call, while negative ones
 * throw.
 */
#include "model/devices/tap_changer.h"

#include "core/correction_notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

// An absolute tolerance: the values compared are of the order of 1 or smaller, so it leaves room
// for rounding but not for a different formula.
constexpr double kTol = 1e-12;

// Compares a table with its expected values. The length is asserted first, because a shorter table
// would be read past its end in the loop. A failed ASSERT leaves only this helper, so the calling
// test goes on to its next table.
void expectVector(const RealVector& actual, const std::vector<double>& expected, const std::string& what) {
    ASSERT_EQ(actual.n_elem, expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], kTol) << what << " at position " << i;
    }
}

// Five positions, neutral 2, step 0.01: the steps are -0.02 .. 0.02. Expected values are worked out by hand
// from the changer's physics (module 1 / (1 - du) for voltage regulation, phase 2 atan(du / 2) for a symmetrical
// phase shifter, 1 / |1 + du| and arg(1 + du) of a quadrature step at 90 degrees).
struct TableCase {
    const char* why;
    // The step size per position, followed by the angle in degrees.
    double dV;
    double angle;
    TapChangerTypes type;
    // Expected tables of step, phase and module, one value for each position from 0 to 4.
    std::vector<double> dv;
    std::vector<double> tau;
    std::vector<double> m;
};

TEST(TapChanger, TablesPerChangerType) {
    const std::vector<double> steps{-0.02, -0.01, 0.0, 0.01, 0.02};
    const std::vector<double> zeros(5, 0.0);
    const std::vector<double> ones(5, 1.0);
    // The same step acts in opposite directions in two of the types. At position 4, du = (4 - 2) *
    // 0.01 = 0.02 gives module 1/0.98 under voltage regulation but 1/1.02 for an asymmetrical
    // changer at 0 degrees, so a mixed-up sign or type shows at once.
    const std::vector<TableCase> cases{
        {"no regulation: module 1 and phase 0 everywhere", 0.01, 0.0, TapChangerTypes::NoRegulation, steps, zeros,
         ones},
        {"voltage regulation: module 1/(1-du)",
         0.01,
         90.0,
         TapChangerTypes::VoltageRegulation,
         steps,
         zeros,
         {1.0 / 1.02, 1.0 / 1.01, 1.0, 1.0 / 0.99, 1.0 / 0.98}},
        {"symmetrical: phase 2 atan(du/2), module 1",
         0.01,
         0.0,
         TapChangerTypes::Symmetrical,
         steps,
         {-0.019999333373330475, -0.009999916667916645, 0.0, 0.009999916667916645, 0.019999333373330475},
         ones},
        {"asymmetrical at 90 degrees: phase atan(du), module 1/sqrt(1+du^2)",
         0.01,
         90.0,
         TapChangerTypes::Asymmetrical,
         steps,
         {-0.019997333973150535, -0.009999666686665238, 0.0, 0.009999666686665238, 0.019997333973150535},
         {0.9998000599800071, 0.9999500037496877, 1.0, 0.9999500037496877, 0.9998000599800071}},
        {"asymmetrical at 0 degrees: an in-phase step, module 1/(1+du)",
         0.01,
         0.0,
         TapChangerTypes::Asymmetrical,
         steps,
         zeros,
         {1.0 / 0.98, 1.0 / 0.99, 1.0, 1.0 / 1.01, 1.0 / 1.02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The arguments are the position count, the neutral position and the normal position, then
        // step size, angle and type. The first three are plain ints, so swapping them would
        // compile.
        const TapChanger tc(5, 2, 0, c.dV, c.angle, c.type);
        expectVector(tc.get_dv_array(), c.dv, "dv_array");
        expectVector(tc.get_tau_array(), c.tau, "tau_array");
        expectVector(tc.get_m_array(), c.m, "m_array");
    }
}

TEST(TapChanger, AsymmetricalStepMatchesPhasorSum) {
    // The additional voltage du at angle theta adds to the unit voltage as a phasor: the module is the inverse of
    // the resulting magnitude and the phase its angle.
    const double theta = 30.0 * 3.141592653589793 / 180.0;
    const TapChanger tc(7, 3, 0, 0.025, 30.0, TapChangerTypes::Asymmetrical);
    for (int i = 0; i < 7; ++i) {
        const double du = (i - 3) * 0.025;
        const std::complex<double> v = 1.0 + std::polar(du, theta);
        // At position 5, du = 0.05 and the sum is about 1.0433 + 0.025i. Its magnitude is about
        // 1.0436, so the module is about 0.9582 and the phase about 0.0240 radians.
        EXPECT_NEAR(tc.get_m_array()[i], 1.0 / std::abs(v), kTol) << "position " << i;
        EXPECT_NEAR(tc.get_tau_array()[i], std::arg(v), kTol) << "position " << i;
    }
}

TEST(TapChanger, SinglePositionHasUnitModule) {
    // The only position is also the neutral one, so its step is 0 and the module 1/(1 - 0) = 1.
    const TapChanger tc(1, 0, 0, 0.01, 90.0, TapChangerTypes::VoltageRegulation);
    expectVector(tc.get_dv_array(), {0.0}, "dv_array");
    expectVector(tc.get_m_array(), {1.0}, "m_array");
    EXPECT_EQ(tc.get_tap_position(), 0);
}

TEST(TapChanger, NeutralPastTheEndIsCorrectedAndReported) {
    // Captures stderr to show that the note reaches the listener and is not printed as well.
    testing::internal::CaptureStderr();
    CorrectionListener notes;
    const TapChanger tc(5, 7, 0, 0.01, 90.0, TapChangerTypes::VoltageRegulation);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The note names the value asked for and the count, not the corrected position.
    EXPECT_EQ(notes.notes(), std::vector<std::string>{"Neutral position exceeding total positions: 7 >= 5"});
    EXPECT_EQ(tc.get_neutral_position(), 4);
    // The tap starts at the neutral position after its correction; 7 would lie outside the tables.
    EXPECT_EQ(tc.get_tap_position(), 4);
    // Steps counted from the corrected neutral: -0.04 .. 0.
    expectVector(tc.get_m_array(), {1.0 / 1.04, 1.0 / 1.03, 1.0 / 1.02, 1.0 / 1.01, 1.0}, "m_array");
}

TEST(TapChanger, InitializeReportsLikeTheConstructor) {
    TapChanger tc(5, 2, 0, 0.01, 90.0, TapChangerTypes::NoRegulation);
    testing::internal::CaptureStderr();
    CorrectionListener notes;
    // The neutral position equals the count here. Positions run from 0 to 2, so 3 is already one
    // too many and becomes 2.
    tc.initialize(3, 3, 1, 0.02, 0.0, TapChangerTypes::VoltageRegulation);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(notes.notes(), std::vector<std::string>{"Neutral position exceeding total positions: 3 >= 3"});
    EXPECT_EQ(tc.get_neutral_position(), 2);
    // initialize also moves the tap to the new neutral position, whatever it was before.
    EXPECT_EQ(tc.get_tap_position(), 2);
    EXPECT_EQ(tc.get_normal_position(), 1);
    // The steps are counted from the corrected neutral 2 with the new step size 0.02: -0.04, -0.02
    // and 0.
    expectVector(tc.get_m_array(), {1.0 / 1.04, 1.0 / 1.02, 1.0}, "m_array");
}

TEST(TapChanger, TapPastTheMaximumIsRefused) {
    struct Case {
        const char* why;
        int value;
        int expected_position;
        std::string note; // empty: accepted
    };
    // A tap too high is refused and the old position 2 stays, whereas a neutral position too high
    // is moved to the last one. The number after the sign in the note is the count and not the
    // last position, which is why asking for 5 gives 5 > 5.
    const std::vector<Case> cases{
        {"last position is accepted", 4, 4, ""},
        {"first position is accepted", 0, 0, ""},
        {"one past the last is refused", 5, 2, "Max tap changer value exceeded: 5 > 5"},
        {"far past the last is refused", 12, 2, "Max tap changer value exceeded: 12 > 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TapChanger tc(5, 2, 0, 0.01, 90.0, TapChangerTypes::NoRegulation);
        testing::internal::CaptureStderr();
        CorrectionListener notes;
        tc.set_tap_position(c.value);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // An empty note stands for no notes at all, not for one note with empty text.
        EXPECT_EQ(notes.notes(), c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
        EXPECT_EQ(tc.get_tap_position(), c.expected_position);
    }
}

TEST(TapChanger, MovesStayWithinThePositions) {
    struct Case {
        const char* why;
        int start;
        // The moves are applied in this order to one changer.
        std::vector<std::function<void(TapChanger&)>> moves;
        int expected;
    };
    const auto up = [](TapChanger& t) { t.tap_up(); };
    const auto down = [](TapChanger& t) { t.tap_down(); };
    const auto reset = [](TapChanger& t) { t.reset(); };
    // A move at either end is dropped and not remembered. Starting at 3, three moves up give 4, 4
    // and 4, so the single move down leads to 3 and not to 5.
    const std::vector<Case> cases{
        {"up from neutral", 2, {up}, 3},
        {"down from neutral", 2, {down}, 1},
        {"up at the last position stays", 4, {up}, 4},
        {"down at position 0 stays", 0, {down}, 0},
        {"up past the end then down", 3, {up, up, up, down}, 3},
        {"reset returns to neutral", 0, {up, reset}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TapChanger tc(5, 2, 0, 0.01, 90.0, TapChangerTypes::NoRegulation);
        // The start is set before the capture begins, and each start lies within 0 to 4, so it is
        // accepted.
        tc.set_tap_position(c.start);
        testing::internal::CaptureStderr();
        for (const auto& move : c.moves) {
            move(tc);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(tc.get_tap_position(), c.expected);
    }
}

TEST(TapChanger, PositionsOutsideTheTablesThrow) {
    TapChanger tc(5, 2, 0, 0.01, 90.0, TapChangerTypes::VoltageRegulation);
    struct Case {
        const char* why;
        std::function<void()> call;
    };
    // Negative positions throw, for the setters and the constructor as well as for the table
    // reads. Positions too high throw only in the reads; the setters answer those with a note.
    const std::vector<Case> out_of_range{
        {"module below position 0", [&] { tc.get_tap_module_2(-1); }},
        {"module past the last position", [&] { tc.get_tap_module_2(5); }},
        {"phase below position 0", [&] { tc.get_tap_phase_2(-1); }},
        {"phase past the last position", [&] { tc.get_tap_phase_2(5); }},
        {"negative tap position", [&] { tc.set_tap_position(-1); }},
        {"negative neutral position", [&] { tc.set_neutral_position(-2); }},
        {"negative neutral at construction", [] { TapChanger(5, -1, 0, 0.01, 0.0, TapChangerTypes::NoRegulation); }},
    };
    for (const auto& c : out_of_range) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(c.call(), std::out_of_range);
    }
    // The refused calls all worked on this one changer, so its positions must be as they were at
    // construction.
    EXPECT_EQ(tc.get_tap_position(), 2);
    EXPECT_EQ(tc.get_neutral_position(), 2);
    // A negative count is an invalid argument and not an index error, so callers can tell the two
    // apart.
    EXPECT_THROW(tc.set_total_positions(-1), std::invalid_argument);
    EXPECT_THROW(TapChanger(-3, 0, 0, 0.01, 0.0, TapChangerTypes::NoRegulation), std::invalid_argument);
    // The refused count must not have emptied or resized the tables.
    EXPECT_EQ(tc.get_m_array().n_elem, 5u);
}

TEST(TapChanger, PositionSettersRebuildOnlyForTheCount) {
    TapChanger tc(5, 2, 0, 0.01, 90.0, TapChangerTypes::VoltageRegulation);
    // Changes the number only. Until the tables are rebuilt, get_neutral_position and the position
    // with step 0 disagree: here 0 against 2.
    tc.set_neutral_position(0);
    // The tables still hold the steps around the old neutral.
    expectVector(tc.get_dv_array(), {-0.02, -0.01, 0.0, 0.01, 0.02}, "dv_array after neutral");
    // Changing the count rebuilds the tables and thereby takes in the neutral position set before,
    // so the steps are 0, 1 and 2 times 0.01.
    tc.set_total_positions(3);
    expectVector(tc.get_dv_array(), {0.0, 0.01, 0.02}, "dv_array after count");
    expectVector(tc.get_m_array(), {1.0, 1.0 / 0.99, 1.0 / 0.98}, "m_array after count");
}

TEST(TapChanger, DictionaryRoundTrip) {
    TapChanger source(7, 3, 1, 0.015, 30.0, TapChangerTypes::Asymmetrical);
    // Moves the tap away from the neutral position 3, so that a reader that merely resets the tap
    // to neutral fails the test.
    source.set_tap_position(5);
    source.set_negative_low(true);

    // An unrelated key must survive, because to_dict adds to the map and does not clear it.
    std::map<std::string, double> data{{"other", 42.0}};
    source.to_dict(data);
    const std::map<std::string, double> expected{
        {"other", 42.0},           {"asymmetry_angle", 30.0}, {"total_positions", 7.0}, {"dV", 0.015},
        {"neutral_position", 3.0}, {"normal_position", 1.0},  {"tap_position", 5.0},    {"negative_low", 1.0}};
    EXPECT_EQ(data, expected);

    std::map<std::string, double> only;
    source.to_dict(only);
    // Written into an empty map, the state takes seven keys. The changer type is not among them.
    EXPECT_EQ(only.size(), 7u);

    // The type has to match the source from the start, since the dictionary does not carry it;
    // with another type the tables compared below would differ.
    TapChanger copy(5, 2, 0, 0.01, 90.0, TapChangerTypes::Asymmetrical);
    copy.from_dict(only);
    EXPECT_EQ(copy.get_total_positions(), 7);
    EXPECT_EQ(copy.get_neutral_position(), 3);
    EXPECT_EQ(copy.get_normal_position(), 1);
    EXPECT_EQ(copy.get_tap_position(), 5);
    EXPECT_DOUBLE_EQ(copy.get_dV(), 0.015);
    EXPECT_DOUBLE_EQ(copy.get_asymmetry_angle(), 30.0);
    EXPECT_TRUE(copy.get_negative_low());
    // Comparing the tables shows that from_dict rebuilds them and does not only copy the numbers.
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(copy.get_dv_array()[i], source.get_dv_array()[i], kTol) << i;
        EXPECT_NEAR(copy.get_tau_array()[i], source.get_tau_array()[i], kTol) << i;
        EXPECT_NEAR(copy.get_m_array()[i], source.get_m_array()[i], kTol) << i;
    }
}

TEST(TapChanger, MissingDictionaryKeyThrowsAndKeepsEarlierValues) {
    const std::map<std::string, double> full{{"asymmetry_angle", 45.0}, {"total_positions", 9.0}, {"dV", 0.02},
                                             {"neutral_position", 4.0}, {"normal_position", 3.0}, {"tap_position", 6.0},
                                             {"negative_low", 1.0}};
    struct Case {
        const char* missing;
        double angle;
        int total;
        double dV;
        int neutral;
    };
    // Keys are read in a fixed order; the ones before the missing key are already taken.
    const std::vector<Case> cases{
        {"asymmetry_angle", 90.0, 5, 0.01, 2},
        {"total_positions", 45.0, 5, 0.01, 2},
        {"dV", 45.0, 9, 0.01, 2},
        {"neutral_position", 45.0, 9, 0.02, 2},
        {"normal_position", 45.0, 9, 0.02, 4},
        {"tap_position", 45.0, 9, 0.02, 4},
        {"negative_low", 45.0, 9, 0.02, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        // Works on a fresh copy, so each case lacks exactly one key.
        auto data = full;
        data.erase(c.missing);
        TapChanger tc(5, 2, 0, 0.01, 90.0, TapChangerTypes::NoRegulation);
        try {
            tc.from_dict(data);
            // Reached only if from_dict returns normally. ADD_FAILURE records the failure without
            // throwing, so the checks after the handler still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid map<K, T> key");
        }
        EXPECT_DOUBLE_EQ(tc.get_asymmetry_angle(), c.angle);
        EXPECT_EQ(tc.get_total_positions(), c.total);
        // The tables already have the new length when a later key is missing: without dV they hold
        // 9 positions.
        EXPECT_EQ(tc.get_m_array().n_elem, static_cast<arma::uword>(c.total));
        EXPECT_DOUBLE_EQ(tc.get_dV(), c.dV);
        EXPECT_EQ(tc.get_neutral_position(), c.neutral);
    }
}

TEST(TapChanger, FromDictRefusesATapPastTheCount) {
    // Tap 3 is one past the last of three positions. The old tap 2 still fits the new count, so
    // keeping it leaves a valid position.
    std::map<std::string, double> data{{"asymmetry_angle", 0.0},  {"total_positions", 3.0}, {"dV", 0.01},
                                       {"neutral_position", 1.0}, {"normal_position", 1.0}, {"tap_position", 3.0},
                                       {"negative_low", 1.0}};
    TapChanger tc(5, 2, 0, 0.01, 90.0, TapChangerTypes::VoltageRegulation);
    testing::internal::CaptureStderr();
    CorrectionListener notes;
    tc.from_dict(data);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(notes.notes(), std::vector<std::string>{"Max tap changer value exceeded: 3 > 3"});
    // Everything but the position is taken, the tables included.
    EXPECT_EQ(tc.get_tap_position(), 2);
    // The refused tap is a note and not an exception, so reading goes on and the flag is taken
    // too.
    EXPECT_TRUE(tc.get_negative_low());
    // The new neutral position 1 gives the steps -0.01, 0 and 0.01.
    expectVector(tc.get_m_array(), {1.0 / 1.01, 1.0, 1.0 / 0.99}, "m_array");
}

TEST(TapChanger, PrintDetails) {
    TapChanger tc(5, 2, 0, 0.01, 90.0, TapChangerTypes::NoRegulation);
    // Makes the tap differ from the neutral position, so that printing one in place of the other
    // would be noticed.
    tc.tap_up();
    testing::internal::CaptureStdout();
    tc.print_details();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "TapChanger Details:\nTotal Positions: 5\nNeutral Position: 2\nTap Position: 3\ndV: 0.01\n");
}

TEST(TapChanger, CopiesAreIndependent) {
    TapChanger a(5, 2, 0, 0.01, 90.0, TapChangerTypes::VoltageRegulation);
    // The copy needs its own tables: shrinking it to two positions must leave the five of the
    // first changer in place.
    TapChanger b = a;
    b.set_total_positions(2);
    b.tap_down();
    EXPECT_EQ(a.get_m_array().n_elem, 5u);
    EXPECT_EQ(a.get_tap_position(), 2);
    EXPECT_EQ(b.get_tap_position(), 1);
    // Assignment replaces tables of another length, five values by two.
    a = b;
    EXPECT_EQ(a.get_m_array().n_elem, 2u);
}

} // namespace
} // namespace ondrix
