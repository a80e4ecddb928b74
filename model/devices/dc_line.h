#pragma once

#include "model/devices/branch_parent.h"
#include "model/devices/profile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A DC line: a resistance between two DC buses, corrected for the operating temperature.
class DcLine : public BranchParent {
public:
    DcLine(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus_from, BusPtr bus_to,
           double r, double rate, bool active, double tolerance, double cost, double mttf, double mttr, double r_fault,
           double fault_pos, double length, double temp_base, double temp_oper, double alpha, double contingency_factor,
           double protection_rating_factor, bool contingency_enabled, bool monitor_loading, double capex, double opex,
           BuildStatus build_status);

    // The line a container creates: no buses, the usual default values.
    static std::shared_ptr<DcLine> makeDefault(std::uint64_t nt, std::string name);

    // Resistance at the operating temperature of time step t_idx.
    double get_r_corrected(std::uint64_t t_idx) const;

    double length;
    double tolerance;
    double r_fault;
    double fault_pos;
    double R;
    double temp_base;
    Profile<double> temp_oper;
    double alpha;
};

} // namespace ondrix
