#pragma once

#include "model/devices/injection_parent.h"
#include "model/devices/profile.h"
#include "model/devices/associations.h"
#include "model/devices/generator_q_curve.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A synchronous generator: active power and voltage set points, reactive limits or a capability curve, costs and
// unit-commitment figures.
class Generator : public GeneratorParent {
public:
    // Without q_points the curve is the one-point default made from Snom, Qmin and Qmax.
    Generator(std::uint64_t nt, std::string name, std::string idtag, std::string code, double P, double power_factor,
              double vset, bool is_controlled, double Qmin, double Qmax, double Snom, bool active, double Pmin,
              double Pmax, double Cost, double Cost2, double Cost0, double Sbase, bool enabled_dispatch, double mttf,
              double mttr, const GeneratorQCurve::Rows& q_points, bool use_reactive_power_curve, double r1, double x1,
              double r0, double x0, double r2, double x2, double capex, double opex, bool srap_enabled,
              BuildStatus build_status);

    static std::shared_ptr<Generator> makeDefault(std::uint64_t nt, std::string name);

    void set_pf_val(double value) { Pf.fill(value); }
    void set_vset_val(double value) { Vset.fill(value); }
    void set_cost2_val(double value) { Cost2.fill(value); }
    void set_cost0_val(double value) { Cost0.fill(value); }
    void set_qmin_set_val(double value) { qmin_set.fill(value); }
    void set_qmax_set_val(double value) { qmax_set.fill(value); }

    Profile<double> Pf;
    Profile<double> Vset;
    Profile<double> Cost2;
    Profile<double> Cost0;
    Profile<double> qmin_set;
    Profile<double> qmax_set;
    bool enabled_dispatch;
    double R1;
    double X1;
    double R0;
    double X0;
    double R2;
    double X2;
    bool is_controlled;
    double Snom;
    bool use_reactive_power_curve;
    GeneratorQCurve q_curve;
    bool custom_q_points;
    double StartupCost;
    double ShutdownCost;
    double MinTimeUp;
    double MinTimeDown;
    double RampUp;
    double RampDown;
    Associations emissions;
    Associations fuels;
    double Sbase;
    // The unit's share, in percent, of the reactive power that holds its regulated bus when several plants hold
    // one bus (PSS/E's RMPCT); only the ratios between the units that hold one bus count.
    double rmpct = 100.0;
};

} // namespace ondrix
