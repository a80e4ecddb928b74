/*
 * Declares an injection whose current is held as two separate profiles, one for each part.
 */
#pragma once

#include "model/devices/injection_parent.h"
#include "model/devices/profile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A constant current injected at one bus (real and imaginary parts).
class CurrentInjection : public InjectionParent {
public:
    CurrentInjection(std::uint64_t nt, std::string name, std::string idtag, std::string code, double Ir, double Ii,
                     double Cost, bool active, double mttf, double mttr, double capex, double opex,
                     BuildStatus build_status);

    static std::shared_ptr<CurrentInjection> makeDefault(std::uint64_t nt, std::string name);

    // Replaces the real part at every time step and leaves the imaginary part alone. To change
    // single steps, work on the profile itself.
    void set_ir_val(double value) { Ir.fill(value); }
    void set_ii_val(double value) { Ii.fill(value); }

    Profile<double> Ir;
    Profile<double> Ii;
};

} // namespace ondrix
