#pragma once

#include <armadillo>

#include <cstddef>
#include <vector>

namespace ondrix {

// A map from n slots to positions, -1 but where set, in storage the thread keeps: making and dropping one costs the
// slots set, not n. The island cuts need such a map over the whole circuit (its rows or buses) for every island;
// built afresh each time, it made the split of a grid quadratic in its size. Maps alive at once on one thread get
// storage of their own.
class KeptPositions {
public:
    explicit KeptPositions(std::size_t n) {
        std::vector<std::vector<arma::sword>>& pool = spares();
        if (!pool.empty()) {
            map_.swap(pool.back());
            pool.pop_back();
        }
        if (map_.size() < n) {
            map_.resize(n, -1);
        }
    }
    KeptPositions(const KeptPositions&) = delete;
    KeptPositions& operator=(const KeptPositions&) = delete;
    ~KeptPositions() {
        for (const std::size_t slot : set_) {
            map_[slot] = -1;
        }
        spares().push_back(std::move(map_));
    }

    // slot must be below the n given at construction.
    void set(std::size_t slot, arma::sword position) {
        if (map_[slot] < 0) {
            set_.push_back(slot);
        }
        map_[slot] = position;
    }

    arma::sword operator[](std::size_t slot) const { return map_[slot]; }

private:
    static std::vector<std::vector<arma::sword>>& spares() {
        thread_local std::vector<std::vector<arma::sword>> pool;
        return pool;
    }

    std::vector<arma::sword> map_;
    std::vector<std::size_t> set_;
};

} // namespace ondrix
