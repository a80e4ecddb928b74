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
    // The AC control of each end: its own bus held at Vset (the default), the bus control_bus_f or control_bus_t
    // names held at Vset, or with a power factor pf_f or pf_t other than 0 no voltage at all: the end gives
    // Q = P tan(acos |pf|) of its own AC power P, Q with P's sign for pf > 0 and against it for pf < 0.
    BusPtr control_bus_f;
    BusPtr control_bus_t;
    double pf_f = 0.0;
    double pf_t = 0.0;
};

} // namespace ondrix
