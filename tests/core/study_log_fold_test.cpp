#include "core/study_log_fold.h"

#include "core/unlogged_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrix {
namespace {

// An entry written as "msg" or "msg|device|value": Information unless the text starts with "W:" (Warning) or "E:"
// (Error).
LogEntry entry(const std::string& text) {
    std::vector<std::string> parts{""};
    for (const char c : text) {
        if (c == '|') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    parts.resize(3);
    const bool warning = parts[0].rfind("W:", 0) == 0;
    const bool error = parts[0].rfind("E:", 0) == 0;
    const LogSeverity severity = warning ? LogSeverity::Warning : error ? LogSeverity::Error : LogSeverity::Information;
    return LogEntry("t", warning || error ? parts[0].substr(2) : parts[0], severity, parts[1], parts[2]);
}

// What the fold writes, one text per entry: "msg|device|value", "W:" in front of Warnings.
std::vector<std::string> folded(const std::vector<std::vector<std::string>>& units) {
    StudyLogFold fold("steps");
    for (const auto& unit : units) {
        Logger log;
        for (const std::string& text : unit) {
            log.entries.push_back(entry(text));
        }
        log.debug_entries.push_back("debug " + std::to_string(units.size()));
        fold.add(log);
        EXPECT_TRUE(log.entries.empty());
    }
    Logger out;
    out.add_info("before");
    fold.finish(out);
    EXPECT_EQ(out.debug_entries.size(), units.size()) << "debug lines pass through";
    std::vector<std::string> rows;
    for (std::size_t i = 1; i < out.entries.size(); ++i) {
        const LogEntry& e = out.entries[i];
        rows.push_back(std::string(e.severity == LogSeverity::Warning ? "W:" : "") + e.msg + "|" + e.device + "|" +
                       e.value);
    }
    return rows;
}

TEST(StudyLogFold, WhatEveryUnitLogsAlikeIsSaidOnceWithTheCount) {
    struct Case {
        const char* why;
        std::vector<std::vector<std::string>> units;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"no unit", {}, {}},
        {"one unit is written as it is", {{"a", "a"}}, {"a||", "a||"}},
        {"in every unit: once, in the first unit's place, with the count",
         {{"used", "x|d|1"}, {"used", "x|d|2"}, {"used", "x|d|3"}},
         {"used||3 steps", "x|d|1", "x|d|2", "x|d|3"}},
        {"a value of its own is kept in front of the count",
         {{"W:tap|T1|2.5"}, {"W:tap|T1|2.5"}},
         {"W:tap|T1|2.5; 2 steps"}},
        {"missing from one unit: every copy stays", {{"used"}, {}, {"used"}}, {"used||", "used||"}},
        {"each unit's second copy pairs with the others' second copies",
         {{"used", "used"}, {"used", "used"}},
         {"used||2 steps", "used||2 steps"}},
        {"a second copy in only some units is said by the first's count",
         {{"used", "used"}, {"used"}, {"used", "x", "used"}},
         {"used||3 steps", "x||"}},
        {"a second copy of an entry not in every unit stays", {{"a", "a"}, {"a"}, {"b"}}, {"a||", "a||", "a||", "b||"}},
        {"what every unit logs, with others around it in some units",
         {{"W:nothing found|g|x", "used"}, {"used", "W:split|g2"}, {"used"}, {"used", "used", "W:failed|g4|3"}},
         {"W:nothing found|g|x", "used||4 steps", "W:split|g2|", "W:failed|g4|3"}},
        {"another severity, device or value is another entry",
         {{"a|d|1", "W:a|d|1"}, {"a|d|1", "a|e|1"}},
         {"a|d|1; 2 steps", "W:a|d|1", "a|e|1"}},
        {"order of the rest follows the units",
         {{"p", "c"}, {"c", "q"}, {"r", "c"}},
         {"p||", "c||3 steps", "q||", "r||"}},
        {"an empty first unit folds nothing", {{}, {"a"}, {"a"}}, {"a||", "a||"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folded(c.units), c.expected) << c.why;
    }
}

TEST(StudyLogFold, StretchesOfOneLogFoldAsUnitsOrStayAsTheyAre) {
    StudyLogFold fold("contingency groups");
    Logger run;
    for (const char* text : {"used", "g1", "split", "used", "used", "g4", "stray"}) {
        run.entries.push_back(entry(text));
    }
    // Groups 1, 3 and 4 solved (entries 0-1, 3, 4-5), group 2 not (entry 2, outside every unit); entries past the
    // last stretch belong to none and are dropped.
    fold.add(run, {{2, true}, {3, false}, {4, true}, {6, true}});
    EXPECT_TRUE(run.entries.empty());
    Logger out;
    fold.finish(out);
    std::vector<std::string> rows;
    for (const LogEntry& e : out.entries) {
        rows.push_back(e.msg + "|" + e.value);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"used|3 contingency groups", "g1|", "split|", "g4|"}));
    // finish starts afresh.
    Logger again;
    fold.finish(again);
    EXPECT_TRUE(again.entries.empty());
}

// Without a logger a study keeps only its units' entries to tell (Errors, and Warnings of what was left out), handed
// over in any order: their count and first must be those of the same entries in the fold of the whole logs.
TEST(StudyLogFold, TheErrorsOfUnloggedUnitsCountAsTheFoldOfTheirLogs) {
    struct Case {
        const char* why;
        std::vector<std::vector<std::string>> units;
        std::size_t count;
        std::size_t warnings;
        std::string first; // "msg|device|value" of the first entry to tell
    };
    const std::string left_out = std::string("W:") + kNoBusLeftOut + "|ld";
    const std::string not_found = std::string("W:") + kDeviceEventNotFound + "|N-1|nobody";
    const std::vector<Case> cases = {
        {"only Information: nothing", {{"used"}, {"used"}}, 0, 0, ""},
        {"a Warning of one unit", {{"used"}, {"used", "W:w"}}, 1, 1, "w||"},
        {"one unit's", {{"used"}, {"used", "E:no slack|island|b2"}}, 1, 0, "no slack|island|b2"},
        {"in every unit: once, with the count",
         {{"used", "E:vset|g|1"}, {"E:vset|g|1"}, {"E:vset|g|1", "W:w"}},
         2,
         1,
         "vset|g|1; 3 time steps"},
        {"in some units: each", {{"E:a|d|1"}, {}, {"E:a|d|1", "E:b|d|2"}, {"used"}}, 3, 0, "a|d|1"},
        {"a unit's second copy pairs with the others' second",
         {{"E:a", "E:a"}, {"E:a", "E:a"}},
         2,
         0,
         "a||2 time steps"},
        {"a second copy in one unit only is said by the first", {{"E:a", "E:a"}, {"E:a"}}, 1, 0, "a||2 time steps"},
        {"a device left out at every step: once; the Error is named, though later",
         {{"W:w", left_out}, {left_out, "E:a|d|1"}},
         3,
         2,
         "a|d|1"},
        {"an event that finds nothing, in one unit",
         {{"used"}, {not_found, "W:w"}},
         2,
         2,
         std::string(kDeviceEventNotFound) + "|N-1|nobody"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        StudyLogFold fold("time steps");
        ErrorsOfUnits errors;
        for (std::size_t p = 0; p < c.units.size(); ++p) {
            Logger whole, kept;
            for (const std::string& text : c.units[p]) {
                whole.entries.push_back(entry(text));
                kept.entries.push_back(entry(text));
            }
            fold.add(whole);
            std::vector<LogEntry> found = takeToTell(kept);
            if (!found.empty()) {
                errors.emplace(errors.begin(), p, std::move(found)); // the last unit first
            }
        }
        Logger reference;
        fold.finish(reference);
        std::size_t count = 0;
        const LogEntry* first = nullptr;
        for (const LogEntry& e : reference.entries) {
            if (e.severity == LogSeverity::Error || e.severity == LogSeverity::Warning) {
                const bool error = e.severity == LogSeverity::Error;
                first = !first || (error && first->severity != LogSeverity::Error) ? &e : first;
                ++count;
            }
        }
        const UnloggedErrors tally = foldUnloggedErrors(c.units.size(), errors, "time steps");
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(tally.count, c.count);
        EXPECT_EQ(tally.warnings, c.warnings);
        EXPECT_EQ(count, c.count) << "the reference";
        ASSERT_EQ(tally.first.has_value(), first != nullptr);
        if (first) {
            EXPECT_EQ(tally.first->msg + "|" + tally.first->device + "|" + tally.first->value, c.first);
            EXPECT_EQ(first->msg + "|" + first->device + "|" + first->value, c.first) << "the reference";
        }
    }
}

// Entries a study logs before its units (the contingency events it cannot place) come first and count with them;
// the first Error of them all is named.
TEST(StudyLogFold, EntriesBeforeTheUnitsComeFirst) {
    ErrorsOfUnits errors;
    errors.emplace_back(1, std::vector<LogEntry>{entry("E:a|d|1")});
    UnloggedErrors tally = foldUnloggedErrors(2, errors, "time steps");
    tally.addBefore({entry(std::string("W:") + kGroupWithoutEvents + "|empty|g1"), entry("E:b|d|2")});
    EXPECT_EQ(tally.count, 3u);
    EXPECT_EQ(tally.warnings, 1u);
    ASSERT_TRUE(tally.first.has_value());
    EXPECT_EQ(tally.first->msg, "b");
    // Without an Error before the units, the first Error after them is named; without any Error, the first entry.
    UnloggedErrors later = tally;
    later.first = entry("E:a|d|1");
    later.addBefore({entry("W:w")});
    EXPECT_EQ(later.first->msg, "a");
    UnloggedErrors warned;
    warned.add(entry("W:v"));
    warned.addBefore({entry("W:w")});
    EXPECT_EQ(warned.first->msg, "w");
    EXPECT_EQ(warned.count, 2u);
    EXPECT_EQ(warned.warnings, 2u);
    UnloggedErrors none;
    none.addBefore({});
    EXPECT_EQ(none.count, 0u);
    EXPECT_FALSE(none.first.has_value());
}

} // namespace
} // namespace ondrix
