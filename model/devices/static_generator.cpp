/*
 * Builds generators on the same parent as loads, adding no state of its own.
 */
#include "model/devices/static_generator.h"

#include <utility>

namespace ondrix {

// P and Q are passed on with their signs unchanged, exactly as Load does; the device type is what
// marks this object as a generator.
StaticGenerator::StaticGenerator(std::uint64_t nt, std::string name, std::string idtag, std::string code, double P,
                                 double Q, double Cost, bool active, double mttf, double mttr, double capex,
                                 double opex, BuildStatus build_status)
    : LoadParent(nt, std::move(name), std::move(idtag), std::move(code), nullptr, active, P, Q, Cost, mttf, mttr, capex,
                 opex, build_status, DeviceType::StaticGeneratorDevice) {}

// Active with zero power and a Cost of 1200.0, matching the default load.
std::shared_ptr<StaticGenerator> StaticGenerator::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<StaticGenerator>(nt, std::move(name), "", "", 0.0, 0.0, 1200.0, true, 0.0, 0.0, 0.0, 0.0,
                                             BuildStatus::Commissioned);
}

} // namespace ondrix
