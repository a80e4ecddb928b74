/*
 * Describes a two-bus branch that holds its own R, X and B values, in plain, 0 and 2 variants,
 * next to shared pointers to the templates that could supply them. Of the members added here only
 * temp_oper varies by time step; the others hold one value for the whole study. All of them are
 * public, so assigning length or a template pointer changes that member alone and leaves R, X and
 * B as they were.
 */
#pragma once

#include "model/devices/branch_parent.h"
#include "model/devices/profile.h"
#include "model/devices/associations.h"
#include "model/devices/line_templates.h"
#include "model/devices/wire.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// An AC line: pi model with its sequence impedances and the templates it may be built from.
class Line : public BranchParent {
public:
    // temp_oper arrives as a single number although the member is a profile. Most arguments are
    // neighbouring doubles, so a swapped pair still compiles; check the order at every call.
    Line(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus_from, BusPtr bus_to,
         double r, double x, double b, double rate, bool active, double tolerance, double cost, double mttf,
         double mttr, double r_fault, double x_fault, double fault_pos, double length, double temp_base,
         double temp_oper, double alpha, std::shared_ptr<OverheadLineType> overhead_template,
         std::shared_ptr<UndergroundLineType> underground_template, std::shared_ptr<SequenceLineType> sequence_template,
         double contingency_factor, double protection_rating_factor, bool contingency_enabled, bool monitor_loading,
         double r0, double x0, double b0, double r2, double x2, double b2, double capex, double opex,
         BuildStatus build_status);

    static std::shared_ptr<Line> makeDefault(std::uint64_t nt, std::string name);

    double length;
    double tolerance;
    double r_fault;
    double x_fault;
    double fault_pos;
    double R;
    double X;
    double B;
    double R0;
    double X0;
    double B0;
    double R2;
    double X2;
    double B2;
    double temp_base;
    double alpha;
    Profile<double> temp_oper;
    std::shared_ptr<OverheadLineType> overhead_template;
    std::shared_ptr<UndergroundLineType> underground_template;
    std::shared_ptr<SequenceLineType> sequence_template;
    Associations possible_tower_types;
    Associations possible_underground_line_types;
    Associations possible_sequence_line_types;
};

} // namespace ondrix
