/*
 * Checks log entries and the logger that collects them, from the stamped time and the cleaned
 * texts to the line, list, dictionary and table forms. The adders append to the same entries that
 * has_logs, to_dict and print read, while debug lines are kept apart and count for none of these.
 * Tests that compare whole outputs put entries in directly with a fixed time; tests of the adders
 * bracket the stamp between two clock reads. An unknown severity is stored without complaint and
 * throws only when its name is needed.
 */
#include "core/logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {
namespace {

using Texts = std::vector<std::string>;

// Formats a second in the local time zone with the pattern expected of an entry's stamp.
// localtime_r fills the caller's own struct, not a shared static one, and the buffer has room for
// the 19 characters and the terminating zero.
std::string localStamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// The stamp must be the local time of a second between the two clock reads; the format sorts like the time.
void expectStampedNow(const std::string& stamp, std::time_t before, std::time_t after) {
    // Fixed widths with leading zeros, from year down to second, are what lets the string
    // comparisons below stand for comparisons of time: "09" sorts before "10", but "9" would not.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
    EXPECT_GE(stamp, localStamp(before));
    EXPECT_LE(stamp, localStamp(after));
}

// Each field holds a different text, so two fields swapped in a constructor or an output show up
// in the comparison.
LogEntry sampleEntry() {
    return LogEntry("2024-01-01 00:00:00", "m", LogSeverity::Error, "d", "v", "e", "c", "p");
}

TEST(LogEntry, DefaultsStampTheLocalTimeNow) {
    // The second may turn while the entry is built, so the clock is read on both sides and both
    // bounds are allowed.
    const std::time_t before = std::time(nullptr);
    const LogEntry entry;
    const std::time_t after = std::time(nullptr);
    expectStampedNow(entry.time, before, after);
    EXPECT_EQ(entry.severity, LogSeverity::Information);
    const Texts rest{entry.msg,   entry.device,        entry.device_class, entry.device_property,
                     entry.value, entry.expected_value};
    // Texts(6) is six empty strings, one for each text field besides the time.
    EXPECT_EQ(rest, Texts(6));
}

TEST(LogEntry, GivenTimeIsKeptWhateverItHolds) {
    for (const char* time : {"2024-01-01 00:00:00", "not a time", " ", "99:99"}) {
        SCOPED_TRACE(time);
        // The time is kept as plain text and not parsed, so a text that is no time is neither
        // refused nor replaced by the current one.
        EXPECT_EQ(LogEntry(time).time, time);
    }
}

TEST(LogEntry, ConstructorTakesValuesBeforeClassAndProperty) {
    const LogEntry entry = sampleEntry();
    // The fields are listed in another order than the constructor takes them: value and expected
    // value are its fifth and sixth arguments, before class and property.
    const Texts stored{entry.time,  entry.msg,           entry.device, entry.device_class, entry.device_property,
                       entry.value, entry.expected_value};
    EXPECT_EQ(stored, (Texts{"2024-01-01 00:00:00", "m", "d", "c", "p", "v", "e"}));
    EXPECT_EQ(entry.severity, LogSeverity::Error);
}

// One entry with its three outputs. The full list has eight fields; the reduced one leaves out
// severity and message and so has six, in the same order.
struct OutputCase {
    const char* name;
    LogEntry entry;
    std::string line;
    Texts list;
    Texts reduced;
};

TEST(LogEntry, Outputs) {
    // The line leaves out class and property, and it puts a blank before device, value and
    // expected value even when they are empty. So the warning, with only an expected value, reads
    // "w", three blanks, "x". The lists place class and property before the device, unlike the
    // constructor.
    const OutputCase cases[] = {
        {"all fields",
         sampleEntry(),
         "2024-01-01 00:00:00 Error: m d v e",
         {"2024-01-01 00:00:00", "Error", "m", "c", "p", "d", "v", "e"},
         {"2024-01-01 00:00:00", "c", "p", "d", "v", "e"}},
        {"message only ends in three blanks",
         LogEntry("t", "only"),
         "t Information: only   ",
         {"t", "Information", "only", "", "", "", "", ""},
         {"t", "", "", "", "", ""}},
        {"warning",
         LogEntry("t", "w", LogSeverity::Warning, "", "", "x"),
         "t Warning: w   x",
         {"t", "Warning", "w", "", "", "", "", "x"},
         {"t", "", "", "", "", "x"}},
        {"divergence",
         LogEntry("t", "g", LogSeverity::Divergence, "bus 1"),
         "t Divergence: g bus 1  ",
         {"t", "Divergence", "g", "", "", "bus 1", "", ""},
         {"t", "", "", "bus 1", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.entry.to_string(), c.line);
        EXPECT_EQ(c.entry.to_list(), c.list);
        EXPECT_EQ(c.entry.to_list_reduced(), c.reduced);
    }
}

// One call of an adder on a fresh logger, with the severity and texts its entry must have.
struct AdderCase {
    const char* name;
    std::function<void(Logger&)> add;
    LogSeverity severity;
    // msg, device, value, expected_value, device_class, device_property
    Texts fields;
};

TEST(Logger, AddersFillOneStampedEntry) {
    // The comment is the sixth argument, between class and property, so a caller who wants a
    // property has to pass something for it. add_divergence takes numbers and stores them as text
    // with six decimals.
    const AdderCase cases[] = {
        {"append", [](Logger& l) { l.append("hello"); }, LogSeverity::Information, {"hello", "", "", "", "", ""}},
        {"add_info with comment",
         [](Logger& l) { l.add_info("m", "d", "v", "e", "c", "comment", "p"); },
         LogSeverity::Information,
         {"m", "d", "v", "e", "c", "p"}},
        {"add_warning",
         [](Logger& l) { l.add_warning("m", "d", "v", "e", "c", "", "p"); },
         LogSeverity::Warning,
         {"m", "d", "v", "e", "c", "p"}},
        {"add_error message only", [](Logger& l) { l.add_error("m"); }, LogSeverity::Error, {"m", "", "", "", "", ""}},
        {"add_error empty message", [](Logger& l) { l.add_error(""); }, LogSeverity::Error, Texts(6)},
        {"add_divergence",
         [](Logger& l) { l.add_divergence("m", "d", 2.0, 1.0); },
         LogSeverity::Divergence,
         {"m", "d", "2.000000", "1.000000", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Logger logger;
        const std::time_t before = std::time(nullptr);
        c.add(logger);
        const std::time_t after = std::time(nullptr);
        // Stops the test here when there is no entry, since front on an empty log is undefined.
        ASSERT_EQ(logger.entries.size(), 1u);
        const LogEntry& e = logger.entries.front();
        expectStampedNow(e.time, before, after);
        EXPECT_EQ(e.severity, c.severity);
        EXPECT_EQ((Texts{e.msg, e.device, e.value, e.expected_value, e.device_class, e.device_property}), c.fields);
        EXPECT_TRUE(logger.has_logs());
        // The comment leaves no trace anywhere in the entry.
        for (const auto& text : e.to_list()) {
            EXPECT_EQ(text.find("comment"), std::string::npos);
        }
    }
}

// The two texts are compared only where an entry is expected; elsewhere they stay empty.
struct DivergenceCase {
    const char* name;
    double value;
    double expected;
    double tol;
    bool adds;
    const char* valueText;
    const char* expectedText;
};

TEST(Logger, DivergenceOnlyBeyondTolerance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // An entry is added only if the absolute difference is strictly greater than the tolerance.
    // 1.0 and 0.5 differ by exactly 0.5, which a tolerance of 0.5 still allows. A comparison with
    // NaN is false, so NaN as value or tolerance adds nothing, while a tolerance of -1 is exceeded
    // even by a difference of 0. For -1.5 against 1.2345678 the difference 2.7345678 exceeds 1.0,
    // and the expected value is stored rounded to 1.234568.
    const DivergenceCase cases[] = {
        {"all defaults", 0.0, 0.0, 1e-6, false, "", ""},
        {"difference equal to tol", 1.0, 0.5, 0.5, false, "", ""},
        {"difference below tol", 1.0, 0.9, 0.5, false, "", ""},
        {"not a number", nan, 1.0, 1e-6, false, "", ""},
        {"nan tolerance", 2.0, 1.0, nan, false, "", ""},
        {"default tol exceeded", 2.0, 1.0, 1e-6, true, "2.000000", "1.000000"},
        {"just above default tol", 0.0, 2e-6, 1e-6, true, "0.000000", "0.000002"},
        {"negative and rounded to six decimals", -1.5, 1.2345678, 1.0, true, "-1.500000", "1.234568"},
        {"negative tol adds equal values", 3.0, 3.0, -1.0, true, "3.000000", "3.000000"},
        {"infinite value", inf, 0.0, 1e-6, true, "inf", "0.000000"},
        {"large value", 1e20, 0.0, 1e-6, true, "100000000000000000000.000000", "0.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Logger logger;
        logger.add_divergence("diverged", "dev", c.value, c.expected, c.tol);
        EXPECT_EQ(logger.has_logs(), c.adds);
        // The size is settled before front is called below, which needs an entry to be there.
        ASSERT_EQ(logger.entries.size(), c.adds ? 1u : 0u);
        if (c.adds) {
            const LogEntry& e = logger.entries.front();
            EXPECT_EQ(e.severity, LogSeverity::Divergence);
            EXPECT_EQ(e.value, c.valueText);
            EXPECT_EQ(e.expected_value, c.expectedText);
            EXPECT_EQ(e.msg, "diverged");
            EXPECT_EQ(e.device, "dev");
        }
    }
    Logger defaults;
    // With a message alone the default numbers lie within the default tolerance, so the call
    // leaves no entry.
    defaults.add_divergence("m");
    EXPECT_FALSE(defaults.has_logs());
}

TEST(Logger, NewLoggerIsEmpty) {
    const Logger logger;
    EXPECT_FALSE(logger.has_logs());
    EXPECT_TRUE(logger.entries.empty());
    EXPECT_TRUE(logger.debug_entries.empty());
    EXPECT_TRUE(logger.to_dict().empty());
}

TEST(Logger, DebugLinesDoNotCountAsLogs) {
    Logger logger;
    logger.debug_entries.push_back("debug");
    EXPECT_FALSE(logger.has_logs());
    EXPECT_TRUE(logger.to_dict().empty());
    // Capturing and reading back must come in pairs, as the test library allows only one capture
    // of stdout at a time.
    testing::internal::CaptureStdout();
    logger.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--------------- Logger -----------------------\n");
}

TEST(Logger, ToDictGroupsBySeverityAndMessageInByteOrder) {
    Logger logger;
    // The two errors share a message and have an entry between them, so their records must be
    // brought together and still keep the order in which they were added.
    logger.entries.emplace_back("t1", "same", LogSeverity::Error, "d1", "v", "e", "c1", "p1");
    logger.entries.emplace_back("t2", "b", LogSeverity::Warning, "d2");
    logger.entries.emplace_back("t3", "same", LogSeverity::Error, "d3", "v", "e", "c3", "p3");
    logger.entries.emplace_back("t4", "a", LogSeverity::Information);
    logger.entries.emplace_back("t5", "B", LogSeverity::Information);
    logger.entries.emplace_back("t6", "x", LogSeverity::Divergence);

    const LogDict dict = logger.to_dict();
    std::vector<std::string> severities;
    for (const auto& kv : dict) {
        severities.push_back(kv.first);
    }
    // The severities come out sorted by name, not in the order of their first entry, which was
    // Error, Warning, Information, Divergence.
    EXPECT_EQ(severities, (Texts{"Divergence", "Error", "Information", "Warning"}));

    const auto& errors = dict.at("Error");
    ASSERT_EQ(errors.size(), 1u);
    // A record holds time, class, property and device, in this order. Value and expected value are
    // not part of it.
    const std::vector<LogRecord> expected{{"t1", "c1", "p1", "d1"}, {"t3", "c3", "p3", "d3"}};
    EXPECT_EQ(errors.at("same"), expected);

    // Upper case sorts before lower case byte-wise.
    const auto& info = dict.at("Information");
    ASSERT_EQ(info.size(), 2u);
    // "B" is byte 0x42 and "a" is 0x61, so "B" comes first although "a" was added before it.
    EXPECT_EQ(info.begin()->first, "B");
    EXPECT_EQ(std::next(info.begin())->first, "a");
    EXPECT_EQ(dict.at("Warning").at("b"), (std::vector<LogRecord>{{"t2", "", "", "d2"}}));
}

TEST(Logger, PrintWritesHeaderAndLabelledColumns) {
    Logger empty;
    testing::internal::CaptureStdout();
    empty.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--------------- Logger -----------------------\n");

    Logger logger;
    logger.entries.push_back(sampleEntry());
    // This short entry next to the full one shows that the widths come from the whole log and that
    // a column filled by one entry is shown for both.
    logger.entries.emplace_back("t", "only");
    testing::internal::CaptureStdout();
    logger.print();
    // Column titles, then the entries aligned under them; the second entry ends after its message.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--------------- Logger -----------------------\n"
              "Time                 Severity     Message  Device  Class  Property  Value  Expected value\n"
              "2024-01-01 00:00:00  Error        m        d       c      p         v      e\n"
              "t                    Information  only\n");
}

TEST(Logger, UnknownSeverityThrowsAndPrintStopsAtIt) {
    Logger logger;
    logger.entries.emplace_back("t", "good");
    // No severity has the number 7. The entry stands between two good ones, so a print that wrote
    // line by line would already have put out "good".
    logger.entries.emplace_back("t", "bad", static_cast<LogSeverity>(7));
    logger.entries.emplace_back("t", "after");
    const LogEntry& bad = logger.entries[1];

    const std::pair<const char*, std::function<void()>> calls[] = {
        {"to_list", [&] { bad.to_list(); }},
        {"to_string", [&] { bad.to_string(); }},
        {"to_dict", [&] { logger.to_dict(); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        try {
            call.second();
            // Without this line a call that returns normally would pass the test unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unrecognized LogSeverity value");
        }
    }
    // The reduced list has no severity, so it does not fail.
    EXPECT_EQ(bad.to_list_reduced().size(), 6u);

    // The table is laid out from every entry before a line of it is written: only the header is out.
    testing::internal::CaptureStdout();
    // The exception is caught here, so the capture is still open and the next line can read what
    // was written before the throw.
    EXPECT_THROW(logger.print(), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--------------- Logger -----------------------\n");
}

TEST(Logger, CopyIsIndependent) {
    Logger original;
    original.add_error("first");
    original.debug_entries.push_back("dbg");
    // The copy is taken between the changes. What follows makes both lists of the original longer
    // and edits an entry in place, and neither may show in the copy.
    Logger copy = original;
    original.add_error("second");
    original.debug_entries.push_back("dbg2");
    original.entries.front().msg = "changed";
    ASSERT_EQ(copy.entries.size(), 1u);
    EXPECT_EQ(copy.entries.front().msg, "first");
    EXPECT_EQ(copy.debug_entries, Texts{"dbg"});
}

TEST(Logger, EntriesKeepTheirAddressesWhileTheLogGrows) {
    Logger logger;
    logger.add_info("first");
    // Callers may hold a pointer to an entry while more are added. A container that moves its
    // elements when it grows, as a vector does, would leave this pointer dangling within the 5000
    // additions.
    const LogEntry* first = &logger.entries.front();
    for (int i = 0; i < 5000; ++i) {
        logger.add_warning("more");
    }
    EXPECT_EQ(&logger.entries.front(), first);
    EXPECT_EQ(first->msg, "first");
}

} // namespace
} // namespace ondrix

namespace ondrix {
namespace {

// Entry texts come from files of any encoding; Python decodes them as UTF-8, so every field must be valid UTF-8.
TEST(LogEntry, InvalidUtf8BytesBecomeReplacementCharacters) {
    // The three UTF-8 bytes of U+FFFD, the replacement character.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string input;
        std::string expected;
        const char* why;
    };
    // Valid sequences pass through byte for byte, and each byte that belongs to none gets its own
    // replacement character: the three bytes of the surrogate give three, not one. In the last
    // case the literal is split after \xFF because a hex escape takes in all hex digits that
    // follow, and "a" and "b" are such digits.
    const std::vector<Case> cases = {
        {"load 1", "load 1", "plain ASCII unchanged"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "valid two-, three- and four-byte sequences unchanged"},
        {"\x80", fffd, "a lone continuation byte (a load ID byte 0x80)"},
        {"a\xC3", "a" + fffd, "a sequence cut at the end"},
        {"\xC0\xAF", fffd + fffd, "overlong form of '/'"},
        {"\xED\xA0\x80", fffd + fffd + fffd, "UTF-16 surrogate"},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, "beyond U+10FFFF"},
        {"\xFF"
         "ab\xFE",
         fffd + "ab" + fffd, "bytes that never occur in UTF-8"},
    };
    for (const auto& c : cases) {
        // The same input goes into all six text fields, so a field that skipped the cleaning would
        // fail.
        const LogEntry e("2024-01-01 00:00:00", c.input, LogSeverity::Error, c.input, c.input, c.input, c.input,
                         c.input);
        for (const std::string* field :
             {&e.msg, &e.device, &e.value, &e.expected_value, &e.device_class, &e.device_property}) {
            EXPECT_EQ(*field, c.expected) << c.why;
        }
    }
    Logger logger;
    logger.add_error("Load bus is missing! ", "\x80");
    EXPECT_EQ(logger.entries[0].device, fffd);
    // Element 3 of a record is the device. The replaced text must also be what the dictionary
    // hands out, and here the entry came from an adder, not from the constructor directly.
    EXPECT_EQ(std::get<3>(logger.to_dict()["Error"]["Load bus is missing! "][0]), fffd);
}

} // namespace
} // namespace ondrix
