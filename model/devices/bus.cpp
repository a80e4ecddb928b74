/*
 * Builds substations, voltage levels, bus bars and buses, and gives the voltage a solve starts
 * from. The constructors store what they are given without comparing linked objects, so a bus
 * keeps its own nominal voltage whatever its voltage level says. The makeDefault functions pass
 * empty identifiers and null links, leaving the caller to connect the objects afterwards.
 */
#include "model/devices/bus.h"

#include <cmath>

namespace ondrix {

// The weather starts at 0 at every step, and the links to area, zone and the other groups stay
// null until assigned.
Substation::Substation(std::uint64_t nt, std::string name, std::string idtag, std::string code)
    : GenericAreaGroup(DeviceType::SubstationDevice, std::move(name), std::move(idtag), std::move(code)),
      irradiation(nt, 0.0, true), temperature(nt, 0.0, true), wind_speed(nt, 0.0, true) {}

std::shared_ptr<Substation> Substation::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<Substation>(nt, std::move(name), "", "");
}

VoltageLevel::VoltageLevel(std::string name, std::string idtag, std::string code, double Vnom,
                           std::shared_ptr<Substation> substation)
    : PhysicalDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::VoltageLevelDevice, std::string()),
      Vnom(Vnom), substation(std::move(substation)) {}

// The nominal voltage here is 1, while a default bus has 10, so linking the two does not make them
// agree.
std::shared_ptr<VoltageLevel> VoltageLevel::makeDefault(std::string name) {
    return std::make_shared<VoltageLevel>(std::move(name), "", "", 1.0, nullptr);
}

BusBar::BusBar(std::string name, std::string idtag, std::string code)
    : PhysicalDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::BusBarDevice, std::string()) {}

// The empty idtag makes EditableDevice generate an identifier, so bars created under the same name
// can still be told apart.
std::shared_ptr<BusBar> BusBar::makeDefault(std::string name) {
    return std::make_shared<BusBar>(std::move(name), "", "");
}

Bus::Bus(std::uint64_t nt, std::string name, std::string idtag, std::string code, double Vnom, double vmin, double vmax,
         double angle_min, double angle_max, double r_fault, double x_fault, double xpos, double ypos, double height,
         double width, bool active_default, bool is_slack, bool is_dc, bool is_internal, std::shared_ptr<Area> area,
         std::shared_ptr<Zone> zone, std::shared_ptr<Substation> substation,
         std::shared_ptr<VoltageLevel> voltage_level, std::shared_ptr<Country> country, double longitude,
         double latitude, double Vm0, double Va0)
    : PhysicalDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::BusDevice, std::string()), nt(nt),
      active(nt, active_default, true), Vnom(Vnom), vmin(vmin), vmax(vmax), Vm0(Vm0), Va0(Va0), angle_min(angle_min),
      angle_max(angle_max), r_fault(r_fault), x_fault(x_fault), country(std::move(country)), area(std::move(area)),
      zone(std::move(zone)), substation(std::move(substation)), voltage_level(std::move(voltage_level)),
      is_slack(is_slack), is_dc(is_dc), is_internal(is_internal), x(xpos), y(ypos), h(height), w(width),
      longitude(longitude), latitude(latitude) {}

// The long argument list is positional: after the voltage limits 0.9 and 1.1 and the angle limits
// come six zeros for fault impedance, position and size. The final 1.0 and 0.0 are Vm0 and Va0, so
// the stored guess equals the flat one until they are changed.
std::shared_ptr<Bus> Bus::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<Bus>(nt, std::move(name), "", "", 10.0, 0.9, 1.1, -6.28, 6.28, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                                 true, false, false, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0.0, 0.0, 1.0,
                                 0.0);
}

std::complex<double> Bus::get_voltage_guess(bool use_stored_guess) const {
    if (use_stored_guess) {
        // Turns the polar form into real and imaginary parts, with Va0 in radians: Vm0 1.02 and
        // Va0 0.1 give about 1.0149 + 0.1018j.
        return {Vm0 * std::cos(Va0), Vm0 * std::sin(Va0)};
    }
    return {1.0, 0.0};
}

} // namespace ondrix
