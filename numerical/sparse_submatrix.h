#pragma once

#include "core/vector_helpers.h"
#include "numerical/bounds_checks.h"
#include "numerical/kept_positions.h"

#include <armadillo>

#include <algorithm>
#include <utility>
#include <vector>

namespace ondrix {

// A(rows, cols) of a compressed-column matrix in one pass over the requested columns, with a dense row map, written
// into out (not A): out keeps its arrays when it has the result's shape and entry count, as an island cut again at
// the next step has. Entry (i, j) of the result is A(rows[i], cols[j]); for a repeated row index only its last
// position is filled. Any index outside A throws the library's sparse out-of-bounds error, out left as it was. Rows
// given out of order are sorted within each result column, so the result is always a well-formed compressed-column
// matrix.
template <class T>
void sparseSubmatrixInto(const arma::SpMat<T>& A, const arma::uvec& rows, const arma::uvec& cols, arma::SpMat<T>& out) {
    A.sync();
    const arma::uword nr = rows.n_elem;
    const arma::uword nc = cols.n_elem;

    // The whole matrix in order (an island that is the whole circuit): its arrays as they are, unless it holds
    // explicit zeros, which the cut drops.
    if (nr == A.n_rows && nc == A.n_cols && isIndexRange(rows) && isIndexRange(cols) &&
        std::find(A.values, A.values + A.n_nonzero, T(0)) == A.values + A.n_nonzero) {
        if (out.col_ptrs == nullptr) {
            out = arma::SpMat<T>(nr, nc);
        } else if (out.n_rows != nr || out.n_cols != nc) {
            out.set_size(nr, nc);
        }
        out.mem_resize(A.n_nonzero);
        std::copy(A.col_ptrs, A.col_ptrs + nc + 1, arma::access::rwp(out.col_ptrs));
        std::copy(A.row_indices, A.row_indices + A.n_nonzero, arma::access::rwp(out.row_indices));
        std::copy(A.values, A.values + A.n_nonzero, arma::access::rwp(out.values));
        return;
    }

    // Kept by the thread: a cut of a few rows of a large matrix (an island's) costs those rows, not A's.
    KeptPositions rowMap(A.n_rows);
    bool ascending = true;
    for (arma::uword i = 0; i < nr; ++i) {
        if (rows[i] >= A.n_rows) {
            throwSparseOutOfBounds();
        }
        rowMap.set(rows[i], static_cast<arma::sword>(i));
        ascending = ascending && (i == 0 || rows[i] > rows[i - 1]);
    }
    arma::uword kept = 0;
    for (arma::uword j = 0; j < nc; ++j) {
        if (cols[j] >= A.n_cols) {
            throwSparseOutOfBounds();
        }
        for (arma::uword p = A.col_ptrs[cols[j]]; p < A.col_ptrs[cols[j] + 1]; ++p) {
            kept += rowMap[A.row_indices[p]] >= 0 && A.values[p] != T(0) ? 1 : 0;
        }
    }

    if (out.col_ptrs == nullptr) {
        out = arma::SpMat<T>(nr, nc); // a moved-from matrix holds no arrays at all
    } else if (out.n_rows != nr || out.n_cols != nc) {
        out.set_size(nr, nc);
    }
    out.mem_resize(kept); // in place when the count is the same; drops a cached element view either way
    arma::uword* rowind = arma::access::rwp(out.row_indices);
    arma::uword* colptr = arma::access::rwp(out.col_ptrs);
    T* values = arma::access::rwp(out.values);
    arma::uword n = 0;
    colptr[0] = 0;
    for (arma::uword j = 0; j < nc; ++j) {
        const arma::uword start = n;
        for (arma::uword p = A.col_ptrs[cols[j]]; p < A.col_ptrs[cols[j] + 1]; ++p) {
            const arma::sword r = rowMap[A.row_indices[p]];
            if (r >= 0 && A.values[p] != T(0)) { // explicit zeros are dropped, as the library's constructor does
                rowind[n] = static_cast<arma::uword>(r);
                values[n] = A.values[p];
                ++n;
            }
        }
        if (!ascending && n - start > 1) {
            std::vector<std::pair<arma::uword, T>> entries;
            entries.reserve(n - start);
            for (arma::uword q = start; q < n; ++q) {
                entries.emplace_back(rowind[q], values[q]);
            }
            std::sort(entries.begin(), entries.end(),
                      [](const std::pair<arma::uword, T>& a, const std::pair<arma::uword, T>& b) {
                          return a.first < b.first;
                      });
            for (arma::uword q = start; q < n; ++q) {
                rowind[q] = entries[q - start].first;
                values[q] = entries[q - start].second;
            }
        }
        colptr[j + 1] = n;
    }
}

template <class T>
arma::SpMat<T> sparseSubmatrix(const arma::SpMat<T>& A, const arma::uvec& rows, const arma::uvec& cols) {
    arma::SpMat<T> out;
    sparseSubmatrixInto(A, rows, cols, out);
    return out;
}

} // namespace ondrix
