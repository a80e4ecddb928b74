/*
 * Builds the controller device by handing the general branch data to the base class and keeping
 * the series and shunt values and the set points itself. The values are stored without checks, and
 * null buses are passed on as they are.
 */
#include "model/devices/upfc.h"

#include <utility>

namespace ondrix {

// Here code comes before idtag, while the base class takes idtag first. Both are strings, so a
// mix-up at a call would compile and go unnoticed.
Upfc::Upfc(std::uint64_t nt, BusPtr bus_from, BusPtr bus_to, std::string name, std::string code, std::string idtag,
           bool active, double rs, double xs, double rp, double xp, double vp, double Pset, double Qset, double rate,
           double mttf, double mttr, double cost, double contingency_factor, double protection_rating_factor,
           bool contingency_enabled, bool monitor_loading, double rs0, double xs0, double rp0, double xp0, double rs2,
           double xs2, double rp2, double xp2, double capex, double opex, BuildStatus build_status)
    : BranchParent(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus_from), std::move(bus_to),
                   active, false, rate, contingency_factor, protection_rating_factor, contingency_enabled,
                   monitor_loading, mttf, mttr, build_status, capex, opex, cost, DeviceType::UpfcDevice),
      R(rs), X(xs), Rsh(rp), Xsh(xp), R0(rs0), X0(xs0), Rsh0(rp0), Xsh0(xp0), R2(rs2), X2(xs2), Rsh2(rp2), Xsh2(xp2),
      Vsh(vp), Pfset(Pset), Qfset(Qset) {}

std::shared_ptr<Upfc> Upfc::makeDefault(std::uint64_t nt) {
    return makeDefault(nt, "Upfc");
}

// The series reactances are 1e-05 rather than 0, so with all resistances at 0 the series impedance
// still is not zero.
std::shared_ptr<Upfc> Upfc::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<Upfc>(nt, nullptr, nullptr, std::move(name), "", "", true, 0.0, 1e-05, 0.0, 0.0, 1.0, 0.0,
                                  0.0, 9999.0, 0.0, 0.0, 100.0, 1.0, 1.4, true, true, 0.0, 1e-05, 0.0, 0.0, 0.0, 1e-05,
                                  0.0, 0.0, 0.0, 0.0, BuildStatus::Commissioned);
}

} // namespace ondrix
