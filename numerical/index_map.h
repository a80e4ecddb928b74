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

    // Keeps the entries of the given positions, renumbered to their place in element_indices.
    void slice(const IndexVector& element_indices) {
        std::map<std::uint64_t, const RealVector*> kept;
        for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
            const auto it = map.find(element_indices[i]);
            if (it != map.end()) {
                kept.emplace_hint(kept.end(), i, it->second);
            }
        }
        count = element_indices.n_elem;
        map = std::move(kept);
    }
};

} // namespace ondrix
