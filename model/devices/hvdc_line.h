#pragma once

#include "model/devices/branch_parent.h"
#include "model/devices/profile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A point-to-point HVDC link between two AC buses, modelled by its set points. Its reliability and cost figures
// (mttf, mttr, capex, opex, build_status) are those of the branch part: one storage, so what a file sets is what
// every accessor reads.
class HvdcLine : public BranchParent {
public:
    HvdcLine(std::uint64_t nt, BusPtr bus_from, BusPtr bus_to, std::string name, std::string idtag, bool active,
             std::string code, double rate, double pset, double r, double loss_factor, double Vset_f, double Vset_t,
             double length, double mttf, double mttr, double overload_cost, double min_firing_angle_f,
             double max_firing_angle_f, double min_firing_angle_t, double max_firing_angle_t, double contingency_factor,
             double protection_rating_factor, HvdcControlType control_mode, bool dispatchable, double angle_droop,
             double capex, double opex, BuildStatus build_status, double dc_link_voltage);

    static std::shared_ptr<HvdcLine> makeDefault(std::uint64_t nt);
    static std::shared_ptr<HvdcLine> makeDefault(std::uint64_t nt, std::string name);

    void set_Pset_val(double value) { Pset.fill(value); }
    void set_Vset_f_val(double value) { Vset_f.fill(value); }
    void set_Vset_t_val(double value) { Vset_t.fill(value); }
    void set_angle_droop_val(double value) { angle_droop.fill(value); }

    double length;
    bool dispatchable;
    double r;
    double dc_link_voltage;
    double loss_factor;
    double min_firing_angle_f;
    double max_firing_angle_f;
    double min_firing_angle_t;
    double max_firing_angle_t;
    HvdcControlType control_mode;
    Profile<double> Pset;
    Profile<double> Vset_f;
    Profile<double> Vset_t;
    Profile<double> angle_droop;
};

} // namespace ondrix
