/*
 * Checks how repeated findings are folded: one message at one severity is a kind, which keeps its
 * separate entries up to five and becomes a single entry with a count and its first five places
 * from six on. The table test adds findings one at a time through a helper and compares the rows
 * read back, while the second test hands over whole scratch logs. Both read the output log only
 * after finish has written the collected findings to it.
 */
#include "core/finding_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrix {
namespace {

// One finding: kind letter (its message), severity, place.
struct Finding {
    std::string msg;
    LogSeverity severity;
    std::string place;
};

// What the folded log reads: message, severity, device, value, property of each entry.
using Row = std::vector<std::string>;

// Device and value carry the place, so a row tells whether an entry was kept ("dev 3", "v 3") or
// replaced by the source text and a count.
std::vector<Row> fold(const std::vector<Finding>& findings) {
    FindingFolder folder;
    for (const Finding& f : findings) {
        folder.add(LogEntry("t", f.msg, f.severity, "dev " + f.place, "v " + f.place, "x", "cls"), f.place);
    }
    Logger out;
    folder.finish(out, "the source", "first at");
    // After finish the folder must hold nothing, also when no finding was ever added.
    EXPECT_TRUE(folder.empty());
    std::vector<Row> rows;
    for (const LogEntry& e : out.entries) {
        rows.push_back({e.msg, std::to_string(static_cast<int>(e.severity)), e.device, e.value, e.device_property});
    }
    return rows;
}

// The places are the running numbers from 0, so a fold of six or more reads "0, 1, 2, 3, 4".
std::vector<Finding> many(const std::string& msg, int n, LogSeverity s = LogSeverity::Error) {
    std::vector<Finding> out;
    for (int i = 0; i < n; ++i) {
        out.push_back({msg, s, std::to_string(i)});
    }
    return out;
}

TEST(FindingFolder, KindsBeyondFiveBecomeOneEntryWithTheirCountAndFirstPlaces) {
    const std::string E = std::to_string(static_cast<int>(LogSeverity::Error));
    const std::string W = std::to_string(static_cast<int>(LogSeverity::Warning));
    struct Case {
        std::string why;
        std::vector<Finding> findings;
        std::vector<Row> expected;
    };
    std::vector<Finding> mixed = many("a", 7);
    // The b goes in second, after a at 0 and before a at 1. The seven a's fold at the position of
    // the first, so b still comes after them.
    mixed.insert(mixed.begin() + 1, Finding{"b", LogSeverity::Error, "x"});
    std::vector<Finding> two_severities = many("a", 6);
    // Were severity no part of the kind, this warning would raise the count of the errors from 6
    // to 7 and have no entry of its own.
    two_severities.push_back({"a", LogSeverity::Warning, "w"});
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"five of a kind stay as they are",
         many("a", 5),
         {{"a", E, "dev 0", "v 0", ""},
          {"a", E, "dev 1", "v 1", ""},
          {"a", E, "dev 2", "v 2", ""},
          {"a", E, "dev 3", "v 3", ""},
          {"a", E, "dev 4", "v 4", ""}}},
        {"six become one", many("a", 6), {{"a", E, "the source", "6 times", "first at 0, 1, 2, 3, 4"}}},
        {"a hundred thousand cost one entry",
         many("a", 100000),
         {{"a", E, "the source", "100000 times", "first at 0, 1, 2, 3, 4"}}},
        {"the folded kind stands where its first did, others keep their order",
         mixed,
         {{"a", E, "the source", "7 times", "first at 0, 1, 2, 3, 4"}, {"b", E, "dev x", "v x", ""}}},
        {"one message at two severities is two kinds",
         two_severities,
         {{"a", E, "the source", "6 times", "first at 0, 1, 2, 3, 4"}, {"a", W, "dev w", "v w", ""}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fold(c.findings), c.expected) << c.why;
    }
}

TEST(FindingFolder, TakeMovesAScratchLogAtOnePlaceAndKeepsTheFirstFieldsOfAFoldedKind) {
    FindingFolder folder;
    Logger scratch;
    // Three findings are too few to fold. Only the two takes together, 3 + 3 = 6, pass the limit
    // of five.
    for (int i = 0; i < 3; ++i) {
        scratch.add_error("gone", "d", "1", "expected " + std::to_string(i), "Bus");
    }
    folder.take(scratch, "here");
    // An emptied scratch log can be refilled for the next place without its old entries being
    // counted again.
    EXPECT_TRUE(scratch.entries.empty());
    for (int i = 0; i < 3; ++i) {
        // These leave expected value and class empty, so the checks below show that the fold takes
        // both from the first entry.
        scratch.add_error("gone", "d", "1", "later");
    }
    folder.take(scratch, "there");
    Logger out;
    out.add_info("before");
    folder.finish(out, "", "first at");
    ASSERT_EQ(out.entries.size(), 2u);
    EXPECT_EQ(out.entries[0].msg, "before");
    const LogEntry& e = out.entries[1];
    EXPECT_EQ(e.value, "6 times");
    EXPECT_EQ(e.expected_value, "expected 0");
    EXPECT_EQ(e.device_class, "Bus");
    // Places are listed once per finding, not once per distinct place: three from the first take
    // and two from the second make five.
    EXPECT_EQ(e.device_property, "first at here, here, here, there, there");
}

} // namespace
} // namespace ondrix
