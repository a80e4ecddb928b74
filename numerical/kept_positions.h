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
        std::vector<Storage>& pool = spares();
        if (!pool.empty()) {
            own_ = std::move(pool.back());
            pool.pop_back();
        }
        if (own_.map.size() < n) {
            own_.map.resize(n, -1);
        }
    }
    KeptPositions(const KeptPositions&) = delete;
    KeptPositions& operator=(const KeptPositions&) = delete;
    ~KeptPositions() {
        for (const std::size_t slot : own_.set) {
            own_.map[slot] = -1;
        }
        own_.set.clear(); // its capacity stays for the next map
        spares().push_back(std::move(own_));
    }

    // slot must be below the n given at construction.
    void set(std::size_t slot, arma::sword position) {
        if (own_.map[slot] < 0) {
            own_.set.push_back(slot);
        }
        own_.map[slot] = position;
    }

    arma::sword operator[](std::size_t slot) const { return own_.map[slot]; }

private:
    struct Storage {
        std::vector<arma::sword> map;
        std::vector<std::size_t> set; // the slots set, to wipe
    };
    static std::vector<Storage>& spares() {
        thread_local std::vector<Storage> pool;
        return pool;
    }

    Storage own_;
};

} // namespace ondrix
