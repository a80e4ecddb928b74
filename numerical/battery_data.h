#pragma once

#include "core/types.h"
#include "numerical/block_reset.h"
#include "numerical/generator_data.h"

#include <cstdint>

namespace ondrix {

// Batteries: the generator arrays first, then the energy arrays.
class BatteryData : public GeneratorData {
public:
    RealVector enom;
    RealVector e_min;
    RealVector e_max;
    RealVector min_soc; // per unit of enom
    RealVector max_soc;
    RealVector soc_0;
    RealVector discharge_efficiency;
    RealVector charge_efficiency;
    RealVector efficiency;

    explicit BatteryData(std::uint64_t nelm = 0, std::uint64_t nbus = 0);

    // As constructed for these counts, in the memory the arrays already hold.
    void reset(std::uint64_t nelm, std::uint64_t nbus, ResetFill fill = ResetFill::Defaults);

    // Every array has `nelm` entries; std::length_error naming block.field otherwise.
    void checkLengths(const char* block) const;

    BatteryData slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                      const Int64Vector& bus_map) const;
    // The same written into out (not this block) in the memory its arrays hold.
    void sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                   BatteryData& out) const;

private:
    void resetOwn(std::uint64_t nelm, ResetFill fill = ResetFill::Defaults);
};

} // namespace ondrix
