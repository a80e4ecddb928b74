#pragma once

#include "core/types.h"

#include <armadillo>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {

// Checks that every array of a data block has as many entries as the block's count. Python may replace any array of
// a block with one of another length; the routines that read a block check first, so that such a block fails with
// a text naming the field instead of giving numbers from a part of the arrays. Throws std::length_error.
class BlockLengths {
public:
    BlockLengths(const char* block, const char* count, std::uint64_t n) : block_(block), count_(count), n_(n) {}

    template <class T> void operator()(const char* field, const arma::Col<T>& v) const { require(field, v.n_elem); }
    template <class T, class A> void operator()(const char* field, const std::vector<T, A>& v) const {
        require(field, v.size());
    }

    // A connectivity matrix: one row per element, one column per bus.
    template <class T> void matrix(const char* field, const arma::SpMat<T>& M, std::uint64_t nbus) const {
        if (M.n_rows != n_ || M.n_cols != nbus) {
            throw std::length_error(std::string("Matrix shape does not match the block's counts: ") + block_ + "." +
                                    field + " is " + std::to_string(M.n_rows) + " x " + std::to_string(M.n_cols) +
                                    ", " + count_ + " x nbus is " + std::to_string(n_) + " x " + std::to_string(nbus));
        }
    }

private:
    // Every read of a block runs these checks: the comparison inline, the message only on failure.
    void require(const char* field, std::uint64_t length) const {
        if (length != n_) {
            fail(field, length);
        }
    }

    [[noreturn, gnu::noinline]] void fail(const char* field, std::uint64_t length) const {
        throw std::length_error(std::string("Array length does not match the block's count: ") + block_ + "." + field +
                                " has " + std::to_string(length) + " entries, " + count_ + " is " + std::to_string(n_));
    }

    const char* block_;
    const char* count_;
    std::uint64_t n_;
};

} // namespace ondrix
