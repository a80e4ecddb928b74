/*
 * Constructors for the injection base and its generator, load and shunt branches. The common
 * figures travel up to InjectionParent, which passes the identity on to PhysicalDevice, and each
 * branch then builds its own profiles with the same nt. The concrete device supplies the device
 * type, which is passed through unchanged.
 */
#include "model/devices/injection_parent.h"

namespace ondrix {

// Within the initialisers nt, active and cost mean the parameters, not the members they hide. The
// facility is not an argument and starts null.
InjectionParent::InjectionParent(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus,
                                 bool active, double cost, double mttf, double mttr, double capex, double opex,
                                 BuildStatus build_status, DeviceType device_type)
    : PhysicalDevice(std::move(name), std::move(idtag), std::move(code), device_type, std::string()), nt(nt),
      bus(std::move(bus)), active(nt, active, true), mttf(mttf), mttr(mttr), cost(nt, cost, true), capex(capex),
      opex(opex), build_status(build_status), technologies(DeviceType::Technology) {}

// Only bus goes up to the base; control_bus becomes a profile here, so the controlled bus can be
// held per time step. P is built with a last argument of false and the other profiles with true,
// so keep that difference when adding one.
GeneratorParent::GeneratorParent(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus,
                                 BusPtr control_bus, bool active, double P, double Pmin, double Pmax, double cost,
                                 double mttf, double mttr, double capex, double opex, bool srap_enabled,
                                 BuildStatus build_status, DeviceType device_type)
    : InjectionParent(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus), active, cost, mttf, mttr,
                      capex, opex, build_status, device_type),
      control_bus(nt, std::move(control_bus), true), P(nt, P, false), Pmin(nt, Pmin, true), Pmax(nt, Pmax, true),
      srap_enabled(nt, srap_enabled, true) {}

LoadParent::LoadParent(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus, bool active,
                       double P, double Q, double cost, double mttf, double mttr, double capex, double opex,
                       BuildStatus build_status, DeviceType device_type)
    : InjectionParent(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus), active, cost, mttf, mttr,
                      capex, opex, build_status, device_type),
      P(nt, P, false), Q(nt, Q, false) {}

// All four profiles are built with true, whereas P and Q of a load use false.
ShuntParent::ShuntParent(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus,
                         bool active, double G, double B, double G0, double B0, double cost, double mttf, double mttr,
                         double capex, double opex, BuildStatus build_status, DeviceType device_type)
    : InjectionParent(nt, std::move(name), std::move(idtag), std::move(code), std::move(bus), active, cost, mttf, mttr,
                      capex, opex, build_status, device_type),
      G(nt, G, true), B(nt, B, true), G0(nt, G0, true), B0(nt, B0, true) {}

} // namespace ondrix
