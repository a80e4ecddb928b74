#pragma once

#include "core/logger.h"

namespace ondrix {

// Warnings of what a study leaves out of its computation, though it goes on: a device the compile cannot place on a
// bus of the grid, a control of a bus that is not the grid's, a contingency event that finds nothing to act on, the
// answer of the linear solver a study asked for (an island answered by another solver).
inline constexpr const char* kNoBusLeftOut = "Device without a bus left out";
inline constexpr const char* kForeignBusLeftOut = "Device on a bus not in the grid left out";
inline constexpr const char* kForeignTapControl =
    "Control of a bus not in the grid dropped: the tap module holds its position";
inline constexpr const char* kForeignControlOwnBus = "Control of a bus not in the grid: the device holds its own bus";
inline constexpr const char* kBranchEventNotFound = "Contingency branch idtag not found";
inline constexpr const char* kInjectionEventNotFound = "Contingency injection idtag not found";
inline constexpr const char* kDeviceEventNotFound = "Contingency device idtag not found";
inline constexpr const char* kGroupWithoutEvents = "Contingency group without events";
// Followed by "<solver> instead of <linear solver>": the linear solver of a DC or LACPF study failed on the island.
inline constexpr const char* kAnsweredByAnotherSolver = "Island answered by ";

// Whether the entry is the Warning of an island answered by another solver than the linear one asked for.
bool answeredByAnotherSolver(const LogEntry& e);

// Whether a caller without a logger must still hear of the entry: an Error or a Warning. A Warning says what a call
// dropped, skipped, changed or doubts in what it was given; a caller that gave no logger would otherwise read the
// results as if nothing were amiss. Information entries only describe the work.
bool toldWithoutLogger(const LogEntry& e);

} // namespace ondrix
