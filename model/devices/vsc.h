#pragma once

#include "model/devices/branch_parent.h"
#include "model/devices/profile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A voltage source converter between a DC bus (always the from side) and an AC bus, with two control modes,
// their set values and the devices they control.
class Vsc : public BranchParent {
public:
    // Buses given the other way round (AC from, DC to) are swapped, with a correction note (the Python module warns
    // of it); two buses of one kind throw std::invalid_argument.
    Vsc(std::uint64_t nt, BusPtr bus_from, BusPtr bus_to, std::string name, std::string idtag, std::string code,
        bool active, double rate, double kdp, double alpha1, double alpha2, double alpha3, double mttf, double mttr,
        double overload_cost, double contingency_factor, double protection_rating_factor, bool contingency_enabled,
        bool monitor_loading, double capex, double opex, BuildStatus build_status, ConverterControlType control1,
        ConverterControlType control2, double control1_val, double control2_val, PhysicalDevicePtr control1_dev,
        PhysicalDevicePtr control2_dev);

    static std::shared_ptr<Vsc> makeDefault(std::uint64_t nt);
    static std::shared_ptr<Vsc> makeDefault(std::uint64_t nt, std::string name);

    // Fills control2 with one mode (the profile setter of control2_val keeps its own overload).
    void set_control2_val(ConverterControlType value) { control2.fill(value); }

    double kdp;
    double alpha1;
    double alpha2;
    double alpha3;
    Profile<ConverterControlType> control1;
    Profile<ConverterControlType> control2;
    Profile<PhysicalDevicePtr> control1_dev;
    Profile<PhysicalDevicePtr> control2_dev;
    Profile<double> control1_val;
    Profile<double> control2_val;
};

} // namespace ondrix
