#pragma once

#include "core/checked.h"
#include "core/types.h"
#include "numerical/bounds_checks.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondrix {

// Bounds-tested element access shared by the data blocks. Their arrays are public and Python may replace any of
// them with one of another length, so every read or write goes through a tested access: a bad position raises the
// linear-algebra library's index error (or the standard library's for text and flag lists), never a stray access.

// The position a signed bus index stands for; negative values and values past n raise the index error.
inline arma::uword checkedPosition(arma::sword b, arma::uword n) {
    requireIndex(b, n);
    return static_cast<arma::uword>(b);
}

// dst[i] = src[k] for any of the block's array kinds.
template <class T> inline void copyEntry(arma::Col<T>& dst, arma::uword i, const arma::Col<T>& src, arma::uword k) {
    dst(i) = src(k);
}

template <class T> inline void copyEntry(std::vector<T>& dst, std::size_t i, const std::vector<T>& src, std::size_t k) {
    checkedAt(dst, i) = checkedAt(src, k);
}

inline void copyEntry(std::vector<bool>& dst, std::size_t i, const std::vector<bool>& src, std::size_t k) {
    const bool value = checkedAt(src, k);
    checkedAt(dst, i) = value;
}

// Looks an island position up in a bus map (one entry per bus of the circuit being sliced).
inline arma::sword mapBus(const Int64Vector& bus_map, arma::sword b) {
    return bus_map(checkedPosition(b, bus_map.n_elem));
}

} // namespace ondrix
