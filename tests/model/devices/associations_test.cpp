/*
 * Tests Associations, a map keyed by the idtag of a linked object, and its entries of type
 * Association, which pair that object with a value. The object sits in a variant of shared
 * pointers and the key is read through it, so an empty link makes adding, removing and comparing
 * throw.
 */
#include "model/devices/associations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace ondrix {
namespace {

TEST(Associations, OneEntryPerLinkedObject) {
    auto coal = std::make_shared<Fuel>("coal", "", "");
    auto gas = std::make_shared<Fuel>("gas", "", "");
    Associations fuels(DeviceType::FuelDevice);
    fuels.add_object(coal, 0.3);
    fuels.add(Association(coal, 0.9)); // same object: the first value stays
    fuels.add(Association(gas, 0.7));
    ASSERT_EQ(fuels.size(), 2u);
    EXPECT_EQ(fuels.data.at(coal->idtag).value, 0.3);

    // Removing something absent is silent, whether by an unknown key or through an object that was
    // never added.
    fuels.remove_by_key("absent");
    fuels.remove(Association(std::make_shared<Fuel>("oil", "", ""), 1.0));
    EXPECT_EQ(fuels.size(), 2u);

    fuels.remove(Association(coal, 123.0)); // by key, whatever the value
    EXPECT_EQ(fuels.size(), 1u);
    EXPECT_EQ(fuels.data.count(gas->idtag), 1u);
}

TEST(Association, EmptyLinkIsAnError) {
    // One link is default-built and the other is an explicit null TechnologyPtr; both must fail
    // alike.
    const Association empty(ApiObject{}, 1.0);
    const Association emptyTech(TechnologyPtr{}, 1.0);
    const Association real(std::make_shared<Technology>("pv", "", ""), 1.0);
    Associations set(DeviceType::Technology);
    for (const auto* a : {&empty, &emptyTech}) {
        EXPECT_THROW(a->get_api_object_idtag(), std::runtime_error);
        try {
            a->get_api_object_idtag();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Somehow we got here :(");
        }
        // The empty link is tried on each side, since either operand may be the one without an
        // idtag.
        EXPECT_THROW((void)(*a == real), std::runtime_error);
        EXPECT_THROW((void)(real == *a), std::runtime_error);
        EXPECT_THROW(set.add(*a), std::runtime_error);
        EXPECT_THROW(set.remove(*a), std::runtime_error);
    }
    EXPECT_EQ(set.size(), 0u);
}

TEST(Association, EqualityHasNoTolerance) {
    auto pv = std::make_shared<Technology>("pv", "", "");
    auto wind = std::make_shared<Technology>("wind", "", "");
    struct Case {
        const char* why;
        Association left, right;
        bool equal;
    };
    // Values must match exactly, so 0.5 and 0.50000001 differ, and NaN differs even from itself.
    const Case cases[] = {
        {"same object, same value", {pv, 0.5}, {pv, 0.5}, true},
        {"same object, tiny difference", {pv, 0.5}, {pv, 0.50000001}, false},
        {"other object, same value", {pv, 0.5}, {wind, 0.5}, false},
        {"NaN values", {pv, std::nan("")}, {pv, std::nan("")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.left == c.right, c.equal);
    }
}

TEST(Associations, CopyAssignmentTakesEntriesAndKind) {
    Associations emissions(DeviceType::EmissionGasDevice);
    emissions.add_object(std::make_shared<EmissionGas>("CO2", "", ""), 0.4);
    // Starts with another kind and two entries: merging instead of replacing would leave three
    // entries.
    Associations target(DeviceType::FuelDevice);
    target.add_object(std::make_shared<Fuel>("coal", "", ""), 1.0);
    target.add_object(std::make_shared<Fuel>("gas", "", ""), 1.0);
    target = emissions;
    EXPECT_EQ(target.dtype, DeviceType::EmissionGasDevice);
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(std::get<EmissionGasPtr>(target.data.begin()->second.api_object)->name, "CO2");
    // Pins the place of EmissionGasPtr in the variant; reordering the alternatives would fail
    // here, although the std::get by type above would still work.
    EXPECT_EQ(target.data.begin()->second.api_object.index(), 2u);
}

} // namespace
} // namespace ondrix
