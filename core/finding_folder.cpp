/*
 * Groups log entries by severity and message as they arrive and writes them to a logger at the
 * end. Entries go through add, directly or from a scratch logger by way of take, and finish must
 * come last, since until then they reach no log.
 */
#include "core/finding_folder.h"

namespace ondrix {

void FindingFolder::add(LogEntry entry, std::string place) {
    std::size_t k = 0;
    while (k < kinds_.size() && !(kinds_[k].severity == entry.severity && kinds_[k].msg == entry.msg)) {
        ++k;
    }
    if (k == kinds_.size()) {
        kinds_.push_back(Kind{entry.severity, entry.msg, 0, {}});
    }
    Kind& kind = kinds_[k];
    ++kind.count;
    if (kind.count <= kKeptPerKind) {
        kind.places.push_back(std::move(place));
        // The kind is kept as an index because a growing kinds_ may move its elements, which would
        // break a pointer.
        kept_.emplace_back(k, std::move(entry));
    }
}

void FindingFolder::take(Logger& scratch, const std::string& place) {
    for (LogEntry& e : scratch.entries) {
        add(std::move(e), place);
    }
    scratch.entries.clear();
}

void FindingFolder::finish(Logger& logger, const std::string& device, const std::string& places_title) {
    std::vector<bool> summarised(kinds_.size(), false);
    for (auto& [k, entry] : kept_) {
        const Kind& kind = kinds_[k];
        if (kind.count <= kKeptPerKind) {
            logger.entries.push_back(std::move(entry));
            continue;
        }
        // A sixth finding folds the kind: its five kept entries then give one summary reading "6
        // times".
        if (summarised[k]) {
            continue;
        }
        summarised[k] = true;
        std::string places = places_title;
        for (std::size_t p = 0; p < kind.places.size(); ++p) {
            places += (p == 0 ? " " : ", ") + kind.places[p];
        }
        logger.entries.emplace_back(std::string(), kind.msg, kind.severity, device,
                                    std::to_string(kind.count) + " times", entry.expected_value, entry.device_class,
                                    places);
    }
    kept_.clear();
    kinds_.clear();
}

} // namespace ondrix
