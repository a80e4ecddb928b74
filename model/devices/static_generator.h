#pragma once

#include "model/devices/injection_parent.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A generator given by its injected power alone (P, Q), with no voltage control.
class StaticGenerator : public LoadParent {
public:
    StaticGenerator(std::uint64_t nt, std::string name, std::string idtag, std::string code, double P, double Q,
                    double Cost, bool active, double mttf, double mttr, double capex, double opex,
                    BuildStatus build_status);

    static std::shared_ptr<StaticGenerator> makeDefault(std::uint64_t nt, std::string name);
};

} // namespace ondrix
