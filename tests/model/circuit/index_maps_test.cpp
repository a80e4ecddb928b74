/*
 * Builds small Assets containers by hand and checks the lookup maps they derive from their device
 * lists: bus idtag to position, branch idtag to row, generator idtag to bus index, and group idtag
 * to contingencies. The bus map is also the input of the generator map, so some tests chain the
 * two calls. Maps are compared whole, or by size and then by entry, so an extra key fails a test
 * just as a missing one does.
 */
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrix {
namespace {

// Overwrites the idtag in place and returns the same pointer, so a device can be made, tagged and
// appended in one expression while keeping its concrete type.
template <class T> std::shared_ptr<T> named(std::shared_ptr<T> device, const std::string& idtag) {
    device->idtag = idtag;
    return device;
}

TEST(IndexMapsTest, BusPositionsKeepTheFirstOfARepeatedIdtag) {
    // As a reader leaves them (it logs the repeat; add_bus would refuse it).
    Assets assets(1);
    assets.buses.push_back(named(Bus::makeDefault(1, "a"), "A"));
    assets.buses.push_back(named(Bus::makeDefault(1, "a twin"), "A"));
    assets.buses.push_back(named(Bus::makeDefault(1, "c"), "C"));
    // The twin adds no key and does not overwrite 0, yet it still takes position 1, so C maps to
    // 2.
    const IdtagIndexMap expected = {{"A", 0}, {"C", 2}};
    EXPECT_EQ(assets.get_bus_idx_dict(), expected);
}

// The rows of a compiled circuit: lines, dc_lines, transformers, windings, upfcs, series_reactances, switches.
TEST(IndexMapsTest, BranchesAreNumberedInCompilationOrder) {
    Assets assets(1);
    // Appended out of numbering order, so the order can only come from the lists.
    assets.add_switch(named(Switch::makeDefault(1), "SW"));
    assets.add_series_reactance(named(SeriesReactance::makeDefault(1, "s"), "SR"));
    assets.add_upfc(named(Upfc::makeDefault(1), "UP"));
    assets.add_winding(named(Winding::makeDefault(1), "W"));
    assets.add_transformer(named(Transformer2W::makeDefault(1, "t"), "T"));
    assets.add_dc_line(named(DcLine::makeDefault(1, "d"), "DC"));
    assets.add_line(named(Line::makeDefault(1, "l1"), "L1"));
    assets.add_line(named(Line::makeDefault(1, "l2"), "L2"));
    // Not branches of the compiled circuit.
    assets.add_hvdc_line(named(HvdcLine::makeDefault(1), "HVDC"));
    assets.add_vsc(named(Vsc::makeDefault(1), "VSC"));
    assets.add_transformer_3w(named(Transformer3W::makeDefault(1), "T3W"));

    // Two lines take rows 0 and 1, so the DC line starts at 2 and the later kinds follow on. SW
    // was appended first and still ends at 7.
    const IdtagIndexMap expected = {{"L1", 0}, {"L2", 1}, {"DC", 2}, {"T", 3},
                                    {"W", 4},  {"UP", 5}, {"SR", 6}, {"SW", 7}};
    EXPECT_EQ(assets.get_branches_dict(), expected);
}

TEST(IndexMapsTest, ARepeatedBranchIdtagStillTakesARow) {
    Assets assets(1);
    assets.add_line(named(Line::makeDefault(1, "l1"), "L1"));
    assets.add_line(named(Line::makeDefault(1, "l2"), "L2"));
    // Repeats the idtag of the first line in another list, so the clash is between two kinds of
    // branch.
    assets.add_transformer(named(Transformer2W::makeDefault(1, "t"), "L1"));
    assets.add_switch(named(Switch::makeDefault(1), "SW"));
    // L1 keeps row 0 and the transformer uses up row 2 without a key, so the switch lands on 3.
    // Numbering by the size of the map would wrongly give it 2.
    const IdtagIndexMap expected = {{"L1", 0}, {"L2", 1}, {"SW", 3}};
    EXPECT_EQ(assets.get_branches_dict(), expected);
}

TEST(IndexMapsTest, GeneratorsMapToTheirBusIndex) {
    Assets assets(1);
    const auto b0 = named(Bus::makeDefault(1, "b0"), "B0");
    const auto b1 = named(Bus::makeDefault(1, "b1"), "B1");
    // Not added to the container, so its idtag is missing from the bus map.
    const auto elsewhere = named(Bus::makeDefault(1, "x"), "X");
    assets.add_bus(b0);
    assets.add_bus(b1);
    const auto onB1 = named(Generator::makeDefault(1, "g1"), "G1");
    onB1->bus = b1;
    const auto onB0 = named(Generator::makeDefault(1, "g0"), "G0");
    onB0->bus = b0;
    const auto noBus = named(Generator::makeDefault(1, "gn"), "GN");
    const auto foreign = named(Generator::makeDefault(1, "gx"), "GX");
    foreign->bus = elsewhere;
    // G1 goes in before G0, so list position and bus index differ for both and cannot be mistaken
    // for each other.
    for (const auto& g : {onB1, onB0, noBus, foreign}) {
        assets.add_generator(g);
    }
    // Only generators count: a battery on a listed bus is left out.
    const auto battery = named(Battery::makeDefault(1, "bat"), "BAT");
    battery->bus = b0;
    assets.add_battery(battery);

    // GN has no bus and the bus of GX is not in the map: both are left out rather than given a
    // placeholder index.
    const IdtagIndexMap expected = {{"G0", 0}, {"G1", 1}};
    EXPECT_EQ(assets.get_generator_bus_idx_dict(assets.get_bus_idx_dict()), expected);
    // The map given decides, not the bus list.
    EXPECT_EQ(assets.get_generator_bus_idx_dict({{"B1", 7}}), (IdtagIndexMap{{"G1", 7}}));
}

TEST(IndexMapsTest, ContingenciesGatherUnderTheirGroup) {
    Assets assets(1);
    const auto a = named(ContingencyGroup::makeDefault("A"), "GA");
    const auto b = named(ContingencyGroup::makeDefault("B"), "GB");
    const auto c1 = Contingency::makeDefault("c1");
    const auto c2 = Contingency::makeDefault("c2");
    const auto c3 = Contingency::makeDefault("c3");
    const auto orphan = Contingency::makeDefault("orphan");
    c1->group = a;
    c2->group = b;
    c3->group = a;
    // The orphan is given no group, and it must not open an entry of its own.
    for (const auto& c : {c1, orphan, c2, c3}) {
        assets.add_contingency(c);
    }
    const ContingencyGroupMap map = assets.get_contingency_group_dict();
    ASSERT_EQ(map.size(), 2u);
    // List order is kept inside a group: c1 stands before c3, although c2 was added between them.
    EXPECT_EQ(map.at("GA"), (DeviceList<Contingency>{c1, c3}));
    EXPECT_EQ(map.at("GB"), (DeviceList<Contingency>{c2}));
}

// The getters hand out the lists themselves; a hole put there directly is skipped, never dereferenced, and still
// holds its position.
TEST(IndexMapsTest, HolesInTheListsAreSkipped) {
    Assets assets(1);
    // Put in ahead of the real bus, so B must map to 1; closing the gap would give 0.
    assets.get_buses().push_back(nullptr);
    assets.add_bus(named(Bus::makeDefault(1, "b"), "B"));
    assets.get_lines().push_back(nullptr);
    assets.add_line(named(Line::makeDefault(1, "l"), "L"));
    assets.get_generators().push_back(nullptr);
    assets.get_contingencies().push_back(nullptr);

    EXPECT_EQ(assets.get_bus_idx_dict(), (IdtagIndexMap{{"B", 1}}));
    EXPECT_EQ(assets.get_branches_dict(), (IdtagIndexMap{{"L", 1}}));
    // The bus map has an entry here, but the generator list holds just the hole, so nothing is
    // mapped.
    EXPECT_TRUE(assets.get_generator_bus_idx_dict(assets.get_bus_idx_dict()).empty());
    EXPECT_TRUE(assets.get_contingency_group_dict().empty());
}

} // namespace
} // namespace ondrix
