#pragma once

#include "core/logger.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ondrix {

// The entries of a study's units (its time steps, or the contingency groups solved at one step), with those that
// hold for the whole study said once: an entry found identically (every text but the time) in every unit is written
// where the first unit has it, with the number of units added to its value ("24 time steps", or "2.5; 24 time
// steps"), whatever else the units log; every other entry stays as it is, in order. The k-th of identical entries in
// a unit pairs with the k-th in each other unit, so an entry that each step logs twice (once per island) stays two
// entries; a further copy that only some units log of an entry every unit logs is said by that entry. Entries may
// also come outside any unit (a group that is not solved): they stay as they are and count for nothing. A study of
// one unit is written as it is. Debug lines pass through in order.
class StudyLogFold {
public:
    // A stretch of a log: the entries before `end` (and after the stretch before), a unit or not.
    struct Segment {
        std::size_t end;
        bool unit;
    };

    // units: the word for the units after their count ("time steps").
    explicit StudyLogFold(std::string units) : units_(std::move(units)) {}

    // Moves the entries of `unit` in, as the next unit.
    void add(Logger& unit);
    // Moves the entries of `log` in, stretch after stretch (ends ascending, at most the log's size; entries after the
    // last end are dropped).
    void add(Logger& log, const std::vector<Segment>& segments);
    // Writes everything into target and starts afresh.
    void finish(Logger& target);

private:
    std::string units_;
    std::deque<LogEntry> entries_;
    std::vector<Segment> segments_; // in entries_
    std::vector<std::string> debug_;
};

// The entries of a study run without a logger that its caller must still hear of (toldWithoutLogger: the Errors and
// the Warnings of what was left out), as a logger would have received them (entries that every unit logs alike said
// once): how many, how many of them are Warnings, and the first. For a caller that must still tell someone.
struct UnloggedErrors {
    std::size_t count = 0;
    std::size_t warnings = 0;
    std::optional<LogEntry> first; // the first Error, else the first Warning

    // Counts e, met after those counted so far.
    void add(const LogEntry& e);
    // Entries the study logged before its units, ahead of those counted so far.
    void addBefore(std::vector<LogEntry> entries);
};

// The entries to tell of some units of a study, each with its unit's position (0 .. units - 1), in any order.
using ErrorsOfUnits = std::vector<std::pair<std::size_t, std::vector<LogEntry>>>;

// The entries of a unit's log that a caller without a logger must hear of, taken out of it (the others stay).
std::vector<LogEntry> takeToTell(Logger& unit);

// Folds the entries to tell of a study's units over the units, as StudyLogFold folds their logs; empties errors.
UnloggedErrors foldUnloggedErrors(std::size_t units, ErrorsOfUnits& errors, const std::string& words);

} // namespace ondrix
