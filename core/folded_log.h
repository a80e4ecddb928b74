#pragma once

#include "core/logger.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ondrix {

// Findings of one read folded by kind (severity and message), so that a file of a million bad records costs a few
// entries, not a million. A kind found at most kKeptPerKind times keeps its entries as they are, in their order; one
// found more often becomes a single entry, where its first entry stood, with the count and the first places.
// Findings arrive in a scratch logger that take() empties, so the scratch never holds more than one element's worth.
class FoldedLog {
public:
    static constexpr std::size_t kKeptPerKind = 5;

    // device: the device text of the folded entries; places: the words in front of the list of first places.
    FoldedLog(Logger& target, std::string device, std::string places)
        : target_(target), device_(std::move(device)), places_(std::move(places)) {}

    // Moves the entries of scratch into the fold, each at the place `element`.
    void take(Logger& scratch, std::uint64_t element);
    // Moves the entries of scratch into the fold, each at the place its own device text names.
    void take(Logger& scratch);
    // Moves the entries of scratch into the fold, each at the place `place`.
    void take(Logger& scratch, const std::string& place);
    // Writes what was folded into the target and starts afresh.
    void finish();

    // How many findings an entry stands for: the count that finish wrote into a folded kind's value ("200000
    // times"), else 1.
    static std::uint64_t findingsOf(const LogEntry& entry);

private:
    struct Kind {
        LogSeverity severity;
        std::string msg;
        std::uint64_t count;
        std::vector<std::string> places;
    };

    void add(LogEntry& entry, std::string place);

    Logger& target_;
    std::string device_;
    std::string places_;
    std::vector<Kind> kinds_;
    std::vector<std::pair<std::size_t, LogEntry>> kept_;
};

} // namespace ondrix
