/*
 * Checks a folding log that is bound at construction to its output log, source text and place
 * label. Entries reach it through take from a scratch log, either with an element number as their
 * place or, without one, named by their device. After finish the output holds kinds of up to five
 * as they came and larger kinds as one counted entry, and the same object can start another round.
 * The last test reads such a count back from an entry, so that folded entries can be summed again.
 */
#include "core/folded_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrix {
namespace {

// One finding: its message, severity and the element it was found at.
struct Finding {
    std::string msg;
    LogSeverity severity;
    std::uint64_t element;
};

// What the folded log reads: message, severity, device, value, property of each entry.
using Row = std::vector<std::string>;

std::vector<Row> fold(const std::vector<Finding>& findings) {
    // The output log is declared before the folding log because finish writes into it without
    // being handed it again. It has to live at least as long.
    Logger out;
    FoldedLog folded(out, "the source", "first at");
    Logger scratch;
    for (const Finding& f : findings) {
        const std::string at = std::to_string(f.element);
        // The time is a fixed text, and device and value hold the element number, which shows in
        // the rows whether an entry came through unchanged.
        scratch.entries.emplace_back("t", f.msg, f.severity, "dev " + at, "v " + at, "x", "cls");
        folded.take(scratch, f.element);
        // One scratch log serves all findings. An entry left in it would be taken again under the
        // next element and counted twice.
        EXPECT_TRUE(scratch.entries.empty());
    }
    // The rows are read after this call, since the total of a kind is known only when its last
    // finding is in.
    folded.finish();
    std::vector<Row> rows;
    for (const LogEntry& e : out.entries) {
        rows.push_back({e.msg, std::to_string(static_cast<int>(e.severity)), e.device, e.value, e.device_property});
    }
    return rows;
}

// Elements run from 0 to n - 1, so the first five places of a fold are 0 to 4.
std::vector<Finding> many(const std::string& msg, std::uint64_t n, LogSeverity s = LogSeverity::Error) {
    std::vector<Finding> out;
    for (std::uint64_t i = 0; i < n; ++i) {
        out.push_back({msg, s, i});
    }
    return out;
}

TEST(FoldedLog, KindsBeyondFiveBecomeOneEntryWithTheirCountAndFirstPlaces) {
    const std::string E = std::to_string(static_cast<int>(LogSeverity::Error));
    const std::string W = std::to_string(static_cast<int>(LogSeverity::Warning));
    struct Case {
        std::string why;
        std::vector<Finding> findings;
        std::vector<Row> expected;
    };
    std::vector<Finding> mixed = many("a", 7);
    // Element 99 is not among the 0 to 6 of the a's, so "dev 99" can only be this entry. It is
    // found second but stands after the fold, which takes the place of the first a.
    mixed.insert(mixed.begin() + 1, Finding{"b", LogSeverity::Error, 99});
    std::vector<Finding> two_severities = many("a", 6);
    // The same text as the six errors but another severity: it must stay out of their count and
    // keep its own device and value.
    two_severities.push_back({"a", LogSeverity::Warning, 77});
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
         {{"a", E, "the source", "7 times", "first at 0, 1, 2, 3, 4"}, {"b", E, "dev 99", "v 99", ""}}},
        {"one message at two severities is two kinds",
         two_severities,
         {{"a", E, "the source", "6 times", "first at 0, 1, 2, 3, 4"}, {"a", W, "dev 77", "v 77", ""}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fold(c.findings), c.expected) << c.why;
    }
}

TEST(FoldedLog, EntriesNamedByTheirDeviceAndTheFirstFieldsOfAFoldedKind) {
    Logger out;
    out.add_info("before");
    FoldedLog folded(out, "", "first at");
    Logger scratch;
    for (int i = 0; i < 6; ++i) {
        scratch.add_error("gone", "d" + std::to_string(i), "1", "expected " + std::to_string(i), "Bus");
    }
    // Without an element number each entry's device is its place. All six come in one take: d0 to
    // d4 are listed, d5 is only counted.
    folded.take(scratch);
    folded.finish();
    ASSERT_EQ(out.entries.size(), 2u);
    EXPECT_EQ(out.entries[0].msg, "before");
    const LogEntry& e = out.entries[1];
    EXPECT_EQ(e.value, "6 times");
    // Each entry has its own expected value, so "expected 0" shows that the fold keeps the fields
    // of the first one.
    EXPECT_EQ(e.expected_value, "expected 0");
    EXPECT_EQ(e.device_class, "Bus");
    EXPECT_EQ(e.device_property, "first at d0, d1, d2, d3, d4");
    // finish starts afresh: a second round is folded on its own.
    scratch.add_error("gone", "d9");
    folded.take(scratch);
    folded.finish();
    // The new entry has the message and severity of the folded six. Had their count lived on, it
    // would have been a seventh finding and not an entry of its own.
    ASSERT_EQ(out.entries.size(), 3u);
    EXPECT_EQ(out.entries[2].device, "d9");
}

// What a study that folds the findings of its units further reads of an entry: the count of a folded kind, else one.
TEST(FoldedLog, AnEntryStandsForTheFindingsItsValueCounts) {
    struct Case {
        const char* why;
        std::string value;
        std::uint64_t findings;
    };
    // A count is read only from digits followed by " times" and nothing more; other values stand
    // for one finding. The largest accepted count is 2^64 - 1, the top of the 64-bit result, and a
    // number with more digits than fit falls back to 1 instead of wrapping around. A count of 0
    // gives 1 too, so no entry vanishes from a sum.
    const std::vector<Case> cases = {
        {"a fold's count", "200000 times", 200000},
        {"the largest count a value can hold", "18446744073709551615 times", 18446744073709551615ull},
        {"a plain value", "1.5", 1},
        {"empty", "", 1},
        {"no count in front", " times", 1},
        {"a word in front", "many times", 1},
        {"a sign in front", "-3 times", 1},
        {"more after the count", "3 times over", 1},
        {"a study's count of steps", "24 time steps", 1},
        {"a count of none is one finding still", "0 times", 1},
        {"too many digits for a count", "123456789012345678901 times", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FoldedLog::findingsOf(LogEntry("t", "m", LogSeverity::Warning, "d", c.value)), c.findings) << c.why;
    }
    // What finish writes reads back as its count; the entries it keeps as they are count one each.
    Logger out;
    FoldedLog folded(out, "", "first at");
    Logger scratch;
    // Seven of a kind are folded, and the count replaces their value "95". The single "near" entry
    // keeps its "91", which must not be taken for a count.
    for (int i = 0; i < 7; ++i) {
        scratch.add_warning("far", "b" + std::to_string(i), "95");
    }
    scratch.add_warning("near", "b0", "91");
    folded.take(scratch);
    folded.finish();
    ASSERT_EQ(out.entries.size(), 2u);
    EXPECT_EQ(FoldedLog::findingsOf(out.entries[0]), 7u);
    EXPECT_EQ(FoldedLog::findingsOf(out.entries[1]), 1u);
}

} // namespace
} // namespace ondrix
