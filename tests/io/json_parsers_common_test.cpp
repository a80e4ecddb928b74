/*
 * Checks the JSON key readers that several device kinds share, by parsing small texts into fresh
 * devices and comparing fields and log entries. References such as a bus or a facility are
 * resolved through the lookup of a Registry, which has to be filled before the parse. An idtag the
 * lookup does not know gives a null reference and a log entry, while an unknown enumeration text
 * throws std::runtime_error. Devices and loggers are local to a test, and where one is parsed
 * twice the later checks build on what the first parse left.
 */
#include "io/json_parsers.h"
#include "json_test_support.h"
#include "model/circuit/assets_lookup.h"

#include <gtest/gtest.h>

namespace ondrix {
namespace {

using testing::json;

// A lookup holding one device of each kind the base parsers refer to.
struct Registry {
    // Receives whatever the registration calls log, so that the loggers of the tests count entries
    // of the parse alone.
    Logger setup;
    AssetsLookup lookup;
    std::shared_ptr<ModellingAuthority> authority = ModellingAuthority::makeDefault("tso");
    std::shared_ptr<Bus> bus = Bus::makeDefault(4, "b1");
    std::shared_ptr<Facility> facility = Facility::makeDefault("plant");

    // The idtags are fixed before the objects are handed to the lookup, so the lookup sees the
    // texts that the JSON of the tests refers to.
    Registry() {
        authority->idtag = "ma-1";
        bus->idtag = "bus-1";
        facility->idtag = "fac-1";
        lookup.add_modelling_authority(authority, setup);
        lookup.add_bus(bus, setup);
        lookup.add_facility(facility, setup);
    }
};

TEST(CommonKeys, EditableDeviceKeys) {
    auto fuel = Fuel::makeDefault("f");
    // A copy, since the parse overwrites the field; it shows that the text replaced the idtag
    // given at creation.
    const std::string created_idtag = fuel->idtag;
    Logger logger;
    // The name occurs twice and the first one, coal, is kept. The unknown key is skipped without
    // an entry, even though it holds an array.
    parseJsonEditableDevice(json(R"({"idtag": "a-b_c", "name": "coal", "name": "second", "code": "C1",
                                     "device_type": "Line", "comment": "note", "action": "Modify",
                                     "unknown_key": [1, 2]})"),
                            fuel, logger);
    EXPECT_EQ(fuel->idtag, "a-b_c");
    EXPECT_NE(fuel->idtag, created_idtag);
    EXPECT_EQ(fuel->name, "coal");
    EXPECT_EQ(fuel->code, "C1");
    EXPECT_EQ(fuel->device_type, DeviceType::LineDevice);
    EXPECT_EQ(fuel->comment, "note");
    EXPECT_EQ(fuel->action, ActionType::Modify);
    EXPECT_TRUE(logger.entries.empty());

    // An empty idtag is stored as it is, and a text with a zero byte is cut there.
    parseJsonEditableDevice(json(std::string("{\"idtag\": \"\", \"name\": \"a\\u0000b\"}")), fuel, logger);
    EXPECT_EQ(fuel->idtag, "");
    EXPECT_EQ(fuel->name, "a");
}

// The reader follows its own key order, and an exception leaves the element half read: fields set
// before the failing key keep their new values.
TEST(CommonKeys, UnknownEnumerationTextsThrowAndStopTheElement) {
    struct Row {
        const char* text;
        const char* message;
        const char* comment;
    };
    // "comment" comes after "device_type" and before "action" in the key order.
    const std::vector<Row> rows = {
        {R"({"device_type": "bus", "comment": "read"})", "Cannot parse bus", ""},
        {R"({"action": "modify", "comment": "read"})", "Unrecognized ActionType modify", "read"},
    };
    // In the first row device_type fails, so the comment stays empty; in the second the comment is
    // already read when action fails. The texts are case-sensitive: modify throws where Modify is
    // accepted.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto fuel = Fuel::makeDefault("f");
        Logger logger;
        try {
            parseJsonEditableDevice(json(row.text), fuel, logger);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
        EXPECT_EQ(fuel->comment, row.comment);
        EXPECT_EQ(fuel->device_type, DeviceType::FuelDevice);
    }
}

TEST(CommonKeys, ModellingAuthorityAndAreaKeys) {
    Registry reg;
    struct Row {
        const char* group;
        bool found;
        std::size_t entries;
    };
    // The text None means no authority and is silent. Its lower-case form is taken for an idtag,
    // which is not found and logged, as is bg-1.
    const std::vector<Row> rows = {{"ma-1", true, 0}, {"None", false, 0}, {"bg-1", false, 1}, {"none", false, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.group);
        auto bus = Bus::makeDefault(4, "b");
        // Set beforehand, so a null pointer afterwards proves that the parse cleared it.
        bus->modelling_authority = reg.authority;
        Logger logger;
        parseJsonPhysicalDevice(json(std::string(R"({"group": ")") + row.group + "\"}"), bus, reg.lookup, logger);
        EXPECT_EQ(bus->modelling_authority, row.found ? reg.authority : nullptr);
        // Fatal, because the checks below index the first entry.
        ASSERT_EQ(logger.entries.size(), row.entries);
        if (row.entries) {
            EXPECT_EQ(logger.entries[0].msg, "UUID not found");
            EXPECT_EQ(logger.entries[0].device, "modelling_authorities");
            EXPECT_EQ(logger.entries[0].value, row.group);
            EXPECT_EQ(logger.entries[0].severity, LogSeverity::Error);
        }
    }
    auto area = Area::makeDefault("a");
    Logger logger;
    parseJsonGenericAreaGroup(json(R"({"name": "north", "latitude": 52, "longitude": -1.25})"), area, logger);
    EXPECT_EQ(area->name, "north");
    EXPECT_EQ(area->latitude, 52.0);
    EXPECT_EQ(area->longitude, -1.25);
}

TEST(CommonKeys, InjectionAndLoadParentKeysOnAStaticGenerator) {
    Registry reg;
    auto gen = StaticGenerator::makeDefault(4, "sg");
    Logger logger;
    // The last argument, 4, matches the step count of the generator and the size of Q_prof. The
    // load reader also takes the injection keys, so one call covers both groups.
    parseJsonLoadParent(json(R"({"bus": "bus-1", "active": false, "mttf": 10, "mttr": 2.5, "capex": 3, "opex": 4,
                                 "build_status": "Planned", "Cost": 7, "facility": "fac-1", "group": "ma-1",
                                 "P": 12, "Q_prof": {"size": 4, "is_sparse": false, "default": 0,
                                                     "dense_data": [1, 2, 3, 4]}})"),
                        gen, reg.lookup, logger, 4);
    EXPECT_TRUE(logger.entries.empty());
    EXPECT_EQ(gen->bus, reg.bus);
    EXPECT_EQ(gen->modelling_authority, reg.authority);
    EXPECT_EQ(gen->facility, reg.facility);
    EXPECT_EQ(gen->active.to_list(), std::vector<bool>(4, false));
    EXPECT_EQ(gen->mttf, 10.0);
    EXPECT_EQ(gen->mttr, 2.5);
    EXPECT_EQ(gen->capex, 3.0);
    EXPECT_EQ(gen->opex, 4.0);
    EXPECT_EQ(gen->build_status, BuildStatus::Planned);
    EXPECT_EQ(gen->cost.to_list(), std::vector<double>(4, 7.0));
    // A single value fills the profile: sparse, that value as default at every step.
    EXPECT_TRUE(gen->P.is_sparse());
    EXPECT_EQ(gen->P.default_value(), 12.0);
    EXPECT_EQ(gen->P.to_list(), std::vector<double>(4, 12.0));
    EXPECT_EQ(gen->Q.to_list(), (std::vector<double>{1, 2, 3, 4}));

    // "None" clears the bus silently; an unknown idtag clears it with one entry naming the list.
    parseJsonInjectionParent(json(R"({"bus": "None"})"), gen, reg.lookup, logger, 4);
    EXPECT_EQ(gen->bus, nullptr);
    EXPECT_TRUE(logger.entries.empty());
    gen->bus = reg.bus;
    // bus-1 is registered, but as a bus, so the search for a facility misses it. The entries come
    // in the order bus, then facility.
    parseJsonInjectionParent(json(R"({"bus": "bus-2", "facility": "bus-1"})"), gen, reg.lookup, logger, 4);
    EXPECT_EQ(gen->bus, nullptr);
    EXPECT_EQ(gen->facility, nullptr);
    ASSERT_EQ(logger.entries.size(), 2u);
    EXPECT_EQ(logger.entries[0].device, "buses");
    EXPECT_EQ(logger.entries[0].value, "bus-2");
    EXPECT_EQ(logger.entries[1].device, "facilities");

    try {
        parseJsonInjectionParent(json(R"({"build_status": "planned"})"), gen, reg.lookup, logger, 4);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unrecognized BuildStatus planned");
    }
}

TEST(CommonKeys, ShuntAndGeneratorParentKeys) {
    Registry reg;
    auto shunt = Shunt::makeDefault(2, "sh");
    Logger logger;
    // Four different numbers, so that two keys swapped in the reader would show.
    parseJsonShuntParent(json(R"({"G": 1, "G0": 2, "B": 3, "B0": 4})"), shunt, reg.lookup, logger, 2);
    EXPECT_EQ(shunt->G.get(1), 1.0);
    EXPECT_EQ(shunt->G0.get(1), 2.0);
    EXPECT_EQ(shunt->B.get(1), 3.0);
    EXPECT_EQ(shunt->B0.get(1), 4.0);

    auto gen = Generator::makeDefault(2, "g");
    parseJsonGeneratorParent(json(R"({"control_bus": "bus-1", "P": 50, "Pmin": 5, "Pmax": 80, "srap_enabled": false,
                                      "bus": "bus-1"})"),
                             gen, reg.lookup, logger, 2);
    // A single idtag fills the control bus at both steps.
    EXPECT_EQ(gen->control_bus.get(0), reg.bus);
    EXPECT_EQ(gen->control_bus.get(1), reg.bus);
    EXPECT_EQ(gen->bus, reg.bus);
    EXPECT_EQ(gen->P.get(1), 50.0);
    EXPECT_EQ(gen->Pmin.get(0), 5.0);
    EXPECT_EQ(gen->Pmax.get(0), 80.0);
    EXPECT_FALSE(gen->srap_enabled.get(0));
    EXPECT_TRUE(logger.entries.empty());
}

} // namespace
} // namespace ondrix
