#include "core/study_log_fold.h"

#include "core/unlogged_warnings.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace ondrix {

namespace {

// Every text of an entry but its time, with separators no message holds.
std::string sameness(const LogEntry& e) {
    std::string key;
    key.reserve(e.msg.size() + e.device.size() + e.device_class.size() + e.device_property.size() + e.value.size() +
                e.expected_value.size() + 8);
    key += static_cast<char>('0' + static_cast<int>(e.severity));
    for (const std::string* part :
         {&e.msg, &e.device, &e.device_class, &e.device_property, &e.value, &e.expected_value}) {
        key += '\x1f';
        key += *part;
    }
    return key;
}

} // namespace

void StudyLogFold::add(Logger& unit) {
    for (LogEntry& e : unit.entries) {
        entries_.push_back(std::move(e));
    }
    unit.entries.clear();
    segments_.push_back({entries_.size(), true});
    for (std::string& line : unit.debug_entries) {
        debug_.push_back(std::move(line));
    }
    unit.debug_entries.clear();
}

void StudyLogFold::add(Logger& log, const std::vector<Segment>& segments) {
    const std::size_t base = entries_.size();
    std::size_t taken = 0;
    for (const Segment& s : segments) {
        for (; taken < s.end && taken < log.entries.size(); ++taken) {
            entries_.push_back(std::move(log.entries[taken]));
        }
        segments_.push_back({base + taken, s.unit});
    }
    log.entries.clear();
    for (std::string& line : log.debug_entries) {
        debug_.push_back(std::move(line));
    }
    log.debug_entries.clear();
}

void StudyLogFold::finish(Logger& target) {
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
                    std::string key = sameness(entries_[i]);
                    const std::uint32_t r = rank[key]++;
                    const std::string at = ranked(key, r);
                    if (first) {
                        in[at] = 1;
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
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (fold[i] != 2) {
            target.entries.push_back(std::move(entries_[i]));
        }
    }
    for (std::string& line : debug_) {
        target.debug_entries.push_back(std::move(line));
    }
    entries_.clear();
    segments_.clear();
    debug_.clear();
}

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
    const bool laterError = first && first->severity == LogSeverity::Error;
    if (before.first->severity == LogSeverity::Error || !laterError) {
        first = std::move(before.first);
    }
    count += before.count;
    warnings += before.warnings;
}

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
        segments.push_back({all.entries.size(), true});
    }
    errors.clear();
    StudyLogFold fold(words);
    fold.add(all, segments);
    Logger folded;
    fold.finish(folded);
    for (const LogEntry& e : folded.entries) {
        out.add(e);
    }
    return out;
}

} // namespace ondrix
