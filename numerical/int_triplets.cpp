/*
 * Turns collected triplets into a compressed-column matrix. Entries are first counted and placed
 * by column, then each column is sorted by row, and equal rows are merged while the final arrays
 * are written. The stored triplets are only read, so build can be repeated.
 */
#include "numerical/int_triplets.h"

#include "numerical/bounds_checks.h"

#include <algorithm>
#include <utility>

namespace ondrix {

IntSparseMatrix IntTriplets::build(arma::uword n_rows, arma::uword n_cols) const {
    const std::size_t n = rows_.size();
    std::vector<arma::uword> start(n_cols + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // Checked before the count below uses the column as an index.
        if (rows_[i] >= n_rows || cols_[i] >= n_cols) {
            throwSparseOutOfBounds();
        }
        ++start[cols_[i] + 1];
    }
    // Columns {2, 0, 2} of 3 count as {0, 1, 0, 2} and become the starts {0, 1, 1, 3}.
    for (arma::uword j = 0; j < n_cols; ++j) {
        start[j + 1] += start[j];
    }
    std::vector<std::pair<arma::uword, std::int32_t>> entries(n);
    // A copy to advance, since start still bounds the columns later.
    std::vector<arma::uword> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        entries[next[cols_[i]]++] = {rows_[i], values_[i]};
    }

    arma::uvec colptr(n_cols + 1);
    arma::uvec rowind(n);
    IntVector values(n);
    arma::uword nnz = 0;
    colptr[0] = 0;
    for (arma::uword j = 0; j < n_cols; ++j) {
        const auto first = entries.begin() + static_cast<std::ptrdiff_t>(start[j]);
        const auto last = entries.begin() + static_cast<std::ptrdiff_t>(start[j + 1]);
        std::sort(first, last, [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = first; it != last;) {
            const arma::uword r = it->first;
            std::int32_t sum = 0;
            for (; it != last && it->first == r; ++it) {
                sum += it->second;
            }
            if (sum != 0) {
                rowind[nnz] = r;
                values[nnz] = sum;
                ++nnz;
            }
        }
        // Set for empty columns too, which repeat the previous end.
        colptr[j + 1] = nnz;
    }
    rowind.resize(nnz);
    values.resize(nnz);
    return IntSparseMatrix(rowind, colptr, values, n_rows, n_cols);
}

} // namespace ondrix
