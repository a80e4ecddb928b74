#pragma once

#include "core/logger.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ondrix {

// Entries of a few messages that the units of a study (its time steps, its contingency groups) log about their devices,
// said once per device for the whole study: one entry for each device (with its value and class), whose
// device_property names where it was found ("time steps 3, 7, 8, 9, 12 and 4 more"; "base case, T1, T2"). No device
// is folded away, whatever the number of units, and the log grows with the devices, not with the units.
class PlacedEntries {
public:
    // one, many: the words in front of one place and of several ("time step", "time steps"), empty for none.
    explicit PlacedEntries(std::vector<std::string> messages, std::string one = std::string(),
                           std::string many = std::string())
        : messages_(std::move(messages)), one_(std::move(one)), many_(std::move(many)) {}

    // Moves the entries of log from `from` on that carry one of the messages out of log, each found at place. flags, when
    // given, holds a flag per entry of log from its first (missing ones are 0) and keeps following the entries left.
    void take(Logger& log, std::size_t from, const std::string& place, std::vector<char>* flags = nullptr);
    // Takes over what later gathered, as found after what this holds; empties later.
    void merge(PlacedEntries& later);
    // Appends one entry per device to target, in the order the devices were first met, and starts afresh.
    void finish(Logger& target);

    bool empty() const { return found_.empty(); }

private:
    struct Found {
        LogEntry entry;
        std::vector<std::string> places; // distinct, in the order found
        std::unordered_set<std::string> seen;
    };

    void add(LogEntry entry, const std::string& place);
    static std::string keyOf(const LogEntry& e);

    bool ours(const LogEntry& e) const;

    std::vector<std::string> messages_;
    std::string one_;
    std::string many_;
    std::vector<Found> found_;
    std::unordered_map<std::string, std::size_t> index_;
};

} // namespace ondrix
