/*
 * Builds constant current injections, handing the common data to InjectionParent and keeping the
 * two current parts as profiles.
 */
#include "model/devices/current_injection.h"

#include <utility>

namespace ondrix {

// In the last two initializers the inner Ir and Ii are the double parameters, which hide the
// profiles.
CurrentInjection::CurrentInjection(std::uint64_t nt, std::string name, std::string idtag, std::string code, double Ir,
                                   double Ii, double Cost, bool active, double mttf, double mttr, double capex,
                                   double opex, BuildStatus build_status)
    : InjectionParent(nt, std::move(name), std::move(idtag), std::move(code), nullptr, active, Cost, mttf, mttr, capex,
                      opex, build_status, DeviceType::CurrentInjectionDevice),
      Ir(nt, Ir, false), Ii(nt, Ii, false) {}

// The two zeros after the empty texts are Ir and Ii, so a default device injects nothing until
// they are set.
std::shared_ptr<CurrentInjection> CurrentInjection::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<CurrentInjection>(nt, std::move(name), "", "", 0.0, 0.0, 1200.0, true, 0.0, 0.0, 0.0, 0.0,
                                              BuildStatus::Commissioned);
}

} // namespace ondrix
