#pragma once

#include "core/folded_log.h"
#include "core/logger.h"

#include <cstddef>
#include <optional>
#include <string>

namespace ondrix {

// Buses joined by closed switches (or reducible branches) whose voltage set points differ: the merged bus holds one.
// device: the buses that held one; value: their set points with the bus types; expected value: the one kept, with
// its bus.
inline constexpr const char* kJoinedSetPointsMessage =
    "Buses joined by closed switches hold different voltage set points: the merged bus keeps one";
// Slack buses joined by closed switches whose held angles differ: the merged bus holds one. device: the slack buses;
// value: their angles (degrees); expected value: the one kept, with its bus.
inline constexpr const char* kJoinedSlackAnglesMessage =
    "Slack buses joined by closed switches hold different angles: the merged bus keeps one";

// A slack bus without any generator, battery or external grid: the power flow keeps it as the grid's infinite bus,
// and no device reports the power it takes (device: the bus's name). The PSS/E reader tells such a bus of a file
// in the same words (io/psse_conversion.cpp), so that a grid built in Python is told as a read one is.
inline constexpr const char* kBareSlackMessage = "Swing bus without a machine: kept as an infinite bus";

// Leaves out, of the entries of logger from first on (those a call added), the bare-slack Warnings of buses that the
// reader's Warning before first names: a grid read and studied with one logger tells it once.
void leaveOutBareSlacksTheReaderTold(Logger& logger, std::size_t first);

// The findings of one compile, folded by message into the caller's log as the readers fold theirs: a message found
// more than FoldedLog::kKeptPerKind times becomes one entry, where its first stood, with its count and the first
// devices, so that a grid of 100,000 devices without a bus costs one entry and not 100,000. A study's fold of its
// steps then says such an entry once for all the steps that found it alike.
class CompileFindings {
public:
    // The findings from here on fold into target, until finish.
    void start(Logger& target);

    // The log the next finding is written to; place names its device among the first of a folded message. The
    // finding before it goes to the fold first, so that the log holds one at a time.
    Logger& at(const std::string& place);

    // Hands what was found to the target; after a failure too, so that what was found before it stays.
    void finish();

private:
    void flush();

    Logger scratch_;
    std::string place_;
    std::optional<FoldedLog> fold_;
};

} // namespace ondrix
