#pragma once

#include "core/types.h"

#include <cstdint>

namespace ondrix {

// Per-bus sum of per-device values; devices with a negative bus index add nothing. The two arrays must be
// equally long and every non-negative bus index below nbus, else the linear-algebra library's index error.
RealVector accumulateAtBuses(std::uint64_t nbus, const Int64Vector& bus_idx, const RealVector& values);
ComplexVector accumulateAtBuses(std::uint64_t nbus, const Int64Vector& bus_idx, const ComplexVector& values);

// A copy of values with the entries of inactive devices set to zero; active must be as long as values.
ComplexVector zeroInactive(const ComplexVector& values, const IntVector& active);

} // namespace ondrix
