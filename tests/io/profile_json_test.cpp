/*
 * Checks how JSON text becomes per-time-step profiles, single values and plain double arrays,
 * including the fallbacks, log entries and exceptions for malformed input. Table-driven tests
 * parse the text of each row, run the reader and compare the result with the row's expectations.
 * The keyed tests go through readKey, which records the reader's callbacks in Calls, so that a
 * profile, a single value and no call at all can be told apart. The direct tests call readProfile
 * with nt, which fixes the number of steps. Where one Logger serves several reads its entries add
 * up, so the order of those checks matters.
 */
#include "io/profile_json.h"
#include "json_test_support.h"
#include "model/circuit/assets_lookup.h"
#include "model/devices/bus.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <optional>

namespace ondrix {
namespace {

using testing::captureStreams;
using testing::json;

// What the profiled-key reader handed to the device.
template <typename T> struct Calls {
    std::optional<Profile<T>> profile;
    std::optional<T> value;
    // Both callbacks raise the same counter, so a reader that called both, or one of them twice,
    // shows up as 2.
    int count = 0;
};

// Runs readProfiledKey with two recording lambdas and returns what they caught. T appears only in
// the return type, so the caller must name it. The reader gets the fixed device name "dev".
template <typename T>
Calls<T> readKey(const std::string& key, const std::string& text, std::uint64_t nt, Logger& logger,
                 const AssetsLookup& lookup) {
    const auto doc = json(text);
    Calls<T> calls;
    readProfiledKey<T>(
        key, doc,
        [&](const Profile<T>& p) {
            // Copies the profile, so that it can be examined after the reader has returned.
            calls.profile = p;
            ++calls.count;
        },
        [&](const T& v) {
            calls.value = v;
            ++calls.count;
        },
        lookup, logger, nt, "dev");
    return calls;
}

// Pastes values and def into the text as raw JSON, so a caller can pass a quoted string or nothing
// at all. The size is independent of the number of values: denseProfile(48, "5, 6, 7, 8")
// announces 48 steps and delivers four, which is how the mismatch rows are made.
std::string denseProfile(int size, const std::string& values, const std::string& def = "0") {
    return "{\"size\": " + std::to_string(size) + ", \"is_sparse\": false, \"default\": " + def +
           ", \"dense_data\": [" + values + "]}";
}

// Every row is read with nt 4. A positive "size" selects the profile, even beside a single value;
// a negative, absent or malformed one leaves the decision to the single value.
TEST(ProfiledKey, DoubleTakesTheFormThatApplies) {
    enum class Got { nothing, value, profile };
    struct Row {
        const char* why;
        std::string object;
        // Decides which later columns count: value is compared only for Got::value and steps only
        // for Got::profile.
        Got got;
        double value;
        std::vector<double> steps;
        // An exact count: refused or malformed input is expected to leave one entry, while an
        // absent or negative size leaves none.
        std::size_t log_entries;
    };
    // In the refused series five values meet nt 4. The first four are not kept: all steps hold the
    // default 2, and one entry is logged.
    const std::vector<Row> rows = {
        {"single value", R"({"P": 12})", Got::value, 12.0, {}, 0},
        {"integer single value", R"({"P": -3})", Got::value, -3.0, {}, 0},
        {"profile wins over the single value",
         "{\"P\": 12, \"P_prof\": " + denseProfile(4, "1, 2, 3, 4") + "}",
         Got::profile,
         0,
         {1, 2, 3, 4},
         0},
        {"producer size beyond nt still gives nt steps",
         "{\"P_prof\": " + denseProfile(48, "5, 6, 7, 8") + "}",
         Got::profile,
         0,
         {5, 6, 7, 8},
         0},
        {"more values than nt: the series is refused, the default stays",
         "{\"P_prof\": " + denseProfile(4, "5, 6, 7, 8, 9", "2") + "}",
         Got::profile,
         0,
         {2, 2, 2, 2},
         1},
        {"size 0 without single value gives 0.0",
         R"({"P_prof": {"size": 0, "is_sparse": false}})",
         Got::value,
         0.0,
         {},
         0},
        {"negative size leaves it to the single value",
         R"({"P": 5, "P_prof": {"size": -3, "is_sparse": true}})",
         Got::value,
         5.0,
         {},
         0},
        {"absent size leaves it to the single value",
         R"({"P": 5, "P_prof": {"is_sparse": true}})",
         Got::value,
         5.0,
         {},
         0},
        {"size as text is malformed and counts as absent",
         R"({"P": 5, "P_prof": {"size": "4", "is_sparse": true}})",
         Got::value,
         5.0,
         {},
         1},
        {"profile that is no object", R"({"P": 5, "P_prof": [1, 2]})", Got::value, 5.0, {}, 1},
        {"neither form", R"({"Q": 5})", Got::nothing, 0, {}, 0},
        {"single value as text is refused", R"({"P": "12"})", Got::nothing, 0, {}, 1},
        {"single value null is refused", R"({"P": null})", Got::nothing, 0, {}, 1},
    };
    AssetsLookup lookup;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // A new logger for each row, so that the counts do not add up across rows.
        Logger logger;
        const auto calls = readKey<double>("P", row.object, 4, logger, lookup);
        EXPECT_EQ(logger.entries.size(), row.log_entries);
        // Together with the check of the expected optional below, this proves that the other
        // callback was not called.
        EXPECT_LE(calls.count, 1);
        switch (row.got) {
        case Got::nothing:
            EXPECT_EQ(calls.count, 0);
            break;
        case Got::value:
            // Must be an ASSERT, since the next line dereferences the optional.
            ASSERT_TRUE(calls.value);
            EXPECT_EQ(*calls.value, row.value);
            break;
        case Got::profile:
            ASSERT_TRUE(calls.profile);
            // Compared with nt and not with the text's "size": the row that announces 48 must give
            // 4 as well.
            EXPECT_EQ(calls.profile->size(), 4u);
            EXPECT_EQ(calls.profile->to_list(), row.steps);
            break;
        }
    }
}

// For bool, a value of the wrong type or null is delivered as false without an entry, whereas a
// double key refuses it, makes no call and logs. One logger runs through the whole test, so its
// entries accumulate.
TEST(ProfiledKey, BoolAndIntZeroValuesWhenTheProfileIsNotMeant) {
    AssetsLookup lookup;
    Logger logger;
    // Neither a size nor a single value is given here, yet the value callback is still expected,
    // with false.
    const auto b = readKey<bool>("active", R"({"active_prof": {"is_sparse": true}})", 3, logger, lookup);
    ASSERT_TRUE(b.value);
    EXPECT_FALSE(*b.value);
    for (const char* text : {R"({"active": 1})", R"({"active": "true"})", R"({"active": null})"}) {
        SCOPED_TRACE(text);
        const auto c = readKey<bool>("active", text, 3, logger, lookup);
        ASSERT_TRUE(c.value);
        EXPECT_FALSE(*c.value);
    }
    EXPECT_TRUE(*readKey<bool>("active", R"({"active": true})", 3, logger, lookup).value);
    // Has to come before the int reads, two of which add an entry to the same logger.
    EXPECT_TRUE(logger.entries.empty());

    EXPECT_EQ(*readKey<int>("step", R"({"step_prof": {"size": 0}})", 3, logger, lookup).value, 0);
    EXPECT_EQ(*readKey<int>("step", R"({"step": 7})", 3, logger, lookup).value, 7);
    // An int key refuses a fraction and a number beyond 32 bits.
    EXPECT_EQ(readKey<int>("step", R"({"step": 2.5})", 3, logger, lookup).count, 0);
    // 4294967296 is 2^32, whose low 32 bits are all zero. A count of 0 shows that no truncated 0
    // was handed over.
    EXPECT_EQ(readKey<int>("step", R"({"step": 4294967296})", 3, logger, lookup).count, 0);
    EXPECT_EQ(logger.entries.size(), 2u);
}

// The map's member names are text and are parsed to step indices. A bad index or value drops that
// entry alone, with an Error, and the remaining entries are still stored.
TEST(Profile, SparseMapEntriesAndIndexRules) {
    struct Row {
        const char* why;
        std::string map;
        // Looked up by index below, so the order in which a row lists them does not matter.
        std::vector<std::pair<std::uint64_t, double>> entries;
        std::size_t log_entries;
    };
    // The default is 1.5, so {5, 1.5} shows that an explicit entry is stored even if it changes
    // nothing. "4" and "04" both parse to index 4, where the first value, 1, stays.
    const std::vector<Row> rows = {
        {"entry equal to the default stays", R"({"3": 2.0, "5": 1.5})", {{3, 2.0}, {5, 1.5}}, 0},
        {"leading zeros, blanks and a plus sign", R"({"007": 4, " +2": 3})", {{7, 4.0}, {2, 3.0}}, 0},
        {"first of two members for one index wins", R"({"4": 1, "04": 2})", {{4, 1.0}}, 0},
        {"digits end at the first other character", R"({"6abc": 9})", {{6, 9.0}}, 0},
        {"negative index refused", R"({"-2": 9, "1": 8})", {{1, 8.0}}, 1},
        {"minus zero is index 0", R"({"-0": 9})", {{0, 9.0}}, 0},
        {"index at nt refused", R"({"10": 9, "9": 8})", {{9, 8.0}}, 1},
        {"index far beyond nt refused", R"({"4294967295": 9})", {}, 1},
        {"value of the wrong type refused", R"({"1": "x", "2": 5})", {{2, 5.0}}, 1},
        {"empty map keeps the empty store", R"({})", {}, 0},
    };
    AssetsLookup lookup;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Logger logger;
        const auto doc =
            json(R"({"size": 10, "is_sparse": true, "default": 1.5, "sparse_data": {"map": )" + row.map + "}}");
        // With nt 10 the last valid index is 9, and 10 is the first one refused.
        const auto profile = readProfile<double>(doc, lookup, logger, 10);
        EXPECT_TRUE(profile.is_sparse());
        EXPECT_EQ(profile.size(), 10u);
        EXPECT_EQ(profile.default_value(), 1.5);
        const auto& data = profile.sparse_array().data();
        // Equal sizes, plus each expected index being found below, rule out extra entries in the
        // store.
        EXPECT_EQ(data.size(), row.entries.size());
        for (const auto& [index, value] : row.entries) {
            ASSERT_TRUE(data.count(index)) << index;
            EXPECT_EQ(data.at(index), value);
        }
        EXPECT_EQ(logger.entries.size(), row.log_entries);
        for (const auto& entry : logger.entries) {
            EXPECT_EQ(entry.severity, LogSeverity::Error);
            // readProfile is given no device name, so the entry's device stays blank.
            EXPECT_EQ(entry.device, "");
        }
    }
}

// A name that yields no 32-bit number aborts the whole read with an exception, unlike an index
// that is merely out of bounds. The limit lies between 4294967295, which the test above sees
// logged as beyond nt, and 4294967296, which throws. Likewise "-2" is logged but "-99999999999"
// throws.
TEST(Profile, MapKeysThatAreNoNumberThrowTheStoulTexts) {
    struct Row {
        const char* key;
        bool invalid;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"a1", true, "invalid stoul argument"},
        {"", true, "invalid stoul argument"},
        {"+", true, "invalid stoul argument"},
        {" x", true, "invalid stoul argument"},
        {"4294967296", false, "stoul argument out of range"},
        {"-99999999999", false, "stoul argument out of range"},
    };
    AssetsLookup lookup;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        Logger logger;
        // The key is inserted without escaping, so a row must not contain a quote or a backslash.
        // No "size" is given: readProfile takes the step count from nt.
        const auto doc =
            json(std::string(R"({"is_sparse": true, "default": 0, "sparse_data": {"map": {")") + row.key + "\": 1}}}");
        try {
            readProfile<double>(doc, lookup, logger, 10);
            // Reached only when the read returns normally.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(row.invalid);
            EXPECT_STREQ(e.what(), row.text);
        } catch (const std::out_of_range& e) {
            EXPECT_FALSE(row.invalid);
            EXPECT_STREQ(e.what(), row.text);
        }
    }
}

// The form is chosen by the share of steps equal to the default, not by "is_sparse", which is
// false in every row. The default is 3 throughout. With empty data all ten steps equal it, a share
// of 1, so the result is sparse with an empty store.
TEST(Profile, DenseDataBecomesSparseOnlyAboveTheThreshold) {
    struct Row {
        const char* why;
        std::string dense;
        std::uint64_t nt;
        bool sparse;
        std::vector<double> steps;
    };
    const std::vector<Row> rows = {
        // 9 of 10 equal the default: share 0.9 > 0.85.
        {"nine of ten equal turns sparse", "3, 3, 3, 3, 9, 3, 3, 3, 3, 3", 10, true, {3, 3, 3, 3, 9, 3, 3, 3, 3, 3}},
        // 8 of 10: share 0.8 stays dense.
        {"eight of ten stays dense", "3, 3, 1, 3, 9, 3, 3, 3, 3, 3", 10, false, {3, 3, 1, 3, 9, 3, 3, 3, 3, 3}},
        {"short data is padded with the default", "1, 2, 3", 5, false, {1, 2, 3, 3, 3}},
        {"more elements than nt refuse the series", "1, 2, 3, 4, 5, 6", 4, false, {3, 3, 3, 3}},
        {"a malformed element keeps the default", "1, \"x\", 5", 3, false, {1, 3, 5}},
        {"empty data is the default everywhere", "", 10, true, std::vector<double>(10, 3.0)},
    };
    AssetsLookup lookup;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Logger logger;
        // The announced size stays 10 while nt varies from 3 to 10, so the expected lengths show
        // that nt decides.
        const auto doc = json(denseProfile(10, row.dense, "3"));
        const auto profile = readProfile<double>(doc, lookup, logger, row.nt);
        EXPECT_EQ(profile.is_sparse(), row.sparse);
        EXPECT_EQ(profile.to_list(), row.steps);
        if (row.sparse) {
            std::size_t differing = 0;
            for (double v : row.steps) {
                differing += v != 3.0;
            }
            // A series turned sparse stores only the steps that differ from the default: one for
            // the nine-of-ten row, none for empty data.
            EXPECT_EQ(profile.sparse_array().data().size(), differing);
        }
    }
}

TEST(Profile, ObjectsWithoutIsSparseAreNoProfile) {
    AssetsLookup lookup;
    // Built without blanks, because the message shows the value in compact form and is compared
    // with a piece of this very string. It has 2 + 60 * 2 + 1 = 123 characters, well beyond the 80
    // that the message keeps.
    std::string long_list = "[1";
    for (int i = 0; i < 60; ++i) {
        long_list += ",1";
    }
    long_list += "]";
    struct Row {
        std::string text;
        std::string message; // the object's own text says which one it was, cut short
    };
    const std::vector<Row> rows = {
        {R"({"size": 3, "default": 1})", "This is not a profile :( {\"size\":3,\"default\":1}"},
        {"[1, 2]", "This is not a profile :( [1,2]"},
        {"\"text\"", "This is not a profile :( \"text\""},
        {long_list, "This is not a profile :( " + long_list.substr(0, 80) + "..."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        Logger logger;
        const auto doc = json(row.text);
        // The exception is caught inside the lambda, so captureStreams returns normally and both
        // streams can be checked for stray output.
        const auto [out, err] = captureStreams([&] {
            try {
                readProfile<double>(doc, lookup, logger, 3);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), row.message);
            }
        });
        EXPECT_EQ(err, "");
        EXPECT_EQ(out, "");
    }
}

// Without a "default" member, bool falls back to false and double to 0.
TEST(Profile, DefaultsAndMissingParts) {
    AssetsLookup lookup;
    Logger logger;
    const auto b = readProfile<bool>(json(R"({"is_sparse": false})"), lookup, logger, 3);
    EXPECT_EQ(b.to_list(), std::vector<bool>(3, false));
    const auto d = readProfile<double>(json(R"({"is_sparse": 1, "default": 2})"), lookup, logger, 2);
    // Only the literal true selects the sparse form; no dense data leaves the constructed dense profile.
    EXPECT_FALSE(d.is_sparse());
    EXPECT_EQ(d.to_list(), (std::vector<double>{2, 2}));
    // Checked before the next read, which adds an entry to the same logger.
    EXPECT_TRUE(logger.entries.empty());
    // An object in place of the array is ignored with one entry, and every step keeps the default
    // 0.
    const auto wrong = readProfile<double>(json(R"({"is_sparse": false, "dense_data": {"0": 1}})"), lookup, logger, 2);
    EXPECT_EQ(wrong.to_list(), (std::vector<double>{0, 0}));
    EXPECT_EQ(logger.entries.size(), 1u);
}

TEST(Profile, ControlModesReadWithoutAWord) {
    AssetsLookup lookup;
    Logger logger;
    // The JSON text is "Fixed" although the enumerator is spelled fixed; the failure test below
    // shows that the lower-case text is refused.
    const auto doc = json(R"({"size": 3, "is_sparse": true, "default": "Fixed", "sparse_data": {"map": {"1": "Vm"}}})");
    // An optional, since the profile is assigned inside the lambda and must outlive it.
    std::optional<Profile<TapModuleControl>> profile;
    const auto [out, err] = captureStreams([&] { profile = readProfile<TapModuleControl>(doc, lookup, logger, 3); });
    EXPECT_EQ(profile->to_list(),
              (std::vector<TapModuleControl>{TapModuleControl::fixed, TapModuleControl::Vm, TapModuleControl::fixed}));
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");

    // Dense data shorter than the time steps is padded with the default.
    const auto conv = json(R"({"size": 3, "is_sparse": false, "default": "P_ac", "dense_data": ["Vm_dc"]})");
    std::optional<Profile<ConverterControlType>> converter;
    const auto [out2, err2] =
        captureStreams([&] { converter = readProfile<ConverterControlType>(conv, lookup, logger, 3); });
    EXPECT_EQ(converter->to_list(),
              (std::vector<ConverterControlType>{ConverterControlType::Vm_dc, ConverterControlType::P_ac,
                                                 ConverterControlType::P_ac}));
    EXPECT_EQ(out2 + err2, "");
    EXPECT_TRUE(logger.entries.empty());
}

// Control modes have no zero value to fall back on, so an unknown text or an unusable default
// throws, where a number would fall back to 0.
TEST(Profile, ControlModeFailures) {
    AssetsLookup lookup;
    Logger logger;
    struct Row {
        const char* why;
        const char* text;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"text that is no member", R"({"is_sparse": false, "default": "fixed"})",
         "Unrecognized TapModuleControl fixed"},
        {"no default to fall back to", R"({"is_sparse": true})", "This profile has no default :("},
        {"default that is no text", R"({"is_sparse": true, "default": 1})", "This profile has no default :("},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        try {
            // Here the exception has to pass through captureStreams to reach the catch below. The
            // captured text itself is not examined.
            captureStreams([&] { readProfile<TapModuleControl>(json(row.text), lookup, logger, 2); });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
    // The single value decides when the profile object is not meant; an absent one sets nothing.
    const auto calls = readKey<TapModuleControl>("tap_module_control_mode",
                                                 R"({"tap_module_control_mode_prof": {"size": 0}})", 2, logger, lookup);
    // With size 0 and no single value a double key would deliver 0.0, but for a control mode
    // neither callback runs.
    EXPECT_EQ(calls.count, 0);
}

// References are given by idtag. "None" means no bus and is silent, while an unknown tag also
// gives a null pointer but logs an entry. Steps 1 and 3 name unknown tags, hence the two entries.
TEST(Profile, BusReferencesResolveThroughTheLookup) {
    AssetsLookup lookup;
    Logger logger;
    auto bus = Bus::makeDefault(4, "b1");
    // Set before add_bus, so that the bus already carries the tag when it is registered.
    bus->idtag = "bus-1";
    lookup.add_bus(bus, logger);
    const auto doc = json(R"({"is_sparse": true, "default": "None",
                              "sparse_data": {"map": {"0": "bus-1", "1": "nowhere", "2": "None", "3": "elsewhere"}}})");
    const auto profile = readProfile<BusPtr>(doc, lookup, logger, 4);
    EXPECT_EQ(profile.default_value(), nullptr);
    EXPECT_EQ(profile.get(0), bus);
    EXPECT_EQ(profile.get(1), nullptr);
    ASSERT_EQ(logger.entries.size(), 2u);
    for (const auto& entry : logger.entries) {
        EXPECT_EQ(entry.msg, "UUID not found");
        EXPECT_EQ(entry.device, "buses");
    }
    // The profile object is read whatever its "size" says; the single form resolves the idtag.
    Logger quiet;
    // Both forms are present and disagree: the single value names bus-1 and the profile's default
    // is no bus. The null read at step 2 therefore proves that the profile was used despite its
    // size of 0.
    const auto calls = readKey<BusPtr>("control_bus", R"({"control_bus": "bus-1", "control_bus_prof": {"size": 0,
                                       "is_sparse": true, "default": "None"}})",
                                       4, quiet, lookup);
    ASSERT_TRUE(calls.profile);
    EXPECT_EQ(calls.profile->get(2), nullptr);
    EXPECT_EQ(*readKey<BusPtr>("control_bus", R"({"control_bus": "bus-1"})", 4, quiet, lookup).value, bus);
    EXPECT_TRUE(quiet.entries.empty());
}

// This reader takes no logger and is all or nothing: one bad element throws and no partial result
// comes back, whereas a profile's dense data replaces such an element with the default. Integers
// are accepted and converted to double.
TEST(DoubleArray, NumbersOnly) {
    EXPECT_EQ(readDoubleArray(json("[1, 2.5, -3]")), (std::vector<double>{1.0, 2.5, -3.0}));
    EXPECT_TRUE(readDoubleArray(json("[]")).empty());
    struct Row {
        const char* text;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"[1, \"2\"]", "Array element is not a double."},
        {"[[1]]", "Array element is not a double."},
        {"{}", "The provided rapidjson::Value is not an array."},
        {"3", "The provided rapidjson::Value is not an array."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        try {
            readDoubleArray(json(row.text));
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

} // namespace
} // namespace ondrix
