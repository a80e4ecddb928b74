#pragma once

#include "core/enums.h"
#include "model/devices/editable_device.h"
#include "model/devices/profile.h"
#include "model/devices/tap_changer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace ondrix {

// A conductor's resistance at temperature T (°C) from R at temp_base and the coefficient alpha (1/°C): one formula
// for every branch kind and for the compile, whose per-step values must give the same bits.
inline double resistanceAtTemperature(double R, double T, double temp_base, double alpha) {
    return ((T - temp_base) * alpha + 1.0) * R;
}

// The virtual taps of a branch between buses of nominal voltages vf and vt, as get_virtual_taps gives them: (1, 1)
// unless they are distinct and positive.
inline std::pair<double, double> virtualTapsOf(double vf, double vt) {
    if (vf != vt && vf > 0.0 && vt > 0.0) {
        return {1.0, vf / vt};
    }
    return {1.0, 1.0};
}

class BranchGroup;

// Everything connected between two buses.
class BranchParent : public PhysicalDevice {
public:
    BranchParent(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus_from_default,
                 BusPtr bus_to_default, bool active_default, bool reducible_default, double rate_default,
                 double contingency_factor, double protection_rating_factor, bool contingency_enabled,
                 bool monitor_loading, double mttf, double mttr, BuildStatus build_status, double capex, double opex,
                 double cost_default, DeviceType device_type);
    ~BranchParent() override = default;

    bool has_bus_from() const { return bus_from != nullptr; }
    bool has_bus_to() const { return bus_to != nullptr; }

    // Ratio of the nominal voltages of the two buses as (from side, to side); (1, 1) unless both buses are set
    // and have distinct positive nominal voltages.
    virtual std::pair<double, double> get_virtual_taps() const;

    const Profile<double>& get_rate() const { return rate; }
    // A profile with a value (or, for a sparse one, a default) that is not positive is replaced by 9999 throughout.
    void set_rate(const Profile<double>& value);

    // Throws for a factor that is not positive.
    void set_contingency_factor_val(double value);

    std::uint64_t nt;
    BusPtr bus_from;
    BusPtr bus_to;
    double mttf;
    double mttr;
    double capex;
    double opex;
    BuildStatus build_status;
    std::shared_ptr<BranchGroup> group;
    bool reducible;
    Profile<bool> active;
    Profile<bool> contingency_enabled;
    Profile<double> contingency_factor;
    Profile<double> protection_rating_factor;
    Profile<bool> monitor_loading;
    Profile<double> cost;
    Profile<double> rate;
};

// True when every value a profile can give is greater than 0 (a NaN is not). Used by every checked rate setter.
bool allPositive(const Profile<double>& profile);

// Branches with impedances and taps: transformers and windings.
class ControllableBranchParent : public BranchParent {
public:
    ControllableBranchParent(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus_from,
                             BusPtr bus_to, bool active, bool reducible, double rate, double r, double x, double g,
                             double b, double tap_module, double tap_module_max, double tap_module_min,
                             double tap_phase, double tap_phase_max, double tap_phase_min, double tolerance,
                             double vset, double Pset, double Qset, std::shared_ptr<BranchParent> regulation_branch,
                             BusPtr regulation_bus, double temp_base, double temp_oper, double alpha,
                             TapModuleControl tap_module_control_mode, TapPhaseControl tap_phase_control_mode,
                             double contingency_factor, double protection_rating_factor, bool contingency_enabled,
                             bool monitor_loading, double r0, double x0, double g0, double b0, double r2, double x2,
                             double g2, double b2, double Cost, double mttf, double mttr, double capex, double opex,
                             BuildStatus build_status, DeviceType device_type, int tc_total_positions,
                             int tc_neutral_position, int tc_normal_position, double tc_dV, double tc_asymmetry_angle,
                             TapChangerTypes tc_type);
    ~ControllableBranchParent() override = default;

    // R corrected for the operating temperature at time index t.
    double get_r_corrected(std::uint64_t t) const;

    double tolerance;
    double R;
    double X;
    double G;
    double B;
    double R0;
    double X0;
    double G0;
    double B0;
    double R2;
    double X2;
    double G2;
    double B2;
    double temp_base;
    double alpha;
    double tap_module_max;
    double tap_module_min;
    double tap_phase_max;
    double tap_phase_min;
    Profile<double> temp_oper;
    Profile<double> tap_module;
    Profile<TapPhaseControl> tap_phase_control_mode;
    Profile<double> Pset;
    Profile<double> Qset;
    Profile<double> tap_phase;
    Profile<TapModuleControl> tap_module_control_mode;
    Profile<double> vset;
    std::shared_ptr<BranchParent> regulation_branch;
    BusPtr regulation_bus;
    TapChanger tap_changer;
};

} // namespace ondrix
