#pragma once

#include "core/enums.h"
#include "core/types.h"
#include "numerical/block_reset.h"
#include "numerical/index_map.h"

#include <cstdint>
#include <vector>

namespace ondrix {

// Control data (taps, set points, control modes) of the passive branches, position for position.
class ActiveBranchData {
public:
    std::uint64_t nelm = 0;
    std::uint64_t nbus = 0;
    IntVector is_controlled;
    RealVector m_taps;
    RealVector tau_taps;
    RealVector tap_module;
    RealVector tap_module_min;
    RealVector tap_module_max;
    RealVector tap_angle;
    RealVector tap_angle_min;
    RealVector tap_angle_max;
    std::vector<TapModuleControl> tap_module_control_mode;
    std::vector<TapPhaseControl> tap_phase_control_mode;
    Int64Vector tap_controlled_buses;
    RealVector Pset;
    RealVector Qset;
    RealVector vset;
    IndexMap tap_module_tables;
    IndexMap tap_angle_tables;
    bool any_pf_control = false; // the circuit needs the generalized power-flow formulation

    explicit ActiveBranchData(std::uint64_t nelm = 0, std::uint64_t nbus = 0);

    // As constructed for these counts, in the memory the arrays already hold (the tap tables emptied).
    void reset(std::uint64_t nelm, std::uint64_t nbus, ResetFill fill = ResetFill::Defaults);

    // Every array has `nelm` entries; std::length_error naming block.field otherwise.
    void checkLengths(const char* block) const;

    // tap_controlled_buses keep the numbering of the sliced circuit; any_pf_control is carried over as it is.
    ActiveBranchData slice(const IndexVector& element_indices, const IndexVector& bus_indices) const;
    // The same written into out (not this block) in the memory its arrays hold.
    void sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, ActiveBranchData& out) const;

    double& getPsetAt(std::uint64_t i) { return Pset(i); }
    double& getQsetAt(std::uint64_t i) { return Qset(i); }
};

} // namespace ondrix
