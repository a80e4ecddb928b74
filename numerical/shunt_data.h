#pragma once

#include "core/types.h"
#include "numerical/block_reset.h"

#include <cstdint>

namespace ondrix {

// Shunts of a compiled circuit; Y is the MW + j MVAr drawn at 1 per-unit voltage.
class ShuntData {
public:
    std::uint64_t nelm = 0;
    std::uint64_t nbus = 0;
    StringList names;
    StringList idtag;
    IntVector active;
    IntVector controllable;
    ComplexVector Y;
    RealVector qmin;
    RealVector qmax;
    RealVector q_share;
    RealVector cost;
    RealVector mttf;
    RealVector mttr;
    Int64Vector bus_idx; // -1 when the bus is not in the circuit
    Int64Vector controllable_bus_idx;
    IndexVector original_idx;
    RealVector vset;

    explicit ShuntData(std::uint64_t nelm = 0, std::uint64_t nbus = 0);

    // As constructed for these counts, in the memory the arrays already hold.
    void reset(std::uint64_t nelm, std::uint64_t nbus, ResetFill fill = ResetFill::Defaults);

    // Every array has `nelm` entries; std::length_error naming block.field otherwise.
    void checkLengths(const char* block) const;

    // bus_idx is renumbered through bus_map (controllable_bus_idx is not); a shunt whose bus maps to -1 is inactive.
    ShuntData slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                    const Int64Vector& bus_map) const;
    // The same written into out (not this block) in the memory its arrays hold.
    void sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                   ShuntData& out) const;

    // Admittance of the active shunts summed at their buses (MW + j MVAr at 1 per-unit voltage).
    ComplexVector getYshuntBus() const;
};

} // namespace ondrix
