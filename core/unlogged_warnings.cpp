#include "core/unlogged_warnings.h"

#include <string_view>

namespace ondrix {

bool answeredByAnotherSolver(const LogEntry& e) {
    const std::string_view prefix(kAnsweredByAnotherSolver);
    return e.severity == LogSeverity::Warning && std::string_view(e.msg).substr(0, prefix.size()) == prefix;
}

bool toldWithoutLogger(const LogEntry& e) {
    if (e.severity == LogSeverity::Error) {
        return true;
    }
    if (e.severity != LogSeverity::Warning) {
        return false;
    }
    for (const char* text :
         {kNoBusLeftOut, kForeignBusLeftOut, kForeignTapControl, kForeignControlOwnBus, kBranchEventNotFound,
          kInjectionEventNotFound, kDeviceEventNotFound, kGroupWithoutEvents}) {
        if (e.msg == text) {
            return true;
        }
    }
    return answeredByAnotherSolver(e);
}

} // namespace ondrix
