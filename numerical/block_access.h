#pragma once

#include "core/checked.h"
#include "core/types.h"
#include "core/vector_helpers.h"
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

// Whether a slice takes elements 0 .. n - 1 in order (an island that is the whole circuit for that block): its
// copies can then be whole-array copies. Any index of n or more raises the index error first.
inline bool takesAllInOrder(const IndexVector& indices, arma::uword n) {
    for (arma::uword i = 0; i < indices.n_elem; ++i) {
        if (indices[i] >= n) {
            throwIndexOutOfBounds();
        }
    }
    return indices.n_elem == n && isIndexRange(indices);
}

// dst[i] = src[indices[i]] for every i (dst already holds indices.n_elem entries); one copy of the whole array when
// the slice takes all elements in order and src has them.
template <class T>
inline void pick(arma::Col<T>& dst, const arma::Col<T>& src, const IndexVector& indices, bool all_in_order) {
    if (all_in_order && src.n_elem == indices.n_elem && dst.n_elem == indices.n_elem) {
        dst = src;
        return;
    }
    for (arma::uword i = 0; i < indices.n_elem; ++i) {
        copyEntry(dst, i, src, indices[i]);
    }
}

template <class T>
inline void pick(std::vector<T>& dst, const std::vector<T>& src, const IndexVector& indices, bool all_in_order) {
    if (all_in_order && src.size() == indices.n_elem && dst.size() == indices.n_elem) {
        dst = src;
        return;
    }
    for (arma::uword i = 0; i < indices.n_elem; ++i) {
        copyEntry(dst, i, src, indices[i]);
    }
}

// Looks an island position up in a bus map (one entry per bus of the circuit being sliced).
inline arma::sword mapBus(const Int64Vector& bus_map, arma::sword b) {
    return bus_map(checkedPosition(b, bus_map.n_elem));
}

} // namespace ondrix
