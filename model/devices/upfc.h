/*
 * Declares a branch device that holds its electrical data as plain public fields, filled once by
 * the constructor and free to change afterwards. Nothing is derived from them here, so a change
 * needs no follow-up call.
 */
#pragma once

#include "model/devices/branch_parent.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A unified power flow controller: a series and a shunt branch with power and voltage set points.
class Upfc : public BranchParent {
public:
    Upfc(std::uint64_t nt, BusPtr bus_from, BusPtr bus_to, std::string name, std::string code, std::string idtag,
         bool active, double rs, double xs, double rp, double xp, double vp, double Pset, double Qset, double rate,
         double mttf, double mttr, double cost, double contingency_factor, double protection_rating_factor,
         bool contingency_enabled, bool monitor_loading, double rs0, double xs0, double rp0, double xp0, double rs2,
         double xs2, double rp2, double xp2, double capex, double opex, BuildStatus build_status);

    static std::shared_ptr<Upfc> makeDefault(std::uint64_t nt);
    static std::shared_ptr<Upfc> makeDefault(std::uint64_t nt, std::string name);

    // Series values come from the constructor's rs and xs arguments, the Rsh and Xsh fields from
    // rp and xp; the suffixes 0 and 2 follow the same pattern.
    double R;
    double X;
    double Rsh;
    double Xsh;
    double R0;
    double X0;
    double Rsh0;
    double Xsh0;
    double R2;
    double X2;
    double Rsh2;
    double Xsh2;
    double Vsh;
    double Pfset;
    double Qfset;
};

} // namespace ondrix
