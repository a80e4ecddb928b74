#pragma once

#include <armadillo>

#include <algorithm>
#include <vector>

namespace ondrix {

// Disjoint sets of buses joined link by link (union-find), each set's root its smallest bus: the islands of a
// circuit and its DC networks are such sets. The roots live in storage the caller keeps, so that a thread that
// splits circuit after circuit allocates them once.
class BusSets {
public:
    BusSets(std::vector<arma::uword>& roots, arma::uword nbus) : root_(roots) {
        root_.resize(nbus);
        for (arma::uword b = 0; b < nbus; ++b) {
            root_[b] = b;
        }
    }

    arma::uword find(arma::uword b) {
        while (root_[b] != b) {
            root_[b] = root_[root_[b]];
            b = root_[b];
        }
        return b;
    }

    void join(arma::uword a, arma::uword b) {
        a = find(a);
        b = find(b);
        root_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<arma::uword>& root_;
};

} // namespace ondrix
