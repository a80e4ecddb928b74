#pragma once

#include "core/enums.h"
#include "core/logger.h"
#include "core/types.h"
#include "numerical/block_reset.h"
#include "numerical/branch_parent_data.h"

#include <cstdint>
#include <vector>

namespace ondrix {

// Voltage source converters: two controls each, with the bus or converter whose quantity they act on.
class VscData : public BranchParentData {
public:
    RealVector Kdp;
    RealVector alpha1;
    RealVector alpha2;
    RealVector alpha3;
    std::vector<ConverterControlType> control1;
    std::vector<ConverterControlType> control2;
    RealVector control1_val;
    RealVector control2_val;
    Int64Vector control1_bus_idx; // -1 for none
    Int64Vector control2_bus_idx;
    Int64Vector control1_branch_idx;
    Int64Vector control2_branch_idx;

    explicit VscData(std::uint64_t nelm = 0, std::uint64_t nbus = 0);

    // As constructed for these counts, in the memory the arrays already hold.
    void reset(std::uint64_t nelm, std::uint64_t nbus);

    // Every array has `nelm` entries; std::length_error naming block.field otherwise.
    void checkLengths(const char* block) const;

    // Controlled buses are renumbered into the island; one that falls outside it is logged and left at -1.
    VscData slice(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                  Logger& logger) const;
    // The same written into out (not this block) in the memory its arrays hold.
    void sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                   Logger& logger, VscData& out) const;

private:
    void resetOwn(std::uint64_t nelm, ResetFill fill = ResetFill::Defaults);
};

} // namespace ondrix
