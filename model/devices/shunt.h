/*
 * Declares a shunt that adds only construction to ShuntParent, where its admittance values are
 * kept.
 */
#pragma once

#include "model/devices/injection_parent.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A fixed shunt admittance at one bus.
class Shunt : public ShuntParent {
public:
    // Each admittance argument is a single number, not a series per time step.
    Shunt(std::uint64_t nt, std::string name, std::string idtag, std::string code, double G, double B, bool active,
          double mttf, double mttr, double G0, double B0, double capex, double opex, BuildStatus build_status);

    static std::shared_ptr<Shunt> makeDefault(std::uint64_t nt, std::string name);
};

} // namespace ondrix
