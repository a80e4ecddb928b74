#pragma once

#include "core/types.h"
#include "numerical/block_reset.h"

#include <cstdint>

namespace ondrix {

// Loads of a compiled circuit as ZIP parts, each in MW + j MVAr (the I and Y parts at 1 per-unit voltage).
class LoadData {
public:
    std::uint64_t nelm = 0;
    std::uint64_t nbus = 0;
    StringList names;
    StringList idtag;
    IntVector active;
    ComplexVector S;
    ComplexVector I;
    ComplexVector Y;
    RealVector mttf;
    RealVector mttr;
    Int64Vector bus_idx; // -1 when the bus is not in the circuit
    RealVector cost;
    IntVector external_grid; // 1 on the rows of external grids: a source that can hold an island's reference
    IndexVector original_idx;

    explicit LoadData(std::uint64_t nelm = 0, std::uint64_t nbus = 0);

    // As constructed for these counts, in the memory the arrays already hold.
    void reset(std::uint64_t nelm, std::uint64_t nbus, ResetFill fill = ResetFill::Defaults);

    // Every array has `nelm` entries; std::length_error naming block.field otherwise.
    void checkLengths(const char* block) const;

    LoadData slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                   const Int64Vector& bus_map) const;
    // The same written into out (not this block) in the memory its arrays hold.
    void sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                   LoadData& out) const;
};

} // namespace ondrix
