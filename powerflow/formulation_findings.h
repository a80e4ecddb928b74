#pragma once

#include "core/folded_log.h"
#include "core/logger.h"

#include <string>
#include <unordered_set>

namespace ondrix {

// What the formulations of one island solve find in its model while they classify its controls and move its taps
// (a control they cannot apply, a tap table out of order). Each finding is said once, however many solver attempts,
// reclassifications and iterations meet it again, and a message found for many devices folds as a compile's
// findings do. Nothing reaches the target before finish.
class FormulationFindings {
public:
    explicit FormulationFindings(Logger& target) : fold_(target, std::string(), "first at") {}

    // A Warning about device; the same message, device and property again adds nothing.
    void warn(const std::string& msg, const std::string& device, const std::string& value = std::string(),
              const std::string& device_property = std::string());
    // Hands what was found to the target; after a failure too, so that what was found before it stays.
    void finish() { fold_.finish(); }

private:
    std::unordered_set<std::string> said_;
    Logger scratch_;
    FoldedLog fold_;
};

} // namespace ondrix
