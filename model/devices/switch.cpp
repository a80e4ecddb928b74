/*
 * Builds switches as branches with a small series impedance, fixing the reliability and cost
 * figures at zero since the constructor takes none.
 */
#include "model/devices/switch.h"

#include <utility>

namespace ondrix {

// The buses come before the name here, unlike in the other branch constructors. Contingency and
// loading monitoring are both enabled.
Switch::Switch(std::uint64_t nt, BusPtr bus_from, BusPtr bus_to, std::string name, std::string idtag, std::string code,
               double r, double x, double rate, bool active, double contingency_factor, double protection_rating_factor,
               bool retained, bool normal_open, double rated_current)
    : BranchParent(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus_from), std::move(bus_to),
                   active, true, rate, contingency_factor, protection_rating_factor, true, true, 0.0, 0.0,
                   BuildStatus::Commissioned, 0.0, 0.0, 0.0, DeviceType::SwitchDevice),
      R(r), X(x), retained(retained), normal_open(normal_open), rated_current(rated_current) {}

std::shared_ptr<Switch> Switch::makeDefault(std::uint64_t nt) {
    return makeDefault(nt, "Switch");
}

// r and x are 1e-20 instead of zero, so the impedance can still be inverted to a finite number.
std::shared_ptr<Switch> Switch::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<Switch>(nt, nullptr, nullptr, std::move(name), "", "", 1e-20, 1e-20, 1.0, true, 1.0, 1.4,
                                    true, false, 0.0);
}

} // namespace ondrix
