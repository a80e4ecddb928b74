/*
 * Sorts log entries by severity and, for an island answered by another solver, by the message's
 * opening words, since solver names follow them.
 */
#include "core/unlogged_warnings.h"

#include <string_view>

namespace ondrix {

bool answeredByAnotherSolver(const LogEntry& e) {
    const std::string_view prefix(kAnsweredByAnotherSolver);
    return e.severity == LogSeverity::Warning && std::string_view(e.msg).substr(0, prefix.size()) == prefix;
}

bool toldWithoutLogger(const LogEntry& e) {
    return e.severity == LogSeverity::Error || e.severity == LogSeverity::Warning;
}

} // namespace ondrix
