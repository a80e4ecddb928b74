/*
 * Extends LoadParent with four further time series, each set up from a single number and
 * replaceable as a whole through its setter.
 */
#pragma once

#include "model/devices/injection_parent.h"
#include "model/devices/profile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A load: constant power (P, Q) with constant-impedance (G, B) and constant-current (Ir, Ii) parts.
class Load : public LoadParent {
public:
    Load(std::uint64_t nt, std::string name, std::string idtag, std::string code, double G, double B, double Ir,
         double Ii, double P, double Q, double Cost, bool active, double mttf, double mttr, double capex, double opex,
         BuildStatus build_status);

    static std::shared_ptr<Load> makeDefault(std::uint64_t nt, std::string name);

    // Like the three setters below, this overwrites the entire series: fill replaces the default
    // and drops individual steps. To change one step, call set on the profile itself.
    void set_G_val(double value) { G.fill(value); }
    void set_B_val(double value) { B.fill(value); }
    void set_Ir_val(double value) { Ir.fill(value); }
    void set_Ii_val(double value) { Ii.fill(value); }

    Profile<double> G;
    Profile<double> B;
    Profile<double> Ir;
    Profile<double> Ii;
};

} // namespace ondrix
