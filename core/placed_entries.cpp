/*
 * Gathers entries that differ only in where they were found and writes each of them once with its
 * places. take moves matching entries out of a log, merge joins two collections, and finish writes
 * the result and empties the collection. found_ keeps the order of first meeting while index_ maps
 * an entry's key to its position there, so the two must change together.
 */
#include "core/placed_entries.h"

#include "core/first_few.h"

#include <algorithm>
#include <utility>

namespace ondrix {

// Time and device_property stay out of the key: entries that differ just in these count as one,
// and finish overwrites device_property anyway.
std::string PlacedEntries::keyOf(const LogEntry& e) {
    std::string key = std::to_string(static_cast<int>(e.severity));
    for (const std::string* field : {&e.msg, &e.device, &e.value, &e.expected_value, &e.device_class}) {
        key += '\x1f';
        key += *field;
    }
    return key;
}

bool PlacedEntries::ours(const LogEntry& e) const {
    return std::find(messages_.begin(), messages_.end(), e.msg) != messages_.end();
}

void PlacedEntries::add(LogEntry entry, const std::string& place) {
    std::string key = keyOf(entry);
    const auto it = index_.find(key);
    std::size_t k = 0;
    if (it == index_.end()) {
        k = found_.size();
        index_.emplace(std::move(key), k);
        found_.push_back({std::move(entry), {}, {}});
    } else {
        k = it->second;
    }
    Found& f = found_[k];
    if (f.seen.insert(place).second) {
        f.places.push_back(place);
    }
}

void PlacedEntries::take(Logger& log, std::size_t from, const std::string& place, std::vector<char>* flags) {
    auto& entries = log.entries;
    if (from >= entries.size()) {
        return;
    }
    if (flags) {
        flags->resize(entries.size(), 0);
    }
    // Entries that stay close the gaps in place: with from 1 and the entries A, M, B, where M
    // matches, B moves to position 1, kept ends at 2 and the tail is erased.
    std::size_t kept = from;
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (ours(entries[i])) {
            add(std::move(entries[i]), place);
            continue;
        }
        if (kept != i) {
            entries[kept] = std::move(entries[i]);
            if (flags) {
                (*flags)[kept] = (*flags)[i];
            }
        }
        ++kept;
    }
    if (flags) {
        flags->resize(kept);
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
}

void PlacedEntries::merge(PlacedEntries& later) {
    for (Found& f : later.found_) {
        std::string key = keyOf(f.entry);
        const auto it = index_.find(key);
        if (it == index_.end()) {
            index_.emplace(std::move(key), found_.size());
            found_.push_back(std::move(f));
            continue;
        }
        Found& mine = found_[it->second];
        for (std::string& place : f.places) {
            if (mine.seen.insert(place).second) {
                mine.places.push_back(std::move(place));
            }
        }
    }
    later.found_.clear();
    later.index_.clear();
}

void PlacedEntries::finish(Logger& target) {
    for (Found& f : found_) {
        // add stores a place with each new entry, so places is not empty here and the choice is
        // between one and several.
        std::string text = f.places.size() == 1 ? one_ : many_;
        if (!text.empty()) {
            text += ' ';
        }
        text += firstFew(f.places);
        f.entry.device_property = std::move(text);
        target.entries.push_back(std::move(f.entry));
    }
    found_.clear();
    index_.clear();
}

} // namespace ondrix
