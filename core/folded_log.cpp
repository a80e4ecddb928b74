/*
 * Folds log entries that share severity and message before they reach the target logger. The take
 * overloads differ only in the place they give an entry; add groups it, and finish writes the
 * result and clears the fold. Nothing reaches the target before finish. findingsOf reads the count
 * back from a folded entry, so it relies on the ending that finish writes.
 */
#include "core/folded_log.h"

#include <cstdint>

namespace ondrix {

void FoldedLog::add(LogEntry& entry, std::string place) {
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
        kept_.emplace_back(k, std::move(entry));
    }
}

void FoldedLog::take(Logger& scratch, std::uint64_t element) {
    for (LogEntry& e : scratch.entries) {
        add(e, std::to_string(element));
    }
    scratch.entries.clear();
}

void FoldedLog::take(Logger& scratch) {
    for (LogEntry& e : scratch.entries) {
        // The device text is copied into the by-value parameter before add moves the entry away,
        // so the place survives.
        add(e, e.device);
    }
    scratch.entries.clear();
}

void FoldedLog::take(Logger& scratch, const std::string& place) {
    for (LogEntry& e : scratch.entries) {
        add(e, place);
    }
    scratch.entries.clear();
}

namespace {
constexpr const char* kTimes = " times";
}

std::uint64_t FoldedLog::findingsOf(const LogEntry& entry) {
    const std::string& v = entry.value;
    // 6 is the length of kTimes and must change with it: "200000 times" has 12 characters, which
    // leaves 6 digits.
    const std::size_t digits = v.size() > 6 ? v.size() - 6 : 0;
    if (digits == 0 || v.compare(digits, std::string::npos, kTimes) != 0) {
        return 1;
    }
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const auto d = static_cast<std::uint64_t>(v[i] - '0');
        // Testing against the limit before multiplying keeps n from wrapping; a count too large
        // for 64 bits gives 1.
        if (v[i] < '0' || v[i] > '9' || n > (UINT64_MAX - d) / 10) {
            return 1;
        }
        n = 10 * n + d;
    }
    return n > 0 ? n : 1;
}

void FoldedLog::finish() {
    std::vector<bool> summarised(kinds_.size(), false);
    for (auto& [k, entry] : kept_) {
        const Kind& kind = kinds_[k];
        if (kind.count <= kKeptPerKind) {
            target_.entries.push_back(std::move(entry));
            continue;
        }
        // Later kept entries of a folded kind are dropped, as the first one already wrote the
        // summary.
        if (summarised[k]) {
            continue;
        }
        summarised[k] = true;
        std::string places = places_;
        for (std::size_t p = 0; p < kind.places.size(); ++p) {
            places += (p == 0 ? " " : ", ") + kind.places[p];
        }
        target_.entries.emplace_back(std::string(), kind.msg, kind.severity, device_,
                                     std::to_string(kind.count) + kTimes, entry.expected_value, entry.device_class,
                                     places);
    }
    kept_.clear();
    kinds_.clear();
}

} // namespace ondrix
