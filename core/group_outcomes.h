#pragma once

#include "core/logger.h"

#include <string_view>

namespace ondrix {

// The Warnings of a contingency study that say what became of one of its groups, each naming the group (`device`).
// The results keep only extremes over the groups, so these are where a user learns which groups failed, split the
// grid or were left out: however many there are, the study names every one (foldKinds).
inline constexpr const char* kGroupNotConverged =
    "The power flow of the contingency group did not converge: its results are left out";
// Followed by what became of the islands: "every island keeps a unit", "3 buses are left without a unit, at 0", or,
// by the PTDF method, kGroupSplitsLinearTail.
inline constexpr const char* kGroupSplitsHead = "The contingency group splits the grid: ";
inline constexpr const char* kGroupSplitsLinearTail = "its linear factors only zero the outaged branches";
inline constexpr const char* kGroupOpensSwitch =
    "The contingency group opens a closed switch, whose buses compile merges: the PTDF method leaves it out";
// The linear factors hold outages only: the flows of a group that closes a branch would read as the base case's.
inline constexpr const char* kGroupClosesBranch =
    "The contingency group closes a branch that is open at this step: the PTDF method leaves it out";
inline constexpr const char* kGroupFlowsNotFinite =
    "The flows of the contingency group are not finite: its results are left out";

// Whether the entry is one of those above, by its message.
inline bool tellsGroupOutcome(std::string_view msg) {
    return msg.rfind(kGroupSplitsHead, 0) == 0 || msg == kGroupNotConverged || msg == kGroupOpensSwitch ||
           msg == kGroupClosesBranch || msg == kGroupFlowsNotFinite;
}

} // namespace ondrix
