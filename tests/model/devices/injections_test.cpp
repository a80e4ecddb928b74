/*
 * Covers the concrete injections: generator reactive limit curves, battery energy figures,
 * controllable shunt step tables, and the defaults and profile fillers of the different kinds. A
 * curve is a list of rows of P, Qmin and Qmax; it is either given as data or derived from the
 * rating and the limits, and is then read by interpolation over P. A generator built without
 * points derives a one-row curve in its constructor, and a battery gets the same through its
 * generator part. Most objects come from makeDefault with kNt steps, and those needing particular
 * figures call the long positional constructors.
 */
#include "model/devices/battery.h"
#include "model/devices/bus.h"
#include "model/devices/controllable_shunt.h"
#include "model/devices/current_injection.h"
#include "model/devices/external_grid.h"
#include "model/devices/generator.h"
#include "model/devices/generator_q_curve.h"
#include "model/devices/load.h"
#include "model/devices/shunt.h"
#include "model/devices/static_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace ondrix {
namespace {

constexpr std::uint64_t kNt = 3;

// Builds a curve straight from rows, so that lookups and comparisons are tested apart from the
// derivation of a default curve.
GeneratorQCurve curveOf(const GeneratorQCurve::Rows& rows) {
    GeneratorQCurve curve;
    curve.set_data(rows);
    return curve;
}

// Only the rating, the reactive limits and the curve points vary between callers. The constructor
// takes its arguments by position, with Qmin and Qmax before Snom although this helper takes Snom
// first, so keep the order when editing.
std::shared_ptr<Generator> makeGenerator(double Snom, double Qmin, double Qmax, const GeneratorQCurve::Rows& points) {
    return std::make_shared<Generator>(kNt, "g", "", "", 50.0, 0.9, 1.02, true, Qmin, Qmax, Snom, true, 0.0, 80.0, 2.0,
                                       0.1, 3.0, 100.0, true, 0.0, 0.0, points, false, 0.0, 0.1, 0.0, 0.1, 0.0, 0.1,
                                       0.0, 0.0, true, BuildStatus::Commissioned);
}

TEST(GeneratorQCurve, DefaultCurveOfAGenerator) {
    struct Case {
        const char* why;
        double Snom;
        double Qmin;
        double Qmax;
        double row_qmin;
        double row_qmax;
    };
    // The one-point curve holds the limits cut to the machine's rating.
    const std::vector<Case> cases{
        {"Qmin beyond -Snom is cut", 100.0, -150.0, 50.0, -100.0, 50.0},
        {"Qmax beyond Snom is cut", 100.0, -30.0, 120.0, -30.0, 100.0},
        {"limits inside the rating stay", 100.0, -30.0, 40.0, -30.0, 40.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto g = makeGenerator(c.Snom, c.Qmin, c.Qmax, {});
        EXPECT_FALSE(g->custom_q_points);
        const auto rows = g->q_curve.get_data();
        // ASSERT stops the test here on a wrong size; with EXPECT the indexing of rows[0] below
        // would read outside the vector.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_DOUBLE_EQ(rows[0][0], 0.0);
        EXPECT_DOUBLE_EQ(rows[0][1], c.row_qmin);
        EXPECT_DOUBLE_EQ(rows[0][2], c.row_qmax);
        // A single row answers every P with its own limits.
        EXPECT_DOUBLE_EQ(g->q_curve.get_qmin(70.0), c.row_qmin);
        EXPECT_DOUBLE_EQ(g->q_curve.get_qmax(-5.0), c.row_qmax);
    }

    // Points that are given are kept row for row: the limits of -50 and 50 passed beside them
    // neither widen nor replace the rows, and custom_q_points records that the curve was not
    // derived.
    const GeneratorQCurve::Rows given{{0.0, -10.0, 10.0}, {10.0, -5.0, 5.0}};
    const auto custom = makeGenerator(100.0, -50.0, 50.0, given);
    EXPECT_TRUE(custom->custom_q_points);
    EXPECT_EQ(custom->q_curve.get_data(), given);
}

TEST(GeneratorQCurve, DefaultCurveOfThreePoints) {
    // Snom 100 and limits +-50: the circle meets Q = 50 at P0 = 50 sqrt(3); the middle row sits halfway to Snom at
    // P1 = 50 + 25 sqrt(3), where the circle allows Q = sqrt(100^2 - P1^2) = sqrt(5625 - 2500 sqrt(3)).
    GeneratorQCurve curve;
    // In figures, P1 is about 93.30 and the circle allows about 35.98 there. The first row is
    // placed at P = 0, not at P0 = 86.60, so the flat part of the limits runs from zero, and the
    // last row closes the curve at P = Snom with Q = 0.
    curve.make_default_q_curve(100.0, -50.0, 50.0, 3);
    const auto rows = curve.get_data();
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::array<double, 3>> expected{{0.0, -50.0, 50.0},
                                                      {50.0 + 25.0 * std::sqrt(3.0),
                                                       -std::sqrt(5625.0 - 2500.0 * std::sqrt(3.0)),
                                                       std::sqrt(5625.0 - 2500.0 * std::sqrt(3.0))},
                                                      {100.0, 0.0, 0.0}};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_NEAR(rows[i][j], expected[i][j], 1e-9) << "row " << i << " column " << j;
        }
    }
    // The same table read by column: one vector each for P, Qmin and Qmax, in row order.
    const auto [p, qmin, qmax] = curve.get_data_by_type();
    EXPECT_NEAR(p[1], 50.0 + 25.0 * std::sqrt(3.0), 1e-9);
    EXPECT_DOUBLE_EQ(qmin[0], -50.0);
    EXPECT_DOUBLE_EQ(qmax[2], 0.0);
}

TEST(GeneratorQCurve, TooFewPointsAreRefused) {
    auto curve = curveOf({{0.0, -1.0, 1.0}});
    for (const int n : {0, -3}) {
        // EXPECT_THROW would only check the exception type; the explicit try block lets the
        // message be compared as well.
        try {
            curve.make_default_q_curve(100.0, -50.0, 50.0, n);
            ADD_FAILURE() << "no exception for " << n;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Number of points must be at least 1.");
        }
    }
    // The refusal must come before the old rows are dropped, so the single row set at the start is
    // still there.
    EXPECT_EQ(curve.size(), 1u);
}

TEST(GeneratorQCurve, LimitsBeyondTheCircleAreRefused) {
    struct Case {
        const char* why;
        double Qmin;
        double Qmax;
    };
    // Each limit is cut on one side only: Qmin is raised to at least -Snom and Qmax lowered to at
    // most Snom. A Qmin of 150 thus stays 150, and 100^2 - 150^2 = -12500 has no real root, so
    // there is no P where the circle meets it. A NaN limit has no such point either.
    const std::vector<Case> cases{
        {"Qmin above Snom", 150.0, 200.0},
        {"Qmax below -Snom", -200.0, -150.0},
        {"NaN limit", std::nan(""), 50.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto curve = curveOf({{0.0, -1.0, 1.0}});
        EXPECT_THROW(curve.make_default_q_curve(100.0, c.Qmin, c.Qmax, 3), std::invalid_argument);
        // A refused call leaves the previous rows in place, so callers never see a half-built
        // curve.
        EXPECT_EQ(curve.get_data(), (GeneratorQCurve::Rows{{0.0, -1.0, 1.0}}));
    }
    // One row takes no square root: the clamped limits as they are, as a generator's default curve needs.
    GeneratorQCurve one;
    one.make_default_q_curve(100.0, 150.0, 200.0, 1);
    // Qmin stays 150 because it is above -100, while Qmax is cut from 200 to 100. The row may
    // therefore have its minimum above its maximum, and nothing is thrown.
    EXPECT_EQ(one.get_data(), (GeneratorQCurve::Rows{{0.0, 150.0, 100.0}}));
    // On the circle exactly is still a curve.
    GeneratorQCurve edge;
    edge.make_default_q_curve(100.0, -150.0, -100.0, 2);
    // Qmin is raised to -100, which equals Qmax. The circle meets that value at P = sqrt(100^2 -
    // 100^2) = 0, so a root of exactly zero must be accepted.
    EXPECT_EQ(edge.get_data(), (GeneratorQCurve::Rows{{0.0, -100.0, -100.0}, {100.0, 0.0, 0.0}}));
}

TEST(GeneratorQCurve, InterpolatedLimits) {
    const auto curve = curveOf({{0.0, -10.0, 10.0}, {10.0, -5.0, 5.0}, {30.0, -1.0, 2.0}});
    struct Case {
        const char* why;
        double P;
        double qmin;
        double qmax;
    };
    // Between rows the limits are linear in P. At P = 15 the fraction is (15 - 10) / (30 - 10) =
    // 0.25, giving qmin = -5 + 0.25 * 4 = -4 and qmax = 5 - 0.25 * 3 = 4.25. Outside the rows the
    // nearest end row applies, without extrapolation.
    const std::vector<Case> cases{
        {"halfway along the first segment", 5.0, -7.5, 7.5}, {"below the curve: first row", -1.0, -10.0, 10.0},
        {"above the curve: last row", 40.0, -1.0, 2.0},      {"exactly on a row", 10.0, -5.0, 5.0},
        {"exactly on the first row", 0.0, -10.0, 10.0},      {"a quarter along the second segment", 15.0, -4.0, 4.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto [qmin, qmax] = curve.get_q_limits(c.P);
        EXPECT_NEAR(qmin, c.qmin, 1e-12);
        EXPECT_NEAR(qmax, c.qmax, 1e-12);
        // The single-limit getters must agree with the pair from get_q_limits, both inside the
        // curve and beyond its ends.
        EXPECT_NEAR(curve.get_qmin(c.P), c.qmin, 1e-12);
        EXPECT_NEAR(curve.get_qmax(c.P), c.qmax, 1e-12);
    }
}

TEST(GeneratorQCurve, EmptyCurveHasNoLimits) {
    const GeneratorQCurve curve;
    EXPECT_EQ(curve.size(), 0u);
    // Without rows there is no end row to fall back on, so the lookups throw instead of returning
    // a made-up limit.
    EXPECT_THROW(curve.get_q_limits(1.0), std::runtime_error);
    EXPECT_THROW(curve.get_qmin(1.0), std::runtime_error);
    EXPECT_THROW(curve.get_qmax(1.0), std::runtime_error);
}

TEST(GeneratorQCurve, Equality) {
    const GeneratorQCurve::Rows base{{0.0, -10.0, 10.0}, {10.0, -5.0, 5.0}};
    struct Case {
        const char* why;
        GeneratorQCurve::Rows other;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values are compared with a tolerance: a difference of 1e-7 passes and 1e-5 does not. The
    // number of rows has to match too, even when the shared rows are equal.
    const std::vector<Case> cases{
        {"same rows", base, true},
        {"within 1e-6", {{1e-7, -10.0, 10.0}, {10.0, -5.0 + 1e-7, 5.0}}, true},
        {"one value off by 1e-5", {{0.0, -10.0, 10.0}, {10.0, -5.0, 5.00001}}, false},
        {"one more row", {{0.0, -10.0, 10.0}, {10.0, -5.0, 5.0}, {20.0, 0.0, 0.0}}, false},
        {"a NaN never matches", {{0.0, -10.0, nan}, {10.0, -5.0, 5.0}}, false},
    };
    const auto a = curveOf(base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(a == curveOf(c.other), c.equal);
        // Checked beside == so that the two operators stay opposites, also for the NaN row, where
        // == is false and != must be true.
        EXPECT_EQ(a != curveOf(c.other), !c.equal);
    }
}

TEST(Battery, DerivedEnergyFields) {
    const Battery b(kNt, "bat", "", "", 0.0, 0.8, 1.0, true, -50.0, 50.0, 100.0, 10.0, -20.0, 20.0, 1.0, true, 100.0,
                    true, 0.0, 0.0, 0.95, 0.85, 0.8, 0.2, 0.5, 0.1, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, true,
                    BuildStatus::Commissioned);
    // With state of charge limits 0.8 and 0.2 the charging threshold is their mean, 0.5. With Enom
    // = 10 the minimum energy is 10 * 0.2 = 2 and the stored energy 10 * 0.5 = 5; the efficiency
    // is the mean of 0.95 and 0.85.
    EXPECT_DOUBLE_EQ(b.min_soc_charge(), 0.5);
    EXPECT_DOUBLE_EQ(b.soc_0, 0.5);
    EXPECT_DOUBLE_EQ(b.soc, 0.5);
    EXPECT_DOUBLE_EQ(b.min_energy(), 2.0);
    EXPECT_DOUBLE_EQ(b.energy(), 5.0);
    EXPECT_DOUBLE_EQ(b.avg_efficiency(), 0.9);
    EXPECT_EQ(b.get_device_type(), DeviceType::BatteryDevice);
    // The generator part: no quadratic or constant cost, the one-point curve, no curve in use.
    EXPECT_DOUBLE_EQ(b.Cost2.get(0), 0.0);
    EXPECT_DOUBLE_EQ(b.Cost0.get(0), 0.0);
    EXPECT_FALSE(b.use_reactive_power_curve);
    ASSERT_EQ(b.q_curve.size(), 1u);
    EXPECT_DOUBLE_EQ(b.q_curve.get_data()[0][1], -50.0);
    EXPECT_DOUBLE_EQ(b.Pmin.get(0), -20.0);
}

// The derived figures are computed on each call from the current fields, so edits made after
// construction show up: 100 * 0.5 = 50 and 100 * 0.1 = 10.
TEST(Battery, DerivedFiguresFollowLaterChanges) {
    auto b = Battery::makeDefault(kNt, "bat");
    b->Enom = 100.0;
    b->soc = 0.5;
    b->max_soc = 0.9;
    b->min_soc = 0.1;
    EXPECT_DOUBLE_EQ(b->energy(), 50.0);
    EXPECT_DOUBLE_EQ(b->min_energy(), 10.0);
    EXPECT_DOUBLE_EQ(b->min_soc_charge(), 0.5);
    // soc_0 is a stored starting value, not a derived one: it keeps the default 0.8 although soc
    // was changed to 0.5.
    EXPECT_DOUBLE_EQ(b->soc_0, 0.8);
}

TEST(ControllableShunt, StepTablesAndSusceptanceBounds) {
    struct Case {
        const char* why;
        int steps;
        double b_per_step;
        double bmin;
        double bmax;
        std::vector<double> b_steps;
    };
    // Entry i of a table, counted from zero, is (i + 1) times the value per step. With negative
    // steps the table descends, so the lower bound is the last entry, -3, and the upper one the
    // first, -1.5. An empty table falls back to -9999 and 9999.
    const std::vector<Case> cases{
        {"no steps", 0, 2.0, -9999.0, 9999.0, {}},
        {"three steps of 2", 3, 2.0, 2.0, 6.0, {2.0, 4.0, 6.0}},
        {"reactor steps of -1.5: the bounds are not the ends", 2, -1.5, -3.0, -1.5, {-1.5, -3.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ControllableShunt s(kNt, "cs", "", "", false, c.steps, 1, 0.5, c.b_per_step, 1200.0, true, 0.0, 0.0, 0.0,
                                  0.0, 1.0, 0.0, 0.0, 0.0, 0.0, true, nullptr, BuildStatus::Commissioned);
        EXPECT_DOUBLE_EQ(s.get_bmin(), c.bmin);
        EXPECT_DOUBLE_EQ(s.get_bmax(), c.bmax);
        EXPECT_EQ(s.b_steps, c.b_steps);
        ASSERT_EQ(s.g_steps.size(), static_cast<std::size_t>(c.steps));
        // back() on an empty vector is undefined, so the case without steps skips it. For three
        // steps the last conductance is 0.5 * 3 = 1.5.
        if (c.steps > 0) {
            EXPECT_DOUBLE_EQ(s.g_steps.back(), 0.5 * c.steps);
        }
    }
    // A negative step count has to fail in the constructor, before any table of that size exists.
    EXPECT_THROW(ControllableShunt(kNt, "cs", "", "", false, -1, 1, 0.5, 1.0, 1200.0, true, 0.0, 0.0, 0.0, 0.0, 1.0,
                                   0.0, 0.0, 0.0, 0.0, true, nullptr, BuildStatus::Commissioned),
                 std::length_error);
}

TEST(ControllableShunt, ProfileFillers) {
    auto s = ControllableShunt::makeDefault(kNt, "ControllableShunt1");
    const auto bus = Bus::makeDefault(kNt, "b");
    // 3 differs from the default step of 1, so the loop below would notice a filler that did
    // nothing.
    s->set_step_val(3);
    s->set_control_bus_val(bus);
    s->set_vset_val(1.03);
    for (std::uint64_t t = 0; t < kNt; ++t) {
        EXPECT_EQ(s->step.get(t), 3);
        EXPECT_EQ(s->control_bus.get(t), bus);
        EXPECT_DOUBLE_EQ(s->vset.get(t), 1.03);
    }
}

TEST(Injections, DefaultsOfEachKind) {
    const auto g = Generator::makeDefault(kNt, "Generator1");
    EXPECT_EQ(g->name, "Generator1");
    EXPECT_EQ(g->bus, nullptr);
    EXPECT_EQ(g->control_bus.get(0), nullptr);
    EXPECT_DOUBLE_EQ(g->Pf.get(0), 0.8);
    EXPECT_DOUBLE_EQ(g->Snom, 9999.0);
    EXPECT_DOUBLE_EQ(g->qmin_set.get(0), -9999.0);
    EXPECT_DOUBLE_EQ(g->Pmax.get(0), 9999.0);
    EXPECT_DOUBLE_EQ(g->Sbase, 100.0);
    // This is the largest finite double, which in practice means no ramp limit.
    EXPECT_DOUBLE_EQ(g->RampUp, 1.7976931348623157e308);
    EXPECT_DOUBLE_EQ(g->StartupCost, 0.0);
    EXPECT_EQ(g->emissions.get_dtype(), DeviceType::EmissionGasDevice);
    EXPECT_EQ(g->fuels.get_dtype(), DeviceType::FuelDevice);
    EXPECT_FALSE(g->P.is_sparse());
    EXPECT_EQ(g->P.size(), kNt);
    EXPECT_EQ(g->get_device_type(), DeviceType::GeneratorDevice);

    const auto b = Battery::makeDefault(kNt, "Battery1");
    EXPECT_DOUBLE_EQ(b->Enom, 9999.0);
    EXPECT_DOUBLE_EQ(b->Pmin.get(0), -9999.0);
    // The default limits 0.99 and 0.3 give a threshold of 0.645, by the same mean as in
    // DerivedEnergyFields.
    EXPECT_DOUBLE_EQ(b->min_soc_charge(), (0.99 + 0.3) * 0.5);
    EXPECT_DOUBLE_EQ(b->energy(), 9999.0 * 0.8);
    EXPECT_EQ(b->get_device_type(), DeviceType::BatteryDevice);

    const auto load = Load::makeDefault(kNt, "Load1");
    EXPECT_DOUBLE_EQ(load->cost.get(0), 1200.0);
    EXPECT_DOUBLE_EQ(load->G.get(0), 0.0);
    EXPECT_EQ(load->P.size(), kNt);
    EXPECT_EQ(load->get_device_type(), DeviceType::LoadDevice);

    const auto sg = StaticGenerator::makeDefault(kNt, "StaticGenerator1");
    EXPECT_DOUBLE_EQ(sg->cost.get(0), 1200.0);
    EXPECT_EQ(sg->get_device_type(), DeviceType::StaticGeneratorDevice);

    const auto ci = CurrentInjection::makeDefault(kNt, "CurrentInjection1");
    EXPECT_FALSE(ci->Ir.is_sparse());
    EXPECT_EQ(ci->Ii.size(), kNt);
    EXPECT_EQ(ci->get_device_type(), DeviceType::CurrentInjectionDevice);

    const auto sh = Shunt::makeDefault(kNt, "Shunt1");
    EXPECT_DOUBLE_EQ(sh->cost.get(0), 0.0);
    EXPECT_EQ(sh->get_device_type(), DeviceType::ShuntDevice);

    const auto cs = ControllableShunt::makeDefault(kNt, "ControllableShunt1");
    EXPECT_EQ(cs->step.get(0), 1);
    EXPECT_EQ(cs->b_steps.size(), 1u);
    // EXPECT_DOUBLE_EQ compares in units of the last place, not by an absolute tolerance, so a
    // plain zero would fail here.
    EXPECT_DOUBLE_EQ(cs->G.get(0), 1e-20);
    EXPECT_TRUE(cs->is_controlled);
    EXPECT_EQ(cs->get_device_type(), DeviceType::ControllableShuntDevice);

    const auto eg = ExternalGrid::makeDefault(kNt, "ExternalGrid1");
    EXPECT_EQ(eg->mode, ExternalGridMode::PQ);
    EXPECT_DOUBLE_EQ(eg->Vm.get(0), 1.0);
    EXPECT_EQ(eg->get_device_type(), DeviceType::ExternalGridDevice);
    for (std::uint64_t t = 0; t < kNt; ++t) {
        EXPECT_DOUBLE_EQ(eg->cost.get(t), 1200.0);
    }
}

// Within a device each filler gets its own value, so one that wrote into a neighbouring profile
// would be caught.
TEST(Injections, ProfileFillers) {
    auto load = Load::makeDefault(kNt, "l");
    load->set_G_val(1.0);
    load->set_B_val(2.0);
    load->set_Ir_val(3.0);
    load->set_Ii_val(4.0);
    auto ci = CurrentInjection::makeDefault(kNt, "c");
    ci->set_ir_val(5.0);
    ci->set_ii_val(6.0);
    auto eg = ExternalGrid::makeDefault(kNt, "e");
    eg->set_vm_val(1.05);
    eg->set_va_val(-0.1);
    auto g = Generator::makeDefault(kNt, "g");
    g->set_pf_val(0.95);
    g->set_vset_val(1.01);
    g->set_qmax_set_val(40.0);
    for (std::uint64_t t = 0; t < kNt; ++t) {
        EXPECT_DOUBLE_EQ(load->G.get(t), 1.0);
        EXPECT_DOUBLE_EQ(load->B.get(t), 2.0);
        EXPECT_DOUBLE_EQ(load->Ir.get(t), 3.0);
        EXPECT_DOUBLE_EQ(load->Ii.get(t), 4.0);
        EXPECT_DOUBLE_EQ(ci->Ir.get(t), 5.0);
        EXPECT_DOUBLE_EQ(ci->Ii.get(t), 6.0);
        EXPECT_DOUBLE_EQ(eg->Vm.get(t), 1.05);
        EXPECT_DOUBLE_EQ(eg->Va.get(t), -0.1);
        EXPECT_DOUBLE_EQ(g->Pf.get(t), 0.95);
        EXPECT_DOUBLE_EQ(g->Vset.get(t), 1.01);
        EXPECT_DOUBLE_EQ(g->qmax_set.get(t), 40.0);
    }
}

} // namespace
} // namespace ondrix
