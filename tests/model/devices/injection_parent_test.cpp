/*
 * Checks what the parent classes of injections hold right after construction and how their
 * profiles store values. A sparse profile keeps one value for its steps, while a dense one keeps
 * an array with an entry per step. Powers start dense and limits, costs and admittances start
 * sparse, and the set_..._val fillers turn a dense profile into a sparse one.
 */
#include "model/devices/bus.h"
#include "model/devices/injection_parent.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

TEST(InjectionParent, StartsWithoutLinks) {
    const InjectionParent i(6, "inj", "", "", nullptr, true, 3.5, 1.0, 2.0, 0.0, 0.0, BuildStatus::Planned,
                            DeviceType::LoadDevice);
    EXPECT_EQ(i.nt, 6u);
    EXPECT_EQ(i.bus, nullptr);
    EXPECT_EQ(i.facility, nullptr);
    EXPECT_EQ(i.technologies.size(), 0u);
    EXPECT_EQ(i.technologies.dtype, DeviceType::Technology);
    // The profile has 6 steps, so index 5 is the last one, and it reads the same cost as the
    // constructor was given.
    EXPECT_EQ(i.cost.get(5), 3.5);
    EXPECT_TRUE(i.active.is_sparse());
    EXPECT_EQ(i.build_status, BuildStatus::Planned);
    EXPECT_EQ(i.comment, "");
}

TEST(GeneratorParent, PowerIsDenseAndLimitsSparse) {
    auto control = Bus::makeDefault(4, "C");
    GeneratorParent g(4, "G1", "", "", nullptr, control, true, 50.0, 10.0, 80.0, 1.0, 0.0, 0.0, 0.0, 0.0, true,
                      BuildStatus::Commissioned, DeviceType::GeneratorDevice);
    EXPECT_FALSE(g.P.is_sparse());
    EXPECT_EQ(g.P.dense_array(), std::vector<double>(4, 50.0));
    EXPECT_TRUE(g.Pmin.is_sparse());
    EXPECT_TRUE(g.Pmax.is_sparse());
    EXPECT_EQ(g.control_bus.get(3), control);
    EXPECT_EQ(g.get_Pmin_at(100), 10.0); // sparse: any step
    // Dense storage checks its range: with 4 steps the last valid index is 3.
    EXPECT_THROW(g.get_P_at(4), std::out_of_range);

    g.P.set(2, 60.0);
    EXPECT_EQ(g.get_P_at(2), 60.0);
    g.set_P_val(70.0);
    // Filling drops the array, including the 60.0 written at step 2, yet the profile keeps its
    // length of 4.
    EXPECT_TRUE(g.P.is_sparse());
    EXPECT_EQ(g.get_P_at(3), 70.0);
    EXPECT_EQ(g.P.size(), 4u);
    // A null bus is a valid fill value and replaces the bus given at construction.
    g.set_control_bus_val(nullptr);
    EXPECT_EQ(g.control_bus.get(0), nullptr);
}

TEST(LoadParent, PowersAreDense) {
    LoadParent l(3, "L1", "", "", nullptr, true, 5.0, 2.0, 1200.0, 0.0, 0.0, 0.0, 0.0, BuildStatus::Commissioned,
                 DeviceType::LoadDevice);
    EXPECT_EQ(l.P.to_list(), std::vector<double>(3, 5.0));
    EXPECT_EQ(l.Q.to_list(), std::vector<double>(3, 2.0));
    EXPECT_FALSE(l.Q.is_sparse());
    l.set_Q_val(-1.0);
    // The constructor made Q dense; the filler leaves it sparse, and to_list still expands it to
    // one value per step.
    EXPECT_TRUE(l.Q.is_sparse());
    EXPECT_EQ(l.Q.to_list(), std::vector<double>(3, -1.0));
}

TEST(ShuntParent, AdmittancesAreSparse) {
    const ShuntParent s(3, "S1", "", "", nullptr, true, 1.0, 2.0, 3.0, 4.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                        BuildStatus::Commissioned, DeviceType::ShuntDevice);
    EXPECT_TRUE(s.G.is_sparse());
    EXPECT_EQ(s.B.get(2), 2.0);
    EXPECT_EQ(s.G0.get(2), 3.0);
    EXPECT_EQ(s.B0.get(2), 4.0);
}

} // namespace
} // namespace ondrix
