/*
 * Describes a branch with series values only, having no shunt susceptance, whose resistance can be
 * evaluated per time step from a temperature profile.
 */
#pragma once

#include "model/devices/branch_parent.h"
#include "model/devices/profile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A series impedance between two buses (a reactor), with its sequence values.
class SeriesReactance : public BranchParent {
public:
    SeriesReactance(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus_from,
                    BusPtr bus_to, double r, double x, double rate, bool active, double tolerance, double cost,
                    double mttf, double mttr, double r_fault, double x_fault, double fault_pos, double temp_base,
                    double temp_oper, double alpha, double contingency_factor, double protection_rating_factor,
                    bool contingency_enabled, bool monitor_loading, double r0, double x0, double r2, double x2,
                    double capex, double opex, BuildStatus build_status);

    static std::shared_ptr<SeriesReactance> makeDefault(std::uint64_t nt, std::string name);

    // Resistance at the operating temperature of time step t_idx.
    double get_r_corrected(std::uint64_t t_idx) const;

    // Replaces the temperature of every step, discarding earlier per-step values; later
    // get_r_corrected calls see the new one at once.
    void set_temp_oper_val(double value) { temp_oper.fill(value); }

    double tolerance;
    double r_fault;
    double x_fault;
    double fault_pos;
    // Uncorrected resistance, taken as belonging to temp_base; read it through get_r_corrected
    // when temperature matters.
    double R;
    double X;
    double R0;
    double X0;
    double R2;
    double X2;
    double temp_base;
    // The one member added here that varies over time, which is why the correction needs a step
    // index.
    Profile<double> temp_oper;
    double alpha;
};

} // namespace ondrix
