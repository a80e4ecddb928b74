#include "core/unlogged_warnings.h"

namespace ondrix {

bool toldWithoutLogger(const LogEntry& e) {
    return e.severity == LogSeverity::Error || e.severity == LogSeverity::Warning;
}

} // namespace ondrix
