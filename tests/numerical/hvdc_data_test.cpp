/*
 * Checks the power that DC links inject at their two buses, and how link and converter blocks are
 * cut down to an island, against values worked out by hand. getInjections takes a base power and
 * the bus angles and returns flows per link together with their sums per bus; a sending end is
 * negative and a receiving end positive. Slicing takes the positions to keep, the buses of the
 * island and a map from old to new bus numbers in which -1 marks a bus outside. Link ends and
 * controlled buses are renumbered through that map, and what falls outside becomes -1.
 */
#include "numerical/hvdc_data.h"
#include "numerical/vsc_data.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ondrix {
namespace {

// The bus angles are in radians but the droop is in MW per degree, so the hand values need this
// factor.
constexpr double kDeg = 57.29577951308232; // degrees per radian

// The table fills these fields by position, and most are doubles, so a reordered field would shift
// the values without a compile error.
struct LinkCase {
    const char* why;
    int mode;
    int active;
    double Pset, r, Vset_f, Vnf, Vset_t, Vnt, rate, droop;
    double Va0, Va1;
    // Expected, worked out by hand: flows and losses in per unit on 100 MVA, loading in MW over the rate.
    double Pf, Pt, losses, loading;
    // Counts active links in free mode, including one whose power ends up at zero.
    std::uint64_t nfree;
};

// One link from bus 0 to bus 1 of a two-bus circuit, Sbase 100 MVA.
TEST(HvdcData, InjectionsOfOneLinkInEachMode) {
    // Free mode carries the set point plus the droop times the from angle minus the to angle: 0.01
    // rad is 0.573 degrees, which at 10 MW per degree adds 5.73 MW. With the to angle ahead the
    // same amount is subtracted.
    const double droopP = 50.0 + 10.0 * 0.01 * kDeg; // 55.7295... MW
    const double droopN = 50.0 - 10.0 * 0.01 * kDeg; // 44.2704... MW
    // The loading is the from-end power over the rate with its sign kept: -100 MW / 50 MW = -2 in
    // the first case. The clamp to the rate belongs to free mode, so a set point of 300 MW on a
    // rate of 100 gives -3. With a rate of 0 the loading must come out as 0, not as 0 / 0.
    const LinkCase cases[] = {
        // I = 100 MW / (1 x 100 kV) = 1 kA, losses = 1 Ohm x 1 kA^2 = 1 MW taken at the receiving (to) end.
        {"set point, from side sends", 1, 1, 100, 1, 1, 100, 1, 200, 50, 0, 0, 0, -1.0, 0.99, 0.01, -2.0, 0},
        // I = 100 / 200 = 0.5 kA on the to side, losses 0.25 MW taken at the from end.
        {"set point, to side sends", 1, 1, -100, 1, 1, 100, 1, 200, 200, 0, 0, 0, 0.9975, -1.0, 0.0025, 99.75 / 200.0,
         0},
        {"set point above the rate is not clamped", 1, 1, 300, 0, 1, 100, 1, 100, 100, 0, 0, 0, -3.0, 3.0, 0.0, -3.0,
         0},
        {"free mode clamps to +rate", 0, 1, 150, 0, 1, 100, 1, 100, 100, 0, 0, 0, -1.0, 1.0, 0.0, -1.0, 1},
        {"free mode clamps to -rate", 0, 1, -150, 0, 1, 100, 1, 100, 100, 0, 0, 0, 1.0, -1.0, 0.0, 1.0, 1},
        {"free mode, from angle ahead", 0, 1, 50, 0, 1, 100, 1, 100, 1000, 10, 0.01, 0, -droopP / 100, droopP / 100, 0,
         -droopP / 1000, 1},
        {"free mode, to angle ahead", 0, 1, 50, 0, 1, 100, 1, 100, 1000, 10, 0, 0.01, -droopN / 100, droopN / 100, 0,
         -droopN / 1000, 1},
        {"free mode clamped to zero still counts", 0, 1, 10, 1, 1, 100, 1, 100, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {"inactive link gives nothing", 0, 0, 100, 1, 1, 100, 1, 100, 100, 10, 0.01, 0, 0, 0, 0, 0, 0},
        {"unknown control mode gives nothing", 7, 1, 100, 1, 1, 100, 1, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0},
        {"zero set point gives nothing", 1, 1, 0, 1, 1, 100, 1, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0},
        {"zero sending voltage is lossless, not infinite", 1, 1, 100, 1, 0, 100, 1, 100, 100, 0, 0, 0, -1.0, 1.0, 0.0,
         -1.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HvdcData h(1, 2);
        h.setBranchConnection(0, 0, 1);
        // The table holds the mode as an integer so that the cast can also produce 7, a value
        // outside the two modes handled here.
        h.control_mode[0] = static_cast<HvdcControlType>(c.mode);
        h.active(0) = c.active;
        h.Pset(0) = c.Pset;
        h.r(0) = c.r;
        h.Vset_f(0) = c.Vset_f;
        h.Vnf(0) = c.Vnf;
        h.Vset_t(0) = c.Vset_t;
        h.Vnt(0) = c.Vnt;
        h.rates(0) = c.rate;
        h.angle_droop(0) = c.droop;
        const HvdcInjections inj = h.getInjections(100.0, RealVector{c.Va0, c.Va1});
        ASSERT_EQ(inj.Pbus.n_elem, 2u);
        EXPECT_NEAR(inj.Pf(0), c.Pf, 1e-12);
        EXPECT_NEAR(inj.Pt(0), c.Pt, 1e-12);
        EXPECT_NEAR(inj.losses(0), c.losses, 1e-12);
        EXPECT_NEAR(inj.loading(0), c.loading, 1e-12);
        // With a single link each bus sum is just the flow at that end. LinksSharingABusAddUp
        // covers the summing itself.
        EXPECT_NEAR(inj.Pbus(0), c.Pf, 1e-12);
        EXPECT_NEAR(inj.Pbus(1), c.Pt, 1e-12);
        EXPECT_EQ(inj.nfree, c.nfree);
        // Power balance: what leaves the from bus arrives at the to bus plus the losses.
        EXPECT_NEAR(inj.Pf(0) + inj.Pt(0) + inj.losses(0), 0.0, 1e-12);
    }
}

TEST(HvdcData, LinksSharingABusAddUp) {
    // 0 -> 1 carries 100 MW, 2 -> 1 carries 50 MW, both lossless.
    HvdcData h(2, 3);
    h.setBranchConnection(0, 0, 1);
    h.setBranchConnection(1, 2, 1);
    h.Pset = RealVector{100.0, 50.0};
    // Both set points are positive, so the from ends send and their voltage sets the current; the
    // to side can stay at its defaults. The control mode is also left alone, which relies on the
    // set-point default checked in VscData.Defaults.
    h.Vset_f.fill(1.0);
    h.Vnf.fill(100.0);
    const HvdcInjections inj = h.getInjections(100.0, RealVector(3, arma::fill::zeros));
    EXPECT_NEAR(inj.Pbus(0), -1.0, 1e-12);
    EXPECT_NEAR(inj.Pbus(1), 1.5, 1e-12);
    EXPECT_NEAR(inj.Pbus(2), -0.5, 1e-12);
}

TEST(HvdcData, EmptyBlock) {
    const HvdcData h(0, 4);
    // Without links the per-bus vector must still have full length, so a caller can add it to
    // other bus injections without a special case.
    const HvdcInjections inj = h.getInjections(100.0, RealVector(4, arma::fill::zeros));
    ASSERT_EQ(inj.Pbus.n_elem, 4u);
    EXPECT_EQ(arma::accu(arma::abs(inj.Pbus)), 0.0);
    EXPECT_EQ(inj.Pf.n_elem, 0u);
    EXPECT_EQ(inj.nfree, 0u);
}

TEST(HvdcData, BadInputsRaise) {
    struct Case {
        const char* why;
        double Sbase;
        RealVector Va;
        // Breaks one thing in a block that is otherwise valid, so the exception can be traced to
        // that input. A plain function pointer is enough because the lambdas capture nothing.
        void (*damage)(HvdcData&);
    };
    // The short angle vector is paired with free mode, the mode whose power depends on the angles.
    // The bus errors cover both sides of the range: 2 is one past the last of two buses, and -1
    // lies below the first.
    const Case cases[] = {
        {"angles shorter than the buses in free mode", 100.0, RealVector{0.0},
         [](HvdcData& h) { h.control_mode[0] = HvdcControlType::type_0_free; }},
        {"to bus past the buses", 100.0, RealVector{0.0, 0.0}, [](HvdcData& h) { h.T(0) = 2; }},
        {"negative from bus", 100.0, RealVector{0.0, 0.0}, [](HvdcData& h) { h.F(0) = -1; }},
        {"set points shorter than the links", 100.0, RealVector{0.0, 0.0}, [](HvdcData& h) { h.Pset = RealVector(); }},
        {"mode list shorter than the links", 100.0, RealVector{0.0, 0.0}, [](HvdcData& h) { h.control_mode.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HvdcData h(1, 2);
        h.setBranchConnection(0, 0, 1);
        h.Pset(0) = 10.0;
        c.damage(h);
        EXPECT_THROW(h.getInjections(c.Sbase, c.Va), std::out_of_range);
    }
    HvdcData h(1, 2);
    // A base power of zero would end up as a divisor in the per-unit values. It raises a different
    // exception type from the range errors above.
    EXPECT_THROW(h.getInjections(0.0, RealVector{0.0, 0.0}), std::invalid_argument);
}

TEST(HvdcData, SliceCarriesLinkArrays) {
    HvdcData h(2, 3);
    h.setBranchConnection(0, 0, 1);
    h.setBranchConnection(1, 1, 2);
    h.Pset = RealVector{10.0, 20.0};
    h.r = RealVector{1.0, 2.0};
    h.Vnt = RealVector{320.0, 400.0};
    h.Qmax_t = RealVector{5.0, 6.0};
    h.control_mode[1] = HvdcControlType::type_0_free;
    // Keeps link 1 and buses 1 and 2. The map turns its ends 1 and 2 into 0 and 1, while
    // original_idx still gives position 1 in the full block.
    const HvdcData s = h.slice(IndexVector{1}, IndexVector{1, 2}, Int64Vector{-1, 0, 1});
    ASSERT_EQ(s.nelm, 1u);
    EXPECT_EQ(s.nbus, 2u);
    EXPECT_EQ(s.F(0), 0);
    EXPECT_EQ(s.T(0), 1);
    EXPECT_EQ(s.active(0), 1);
    EXPECT_EQ(s.Pset(0), 20.0);
    EXPECT_EQ(s.r(0), 2.0);
    EXPECT_EQ(s.Vnt(0), 400.0);
    EXPECT_EQ(s.Qmax_t(0), 6.0);
    EXPECT_EQ(s.control_mode[0], HvdcControlType::type_0_free);
    EXPECT_EQ(s.original_idx(0), 1u);
    EXPECT_EQ(s.C_branch_bus_f(0, 0), 1);
    EXPECT_EQ(s.C_branch_bus_t(0, 1), 1);

    // Link 0 starts at bus 0, outside the island. It is kept in the slice, but its from end
    // becomes -1 and it is switched off.
    const HvdcData cut = h.slice(IndexVector{0}, IndexVector{1, 2}, Int64Vector{-1, 0, 1});
    EXPECT_EQ(cut.F(0), -1);
    EXPECT_EQ(cut.active(0), 0);
}

TEST(VscData, Defaults) {
    const VscData v(2, 3);
    for (arma::uword k = 0; k < 2; ++k) {
        EXPECT_EQ(v.Kdp(k), 1.0);
        EXPECT_EQ(v.control1[k], ConverterControlType::Vm_ac);
        EXPECT_EQ(v.control2[k], ConverterControlType::P_ac);
        EXPECT_EQ(v.control1_val(k), 1.0);
        EXPECT_EQ(v.control2_val(k), 1.0);
        // -1 stands for no controlled bus or converter; 0 would name the first one.
        EXPECT_EQ(v.control1_bus_idx(k), -1);
        EXPECT_EQ(v.control2_bus_idx(k), -1);
        EXPECT_EQ(v.control1_branch_idx(k), -1);
        EXPECT_EQ(v.control2_branch_idx(k), -1);
        EXPECT_EQ(v.active(k), 1);
    }
    const HvdcData h(1, 1);
    EXPECT_EQ(h.control_mode[0], HvdcControlType::type_1_Pset);
}

// Buses 0..3; the island is buses {1, 2}. Converter 0 (1-2) controls bus 3 twice, converter 1 (2-1) controls
// bus 1 and nothing, converter 2 (2-1) has no controlled bus.
TEST(VscData, SliceRenumbersControlledBusesAndLogsOutsideOnes) {
    VscData v(3, 4);
    v.setBranchConnection(0, 1, 2);
    v.setBranchConnection(1, 2, 1);
    v.setBranchConnection(2, 2, 1);
    v.control1_bus_idx = Int64Vector{3, 1, -1};
    v.control2_bus_idx = Int64Vector{3, -1, -1};
    v.control1_branch_idx = Int64Vector{0, 1, 2};
    v.control2_branch_idx = Int64Vector{-1, 0, 2};
    v.alpha3 = RealVector{0.1, 0.2, 0.3};
    v.control2[2] = ConverterControlType::Q_ac;
    const Int64Vector bus_map{-1, 0, 1, -1};
    Logger logger;
    // The converters are requested in the order 2, 0, so old converter 2 becomes position 0 and
    // old converter 0 becomes position 1. A slice that kept the old order would fail the checks
    // below.
    const VscData s = v.slice(IndexVector{2, 0}, IndexVector{1, 2}, bus_map, logger);

    ASSERT_EQ(s.nelm, 2u);
    EXPECT_EQ(s.control1_bus_idx(0), -1); // had none
    EXPECT_EQ(s.control2_bus_idx(0), -1);
    EXPECT_EQ(s.control1_bus_idx(1), -1); // bus 3 is outside
    EXPECT_EQ(s.control2_bus_idx(1), -1);
    EXPECT_EQ(s.active(1), 1); // its own ends are inside
    EXPECT_EQ(s.alpha3(0), 0.3);
    EXPECT_EQ(s.control2[0], ConverterControlType::Q_ac);
    // Converter positions follow the converters into the island.
    EXPECT_EQ(s.control1_branch_idx(0), 0);
    EXPECT_EQ(s.control2_branch_idx(0), 0);
    EXPECT_EQ(s.control1_branch_idx(1), 1);
    EXPECT_EQ(s.control2_branch_idx(1), -1);

    // Both entries come from old converter 0, one for each of its two controls on bus 3. The 1 in
    // the message matches its position in the slice. Converter 2, which had no controlled bus to
    // begin with, logs nothing.
    ASSERT_EQ(logger.entries.size(), 2u);
    for (const auto& e : logger.entries) {
        EXPECT_EQ(e.msg, "Branch 1 is connected to a disconnected node");
        EXPECT_EQ(e.device, "-1");
        EXPECT_EQ(e.severity, LogSeverity::Error);
        EXPECT_EQ(e.value, "");
        EXPECT_EQ(e.device_class, "");
    }

    Logger quiet;
    // Converter 1 keeps its controlled bus, renumbered from 1 to 0, but loses the converter it
    // refers to. That loss also gives -1, yet without a log entry, unlike the loss of a controlled
    // bus.
    const VscData t = v.slice(IndexVector{1}, IndexVector{1, 2}, bus_map, quiet);
    EXPECT_EQ(t.control1_bus_idx(0), 0);
    EXPECT_EQ(t.control2_bus_idx(0), -1);
    EXPECT_EQ(t.control1_branch_idx(0), 0);
    EXPECT_EQ(t.control2_branch_idx(0), -1); // converter 0 is not in this island
    EXPECT_TRUE(quiet.entries.empty());

    // The map has four entries, so bus 9 is not merely outside the island but outside the circuit,
    // and that raises instead of becoming -1.
    v.control1_bus_idx(1) = 9;
    EXPECT_THROW(v.slice(IndexVector{1}, IndexVector{1, 2}, bus_map, quiet), std::out_of_range);
}

} // namespace
} // namespace ondrix
