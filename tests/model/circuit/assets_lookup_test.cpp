/*
 * Checks AssetsLookup, which registers devices by idtag in a map for each kind and finds them
 * again, alone or through the searches across kinds for branches and physical devices. Each test
 * builds devices with makeDefault, gives most of them a known idtag through tagged, and adds them.
 * Results are compared as shared pointers, so a hit must be the registered object itself. The
 * Logger passed to each call shows what went wrong, and tests count its entries to prove that hits
 * leave none.
 */
#include "model/circuit/assets_lookup.h"

#include "model/circuit/all_devices.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ondrix {
namespace {

// Returns the pointer it was given, so a device can be made, tagged and added in one expression.
// The idtag has to be set before the add call, which registers the device under it. The device
// must not be null.
template <class T> std::shared_ptr<T> tagged(std::shared_ptr<T> device, const std::string& idtag) {
    device->idtag = idtag;
    return device;
}

// The three fields in which the entries of these tests differ; expectEntries holds the others to
// fixed values.
struct ExpectedEntry {
    std::string msg;
    std::string device;
    std::string value;
};

// Compares the whole log in order, so an additional entry fails as much as a missing one. The
// fatal size check protects the indexing below, but it leaves only this helper: the calling test
// goes on after it.
void expectEntries(const Logger& logger, const std::vector<ExpectedEntry>& expected) {
    ASSERT_EQ(logger.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const LogEntry& e = logger.entries[i];
        EXPECT_EQ(e.severity, LogSeverity::Error) << "entry " << i;
        EXPECT_EQ(e.msg, expected[i].msg) << "entry " << i;
        EXPECT_EQ(e.device, expected[i].device) << "entry " << i;
        EXPECT_EQ(e.value, expected[i].value) << "entry " << i;
        EXPECT_EQ(e.expected_value, "") << "entry " << i;
        EXPECT_EQ(e.device_class, "") << "entry " << i;
        EXPECT_EQ(e.device_property, "") << "entry " << i;
        EXPECT_FALSE(e.time.empty()) << "entry " << i;
    }
}

TEST(AssetsLookupTest, NoneIsNoDeviceAndOtherMissesAreLogged) {
    AssetsLookup lookup;
    Logger setup;
    // Registered as "B", so that the lookup of "b" below misses by case alone.
    lookup.add_bus(tagged(Bus::makeDefault(1, "b"), "B"), setup);
    struct Case {
        std::string idtag;
        bool logged;
    };
    // Only the exact text "None" means that no device is referred to and gives null in silence. An
    // empty idtag, another case or a trailing blank is a reference that cannot be resolved, and it
    // is logged with the idtag as it was asked for.
    const std::vector<Case> cases = {
        {"None", false}, {"none", true}, // exactly four characters, case-sensitive
        {"", true},      {"b", true},    // idtags compare exactly
        {"None ", true},
    };
    for (const auto& c : cases) {
        // A fresh logger for each case, so that an entry cannot be counted for the next one.
        Logger logger;
        EXPECT_EQ(lookup.get_bus(c.idtag, logger), nullptr) << "'" << c.idtag << "'";
        if (c.logged) {
            expectEntries(logger, {{"UUID not found", "buses", c.idtag}});
        } else {
            EXPECT_TRUE(logger.entries.empty()) << "'" << c.idtag << "'";
        }
    }
}

TEST(AssetsLookupTest, ATakenIdtagKeepsTheFirstDevice) {
    AssetsLookup lookup;
    Logger logger;
    const auto first = tagged(Bus::makeDefault(1, "first"), "X");
    const auto second = tagged(Bus::makeDefault(1, "second"), "X");
    lookup.add_bus(first, logger);
    EXPECT_TRUE(logger.entries.empty());
    lookup.add_bus(second, logger);
    // For a duplicate the entry carries the name of the refused device and the idtag in dispute.
    // For a miss the same field carries the name of the list instead.
    expectEntries(logger, {{"UUID existing already", "second", "X"}});
    EXPECT_EQ(lookup.get_bus("X", logger), first);
    // Still the one entry from the refused add: a successful lookup logs nothing.
    EXPECT_EQ(logger.entries.size(), 1u);
}

// The same idtag in two kinds is no duplicate. Each lookup returns the device of its own kind, and
// the zone lookup misses even though a bus and an area hold that idtag.
TEST(AssetsLookupTest, EachKindHasItsOwnMap) {
    AssetsLookup lookup;
    Logger logger;
    const auto bus = tagged(Bus::makeDefault(1, "b"), "SAME");
    const auto area = tagged(Area::makeDefault("a"), "SAME");
    lookup.add_bus(bus, logger);
    lookup.add_area(area, logger);
    EXPECT_TRUE(logger.entries.empty());
    EXPECT_EQ(lookup.get_bus("SAME", logger), bus);
    EXPECT_EQ(lookup.get_area("SAME", logger), area);
    // A zone of that idtag was never registered.
    EXPECT_EQ(lookup.get_zone("SAME", logger), nullptr);
    expectEntries(logger, {{"UUID not found", "zones", "SAME"}});
}

// Each lookup finds what its kind registered and names its list on a miss.
TEST(AssetsLookupTest, EveryLookupNamesItsList) {
    // One row for each kind: the list name expected in the log, a call that registers a device and
    // a call that looks it up. The function objects hide the device type, so one loop can serve
    // all kinds.
    struct Case {
        const char* list;
        std::function<void(AssetsLookup&, Logger&)> add;
        std::function<bool(const AssetsLookup&, const std::string&, Logger&)> found;
    };
// Builds a Case from the kind, the list name and an expression that makes a device. The kind is
// pasted into add_ and get_, so it must be spelled as in those methods, and the list name becomes
// the string expected in the log. The expression stands inside the lambda and runs when add is
// called, not when the table is built. Its commas do not split the macro's arguments because they
// stand in parentheses.
#define VZ_ROW(kind, list, make)                                                                                       \
    {                                                                                                                  \
#list,                                                                                                         \
            [](AssetsLookup & l,                                                                                       \
               Logger &                                                                                                \
                   g) { l.add_##kind(tagged(make, "K"), g); },                                                         \
                                                            [](const AssetsLookup& l, const std::string& id,           \
                                                               Logger& g) { return l.get_##kind(id, g) != nullptr; }   \
    }
    const std::vector<Case> cases = {
        VZ_ROW(area, areas, Area::makeDefault("d")),
        VZ_ROW(zone, zones, Zone::makeDefault("d")),
        VZ_ROW(branch_group, branch_groups, BranchGroup::makeDefault("d")),
        VZ_ROW(community, communities, Community::makeDefault("d")),
        VZ_ROW(contingency_group, contingency_groups, ContingencyGroup::makeDefault("d")),
        VZ_ROW(country, countries, Country::makeDefault("d")),
        VZ_ROW(facility, facilities, Facility::makeDefault("d")),
        VZ_ROW(investment_group, investment_groups, InvestmentGroup::makeDefault("d")),
        VZ_ROW(modelling_authority, modelling_authorities, ModellingAuthority::makeDefault("d")),
        VZ_ROW(municipality, municipalities, Municipality::makeDefault("d")),
        VZ_ROW(region, regions, Region::makeDefault("d")),
        VZ_ROW(remedial_action_group, remedial_action_groups, RemedialActionGroup::makeDefault()),
        VZ_ROW(bus, buses, Bus::makeDefault(1, "d")),
        VZ_ROW(voltage_level, voltage_levels, VoltageLevel::makeDefault("d")),
        VZ_ROW(substation, substations, Substation::makeDefault(1, "d")),
        VZ_ROW(overhead_line_type, overhead_line_types, OverheadLineType::makeDefault("d")),
        VZ_ROW(sequence_line_type, sequence_line_types, SequenceLineType::makeDefault("d")),
        VZ_ROW(underground_line_type, underground_line_types, UndergroundLineType::makeDefault("d")),
        VZ_ROW(transformer_type, transformer_types, TransformerType::makeDefault()),
        VZ_ROW(line, lines, Line::makeDefault(1, "d")),
        VZ_ROW(series_reactance, series_reactances, SeriesReactance::makeDefault(1, "d")),
        VZ_ROW(transformer, transformers, Transformer2W::makeDefault(1, "d")),
        VZ_ROW(winding, windings, Winding::makeDefault(1)),
    };
#undef VZ_ROW
    // Each row starts with an empty lookup, since all rows use the idtag "K". The single entry at
    // the end must come from the miss, which shows that neither the add nor the hit logged
    // anything.
    for (const auto& c : cases) {
        AssetsLookup lookup;
        Logger logger;
        c.add(lookup, logger);
        EXPECT_TRUE(c.found(lookup, "K", logger)) << c.list;
        EXPECT_FALSE(c.found(lookup, "missing", logger)) << c.list;
        ASSERT_EQ(logger.entries.size(), 1u) << c.list;
        EXPECT_EQ(logger.entries[0].msg, "UUID not found") << c.list;
        EXPECT_EQ(logger.entries[0].device, c.list);
        EXPECT_EQ(logger.entries[0].value, "missing") << c.list;
    }
}

// get_branch tries several maps under one idtag. The line and the transformer share "LT", and the
// transformer is added first, so finding the line shows that the order of the maps decides and not
// the order of registration.
TEST(AssetsLookupTest, BranchSearchOrderAndItsMaps) {
    AssetsLookup lookup;
    Logger logger;
    const auto line = tagged(Line::makeDefault(1, "l"), "LT");
    const auto transformer = tagged(Transformer2W::makeDefault(1, "t"), "LT");
    const auto winding = tagged(Winding::makeDefault(1), "W");
    const auto dc = tagged(DcLine::makeDefault(1, "d"), "DC");
    const auto reactance = tagged(SeriesReactance::makeDefault(1, "s"), "SR");
    const auto hvdc = tagged(HvdcLine::makeDefault(1), "HV");
    const auto vsc = tagged(Vsc::makeDefault(1), "VSC");
    const auto upfc = tagged(Upfc::makeDefault(1), "UP");
    lookup.add_transformer(transformer, logger);
    lookup.add_line(line, logger);
    lookup.add_winding(winding, logger);
    lookup.add_dc_line(dc, logger);
    lookup.add_series_reactance(reactance, logger);
    lookup.add_hvdc_line(hvdc, logger);
    lookup.add_vsc(vsc, logger);
    lookup.add_upfc(upfc, logger);
    lookup.add_switch(tagged(Switch::makeDefault(1), "SW"), logger);
    lookup.add_transformer_3w(tagged(Transformer3W::makeDefault(1), "T3"), logger);
    ASSERT_TRUE(logger.entries.empty());

    // The devices have different types, so the expected pointer is held as their common base
    // BranchParent.
    struct Case {
        std::string idtag;
        std::shared_ptr<BranchParent> expected;
    };
    const std::vector<Case> found = {
        {"LT", line}, // lines are searched before transformers
        {"W", winding}, {"DC", dc}, {"SR", reactance}, {"HV", hvdc}, {"VSC", vsc}, {"UP", upfc},
    };
    for (const auto& c : found) {
        EXPECT_EQ(lookup.get_branch(c.idtag, logger), c.expected) << c.idtag;
    }
    EXPECT_EQ(lookup.get_branch("None", logger), nullptr);
    // Also shows that the maps passed over on the way to a hit stay silent: "UP" is found without
    // a miss being logged for the kinds that do not hold it.
    EXPECT_TRUE(logger.entries.empty());

    // Switches and three-winding transformers are not branches here.
    EXPECT_EQ(lookup.get_branch("SW", logger), nullptr);
    EXPECT_EQ(lookup.get_branch("T3", logger), nullptr);
    // A search across kinds logs one entry for the whole search, under its own name and not once
    // for each map it tried.
    expectEntries(logger, {{"UUID not found", "BranchParent", "SW"}, {"UUID not found", "BranchParent", "T3"}});
}

// The five maps are those of buses, lines, transformers, windings and series reactances. A bus and
// a line share "BL2" to show which map wins.
TEST(AssetsLookupTest, PhysicalDeviceSearchesItsFiveMaps) {
    AssetsLookup lookup;
    Logger logger;
    const auto bus = tagged(Bus::makeDefault(1, "b"), "B");
    const auto reactance = tagged(SeriesReactance::makeDefault(1, "s"), "SR");
    const auto winding = tagged(Winding::makeDefault(1), "W");
    const auto line = tagged(Line::makeDefault(1, "l"), "BL");
    const auto transformer = tagged(Transformer2W::makeDefault(1, "t"), "T");
    lookup.add_line(line, logger);
    lookup.add_bus(bus, logger);
    lookup.add_bus(tagged(Bus::makeDefault(1, "shadow"), "BL2"), logger);
    lookup.add_line(tagged(Line::makeDefault(1, "shadowed"), "BL2"), logger);
    lookup.add_series_reactance(reactance, logger);
    lookup.add_winding(winding, logger);
    lookup.add_transformer(transformer, logger);
    // The DC line and the load are registered without trouble, so their misses at the end come
    // from the choice of maps and not from a failed add.
    lookup.add_dc_line(tagged(DcLine::makeDefault(1, "d"), "DC"), logger);
    lookup.add_load(tagged(Load::makeDefault(1, "load"), "LD"), logger);
    ASSERT_TRUE(logger.entries.empty());

    EXPECT_EQ(lookup.get_physical_device("SR", logger), reactance);
    EXPECT_EQ(lookup.get_physical_device("B", logger), bus);
    EXPECT_EQ(lookup.get_physical_device("BL", logger), line);
    EXPECT_EQ(lookup.get_physical_device("T", logger), transformer);
    EXPECT_EQ(lookup.get_physical_device("W", logger), winding);
    // Buses come first.
    EXPECT_EQ(lookup.get_physical_device("BL2", logger)->name, "shadow");
    EXPECT_EQ(lookup.get_physical_device("None", logger), nullptr);
    EXPECT_TRUE(logger.entries.empty());

    // DC lines and loads are not among its maps; one entry per miss.
    EXPECT_EQ(lookup.get_physical_device("DC", logger), nullptr);
    EXPECT_EQ(lookup.get_physical_device("LD", logger), nullptr);
    expectEntries(logger, {{"UUID not found", "physical_device", "DC"}, {"UUID not found", "physical_device", "LD"}});
}

// Wires are still checked for duplicates when they are added, but neither of the two searches
// across kinds looks among them.
TEST(AssetsLookupTest, KindsWithoutALookupAreOnlyRegistered) {
    AssetsLookup lookup;
    Logger logger;
    const auto wire = tagged(Wire::makeDefault("w"), "WIRE");
    lookup.add_wire(wire, logger);
    lookup.add_wire(tagged(Wire::makeDefault("again"), "WIRE"), logger);
    expectEntries(logger, {{"UUID existing already", "again", "WIRE"}});
    // Removes the entry about the duplicate, so the count at the end covers the two misses alone.
    logger.entries.clear();
    EXPECT_EQ(lookup.get_branch("WIRE", logger), nullptr);
    EXPECT_EQ(lookup.get_physical_device("WIRE", logger), nullptr);
    EXPECT_EQ(logger.entries.size(), 2u);
}

// A null pointer has no idtag to register, so the add has to notice it before it reads the device.
// It must not throw, and it leaves one error that names the list the device was meant for.
TEST(AssetsLookupTest, AnEmptyDeviceIsRefusedWithAnEntry) {
    AssetsLookup lookup;
    Logger logger;
    EXPECT_NO_THROW(lookup.add_bus(nullptr, logger));
    ASSERT_EQ(logger.entries.size(), 1u);
    EXPECT_EQ(logger.entries[0].severity, LogSeverity::Error);
    EXPECT_EQ(logger.entries[0].device, "buses");
}

// The lookup holds a shared pointer to the same object, not a copy of the device: the count is 2
// while the lookup lives and 1 once the inner block has destroyed it. A device therefore stays
// alive as long as either side holds it.
TEST(AssetsLookupTest, TheLookupSharesOwnership) {
    const auto bus = Bus::makeDefault(1, "b");
    {
        AssetsLookup lookup;
        Logger logger;
        lookup.add_bus(bus, logger);
        EXPECT_EQ(bus.use_count(), 2);
    }
    EXPECT_EQ(bus.use_count(), 1);
}

} // namespace
} // namespace ondrix
