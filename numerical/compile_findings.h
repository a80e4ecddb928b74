#pragma once

#include "core/folded_log.h"
#include "core/logger.h"

#include <optional>
#include <string>

namespace ondrix {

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
