#include "core/unlogged_warnings.h"

namespace ondrix {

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
    return false;
}

} // namespace ondrix
