#pragma once

#include "model/devices/branch_parent.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A switch between two buses: reducible, so topology processing may merge its buses.
class Switch : public BranchParent {
public:
    Switch(std::uint64_t nt, BusPtr bus_from, BusPtr bus_to, std::string name, std::string idtag, std::string code,
           double r, double x, double rate, bool active, double contingency_factor, double protection_rating_factor,
           bool retained, bool normal_open, double rated_current);

    static std::shared_ptr<Switch> makeDefault(std::uint64_t nt);
    static std::shared_ptr<Switch> makeDefault(std::uint64_t nt, std::string name);

    double R;
    double X;
    bool retained;
    bool normal_open;
    double rated_current;
};

} // namespace ondrix
