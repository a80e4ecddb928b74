/*
 * Builds converters and enforces that each one made with both buses joins a DC bus to an AC bus,
 * with the DC bus on the from side. The base class stores the buses first, and the constructor
 * body then checks them and swaps them if needed.
 */
#include "model/devices/vsc.h"

#include "core/correction_notes.h"
#include "model/devices/bus.h"

#include <stdexcept>
#include <utility>

namespace ondrix {

Vsc::Vsc(std::uint64_t nt, BusPtr bus_from, BusPtr bus_to, std::string name, std::string idtag, std::string code,
         bool active, double rate, double kdp, double alpha1, double alpha2, double alpha3, double mttf, double mttr,
         double overload_cost, double contingency_factor, double protection_rating_factor, bool contingency_enabled,
         bool monitor_loading, double capex, double opex, BuildStatus build_status, ConverterControlType control1,
         ConverterControlType control2, double control1_val, double control2_val, PhysicalDevicePtr control1_dev,
         PhysicalDevicePtr control2_dev)
    // A converter is always contingency-enabled and monitored, whatever the two flags given.
    : BranchParent(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus_from), std::move(bus_to),
                   active, false, rate, contingency_factor, protection_rating_factor, true, true, mttf, mttr,
                   build_status, capex, opex, overload_cost, DeviceType::VscDevice),
      kdp(kdp), alpha1(alpha1), alpha2(alpha2), alpha3(alpha3), control1(nt, control1, true),
      control2(nt, control2, true), control1_dev(nt, std::move(control1_dev), true),
      control2_dev(nt, std::move(control2_dev), true), control1_val(nt, control1_val, true),
      control2_val(nt, control2_val, true) {
    // Without both buses there is nothing to compare, so the device is accepted as it stands,
    // which makeDefault relies on. Buses assigned later do not pass through this check.
    if (!this->bus_from || !this->bus_to) {
        return;
    }
    const bool from_dc = this->bus_from->is_dc;
    const bool to_dc = this->bus_to->is_dc;
    // Equal flags mean two DC or two AC buses, and no swap could put that right.
    if (from_dc == to_dc) {
        throw std::invalid_argument("Vsc devices must be connected between AC and DC buses.");
    }
    // At this point exactly one bus is DC, so a from bus that is not DC means that the to bus is.
    // Only the bus pointers change places; the two controls keep their order.
    if (!from_dc) {
        // The DC side is the from side by convention.
        std::swap(this->bus_from, this->bus_to);
        noteCorrection("Corrected the connection direction of the Vsc device: " + this->name);
    }
}

std::shared_ptr<Vsc> Vsc::makeDefault(std::uint64_t nt) {
    return makeDefault(nt, "Vsc");
}

// Starts with Vm_dc held at 1.0 and P_ac at 0.0, and with no controlled devices.
std::shared_ptr<Vsc> Vsc::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<Vsc>(nt, nullptr, nullptr, std::move(name), "", "", true, 1e-9, -0.05, 0.0001, 0.015, 0.2,
                                 0.0, 0.0, 100.0, 1.0, 1.4, true, true, 0.0, 0.0, BuildStatus::Commissioned,
                                 ConverterControlType::Vm_dc, ConverterControlType::P_ac, 1.0, 0.0, nullptr, nullptr);
}

} // namespace ondrix
