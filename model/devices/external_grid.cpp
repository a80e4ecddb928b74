/*
 * Builds external grids as loads with an added voltage magnitude, angle and mode. The inherited
 * part holds the power, and the mode is stored without changing any other value here.
 */
#include "model/devices/external_grid.h"

#include <utility>

namespace ondrix {

// The 1200.0 handed to LoadParent is fixed, as no parameter of this constructor replaces it.
ExternalGrid::ExternalGrid(std::uint64_t nt, std::string name, std::string idtag, std::string code, bool active,
                           std::string substituted_device_id, double Vm, double Va, double P, double Q, double mttf,
                           double mttr, ExternalGridMode mode, double capex, double opex, BuildStatus build_status)
    : LoadParent(nt, std::move(name), std::move(idtag), std::move(code), nullptr, active, P, Q, 1200.0, mttf, mttr,
                 capex, opex, build_status, DeviceType::ExternalGridDevice),
      mode(mode), substituted_device_id(std::move(substituted_device_id)), Vm(nt, Vm, true), Va(nt, Va, true) {}

// Starts in PQ mode with zero power, Vm 1 and Va 0.
std::shared_ptr<ExternalGrid> ExternalGrid::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<ExternalGrid>(nt, std::move(name), "", "", true, "", 1.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                                          ExternalGridMode::PQ, 0.0, 0.0, BuildStatus::Commissioned);
}

} // namespace ondrix
