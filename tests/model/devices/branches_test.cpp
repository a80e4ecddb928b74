/*
 * Checks how the branch devices are built: which arguments their constructors refuse or rearrange,
 * what their default factories fill in, and what they derive from the given values. Small builders
 * supply valid filler arguments, so a test varies just the values it is about, and table-driven
 * tests run one body over rows of inputs and expected results. The converter tests cover bus
 * orientation, the three-winding tests follow impedances and ratings from the transformer into its
 * star of windings, and the two-winding tests cover nominal voltages and virtual taps. The tests
 * share constants and helper functions but no mutable state, so they can run in any order.
 */
#include "core/correction_notes.h"
#include "model/devices/bus.h"
#include "model/devices/dc_line.h"
#include "model/devices/hvdc_line.h"
#include "model/devices/line.h"
#include "model/devices/series_reactance.h"
#include "model/devices/switch.h"
#include "model/devices/transformer2w.h"
#include "model/devices/transformer3w.h"
#include "model/devices/upfc.h"
#include "model/devices/vsc.h"
#include "model/devices/winding.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

// Number of time steps given to the devices here, so valid profile indices are 0 to 3. The
// resistance test reads index 3 directly, so a smaller value would take it out of range.
constexpr std::uint64_t kNt = 4;

// Starts from the default bus and overwrites two fields, so the other bus data stays at its
// defaults. The DC flag has to be set before the bus is handed to a converter, because the
// converter decides its direction while it is being constructed.
BusPtr makeBus(const std::string& name, double Vnom, bool is_dc = false) {
    auto bus = Bus::makeDefault(kNt, name);
    bus->Vnom = Vnom;
    bus->is_dc = is_dc;
    return bus;
}

// Accepts exactly 32 characters from 0-9 and a-f. Upper-case hex digits, dashes and an empty
// string are refused, so this also tells a generated idtag from a short one passed in by a test.
bool isHexIdtag(const std::string& idtag) {
    if (idtag.size() != 32) {
        return false;
    }
    for (const char c : idtag) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Builds one branch kind with the given name, rate and the two factors; everything else is a plain valid value.
using BranchBuilder = std::function<void(const std::string&, double, double, double)>;

// Pairs a label for the failure trace with a builder. The builder returns nothing: the one result
// that matters is whether construction throws.
struct BranchKind {
    const char* kind;
    BranchBuilder build;
};

// Returns one builder per device class. Each lambda constructs a temporary that is destroyed at
// the end of the statement, and captures by copy because the lambdas outlive this function. The
// constructors place rate and the two factors at different positions in long runs of doubles,
// where a misplaced number still compiles, so check the position when a signature changes.
std::vector<BranchKind> branchKinds() {
    const auto bs = BuildStatus::Commissioned;
    return {
        {"DcLine",
         [=](const std::string& n, double rate, double cf, double prf) {
             DcLine(kNt, n, "", "", nullptr, nullptr, 0.1, rate, true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.5, 1.0, 20.0, 20.0,
                    0.0033, cf, prf, true, true, 0.0, 0.0, bs);
         }},
        {"HvdcLine",
         [=](const std::string& n, double rate, double cf, double prf) {
             // The two buses come before the name here, while DcLine and Line take the name first.
             HvdcLine(kNt, nullptr, nullptr, n, "", true, "", rate, 0.0, 0.1, 0.0, 1.0, 1.0, 1.0, 0.0, 0.0, 1000.0,
                      -1.0, 1.0, -1.0, 1.0, cf, prf, HvdcControlType::type_1_Pset, true, 0.0, 0.0, 0.0, bs, 200.0);
         }},
        {"Line",
         [=](const std::string& n, double rate, double cf, double prf) {
             Line(kNt, n, "", "", nullptr, nullptr, 0.01, 0.1, 0.0, rate, true, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.5, 1.0,
                  20.0, 20.0, 0.0033, nullptr, nullptr, nullptr, cf, prf, true, true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                  0.0, bs);
         }},
        {"SeriesReactance",
         [=](const std::string& n, double rate, double cf, double prf) {
             SeriesReactance(kNt, n, "", "", nullptr, nullptr, 0.01, 0.1, rate, true, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.5,
                             20.0, 20.0, 0.0033, cf, prf, true, true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, bs);
         }},
        {"Switch",
         [=](const std::string& n, double rate, double cf, double prf) {
             Switch(kNt, nullptr, nullptr, n, "", "", 0.0, 0.0, rate, true, cf, prf, true, false, 0.0);
         }},
        {"Transformer2W",
         [=](const std::string& n, double rate, double cf, double prf) {
             Transformer2W(kNt, n, "", "", nullptr, nullptr, 20.0, 10.0, 1.0, 0.0, 0.0, 0.0, 0.0, true, rate, 0.01, 0.1,
                           0.0, 0.0, 1.0, 1.1, 0.9, 0.0, 0.5, -0.5, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 20.0, 20.0,
                           0.0033, TapModuleControl::fixed, TapPhaseControl::fixed, cf, prf, true, true, 0.0, 0.0, 0.0,
                           0.0, 0.0, 0.0, 0.0, 0.0, WindingsConnection::GG, 0.0, 0.0, bs, 5, 2, 2, 0.01, 90.0,
                           TapChangerTypes::NoRegulation);
         }},
        {"Winding",
         [=](const std::string& n, double rate, double cf, double prf) {
             Winding(kNt, nullptr, nullptr, n, "", "", 20.0, 10.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.01, 0.1, 0.0, 0.0, rate,
                     1.0, 1.2, 0.5, 0.0, 6.28, -6.28, true, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 20.0, 20.0, 0.0033,
                     TapModuleControl::fixed, TapPhaseControl::fixed, cf, prf, true, true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                     0.0, 0.0, WindingsConnection::GG, 0.0, 0.0, bs);
         }},
        {"Upfc",
         [=](const std::string& n, double rate, double cf, double prf) {
             Upfc(kNt, nullptr, nullptr, n, "", "", true, 0.0, 0.1, 0.0, 0.0, 1.0, 0.0, 0.0, rate, 0.0, 0.0, 1.0, cf,
                  prf, true, true, 0.0, 0.1, 0.0, 0.0, 0.0, 0.1, 0.0, 0.0, 0.0, 0.0, bs);
         }},
        {"Vsc",
         [=](const std::string& n, double rate, double cf, double prf) {
             // Both buses are null, which the converter accepts without its AC/DC check, so the
             // rate and the factors alone decide whether this throws.
             Vsc(kNt, nullptr, nullptr, n, "", "", true, rate, -0.05, 0.0001, 0.015, 0.2, 0.0, 0.0, 100.0, cf, prf,
                 true, true, 0.0, 0.0, bs, ConverterControlType::Vm_dc, ConverterControlType::P_ac, 1.0, 0.0, nullptr,
                 nullptr);
         }},
    };
}

// Runs the same bad inputs through each branch class, so the classes must agree on the order of
// the checks and on the exact message text. With rate, contingency factor and protection factor
// all 0, for example, the message has to be the one about the rate.
TEST(Branches, RatingErrorsComeInOrderWithTheName) {
    struct Case {
        const char* why;
        double rate;
        double cf;
        double prf;
        std::string message;
    };
    // The rate is checked first, then the contingency factor, then the protection rating factor.
    const std::vector<Case> cases{
        {"all three bad: the rate wins", 0.0, 0.0, 0.0, "Rate must be positive at br7"},
        {"negative rate", -1.0, 1.0, 1.4, "Rate must be positive at br7"},
        {"contingency factor before protection", 1.0, -1.0, 0.0, "Contingency factor must be positive at br7"},
        {"protection rating factor last", 1.0, 1.0, 0.0, "Protection rating factor must be positive at br7"},
    };
    for (const auto& kind : branchKinds()) {
        SCOPED_TRACE(kind.kind);
        // Proves that the filler arguments are valid. Without this baseline, an exception in the
        // cases below could come from something other than the value being varied.
        EXPECT_NO_THROW(kind.build("br7", 1.0, 1.0, 1.4));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.why);
            try {
                kind.build("br7", c.rate, c.cf, c.prf);
                // Reached only when the constructor accepted bad input. The failure is recorded
                // without leaving the test, so the remaining cases and classes still run. An
                // exception of another type is not caught below and ends the test.
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

// Builds a converter whose name, "conv1", shows up in the correction note. The two flags after the
// factors are deliberately false and the cost is 100, which the missing-bus test relies on. The
// buses are taken by value and moved on, so the caller's own pointers remain usable for
// comparison.
std::shared_ptr<Vsc> makeVsc(BusPtr from, BusPtr to) {
    return std::make_shared<Vsc>(kNt, std::move(from), std::move(to), "conv1", "", "", true, 1.0, -0.05, 0.0001, 0.015,
                                 0.2, 0.0, 0.0, 100.0, 1.0, 1.4, false, false, 0.0, 0.0, BuildStatus::Commissioned,
                                 ConverterControlType::Vm_dc, ConverterControlType::P_ac, 1.0, 0.0, nullptr, nullptr);
}

// A converter given its buses as AC to DC exchanges them during construction and reports one note.
// One given DC to AC is left alone and reports nothing. In both cases the DC bus ends up as
// bus_from.
TEST(Vsc, DcBusEndsOnTheFromSide) {
    struct Case {
        const char* why;
        bool from_dc;
        bool to_dc;
        bool swapped;
        std::string noted;
    };
    const std::vector<Case> cases{
        {"DC to AC stays", true, false, false, ""},
        {"AC to DC is swapped", false, true, true, "Corrected the connection direction of the Vsc device: conv1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto from = makeBus("from", 10.0, c.from_dc);
        const auto to = makeBus("to", 10.0, c.to_dc);
        // Capturing has to start before the converter is built, and each capture is closed by its
        // matching Get call before the next round, since GoogleTest allows one active capture per
        // stream.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The listener has to exist while the converter is constructed in order to receive the
        // note. A new one per case keeps the count exact: none for the first row, one for the
        // second.
        CorrectionListener notes;
        const auto vsc = makeVsc(from, to);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a note, not a line on the console";
        // An empty expected text stands for an empty list of notes, not for a list holding one
        // empty string.
        EXPECT_EQ(notes.notes(), c.noted.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.noted});
        // Shared pointers compare by address, so this shows that the very same bus objects changed
        // places rather than having their contents exchanged.
        EXPECT_EQ(vsc->bus_from, c.swapped ? to : from);
        EXPECT_EQ(vsc->bus_to, c.swapped ? from : to);
        EXPECT_TRUE(vsc->bus_from->is_dc);
        EXPECT_FALSE(vsc->bus_to->is_dc);
    }
}

// With both ends of the same kind no swap could give a DC and an AC side, so construction throws.
// Unlike the rating errors, this message does not carry the device name.
TEST(Vsc, TwoBusesOfOneKindAreRefused) {
    struct Case {
        const char* why;
        bool dc;
    };
    for (const auto& c : std::vector<Case>{{"AC to AC", false}, {"DC to DC", true}}) {
        SCOPED_TRACE(c.why);
        try {
            makeVsc(makeBus("a", 10.0, c.dc), makeBus("b", 10.0, c.dc));
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Vsc devices must be connected between AC and DC buses.");
        }
    }
}

// The AC bus is put on the from side on purpose: with a DC partner it would have been swapped to
// the other end. With a null partner the direction check is skipped, so the bus stays where it was
// given and nothing is thrown.
TEST(Vsc, MissingBusIsNotChecked) {
    const auto ac = makeBus("ac", 10.0, false);
    testing::internal::CaptureStdout();
    const auto vsc = makeVsc(ac, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(vsc->bus_from, ac);
    EXPECT_EQ(vsc->bus_to, nullptr);
    // Monitoring and contingencies are always on for a converter, whatever the flags given.
    EXPECT_TRUE(vsc->contingency_enabled.get(0));
    EXPECT_TRUE(vsc->monitor_loading.get(0));
    EXPECT_DOUBLE_EQ(vsc->cost.get(0), 100.0);
}

// The default of control2 is P_ac, so reading Q_ac at each of the four steps shows that the setter
// fills the whole profile. Control1 must keep its default, which shows that the two controls are
// stored separately.
TEST(Vsc, ControlTwoFilledWithOneMode) {
    auto vsc = Vsc::makeDefault(kNt);
    vsc->set_control2_val(ConverterControlType::Q_ac);
    for (std::uint64_t t = 0; t < kNt; ++t) {
        EXPECT_EQ(vsc->control2.get(t), ConverterControlType::Q_ac);
    }
    EXPECT_EQ(vsc->control1.get(0), ConverterControlType::Vm_dc);
}

// The star bus argument is null, so the transformer makes its own bus, named after itself with
// "_bus" added, at a nominal voltage of 1.0. Each winding then gets a name with suffix _W1 to _W3,
// one of the three idtags, one outer bus, one voltage and one rating.
TEST(Transformer3W, StarBusAndWindingsAreMade) {
    const auto b1 = makeBus("hv", 220.0);
    const auto b2 = makeBus("mv", 66.0);
    const auto b3 = makeBus("lv", 11.0);
    const Transformer3W t(kNt, "", "", "T1", nullptr, b1, b2, b3, "w1", "w2", "w3", 220.0, 66.0, 11.0, true, 0.01, 0.02,
                          0.03, 0.1, 0.2, 0.3, 100.0, 50.0, 30.0, 5.0, 6.0);
    // A fatal check, because the lines below dereference the pointer.
    ASSERT_NE(t.bus0, nullptr);
    EXPECT_EQ(t.bus0->name, "T1_bus");
    EXPECT_DOUBLE_EQ(t.bus0->Vnom, 1.0);
    EXPECT_TRUE(isHexIdtag(t.bus0->idtag));
    EXPECT_EQ(t.get_device_type(), DeviceType::Transformer3WDevice);

    struct Expect {
        std::shared_ptr<Winding> winding;
        std::string name;
        std::string idtag;
        BusPtr bus;
        double V;
        double rate;
    };
    // The voltages and ratings differ from winding to winding, so an exchange of two windings
    // shows up: 100, 50 and 30 must land on windings 1, 2 and 3.
    const std::vector<Expect> windings{{t.winding1, "T1_W1", "w1", b1, 220.0, 100.0},
                                       {t.winding2, "T1_W2", "w2", b2, 66.0, 50.0},
                                       {t.winding3, "T1_W3", "w3", b3, 11.0, 30.0}};
    for (const auto& w : windings) {
        SCOPED_TRACE(w.name);
        ASSERT_NE(w.winding, nullptr);
        EXPECT_EQ(w.winding->name, w.name);
        EXPECT_EQ(w.winding->idtag, w.idtag);
        // Each winding runs from the star bus to its outer bus. Its HV is therefore the voltage of
        // the outer side, and its LV of 1.0 equals the nominal voltage of the star bus.
        EXPECT_EQ(w.winding->bus_from, t.bus0);
        EXPECT_EQ(w.winding->bus_to, w.bus);
        EXPECT_DOUBLE_EQ(w.winding->HV, w.V);
        EXPECT_DOUBLE_EQ(w.winding->LV, 1.0);
        EXPECT_DOUBLE_EQ(w.winding->rate.get(0), w.rate);
        EXPECT_EQ(w.winding->tap_changer.get_total_positions(), 5);
        EXPECT_EQ(w.winding->tap_changer.get_neutral_position(), 2);
        EXPECT_EQ(w.winding->get_device_type(), DeviceType::WindingDevice);
    }
    // The pairwise impedances and ratings stay on the three-winding transformer.
    EXPECT_DOUBLE_EQ(t.R23, 0.02);
    EXPECT_DOUBLE_EQ(t.X31, 0.3);
    EXPECT_DOUBLE_EQ(t.rate2, 50.0);
    EXPECT_DOUBLE_EQ(t.y, 6.0);
}

TEST(Transformer3W, WindingsCarryTheStarEquivalent) {
    // Hand-worked star of a 220/66/11 kV unit: z12 = 0.004 + j0.12, z23 = 0.006 + j0.08, z31 = 0.008 + j0.16 give
    // z1 = (z12 + z31 - z23) / 2 = 0.003 + j0.10, z2 = (z12 + z23 - z31) / 2 = 0.001 + j0.02,
    // z3 = (z23 + z31 - z12) / 2 = 0.005 + j0.06.
    const auto b1 = makeBus("hv", 220.0);
    const auto b2 = makeBus("mv", 66.0);
    const auto b3 = makeBus("lv", 11.0);
    // The impedances are passed as the pairs 12, 23, 31, first the three resistances and then the
    // three reactances. The ratings 0, 40 and -1 that follow cover zero, positive and negative
    // input.
    Transformer3W t(kNt, "", "", "T", nullptr, b1, b2, b3, "", "", "", 220.0, 66.0, 11.0, true, 0.004, 0.006, 0.008,
                    0.12, 0.08, 0.16, 0.0, 40.0, -1.0, 0.0, 0.0);
    // The pointers are borrowed from the transformer, which lives until the end of the test.
    // Windings 1 and 3 expect a rate of 1.0, the default of a winding, because their given ratings
    // are not positive.
    const struct {
        const Winding* w;
        double R, X, rate;
    } rows[] = {{t.winding1.get(), 0.003, 0.10, 1.0},
                {t.winding2.get(), 0.001, 0.02, 40.0},
                {t.winding3.get(), 0.005, 0.06, 1.0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.w->name);
        // Adding and halving decimal fractions leaves rounding errors in the last digits, so an
        // absolute tolerance is used instead of an exact comparison.
        EXPECT_NEAR(r.w->R, r.R, 1e-15);
        EXPECT_NEAR(r.w->X, r.X, 1e-15);
        EXPECT_DOUBLE_EQ(r.w->rate.get(0), r.rate); // a rate of 0 or less keeps the winding's own
    }
    // Changed pairwise values reach the windings when asked for; a pair seen from its terminals is z_i + z_j.
    t.X23 = 0.10;
    // With X12 = 0.12, X23 = 0.10 and X31 = 0.16 the star becomes 0.09, 0.03 and 0.07. The sums
    // for the pairs are then 0.12, 0.10 and 0.16, which gives the pairwise inputs back.
    t.apply_star_equivalent();
    EXPECT_NEAR(t.winding1->X + t.winding2->X, t.X12, 1e-15);
    EXPECT_NEAR(t.winding2->X + t.winding3->X, t.X23, 1e-15);
    EXPECT_NEAR(t.winding3->X + t.winding1->X, t.X31, 1e-15);
}

// A star bus that is passed in is used as the same object, and no new one takes its place. The
// outer buses are null here, and that is carried through to the far end of the winding.
TEST(Transformer3W, GivenStarBusIsUsed) {
    const auto star = makeBus("star", 1.0);
    const auto t =
        std::make_shared<Transformer3W>(kNt, "", "", "T2", star, nullptr, nullptr, nullptr, "", "", "", 10.0, 10.0,
                                        10.0, true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(t->bus0, star);
    EXPECT_EQ(t->winding2->bus_from, star);
    EXPECT_EQ(t->winding2->bus_to, nullptr);
}

// A winding takes no tap changer arguments, unlike a two-winding transformer. Its constructor
// therefore sets up a fixed one: 5 positions, neutral and normal at 2, a step of 0.01, 90 degrees
// and no regulation. The tap module control mode given as Vm does not change that.
TEST(Winding, TapChangerIsFixed) {
    const Winding w(kNt, nullptr, nullptr, "w", "", "", 20.0, 10.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.01, 0.1, 0.0, 0.0, 1.0,
                    1.0, 1.2, 0.5, 0.0, 6.28, -6.28, false, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 20.0, 20.0, 0.0033,
                    TapModuleControl::Vm, TapPhaseControl::fixed, 1.0, 1.4, true, true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                    0.0, 0.0, WindingsConnection::GD, 0.0, 0.0, BuildStatus::Planned);
    EXPECT_DOUBLE_EQ(w.R, 0.01);
    EXPECT_FALSE(w.active.get(0));
    EXPECT_EQ(w.conn, WindingsConnection::GD);
    EXPECT_EQ(w.tap_module_control_mode.get(0), TapModuleControl::Vm);
    const TapChanger& tc = w.tap_changer;
    EXPECT_EQ(tc.get_total_positions(), 5);
    EXPECT_EQ(tc.get_neutral_position(), 2);
    EXPECT_EQ(tc.get_normal_position(), 2);
    EXPECT_DOUBLE_EQ(tc.get_dV(), 0.01);
    EXPECT_DOUBLE_EQ(tc.get_asymmetry_angle(), 90.0);
    EXPECT_EQ(tc.get_tc_type(), TapChangerTypes::NoRegulation);
}

// Assigns the fields on a finished default transformer, so HV and LV are stored exactly as given,
// zero included, without the fallback to the bus voltages that set_hv_and_lv applies. Null buses
// are allowed.
std::shared_ptr<Transformer2W> makeTransformer(BusPtr from, BusPtr to, double HV, double LV) {
    auto t = Transformer2W::makeDefault(kNt, "tr");
    t->bus_from = std::move(from);
    t->bus_to = std::move(to);
    t->HV = HV;
    t->LV = LV;
    return t;
}

// The two ratings are first assigned to the sides by closeness to the bus voltages, then each tap
// is the rating divided by the nominal voltage of its bus. With both buses at 50 and ratings 60
// and 40, HV goes to the to side, so the taps are 40 / 50 = 0.8 and 60 / 50 = 1.2.
TEST(Transformer2W, VirtualTapsAndSideVoltages) {
    struct Case {
        const char* why;
        double Vf; // nominal voltage of the from bus; negative means no bus
        double Vt;
        double HV;
        double LV;
        double rated_f;
        double rated_t;
        double tap_f;
        double tap_t;
    };
    // A zero on either side of the division gives a tap of 1.0 for that end alone, while the other
    // end is still computed, as in 110 / 100 = 1.1. A missing bus on either end gives 1.0 for both
    // rated voltages and both taps.
    const std::vector<Case> cases{
        {"HV winding on the to side", 20.0, 110.0, 110.0, 20.0, 20.0, 110.0, 1.0, 1.0},
        {"HV winding on the from side", 110.0, 20.0, 110.0, 20.0, 110.0, 20.0, 1.0, 1.0},
        {"off-nominal ratings: 115/110 and 21/20", 110.0, 20.0, 115.0, 21.0, 115.0, 21.0, 115.0 / 110.0, 1.05},
        {"equally close: HV goes to the to side", 50.0, 50.0, 60.0, 40.0, 40.0, 60.0, 0.8, 1.2},
        {"from bus without nominal voltage", 0.0, 100.0, 110.0, 20.0, 20.0, 110.0, 1.0, 1.1},
        {"to bus without nominal voltage", 100.0, 0.0, 110.0, 20.0, 110.0, 20.0, 1.1, 1.0},
        {"zero rating gives a unit tap", 20.0, 100.0, 110.0, 0.0, 0.0, 110.0, 1.0, 1.1},
        {"missing from bus", -1.0, 110.0, 110.0, 20.0, 1.0, 1.0, 1.0, 1.0},
        {"missing to bus", 110.0, -1.0, 110.0, 20.0, 1.0, 1.0, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto t = makeTransformer(c.Vf < 0 ? nullptr : makeBus("f", c.Vf), c.Vt < 0 ? nullptr : makeBus("t", c.Vt),
                                       c.HV, c.LV);
        const auto [rf, rt] = t->get_from_to_nominal_voltages();
        EXPECT_DOUBLE_EQ(rf, c.rated_f);
        EXPECT_DOUBLE_EQ(rt, c.rated_t);
        // Through the base class, as the numerical circuit reaches it.
        const BranchParent& branch = *t;
        const auto [tf, tt] = branch.get_virtual_taps();
        EXPECT_DOUBLE_EQ(tf, c.tap_f);
        EXPECT_DOUBLE_EQ(tt, c.tap_t);
    }
}

// Zero means "not given" for each of the two values separately. A missing HV takes the higher bus
// voltage and a missing LV the lower one, whichever end they are on; without buses both become 1.
TEST(Transformer2W, SetHvAndLvFromTheBuses) {
    struct Case {
        const char* why;
        bool buses;
        double HV;
        double LV;
        double expected_HV;
        double expected_LV;
    };
    const std::vector<Case> cases{
        {"zeros take the bus voltages", true, 0.0, 0.0, 110.0, 20.0},
        {"given values are kept", true, 132.0, 21.0, 132.0, 21.0},
        {"only LV from the buses", true, 132.0, 0.0, 132.0, 20.0},
        {"no buses gives 1", false, 0.0, 0.0, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The from bus has the lower voltage, so HV = 110 has to be found by size and not by side.
        // The initial 5.0 appears in no expected result, which shows that both fields are really
        // rewritten.
        const auto t = c.buses ? makeTransformer(makeBus("a", 20.0), makeBus("b", 110.0), 5.0, 5.0)
                               : makeTransformer(nullptr, nullptr, 5.0, 5.0);
        t->set_hv_and_lv(c.HV, c.LV);
        EXPECT_DOUBLE_EQ(t->HV, c.expected_HV);
        EXPECT_DOUBLE_EQ(t->LV, c.expected_LV);
    }
}

TEST(Branches, ResistanceCorrectedForTemperature) {
    // R = 2 Ohm at 20 degC, alpha 0.004 / K: at 70 degC the resistance is 2 * (1 + 50 * 0.004) = 2.4.
    const DcLine dc(kNt, "dc", "", "", nullptr, nullptr, 2.0, 1.0, true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.5, 1.0, 20.0, 70.0,
                    0.004, 1.0, 1.4, true, true, 0.0, 0.0, BuildStatus::Commissioned);
    EXPECT_NEAR(dc.get_r_corrected(0), 2.4, 1e-12);
    SeriesReactance sr(kNt, "sr", "", "", nullptr, nullptr, 2.0, 0.1, 1.0, true, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.5,
                       20.0, 20.0, 0.004, 1.0, 1.4, true, true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                       BuildStatus::Commissioned);
    // Operating and base temperature are both 20, so the correction factor is exactly 1 and an
    // exact comparison is possible.
    EXPECT_DOUBLE_EQ(sr.get_r_corrected(3), 2.0);
    sr.set_temp_oper_val(-5.0);
    // The correction also works below the base temperature: 25 degrees less gives 2 * (1 - 0.1) =
    // 1.8. Reading step 3 shows that the setter filled the profile to its end.
    EXPECT_NEAR(sr.get_r_corrected(3), 2.0 * (1.0 - 25.0 * 0.004), 1e-12);
}

// Gives nearly each argument its own number, so that a value landing in a neighbouring field is
// noticed.
TEST(HvdcLine, SharesItsEconomicsWithTheBranchPart) {
    const HvdcLine h(kNt, nullptr, nullptr, "link", "", true, "", 500.0, 300.0, 5.0, 0.01, 1.02, 0.98, 120.0, 8.0, 2.0,
                     1500.0, -10.0, 10.0, -20.0, 20.0, 1.0, 1.2, HvdcControlType::type_0_free, false, 0.5, 7.0, 3.0,
                     BuildStatus::Planned, 320.0);
    EXPECT_DOUBLE_EQ(h.mttf, 8.0);
    // A member of the same name in HvdcLine would hide the one in the base class. Reading it both
    // ways shows that code holding a BranchParent sees the same 8.0.
    EXPECT_DOUBLE_EQ(h.BranchParent::mttf, 8.0);
    EXPECT_EQ(h.build_status, BuildStatus::Planned);
    EXPECT_DOUBLE_EQ(h.capex, 7.0);
    // The power set point is stored densely from the start, with one entry per time step, even
    // though a single number filled it. The last index is read below to cover the whole length.
    EXPECT_FALSE(h.Pset.is_sparse());
    EXPECT_EQ(h.Pset.size(), kNt);
    EXPECT_DOUBLE_EQ(h.Pset.get(kNt - 1), 300.0);
    EXPECT_DOUBLE_EQ(h.Vset_f.get(0), 1.02);
    EXPECT_DOUBLE_EQ(h.Vset_t.get(0), 0.98);
    EXPECT_DOUBLE_EQ(h.angle_droop.get(0), 0.5);
    EXPECT_DOUBLE_EQ(h.cost.get(0), 1500.0);
    EXPECT_TRUE(h.contingency_enabled.get(0));
    EXPECT_FALSE(h.reducible);
    EXPECT_EQ(h.get_device_type(), DeviceType::HVDCLineDevice);
}

// Pins the literal default values of each class. The factories called without a name fall back to
// a name of the class's own, such as "HVDC Line" or "Switch".
TEST(Branches, DefaultsOfEachKind) {
    const auto dc = DcLine::makeDefault(kNt, "DcLine1");
    EXPECT_EQ(dc->name, "DcLine1");
    EXPECT_TRUE(isHexIdtag(dc->idtag));
    EXPECT_DOUBLE_EQ(dc->R, 1e-20);
    EXPECT_DOUBLE_EQ(dc->fault_pos, 0.5);
    EXPECT_DOUBLE_EQ(dc->protection_rating_factor.get(0), 1.4);
    EXPECT_EQ(dc->get_device_type(), DeviceType::DCLineDevice);

    const auto line = Line::makeDefault(kNt, "Line1");
    EXPECT_DOUBLE_EQ(line->X, 1e-05);
    EXPECT_DOUBLE_EQ(line->cost.get(0), 100.0);
    EXPECT_DOUBLE_EQ(line->alpha, 0.0033);
    EXPECT_DOUBLE_EQ(line->temp_oper.get(0), 20.0);
    EXPECT_EQ(line->temp_oper.size(), kNt);
    // Each list of possible templates knows which device type it holds, even while it is empty,
    // and the three lists of a line must not be mixed up.
    EXPECT_EQ(line->possible_tower_types.get_dtype(), DeviceType::OverheadLineTypeDevice);
    EXPECT_EQ(line->possible_underground_line_types.get_dtype(), DeviceType::UnderGroundLineDevice);
    EXPECT_EQ(line->possible_sequence_line_types.get_dtype(), DeviceType::SequenceLineDevice);
    EXPECT_EQ(line->get_device_type(), DeviceType::LineDevice);

    const auto sr = SeriesReactance::makeDefault(kNt, "SeriesReactance1");
    EXPECT_DOUBLE_EQ(sr->X, 1e-05);
    EXPECT_EQ(sr->get_device_type(), DeviceType::SeriesReactanceDevice);

    const auto tr = Transformer2W::makeDefault(kNt, "Transformer2W1");
    EXPECT_DOUBLE_EQ(tr->HV, 10.0);
    EXPECT_DOUBLE_EQ(tr->nominal_power, 0.001);
    EXPECT_DOUBLE_EQ(tr->tap_module_max, 1.1);
    EXPECT_DOUBLE_EQ(tr->tap_module_min, 0.9);
    EXPECT_DOUBLE_EQ(tr->tap_phase_max, 0.5);
    EXPECT_DOUBLE_EQ(tr->tap_phase_min, -0.5);
    EXPECT_EQ(tr->tap_changer.get_total_positions(), 5);
    EXPECT_EQ(tr->tap_changer.get_neutral_position(), 2);
    EXPECT_EQ(tr->tap_changer.get_normal_position(), 2);
    EXPECT_EQ(tr->conn, WindingsConnection::GG);
    EXPECT_EQ(tr->get_template(), nullptr);
    EXPECT_EQ(tr->possible_transformer_types.get_dtype(), DeviceType::TransformerTypeDevice);
    EXPECT_EQ(tr->get_device_type(), DeviceType::Transformer2WDevice);

    const auto hvdc = HvdcLine::makeDefault(kNt);
    EXPECT_EQ(hvdc->name, "HVDC Line");
    EXPECT_DOUBLE_EQ(hvdc->dc_link_voltage, 200.0);
    EXPECT_DOUBLE_EQ(hvdc->cost.get(0), 1000.0);
    EXPECT_EQ(hvdc->control_mode, HvdcControlType::type_1_Pset);

    const auto sw = Switch::makeDefault(kNt);
    EXPECT_EQ(sw->name, "Switch");
    EXPECT_TRUE(sw->reducible);
    EXPECT_TRUE(sw->contingency_enabled.get(0));
    EXPECT_TRUE(sw->monitor_loading.get(0));
    EXPECT_TRUE(sw->retained);
    EXPECT_FALSE(sw->normal_open);
    EXPECT_DOUBLE_EQ(sw->cost.get(0), 0.0);
    EXPECT_EQ(sw->get_device_type(), DeviceType::SwitchDevice);

    const auto upfc = Upfc::makeDefault(kNt);
    EXPECT_EQ(upfc->name, "Upfc");
    EXPECT_DOUBLE_EQ(upfc->rate.get(0), 9999.0);
    EXPECT_DOUBLE_EQ(upfc->X, 1e-05);
    EXPECT_DOUBLE_EQ(upfc->Vsh, 1.0);
    EXPECT_EQ(upfc->get_device_type(), DeviceType::UpfcDevice);

    const auto vsc = Vsc::makeDefault(kNt);
    EXPECT_EQ(vsc->name, "Vsc");
    // Tiny but still positive, so the default converter passes the check that refuses a rate of 0.
    EXPECT_DOUBLE_EQ(vsc->rate.get(0), 1e-9);
    EXPECT_DOUBLE_EQ(vsc->kdp, -0.05);
    EXPECT_EQ(vsc->control2.get(0), ConverterControlType::P_ac);
    EXPECT_DOUBLE_EQ(vsc->control1_val.get(0), 1.0);
    EXPECT_EQ(vsc->control1_dev.get(0), nullptr);
    EXPECT_EQ(vsc->get_device_type(), DeviceType::VscDevice);

    const auto w = Winding::makeDefault(kNt);
    EXPECT_EQ(w->name, "Winding");
    EXPECT_DOUBLE_EQ(w->rate.get(0), 1.0);
    // The default limits of a winding are wider than those of a two-winding transformer: 0.5 to
    // 1.2 against 0.9 to 1.1 for the module, and 6.28 against 0.5 for the phase.
    EXPECT_DOUBLE_EQ(w->tap_module_max, 1.2);
    EXPECT_DOUBLE_EQ(w->tap_module_min, 0.5);
    EXPECT_DOUBLE_EQ(w->tap_phase_max, 6.28);
    EXPECT_DOUBLE_EQ(w->tap_phase_min, -6.28);
    EXPECT_TRUE(w->active.get(0));
    EXPECT_EQ(w->get_device_type(), DeviceType::WindingDevice);

    const auto t3 = Transformer3W::makeDefault(kNt);
    EXPECT_EQ(t3->name, "Branch");
    // The name of the star bus is derived from the default name of the transformer, so changing
    // "Branch" changes this one as well.
    EXPECT_EQ(t3->bus0->name, "Branch_bus");
    EXPECT_DOUBLE_EQ(t3->V2, 10.0);
    EXPECT_DOUBLE_EQ(t3->winding3->HV, 10.0);
    EXPECT_TRUE(t3->active);
}

} // namespace
} // namespace ondrix
