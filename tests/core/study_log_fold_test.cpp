/*
 * Checks how log entries repeated over many units, such as time steps or contingency groups, are
 * shortened without losing what they say. StudyLogFold takes one log per unit and writes what
 * every unit logged once, with the number of units; foldUnloggedErrors must reach the same count
 * and first entry from the kept entries alone. KindTally counts findings per severity and message,
 * tallyUnit caps one unit's entries while counting them, and foldKinds uses those counts to join
 * what is still too many. The last test runs the whole chain on random studies. Entries are
 * written as short texts, which entry parses and text writes back.
 */
#include "core/study_log_fold.h"

#include "core/group_outcomes.h"
#include "core/unlogged_warnings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ondrix {
namespace {

// An entry written as "msg" or "msg|device|value": Information unless the text starts with "W:" (Warning) or "E:"
// (Error).
LogEntry entry(const std::string& text) {
    // Starts with one empty part, so that parts.back() is valid from the first character on.
    std::vector<std::string> parts{""};
    for (const char c : text) {
        if (c == '|') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    // Brings every text to exactly three parts: "used" gets an empty device and value, and
    // anything behind a third bar is dropped.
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
        // One debug line per unit, which finish must hand on unfolded: three units give three
        // lines, although their texts are equal.
        log.debug_entries.push_back("debug " + std::to_string(units.size()));
        fold.add(log);
        // add takes the entries out of the log, so a caller that still needs them has to copy them
        // first.
        EXPECT_TRUE(log.entries.empty());
    }
    Logger out;
    // An entry already in the target log. finish appends behind it, and the loop below starts at 1
    // to pass over it.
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
    // The count is of units, not of entries. In the case with four units "used" stands five times,
    // twice in the last unit, and the result is "used||4 steps": the extra copy is dropped because
    // the first copy's line already speaks for every unit. Where an entry is missing from even one
    // unit, nothing is folded and each copy keeps its place.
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

// Here one log holds several units. Each segment gives the index one past its last entry and
// whether it counts as a unit, so its start is the end of the segment before it.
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
    // A second finish without a new add writes nothing, so no unit of the first round is carried
    // over.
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
    // The texts come from the shared message constants, since these Warnings are recognised by
    // their message; an ordinary one such as "W:w" stands beside them in the cases.
    const std::string left_out = std::string("W:") + kNoBusLeftOut + "|ld";
    const std::string not_found = std::string("W:") + kDeviceEventNotFound + "|N-1|nobody";
    // count and warnings are taken after folding. In the vset case the Error of three units is one
    // entry and "W:w" of the last unit another, which gives a count of 2 with 1 warning; first
    // then carries the fold's own count behind its value, "1; 3 time steps".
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
            // Two copies of the unit's log: fold.add empties the first, takeToTell picks from the
            // second.
            Logger whole, kept;
            for (const std::string& text : c.units[p]) {
                whole.entries.push_back(entry(text));
                kept.entries.push_back(entry(text));
            }
            fold.add(whole);
            std::vector<LogEntry> found = takeToTell(kept);
            // Units with nothing to tell leave no element, so the number of units must be passed
            // to foldUnloggedErrors separately. Without it, an Error in one unit of two could not
            // be told from one in every unit.
            if (!found.empty()) {
                errors.emplace(errors.begin(), p, std::move(found)); // the last unit first
            }
        }
        Logger reference;
        fold.finish(reference);
        // Works out the expected tally from the fully folded log, so that the table and the fold
        // check each other.
        std::size_t count = 0;
        const LogEntry* first = nullptr;
        for (const LogEntry& e : reference.entries) {
            if (e.severity == LogSeverity::Error || e.severity == LogSeverity::Warning) {
                const bool error = e.severity == LogSeverity::Error;
                // Takes the first entry to tell, then lets the first Error replace a Warning.
                // Later Errors change nothing, as first is an Error by then. The pointer leads
                // into reference.entries, which must not change while it is used.
                first = !first || (error && first->severity != LogSeverity::Error) ? &e : first;
                ++count;
            }
        }
        const UnloggedErrors tally = foldUnloggedErrors(c.units.size(), errors, "time steps");
        // The call consumes the units' entries, as fold.add does.
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(tally.count, c.count);
        EXPECT_EQ(tally.warnings, c.warnings);
        EXPECT_EQ(count, c.count) << "the reference";
        // Stops the test on a mismatch, so that the tally's first entry is read below only where
        // it exists.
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
    // The unit index 1 of two units: the other has no element, so the Error stays a single entry
    // and counts once.
    errors.emplace_back(1, std::vector<LogEntry>{entry("E:a|d|1")});
    UnloggedErrors tally = foldUnloggedErrors(2, errors, "time steps");
    // Adds a Warning and an Error to the one Error already counted: 3 entries, 1 of them a
    // Warning. "b" is named instead of "a" because it now comes first among the Errors.
    tally.addBefore({entry(std::string("W:") + kGroupWithoutEvents + "|empty|g1"), entry("E:b|d|2")});
    EXPECT_EQ(tally.count, 3u);
    EXPECT_EQ(tally.warnings, 1u);
    ASSERT_TRUE(tally.first.has_value());
    EXPECT_EQ(tally.first->msg, "b");
    // Without an Error before the units, the first Error after them is named; without any Error, the first entry.
    UnloggedErrors later = tally;
    later.first = entry("E:a|d|1");
    // A Warning put in front does not displace an Error that is already named.
    later.addBefore({entry("W:w")});
    EXPECT_EQ(later.first->msg, "a");
    UnloggedErrors warned;
    warned.add(entry("W:v"));
    // With Warnings only, order decides: "w" goes before "v" although it was added later.
    warned.addBefore({entry("W:w")});
    EXPECT_EQ(warned.first->msg, "w");
    EXPECT_EQ(warned.count, 2u);
    EXPECT_EQ(warned.warnings, 2u);
    UnloggedErrors none;
    none.addBefore({});
    EXPECT_EQ(none.count, 0u);
    EXPECT_FALSE(none.first.has_value());
}

// "msg|device|value" of an entry, "W:" or "E:" in front of a Warning or an Error.
std::string text(const LogEntry& e) {
    // The counterpart of entry, except that both bars are always written: "used" comes back as
    // "used||". Expected texts therefore need the bars.
    const std::string s = e.severity == LogSeverity::Warning ? "W:" : e.severity == LogSeverity::Error ? "E:" : "";
    return s + e.msg + "|" + e.device + "|" + e.value;
}

// The flag is part of what makes two entries alike. It travels in a vector beside the log, one
// element per entry in the same order, both into add and out of finish.
TEST(StudyLogFold, AFlaggedEntryIsNeverAlikeOneWithout) {
    // Each entry a text and its flag.
    struct Case {
        const char* why;
        std::vector<std::vector<std::pair<std::string, char>>> units;
        std::vector<std::pair<std::string, char>> expected;
    };
    // In the first case the two units log the flagged and the unflagged copy in opposite order.
    // They still pair by flag, and the result follows the order of the first unit.
    const std::vector<Case> cases = {
        {"alike with their flags: each said once, with its flag",
         {{{"used", 0}, {"used", 1}}, {{"used", 1}, {"used", 0}}},
         {{"used||2 steps", 0}, {"used||2 steps", 1}}},
        {"the same texts, one flagged: two entries", {{{"x", 0}}, {{"x", 1}}}, {{"x||", 0}, {"x||", 1}}},
        {"flags of one unit's entries pass through", {{{"a", 1}, {"b", 0}}}, {{"a||", 1}, {"b||", 0}}},
    };
    for (const auto& c : cases) {
        StudyLogFold fold("steps");
        for (const auto& unit : c.units) {
            Logger log;
            std::vector<char> flags;
            for (const auto& [t, flag] : unit) {
                log.entries.push_back(entry(t));
                flags.push_back(flag);
            }
            fold.add(log, &flags);
        }
        Logger out;
        std::vector<char> flags;
        fold.finish(out, &flags);
        std::vector<std::pair<std::string, char>> got;
        for (std::size_t i = 0; i < out.entries.size(); ++i) {
            // An entry without a flag gets -1, which no case expects, so a flag vector that is too
            // short fails the comparison instead of being read past its end.
            got.emplace_back(text(out.entries[i]), i < flags.size() ? flags[i] : char{-1});
        }
        EXPECT_EQ(got, c.expected) << c.why;
    }
}

// A kind is a severity together with a message; device and value do not matter when it is looked
// up. The tally keeps the number of findings and, in order of appearance, the distinct devices, of
// which an ordinary kind keeps six.
TEST(KindTally, FindingsAndTheFirstDistinctDevicesOfEachKind) {
    struct Case {
        const char* why;
        std::vector<std::string> entries;
        std::string kind; // an entry of the kind asked for
        std::uint64_t findings;
        std::vector<std::string> devices;
    };
    std::vector<std::string> eight;
    for (int i = 1; i <= 8; ++i) {
        eight.push_back("W:far|b" + std::to_string(i));
    }
    // A group's outcome: each group named, however many, once however often (a group that fails at every step).
    const std::string failed = std::string("W:") + kGroupNotConverged;
    std::vector<std::string> failing;
    std::vector<std::string> groups;
    for (int i = 1; i <= 8; ++i) {
        groups.push_back("N-1 L" + std::to_string(i));
        failing.push_back(failed + "|" + groups.back() + "|0.1");
    }
    failing.push_back(failed + "|N-1 L3|0.2");
    // An already folded entry: its value "7 times" counts as seven findings, and its empty device
    // adds no name.
    failing.push_back(failed + "||7 times");
    const std::vector<Case> cases = {
        {"one finding per entry, each device named once",
         {"W:far|b1|95", "W:far|b2|96", "W:far|b1|97"},
         "W:far",
         3,
         {"b1", "b2"}},
        {"a fold counts its findings", {"W:far|b1|95", "W:far||7 times"}, "W:far", 8, {"b1"}},
        {"the first six distinct devices, in order", eight, "W:far", 8, {"b1", "b2", "b3", "b4", "b5", "b6"}},
        {"another severity is another kind", {"far|b1", "W:far|b2", "far|b3"}, "far", 2, {"b1", "b3"}},
        {"another message is another kind", {"W:far|b1", "W:near|b2"}, "W:near", 1, {"b2"}},
        {"entries without a device name none", {"used", "used"}, "used", 2, {}},
        {"a kind that tells what became of a group names every group, once each", failing, failed, 16, groups},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Counted whole, and cut in two at every place and merged: the same.
        for (std::size_t cut = 0; cut <= c.entries.size(); ++cut) {
            KindTally first, later;
            for (std::size_t i = 0; i < c.entries.size(); ++i) {
                (i < cut ? first : later).add(entry(c.entries[i]));
            }
            first.merge(later);
            EXPECT_EQ(later.find(entry(c.kind)), nullptr) << "merge empties what it takes";
            const KindTally::Kind* kind = first.find(entry(c.kind));
            // Ends the test before the pointer is used if the kind is missing.
            ASSERT_NE(kind, nullptr) << "cut " << cut;
            EXPECT_EQ(kind->findings, c.findings) << "cut " << cut;
            EXPECT_EQ(kind->devices, c.devices) << "cut " << cut;
        }
    }
    KindTally none;
    none.add(entry("W:far|b1"));
    EXPECT_EQ(none.find(entry("E:far|b1")), nullptr);
    EXPECT_EQ(none.find(entry("W:other")), nullptr);
}

// A form is a distinct pair of device and value within one kind. The cap looks at forms, not at
// entries, and it limits only what stays in the log: the tally still counts every entry of the
// unit, dropped or not.
TEST(TallyUnit, AKindOfMoreThanSixFormsKeepsOnlyThoseBeforeTheSeventh) {
    struct Case {
        const char* why;
        std::vector<std::string> unit;
        std::vector<std::string> kept;
        std::uint64_t far; // findings of "W:far" counted
    };
    std::vector<std::string> many;
    std::vector<std::string> first_six;
    for (int i = 1; i <= 6; ++i) {
        many.push_back("W:far|b" + std::to_string(i));
        first_six.push_back("W:far|b" + std::to_string(i) + "|");
    }
    std::vector<std::string> beyond = many;
    // b7 is the seventh form of "W:far". It goes, and so do the later b1, although that form was
    // kept before, and b8. The tally counts 6 + 3 = 9 findings, while "used" and "x" stay in the
    // log.
    for (const char* t : {"used", "W:far|b7", "W:far|b1", "W:far|b8", "x"}) {
        beyond.push_back(t);
    }
    std::vector<std::string> beyond_kept = first_six;
    beyond_kept.push_back("used||");
    beyond_kept.push_back("x||");
    // Eleven entries but only two forms, b1 and b2, so nothing is dropped.
    std::vector<std::string> copies(10, "W:far|b1");
    copies.push_back("W:far|b2");
    std::vector<std::string> copies_kept(10, "W:far|b1|");
    copies_kept.push_back("W:far|b2|");
    const std::vector<Case> cases = {
        {"few forms stay", {"W:far|b1", "used", "W:far|b2"}, {"W:far|b1|", "used||", "W:far|b2|"}, 2},
        {"six forms stay", many, first_six, 6},
        {"from the seventh form on, every entry of the kind goes; other kinds stay", beyond, beyond_kept, 9},
        {"copies of one form are one form", copies, copies_kept, 11},
        {"a value of its own is another form",
         {"W:far|b|1", "W:far|b|2", "W:far|b|3", "W:far|b|4", "W:far|b|5", "W:far|b|6", "W:far|b|7"},
         {"W:far|b|1", "W:far|b|2", "W:far|b|3", "W:far|b|4", "W:far|b|5", "W:far|b|6"},
         7},
    };
    for (const auto& c : cases) {
        Logger log;
        // Entries before the unit's are not its own: neither counted nor dropped.
        for (int i = 0; i < 8; ++i) {
            log.entries.push_back(entry("W:far|before" + std::to_string(i)));
        }
        for (const std::string& t : c.unit) {
            log.entries.push_back(entry(t));
        }
        KindTally tally;
        // The 8 is the index at which the unit begins; entries from there to the end of the log
        // are the unit's.
        tallyUnit(log, 8, tally);
        std::vector<std::string> kept;
        for (std::size_t i = 8; i < log.entries.size(); ++i) {
            kept.push_back(text(log.entries[i]));
        }
        EXPECT_EQ(kept, c.kept) << c.why;
        EXPECT_EQ(log.entries[7].device, "before7") << c.why;
        ASSERT_NE(tally.find(entry("W:far")), nullptr) << c.why;
        EXPECT_EQ(tally.find(entry("W:far"))->findings, c.far) << c.why;
    }
}

// Two inputs work together here: the flagged entries left in the log decide whether a kind is
// folded, and the tally supplies the number and the names written. The tally may know more than
// the log, because a unit's cap has dropped entries or a fold has joined them.
TEST(FoldKinds, AKindLeftMoreThanFiveTimesAmongTheFlaggedIsOneEntry) {
    // An entry is flagged when its text starts with "+".
    struct Case {
        const char* why;
        std::vector<std::string> entries;
        std::vector<std::string> tallied; // what the units logged
        std::vector<std::string> expected;
        bool every_group = true;
    };
    // Gives n flagged Warnings with devices numbered upwards from the second argument: far(2) is
    // "+W:far|b1|91" and "+W:far|b2|92".
    const auto far = [](int n, int from = 1) {
        std::vector<std::string> out;
        for (int i = from; i < from + n; ++i) {
            out.push_back("+W:far|b" + std::to_string(i) + "|9" + std::to_string(i));
        }
        return out;
    };
    // The message only has to begin with the shared head; the rest is free text and is kept in the
    // folded entry.
    const std::string splitsText = std::string(kGroupSplitsHead) + "every island keeps a unit";
    const auto splits = [&](int n, int from = 1) {
        std::vector<std::string> out;
        for (int i = from; i < from + n; ++i) {
            out.push_back("+W:" + splitsText + "|N-1 " + std::to_string(i) + "|id" + std::to_string(i));
        }
        return out;
    };
    const auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (auto& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    // Cuts the first character whatever it is, so each text handed in must begin with "+". The
    // tally takes no flags and needs the texts without it.
    const auto unflagged = [](std::vector<std::string> v) {
        for (std::string& t : v) {
            t = t.substr(1);
        }
        return v;
    };
    // Turns input texts into the form the comparison uses, by way of entry and text. It cuts a
    // character first, which is why entries that go in unflagged are written with a "+" in the
    // expected lists.
    const auto plain = [&](std::vector<std::string> v) {
        v = unflagged(std::move(v));
        for (std::string& t : v) {
            t = text(entry(t));
        }
        return v;
    };
    // In the second case six flagged "W:far" entries remain in the log, which is more than five.
    // The tally was given 2 + 4 + 1 entries and a fold of 100, so the one line says 107 times. It
    // names five devices and ends in "..." because a sixth is known. Two unflagged and four
    // flagged entries, in contrast, are not folded: only the four count.
    const std::vector<Case> cases = {
        {"five of a kind stay as they are", join({{"base"}, far(5)}), unflagged(far(5)),
         plain(join({{"+base"}, far(5)}))},
        {"six are one, where the first stood: the units' findings and their first five devices",
         join({{"base"}, far(2), {"+used", "other"}, far(4, 3)}),
         unflagged(join({far(2), {"+used"}, far(4, 3), far(1, 1), {"+W:far||100 times"}})),
         {"base||", "W:far|b1, b2, b3, b4, b5, ...|107 times", "used||", "other||"}},
        {"five devices: no more to say",
         join({far(3), far(3, 1)}),
         unflagged(join({far(3), far(3, 1)})),
         {"W:far|b1, b2, b3|6 times"}},
        {"entries without the flag are neither counted nor folded", join({{"W:far|base1|1", "W:far|base2|1"}, far(4)}),
         unflagged(far(4)), plain(join({{"+W:far|base1|1", "+W:far|base2|1"}, far(4)}))},
        {"every kind on its own",
         join({far(6), {"+E:far|x", "+E:far|y"}}),
         unflagged(join({far(6), {"+E:far|x", "+E:far|y"}})),
         {"W:far|b1, b2, b3, b4, b5, ...|6 times", "E:far|x|", "E:far|y|"}},
        {"six groups that split the grid: one entry naming all of them, beside the first five of another kind",
         join({splits(6), far(7)}),
         unflagged(join({splits(6), far(7)})),
         {"W:" + splitsText + "|N-1 1, N-1 2, N-1 3, N-1 4, N-1 5, N-1 6|6 times",
          "W:far|b1, b2, b3, b4, b5, ...|7 times"}},
        {"five groups that split the grid stay one entry each", splits(5), unflagged(splits(5)), plain(splits(5))},
        {"the groups named are those the units logged, beyond those left in the log",
         splits(6),
         unflagged(join({splits(6), splits(3, 7), splits(2, 1)})),
         {"W:" + splitsText + "|N-1 1, N-1 2, N-1 3, N-1 4, N-1 5, N-1 6, N-1 7, N-1 8, N-1 9|11 times"}},
        {"for a warning that shows one entry: the first five groups",
         splits(6),
         unflagged(splits(6)),
         {"W:" + splitsText + "|N-1 1, N-1 2, N-1 3, N-1 4, N-1 5, ...|6 times"},
         false},
    };
    for (const auto& c : cases) {
        Logger log;
        log.add_info("before the study");
        std::vector<char> flags;
        for (const std::string& t : c.entries) {
            const bool flagged = t[0] == '+';
            log.entries.push_back(entry(flagged ? t.substr(1) : t));
            log.entries.back().expected_value = "90";
            log.entries.back().device_class = "Line";
            log.entries.back().device_property = "p";
            flags.push_back(flagged ? 1 : 0);
        }
        KindTally tally;
        for (const std::string& t : c.tallied) {
            tally.add(entry(t));
        }
        // The 1 passes over the entry logged before the study. flags has no element for that
        // entry, so flags[0] belongs to log.entries[1].
        foldKinds(log, 1, flags, tally, c.every_group);
        std::vector<std::string> got;
        for (std::size_t i = 1; i < log.entries.size(); ++i) {
            got.push_back(text(log.entries[i]));
            // Only a folded entry has " times" in its value here, so this picks out the joined
            // ones.
            if (log.entries[i].value.find(" times") != std::string::npos) {
                // The first's expected value and class; no property of its own.
                EXPECT_EQ(log.entries[i].expected_value, "90") << c.why;
                EXPECT_EQ(log.entries[i].device_class, "Line") << c.why;
                EXPECT_EQ(log.entries[i].device_property, "") << c.why;
            }
        }
        EXPECT_EQ(log.entries[0].msg, "before the study") << c.why;
        EXPECT_EQ(got, c.expected) << c.why;
    }
}

// A unit's cap drops only entries of kinds that the study then says once: whatever the steps and groups log, the
// study writes the same with the cap as without it.
TEST(FoldKinds, TheCapOfAUnitChangesNothingTheStudyWrites) {
    using Group = std::vector<std::string>;
    using Step = std::vector<Group>;
    // Captured by reference and added up over every call; runs without the cap add nothing to it.
    std::size_t dropped = 0; // by the cap, over all trials
    // Plays a whole study. Each step folds its groups into the step's log, then the steps are
    // folded into one, and last foldKinds joins what is left. The argument cap decides only
    // whether tallyUnit may drop entries; the tally is filled either way.
    const auto study = [&dropped](const std::vector<Step>& steps, bool cap) {
        std::vector<Logger> logs(steps.size());
        std::vector<GroupedEntries> grouped(steps.size());
        for (std::size_t p = 0; p < steps.size(); ++p) {
            // An entry of the step itself, not of a group, but of a kind the groups log too. It
            // must not be mixed up with theirs.
            logs[p].entries.push_back(entry("W:far|base"));
            StudyLogFold groups("contingency groups");
            Logger run;
            std::vector<StudyLogFold::Segment> segments;
            KindTally kinds;
            for (const Group& g : steps[p]) {
                const std::size_t begin = run.entries.size();
                for (const std::string& t : g) {
                    run.entries.push_back(entry(t));
                }
                if (cap) {
                    const std::size_t before = run.entries.size();
                    tallyUnit(run, begin, kinds);
                    dropped += before - run.entries.size();
                } else {
                    // Without the cap the same entries are counted but none is dropped, so both
                    // runs hand foldKinds the same numbers.
                    for (std::size_t i = begin; i < run.entries.size(); ++i) {
                        kinds.add(run.entries[i]);
                    }
                }
                // Taken after the cap, which may have shortened the run; an end noted earlier
                // would point past the group's entries.
                segments.push_back({run.entries.size(), true});
            }
            groups.add(run, segments);
            // Noted before finish appends the groups' entries, so that mark can tell them from the
            // step's own.
            const std::size_t from = logs[p].entries.size();
            groups.finish(logs[p]);
            grouped[p].mark(logs[p], from);
            grouped[p].tally.merge(kinds);
        }
        StudyLogFold fold("time steps");
        KindTally kinds;
        for (std::size_t p = 0; p < steps.size(); ++p) {
            fold.add(logs[p], &grouped[p].flags);
            kinds.merge(grouped[p].tally);
        }
        Logger out;
        std::vector<char> flags;
        fold.finish(out, &flags);
        // Must come after both folds, since it works on the final log and needs the tallies of
        // every step merged.
        foldKinds(out, 0, flags, kinds);
        std::vector<std::string> rows;
        for (const LogEntry& e : out.entries) {
            rows.push_back(text(e));
        }
        return rows;
    };
    // The fixed seed gives the same sequence of numbers on every run, so a failing trial can be
    // repeated.
    std::mt19937 random(7);
    // Gives 0 to n - 1; n must be above 0. pick(20) can therefore leave a group without entries.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int folded = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<Step> steps(1 + pick(3));
        for (Step& step : steps) {
            step.resize(1 + pick(6));
            for (std::size_t g = 0; g < step.size(); ++g) {
                // Groups alike in part, as a study's groups are: a copy of the one before, or entries of their own.
                if (g > 0 && pick(3) == 0) {
                    step[g] = step[g - 1];
                    continue;
                }
                const int n = pick(20);
                for (int i = 0; i < n; ++i) {
                    const std::string kinds[] = {"W:far", "used", "W:split", std::string("W:") + kGroupNotConverged};
                    // Nine devices and two values allow 18 forms of a kind, and a group has up to
                    // 19 entries. Both sides of the cap's limit of six can thus occur, along with
                    // repeated forms.
                    step[g].push_back(kinds[pick(4)] + "|d" + std::to_string(pick(9)) + "|v" + std::to_string(pick(2)));
                }
            }
        }
        const std::vector<std::string> with = study(steps, true);
        EXPECT_EQ(with, study(steps, false)) << "trial " << trial;
        // Counts the trials in which foldKinds joined something. The count written by the step
        // fold, such as "2 time steps", does not contain " times" and is not taken for one.
        folded += std::any_of(with.begin(), with.end(),
                              [](const std::string& r) { return r.find(" times") != std::string::npos; })
                      ? 1
                      : 0;
    }
    // Equal results would prove little if nothing was ever joined or dropped; these two bounds
    // make sure that the trials reach both.
    EXPECT_GT(folded, 50) << "trials whose study folded a kind";
    EXPECT_GT(dropped, 100u) << "entries the cap dropped";
}

} // namespace
} // namespace ondrix
