#pragma once

#include "model/devices/injection_parent.h"
#include "model/devices/profile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondrix {

// A switched shunt: equal steps of conductance and susceptance, the step in use per time step, and the bus whose
// voltage it may control.
class ControllableShunt : public ShuntParent {
public:
    // A negative number of steps throws std::length_error.
    ControllableShunt(std::uint64_t nt, std::string name, std::string idtag, std::string code, bool is_nonlinear,
                      int number_of_steps, int step, double g_per_step, double b_per_step, double Cost, bool active,
                      double G, double B, double G0, double B0, double vset, double mttf, double mttr, double capex,
                      double opex, bool is_controlled, BusPtr control_bus, BuildStatus build_status);

    static std::shared_ptr<ControllableShunt> makeDefault(std::uint64_t nt, std::string name);

    void set_step_val(int value) { step.fill(value); }
    void set_control_bus_val(BusPtr value) { control_bus.fill(std::move(value)); }
    void set_vset_val(double value) { vset.fill(value); }

    // Least and greatest step susceptance; -9999 and 9999 without steps.
    double get_bmin() const;
    double get_bmax() const;

    bool is_controlled;
    bool is_nonlinear;
    std::vector<double> g_steps;
    std::vector<double> b_steps;
    Profile<int> step;
    Profile<BusPtr> control_bus;
    Profile<double> vset;
};

} // namespace ondrix
