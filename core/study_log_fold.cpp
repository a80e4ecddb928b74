/*
 * Shortens the log of a study made of many units. StudyLogFold gathers the units' entries and, in
 * finish, says once what all units logged. The kind functions work on message and severity
 * instead: tallyUnit counts a unit's entries and thins them, KindTally::merge joins the counts,
 * and foldKinds then replaces a kind with too many entries by one that carries the total.
 * foldUnloggedErrors sends the errors of the units through a StudyLogFold and reduces the result
 * to counts and one entry to show.
 */
#include "core/study_log_fold.h"

#include "core/first_few.h"
#include "core/folded_log.h"
#include "core/group_outcomes.h"
#include "core/unlogged_warnings.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace ondrix {

namespace {

// Every text of an entry but its time, and its flag, with separators no message holds.
std::string sameness(const LogEntry& e, char flag) {
    // The time is left out because units log the same finding at different moments. Besides the
    // texts the key holds one character for the severity, one for the flag and six separators.
    std::string key;
    key.reserve(e.msg.size() + e.device.size() + e.device_class.size() + e.device_property.size() + e.value.size() +
                e.expected_value.size() + 9);
    key += static_cast<char>('0' + static_cast<int>(e.severity));
    key += flag != 0 ? '+' : '-';
    for (const std::string* part :
         {&e.msg, &e.device, &e.device_class, &e.device_property, &e.value, &e.expected_value}) {
        key += '\x1f';
        key += *part;
    }
    return key;
}

} // namespace

// Each call closes a segment, even for a unit that logged nothing: such a unit still counts in
// finish, and then no entry can be in every unit. Flags missing at the end are taken as 0.
void StudyLogFold::add(Logger& unit, const std::vector<char>* flags) {
    for (std::size_t i = 0; i < unit.entries.size(); ++i) {
        entries_.push_back(std::move(unit.entries[i]));
        flags_.push_back(flags && i < flags->size() ? (*flags)[i] : 0);
    }
    unit.entries.clear();
    segments_.push_back({entries_.size(), true});
    for (std::string& line : unit.debug_entries) {
        debug_.push_back(std::move(line));
    }
    unit.debug_entries.clear();
}

// Segment ends count from the start of log and are shifted by what is already held: with 5 entries
// held, an end of 3 becomes 8. The segments must reach the end of log, since entries past the last
// one are cleared unread.
void StudyLogFold::add(Logger& log, const std::vector<Segment>& segments) {
    const std::size_t base = entries_.size();
    std::size_t taken = 0;
    for (const Segment& s : segments) {
        for (; taken < s.end && taken < log.entries.size(); ++taken) {
            entries_.push_back(std::move(log.entries[taken]));
            flags_.push_back(0);
        }
        segments_.push_back({base + taken, s.unit});
    }
    log.entries.clear();
    for (std::string& line : log.debug_entries) {
        debug_.push_back(std::move(line));
    }
    log.debug_entries.clear();
}

void StudyLogFold::finish(Logger& target, std::vector<char>* flags) {
    // With three units that all log X, and the first also Y, the count of X reaches 3: its first
    // copy stays with the count in its value and the other two go. Y reaches 1 and stays as it
    // was. With a single unit nothing is folded.
    std::size_t units = 0;
    for (const Segment& s : segments_) {
        units += s.unit ? 1 : 0;
    }
    // 0: kept as it is; 1: said once, here, with the count; 2: said elsewhere.
    std::vector<char> fold(entries_.size(), 0);
    if (units > 1) {
        // Only what the first unit holds can be in every unit. Each entry's key carries its rank among the identical
        // entries of its unit; in[key] counts the units that hold that rank.
        std::unordered_map<std::string, std::uint64_t> in;
        // Kept from the first pass for the second, because whether an entry is in every unit is
        // known only after the last unit has been counted.
        std::vector<std::string> keys(entries_.size());
        std::vector<std::uint32_t> ranks(entries_.size(), 0);
        std::vector<char> in_unit(entries_.size(), 0);
        const auto ranked = [](const std::string& key, std::uint32_t r) { return key + '\x1e' + std::to_string(r); };
        bool first = true;
        std::size_t begin = 0;
        for (const Segment& s : segments_) {
            if (s.unit) {
                std::unordered_map<std::string, std::uint32_t> rank;
                for (std::size_t i = begin; i < s.end; ++i) {
                    std::string key = sameness(entries_[i], flags_[i]);
                    // The first copy in a unit gets rank 0, the next rank 1. A ranked key
                    // therefore occurs at most once per unit, which is what lets its count be
                    // compared with the number of units.
                    const std::uint32_t r = rank[key]++;
                    const std::string at = ranked(key, r);
                    if (first) {
                        in[at] = 1;
                        // Provisional, like the 2 below: the second pass sets it back to 0 when
                        // the entry turns out not to be in every unit.
                        fold[i] = 1;
                    } else if (const auto it = in.find(at); it != in.end()) {
                        ++it->second;
                        fold[i] = 2;
                    }
                    keys[i] = std::move(key);
                    ranks[i] = r;
                    in_unit[i] = 1;
                }
                first = false;
            }
            // Moves on past segments that are not units too; their entries keep in_unit 0 and
            // reach the target unchanged.
            begin = s.end;
        }
        const auto everywhere = [&](const std::string& key, std::uint32_t r) {
            const auto it = in.find(ranked(key, r));
            return it != in.end() && it->second == units;
        };
        const std::string count = std::to_string(units) + " " + units_;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (in_unit[i] == 0) {
                continue;
            }
            if (everywhere(keys[i], ranks[i])) {
                if (fold[i] == 1) {
                    LogEntry& e = entries_[i];
                    // A value already there is kept in front of the count. An entry that every
                    // unit logs twice is said twice, since each rank is judged on its own.
                    e.value = e.value.empty() ? count : e.value + "; " + count;
                }
            } else if (ranks[i] > 0 && everywhere(keys[i], 0)) {
                // A further copy that only some units log (one per island of a group that splits the grid) says
                // nothing the count of the first copy does not.
                fold[i] = 2;
            } else {
                fold[i] = 0;
            }
        }
    }
    // What is left goes out in its original order. One flag is appended per entry, so flags stays
    // parallel to target only if the two matched before the call.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (fold[i] != 2) {
            target.entries.push_back(std::move(entries_[i]));
            if (flags) {
                flags->push_back(flags_[i]);
            }
        }
    }
    for (std::string& line : debug_) {
        target.debug_entries.push_back(std::move(line));
    }
    entries_.clear();
    flags_.clear();
    segments_.clear();
    debug_.clear();
}

namespace {

// One name more than is shown, so that foldKinds can tell whether to end the list with dots.
constexpr std::size_t kDevicesKept = kFirstFewNamed + 1;

// Collects distinct device names in the order met. Kinds that name every device have no upper
// bound and need the set; the others stop at kDevicesKept, short enough for a plain search.
void addDevice(KindTally::Kind& kind, const std::string& name) {
    if (name.empty()) {
        return;
    }
    if (kind.names_every) {
        // A group that splits the grid at every step of a long study is met once per step: a set keeps the search
        // short.
        if (kind.named.insert(name).second) {
            kind.devices.push_back(name);
        }
    } else if (kind.devices.size() < kDevicesKept &&
               std::find(kind.devices.begin(), kind.devices.end(), name) == kind.devices.end()) {
        kind.devices.push_back(name);
    }
}

std::size_t severityIndex(LogSeverity s) {
    // The mask keeps the index inside the four slots each message has.
    return static_cast<std::size_t>(s) & 3u;
}

// Compares everything but the time, which differs between otherwise equal entries.
bool sameTexts(const LogEntry& a, const LogEntry& b) {
    return a.severity == b.severity && a.msg == b.msg && a.device == b.device && a.value == b.value &&
           a.expected_value == b.expected_value && a.device_class == b.device_class &&
           a.device_property == b.device_property;
}

} // namespace

// The first entry of a message creates the slots for all four severities, so a slot may exist
// without any finding; find tells the two apart by the count.
void KindTally::add(const LogEntry& e) {
    auto it = kinds_.find(e.msg);
    if (it == kinds_.end()) {
        it = kinds_.emplace(e.msg, std::array<Kind, 4>()).first;
        // Asked once per message, not per entry: a study may tally millions of one message.
        const bool outcome = tellsGroupOutcome(e.msg);
        for (Kind& kind : it->second) {
            kind.names_every = outcome;
        }
    }
    Kind& kind = it->second[severityIndex(e.severity)];
    kind.findings += FoldedLog::findingsOf(e);
    addDevice(kind, e.device);
}

// Names from later are added behind those already held, so the order of the merges decides which
// devices are named first. later is left empty.
void KindTally::merge(KindTally& later) {
    for (auto& [msg, by_severity] : later.kinds_) {
        auto it = kinds_.find(msg);
        if (it == kinds_.end()) {
            kinds_.emplace(msg, std::move(by_severity));
            continue;
        }
        for (std::size_t s = 0; s < by_severity.size(); ++s) {
            Kind& kind = it->second[s];
            kind.findings += by_severity[s].findings;
            // This tally's first names are all it met while they are fewer than kept: a name of later is new when it
            // is not among them.
            for (const std::string& name : by_severity[s].devices) {
                addDevice(kind, name);
            }
        }
    }
    later.kinds_.clear();
}

// The result points into the tally and must not be used after the tally is merged away or
// destroyed. Null means that this message was not met with this severity.
const KindTally::Kind* KindTally::find(const LogEntry& e) const {
    const auto it = kinds_.find(e.msg);
    if (it == kinds_.end()) {
        return nullptr;
    }
    const Kind& kind = it->second[severityIndex(e.severity)];
    return kind.findings > 0 ? &kind : nullptr;
}

// Counts each entry from begin on, then keeps at most kKeptOfKind + 1 different forms of a kind.
// If that constant were 2, forms A, B and C would stay and D would mark the kind full; from then
// on even a repeat of A goes. The three left still exceed the limit in foldKinds, so a thinned
// kind is recognised there. Repeats of a kept form stay until the kind is full.
void tallyUnit(Logger& log, std::size_t begin, KindTally& tally) {
    // Per kind met in the unit: the positions of its different forms kept, and whether it met one beyond them.
    struct Forms {
        std::vector<std::size_t> kept;
        bool full = false;
    };
    std::vector<Forms> kinds;
    auto& entries = log.entries;
    std::size_t w = begin;
    for (std::size_t i = begin; i < entries.size(); ++i) {
        LogEntry& e = entries[i];
        tally.add(e);
        std::size_t k = 0;
        while (k < kinds.size() &&
               !(entries[kinds[k].kept[0]].severity == e.severity && entries[kinds[k].kept[0]].msg == e.msg)) {
            ++k;
        }
        bool keep = true;
        if (k == kinds.size()) {
            // Positions are noted as w, not i, because the entry is about to move there; the
            // comparisons above read the part already closed up.
            kinds.push_back(Forms{{w}, false});
        } else if (kinds[k].full) {
            keep = false;
        } else if (std::none_of(kinds[k].kept.begin(), kinds[k].kept.end(),
                                [&](std::size_t at) { return sameTexts(entries[at], e); })) {
            if (kinds[k].kept.size() > kKeptOfKind) {
                kinds[k].full = true;
                keep = false;
            } else {
                kinds[k].kept.push_back(w);
            }
        }
        if (keep) {
            if (w != i) {
                entries[w] = std::move(e);
            }
            ++w;
        }
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(w), entries.end());
}

// Entries before begin keep the flag they had, or get 0 if they had none. Flags count from the
// log's first entry here, whereas foldKinds expects flags[0] to belong to the entry at from.
void GroupedEntries::mark(const Logger& log, std::size_t begin) {
    flags.resize(log.entries.size(), 0);
    std::fill(flags.begin() + static_cast<std::ptrdiff_t>(std::min(begin, flags.size())), flags.end(), 1);
}

void foldKinds(Logger& log, std::size_t from, const std::vector<char>& flags, const KindTally& tally,
               bool every_group) {
    auto& entries = log.entries;
    const auto flagged = [&](std::size_t i) { return i >= from && i - from < flags.size() && flags[i - from] != 0; };
    // Counts the flagged entries still in the log, by message and severity. Unless one kind
    // exceeds kKeptOfKind, the log is left untouched.
    std::unordered_map<std::string, std::array<std::size_t, 4>> left;
    bool any = false;
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (flagged(i)) {
            const std::size_t n = ++left[entries[i].msg][severityIndex(entries[i].severity)];
            any = any || n > kKeptOfKind;
        }
    }
    if (!any) {
        return;
    }
    std::unordered_map<std::string, std::array<char, 4>> said;
    std::size_t w = from;
    for (std::size_t i = from; i < entries.size(); ++i) {
        LogEntry& e = entries[i];
        const std::size_t s = severityIndex(e.severity);
        // The first flagged entry of such a kind becomes the summary in its own place, and later
        // ones are skipped without moving w. Entries without a flag stay even if they carry the
        // same message.
        if (flagged(i) && left[e.msg][s] > kKeptOfKind) {
            char& done = said[e.msg][s];
            if (done != 0) {
                continue;
            }
            done = 1;
            const KindTally::Kind* kind = tally.find(e);
            std::string devices;
            // What is left in the log is the fallback; the tally also knows the entries tallyUnit
            // dropped. With 4 entries left and 57 findings tallied, the value reads "57 times".
            std::uint64_t findings = left[e.msg][s];
            if (kind) {
                findings = kind->findings;
                const std::size_t named = kind->names_every && every_group ? kind->devices.size() : kFirstFewNamed;
                for (std::size_t d = 0; d < kind->devices.size() && d < named; ++d) {
                    devices += (d == 0 ? "" : ", ") + kind->devices[d];
                }
                if (kind->devices.size() > named) {
                    devices += ", ...";
                }
            }
            // The empty time stamps the summary with the present moment. device_property is not
            // passed on and ends up empty, while the expected value and class are those of the
            // first entry. The lookups by e.msg must come before this line, which moves it away.
            e = LogEntry(std::string(), std::move(e.msg), e.severity, std::move(devices),
                         std::to_string(findings) + " times", std::move(e.expected_value), std::move(e.device_class));
        }
        if (w != i) {
            entries[w] = std::move(e);
        }
        ++w;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(w), entries.end());
}

// After a Warning, an Error and a second Error, first holds the first Error, count is 3 and
// warnings is 1.
void UnloggedErrors::add(const LogEntry& e) {
    ++count;
    warnings += e.severity == LogSeverity::Warning ? 1 : 0;
    // An Error is what the caller must see first, wherever it stands among the Warnings.
    if (!first || (e.severity == LogSeverity::Error && first->severity != LogSeverity::Error)) {
        first = e;
    }
}

void UnloggedErrors::addBefore(std::vector<LogEntry> entries) {
    if (entries.empty()) {
        return;
    }
    // Counted as if they came first: what they name wins unless only the later ones hold an Error.
    UnloggedErrors before;
    for (const LogEntry& e : entries) {
        before.add(e);
    }
    // before.first is set, since entries is not empty. An earlier Warning gives way to a later
    // Error but not to a later Warning, and an earlier Error beats both.
    const bool laterError = first && first->severity == LogSeverity::Error;
    if (before.first->severity == LogSeverity::Error || !laterError) {
        first = std::move(before.first);
    }
    count += before.count;
    warnings += before.warnings;
}

// The entries found are moved from but not erased, so unit must not be read as a log afterwards.
std::vector<LogEntry> takeToTell(Logger& unit) {
    std::vector<LogEntry> found;
    for (LogEntry& e : unit.entries) {
        if (toldWithoutLogger(e)) {
            found.push_back(std::move(e));
        }
    }
    return found;
}

UnloggedErrors foldUnloggedErrors(std::size_t units, ErrorsOfUnits& errors, const std::string& words) {
    UnloggedErrors out;
    if (errors.empty()) {
        return out;
    }
    // The walk below passes over errors once in step with the unit numbers, so it needs them
    // ascending and below units.
    std::sort(errors.begin(), errors.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Logger all;
    std::vector<StudyLogFold::Segment> segments;
    segments.reserve(units);
    auto next = errors.begin();
    for (std::size_t p = 0; p < units; ++p) {
        for (; next != errors.end() && next->first == p; ++next) {
            for (LogEntry& e : next->second) {
                all.entries.push_back(std::move(e));
            }
        }
        // A unit without errors gets a segment too. With 3 units and errors in units 0 and 2
        // alone, the fold sees three units and does not take a shared error for one found
        // everywhere.
        segments.push_back({all.entries.size(), true});
    }
    errors.clear();
    StudyLogFold fold(words);
    fold.add(all, segments);
    Logger folded;
    fold.finish(folded);
    // Counted after folding, so an error that all units share adds 1 to the count and not one per
    // unit.
    for (const LogEntry& e : folded.entries) {
        out.add(e);
    }
    return out;
}

} // namespace ondrix
