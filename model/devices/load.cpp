/*
 * Builds loads whose power part goes to LoadParent while the four impedance and current parts
 * become sparse profiles held here. Each profile starts as one default over nt steps, so a
 * constant load stores no per-step entries.
 */
#include "model/devices/load.h"

#include <utility>

namespace ondrix {

Load::Load(std::uint64_t nt, std::string name, std::string idtag, std::string code, double G, double B, double Ir,
           double Ii, double P, double Q, double Cost, bool active, double mttf, double mttr, double capex, double opex,
           BuildStatus build_status)
    : LoadParent(nt, std::move(name), std::move(idtag), std::move(code), nullptr, active, P, Q, Cost, mttf, mttr, capex,
                 opex, build_status, DeviceType::LoadDevice),
      G(nt, G, true), B(nt, B, true), Ir(nt, Ir, true), Ii(nt, Ii, true) {}

// An active load drawing nothing: every electrical value is zero and Cost is 1200.0.
std::shared_ptr<Load> Load::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<Load>(nt, std::move(name), "", "", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1200.0, true, 0.0, 0.0,
                                  0.0, 0.0, BuildStatus::Commissioned);
}

} // namespace ondrix
