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
        IndexMap out;
        sliceInto(element_indices, out);
        return out;
    }

    // The same written into out (not this map), whose entries' nodes are reused: no allocation unless it grows.
    // Ascending positions of a map not much larger than their list are found in one walk along it, not one search
    // each (an island's many branches).
    void sliceInto(const IndexVector& element_indices, IndexMap& out) const {
        std::map<std::uint64_t, const RealVector*> spare;
        spare.swap(out.map);
        out.count = element_indices.n_elem;
        const auto put = [&](std::uint64_t i, const RealVector* table) {
            if (spare.empty()) {
                out.map.emplace_hint(out.map.end(), i, table);
                return;
            }
            auto node = spare.extract(spare.begin());
            node.key() = i;
            node.mapped() = table;
            out.map.insert(out.map.end(), std::move(node));
        };
        const arma::uword n = element_indices.n_elem;
        bool ascending = map.size() <= 4 * n;
        for (arma::uword i = 1; ascending && i < n; ++i) {
            ascending = element_indices[i] > element_indices[i - 1];
        }
        if (ascending) {
            auto it = map.begin();
            for (arma::uword i = 0; i < n && it != map.end(); ++i) {
                while (it != map.end() && it->first < element_indices[i]) {
                    ++it;
                }
                if (it != map.end() && it->first == element_indices[i]) {
                    put(i, it->second);
                }
            }
            return;
        }
        for (arma::uword i = 0; i < n; ++i) {
            const auto it = map.find(element_indices[i]);
            if (it != map.end()) {
                put(i, it->second);
            }
        }
    }

    // Keeps the entries of the given positions, renumbered to their place in element_indices.
    void slice(const IndexVector& element_indices) { *this = sliced(element_indices); }
};

} // namespace ondrix
