#pragma once

#include "core/logger.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ondrix {

// Repeated findings folded by kind (severity and message). A kind found at most kKeptPerKind times keeps its entries
// as they are, in their order; one found more often becomes a single entry, where its first stood, with its count and
// the places of its first kKeptPerKind findings, so that a million findings of one kind cost one entry.
class FindingFolder {
public:
    static constexpr std::size_t kKeptPerKind = 5;

    // One finding, found at place (an element's position, an island's first bus).
    void add(LogEntry entry, std::string place);
    // Moves every entry of scratch in, each found at place; scratch is left empty.
    void take(Logger& scratch, const std::string& place);
    // Appends the entries to logger and starts over. A folded kind's entry: its message and severity, the given
    // device, value "<count> times", the expected value and device class of its first finding, and device property
    // "<places_title> <place>, <place>, ...".
    void finish(Logger& logger, const std::string& device, const std::string& places_title);
    bool empty() const { return kept_.empty(); }

private:
    struct Kind {
        LogSeverity severity;
        std::string msg;
        std::uint64_t count;
        std::vector<std::string> places;
    };

    std::vector<Kind> kinds_;
    std::vector<std::pair<std::size_t, LogEntry>> kept_;
};

} // namespace ondrix
