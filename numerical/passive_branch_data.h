#pragma once

#include "core/enums.h"
#include "core/types.h"
#include "numerical/block_reset.h"
#include "numerical/branch_parent_data.h"

#include <cstdint>
#include <vector>

namespace ondrix {

// Impedances of the three sequences (per unit on Sbase) and the virtual taps of the passive branches.
class PassiveBranchData : public BranchParentData {
public:
    RealVector R;
    RealVector X;
    RealVector G;
    RealVector B;
    RealVector R0;
    RealVector X0;
    RealVector G0;
    RealVector B0;
    RealVector R2;
    RealVector X2;
    RealVector G2;
    RealVector B2;
    std::vector<WindingsConnection> conn;
    RealVector virtual_tap_t;
    RealVector virtual_tap_f;

    explicit PassiveBranchData(std::uint64_t nelm = 0, std::uint64_t nbus = 0);

    // As constructed for these counts, in the memory the arrays already hold; fill as BranchParentData::reset takes
    // it (this block's own arrays get their defaults whatever the fill).
    void reset(std::uint64_t nelm, std::uint64_t nbus, ResetFill fill = ResetFill::Defaults);

    // Every array has `nelm` entries; std::length_error naming block.field otherwise.
    void checkLengths(const char* block) const;

    PassiveBranchData slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                            const Int64Vector& bus_map) const;
    // The same written into out (not this block) in the memory its arrays hold.
    void sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                   PassiveBranchData& out) const;

private:
    void resetOwn(std::uint64_t nelm, ResetFill fill = ResetFill::Defaults);
};

} // namespace ondrix
