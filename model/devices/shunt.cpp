/*
 * Builds shunts by passing everything to ShuntParent, adding no state of its own.
 */
#include "model/devices/shunt.h"

#include <utility>

namespace ondrix {

// G0 and B0 follow mttf and mttr in this signature but come directly after G and B in the
// parent's, so keep the reordering when editing either list.
Shunt::Shunt(std::uint64_t nt, std::string name, std::string idtag, std::string code, double G, double B, bool active,
             double mttf, double mttr, double G0, double B0, double capex, double opex, BuildStatus build_status)
    : ShuntParent(nt, std::move(name), std::move(idtag), std::move(code), nullptr, active, G, B, G0, B0, 0.0, mttf,
                  mttr, capex, opex, build_status, DeviceType::ShuntDevice) {}

std::shared_ptr<Shunt> Shunt::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<Shunt>(nt, std::move(name), "", "", 0.0, 0.0, true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                                   BuildStatus::Commissioned);
}

} // namespace ondrix
