#pragma once

#include "model/devices/injection_parent.h"
#include "model/devices/profile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// The equivalent of a neighbouring grid at one bus, as a power injection or a voltage source.
class ExternalGrid : public LoadParent {
public:
    ExternalGrid(std::uint64_t nt, std::string name, std::string idtag, std::string code, bool active,
                 std::string substituted_device_id, double Vm, double Va, double P, double Q, double mttf, double mttr,
                 ExternalGridMode mode, double capex, double opex, BuildStatus build_status);

    static std::shared_ptr<ExternalGrid> makeDefault(std::uint64_t nt, std::string name);

    void set_vm_val(double value) { Vm.fill(value); }
    void set_va_val(double value) { Va.fill(value); }

    ExternalGridMode mode;
    std::string substituted_device_id;
    Profile<double> Vm;
    Profile<double> Va;
};

} // namespace ondrix
