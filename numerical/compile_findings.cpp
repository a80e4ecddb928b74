/*
 * Collects a compile's findings one at a time in a scratch log and folds them into the caller's
 * log between start and finish. A separate function drops bare-slack Warnings repeated for the
 * same bus.
 */
#include "numerical/compile_findings.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace ondrix {

void CompileFindings::start(Logger& target) {
    scratch_.entries.clear();
    fold_.emplace(target, std::string(), "first at");
}

Logger& CompileFindings::at(const std::string& place) {
    // Flushing comes before place_ changes: the finding still in scratch_ belongs to the previous
    // place.
    flush();
    place_ = place;
    return scratch_;
}

void CompileFindings::flush() {
    if (!scratch_.entries.empty()) {
        fold_->take(scratch_, place_);
    }
}

void CompileFindings::finish() {
    // Without a started fold, or on a second call, there is nothing to hand over.
    if (!fold_) {
        return;
    }
    flush();
    fold_->finish();
    fold_.reset();
}

void leaveOutBareSlacksTheReaderTold(Logger& logger, std::size_t first) {
    auto& entries = logger.entries;
    first = std::min(first, entries.size());
    const auto bare = [](const LogEntry& e) {
        return e.severity == LogSeverity::Warning && e.msg == kBareSlackMessage;
    };
    if (std::none_of(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end(), bare)) {
        return;
    }
    // Entries match by device name, so a bus not named before first keeps its Warning.
    std::unordered_set<std::string> told;
    for (std::size_t i = 0; i < first; ++i) {
        const LogEntry& e = entries[i];
        if (e.severity == LogSeverity::Warning && e.msg == kBareSlackMessage) {
            told.insert(e.device);
        }
    }
    if (told.empty()) {
        return;
    }
    entries.erase(std::remove_if(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end(),
                                 [&](const LogEntry& e) { return bare(e) && told.count(e.device) > 0; }),
                  entries.end());
}

} // namespace ondrix
