#pragma once

#include "core/logger.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
// one unit is written as it is. Debug lines pass through in order. Entries may carry a flag (the entries of a step
// that its contingency groups logged, for foldKinds): a flagged entry and one without the flag are never alike.
class StudyLogFold {
public:
    // A stretch of a log: the entries before `end` (and after the stretch before), a unit or not.
    struct Segment {
        std::size_t end;
        bool unit;
    };

    // units: the word for the units after their count ("time steps").
    explicit StudyLogFold(std::string units) : units_(std::move(units)) {}

    // Moves the entries of `unit` in, as the next unit; flags, when given, holds a flag per entry of unit (missing
    // ones are 0).
    void add(Logger& unit, const std::vector<char>* flags = nullptr);
    // Moves the entries of `log` in, stretch after stretch (ends ascending, at most the log's size; entries after the
    // last end are dropped).
    void add(Logger& log, const std::vector<Segment>& segments);
    // Writes everything into target and starts afresh; flags, when given, receives the flag of each entry written.
    void finish(Logger& target, std::vector<char>* flags = nullptr);

private:
    std::string units_;
    std::deque<LogEntry> entries_;
    std::vector<char> flags_;       // per entry of entries_
    std::vector<Segment> segments_; // in entries_
    std::vector<std::string> debug_;
};

// How many findings of each kind (severity and message) some units logged, and the devices their entries name: the
// first few distinct ones, in the order met, or every one for a kind that tells what became of a contingency group
// (tellsGroupOutcome), whose devices are the groups. An entry that holds folded findings (FoldedLog's "200000
// times") counts for all of them.
class KindTally {
public:
    struct Kind {
        std::uint64_t findings = 0;
        bool names_every = false;              // a group's outcome: devices holds every distinct name
        std::vector<std::string> devices;      // the first kFirstFewNamed + 1 distinct names (or all), in order
        std::unordered_set<std::string> named; // those of devices, when it holds them all
    };

    void add(const LogEntry& e);
    // Counts what later counted, as if its entries came after those counted here, and empties later.
    void merge(KindTally& later);
    // The kind of e, or null when none of it was counted.
    const Kind* find(const LogEntry& e) const;

private:
    std::unordered_map<std::string, std::array<Kind, 4>> kinds_; // by message, then severity
};

// A kind of which a study's units leave more entries than this, folded over the units, is said once (foldKinds).
inline constexpr std::size_t kKeptOfKind = 5;

// The entries of log from `begin` on, one unit's: counts them all into tally and, of a kind that the unit logs in
// more than kKeptOfKind + 1 different forms (every text but the time), drops every entry from the first form beyond
// those: the kind then leaves more than kKeptOfKind entries however the units fold, so foldKinds says it once, from
// the tally, and the rest would only fill the memory.
void tallyUnit(Logger& log, std::size_t begin, KindTally& tally);

// The entries of a study's step that the step's own units (its contingency groups) logged: a flag per entry of the
// step's log, and the tally of their kinds as the units logged them.
struct GroupedEntries {
    std::vector<char> flags;
    KindTally tally;

    // The entries of log from begin on are the units'.
    void mark(const Logger& log, std::size_t begin);
};

// Among the entries of log from `from` on whose flag is set (flags holds one per entry from there), a kind of which
// more than kKeptOfKind are left becomes one entry where its first stood: its findings ("3205300 times") and the
// first devices named ("L1, L2, L3, L4, L5, ...") from tally, and that first entry's expected value and device class.
// A kind that tells what became of a group names every group instead, each once ("N-1 L1, N-1 L2, N-1 L3, N-1 L4,
// N-1 L5, N-1 L6"): the log is the only place that says which groups failed, split the grid or were left out
// (every_group false: its first five too, for a warning that shows one entry and sends the reader to a logger).
// Every other entry stays as it is.
void foldKinds(Logger& log, std::size_t from, const std::vector<char>& flags, const KindTally& tally,
               bool every_group = true);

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
