#pragma once

#include "core/types.h"

#include <vector>

namespace ondrix {

// Integer sparse matrices from (row, column, value) triplets in linear time: a counting sort by column, rows sorted
// within each column, repeated positions summed and zero sums dropped. Indices must lie inside the shape.
class IntTriplets {
public:
    void reserve(std::size_t n) {
        rows_.reserve(n);
        cols_.reserve(n);
        values_.reserve(n);
    }

    void add(arma::uword row, arma::uword col, std::int32_t value) {
        rows_.push_back(row);
        cols_.push_back(col);
        values_.push_back(value);
    }

    std::size_t size() const { return rows_.size(); }

    IntSparseMatrix build(arma::uword n_rows, arma::uword n_cols) const;

private:
    std::vector<arma::uword> rows_;
    std::vector<arma::uword> cols_;
    std::vector<std::int32_t> values_;
};

} // namespace ondrix
