#pragma once

#include "core/logger.h"

namespace ondrix {

// Warnings of what a study leaves out of its computation, though it goes on: a device the compile cannot place on a
// bus of the grid, a control of a bus that is not the grid's, a contingency event that finds nothing to act on.
inline constexpr const char* kNoBusLeftOut = "Device without a bus left out";
inline constexpr const char* kForeignBusLeftOut = "Device on a bus not in the grid left out";
inline constexpr const char* kForeignTapControl =
    "Control of a bus not in the grid dropped: the tap module holds its position";
inline constexpr const char* kForeignControlOwnBus = "Control of a bus not in the grid: the device holds its own bus";
inline constexpr const char* kBranchEventNotFound = "Contingency branch idtag not found";
inline constexpr const char* kInjectionEventNotFound = "Contingency injection idtag not found";
inline constexpr const char* kDeviceEventNotFound = "Contingency device idtag not found";
inline constexpr const char* kGroupWithoutEvents = "Contingency group without events";

// Whether a caller without a logger must still hear of the entry: an Error or a Warning. A Warning says what a call
// dropped, skipped, changed or doubts in what it was given; a caller that gave no logger would otherwise read the
// results as if nothing were amiss. Information entries only describe the work.
bool toldWithoutLogger(const LogEntry& e);

} // namespace ondrix
