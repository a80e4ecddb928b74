#pragma once

#include "core/types.h"

#include <cstdint>
#include <map>

namespace ondrix {

// Branch position -> a tap table of the grid model. The tables are not owned: they live with the compiled grid
// and are valid only while it does.
class IndexMap {
public:
    std::uint64_t count = 0;
    std::map<std::uint64_t, const RealVector*> map;

    explicit IndexMap(std::uint64_t count = 0) : count(count) {}
    IndexMap(const IndexMap&) = default;
    IndexMap(IndexMap&& other) noexcept : count(other.count), map(std::move(other.map)) { other.map.clear(); }
    IndexMap& operator=(const IndexMap&) = default;
    IndexMap& operator=(IndexMap&& other) noexcept {
        count = other.count;
        map = std::move(other.map);
        other.map.clear();
        return *this;
    }

    // The entries of the given positions, renumbered to their place in element_indices: in time of their number,
    // without a copy of the whole map (an island takes a few of a grid's many tables).
    IndexMap sliced(const IndexVector& element_indices) const {
        IndexMap out(element_indices.n_elem);
        for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
            const auto it = map.find(element_indices[i]);
            if (it != map.end()) {
                out.map.emplace_hint(out.map.end(), i, it->second);
            }
        }
        return out;
    }

    // Keeps the entries of the given positions, renumbered to their place in element_indices.
    void slice(const IndexVector& element_indices) { *this = sliced(element_indices); }
};

} // namespace ondrix
