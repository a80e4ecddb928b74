#pragma once

#include "core/types.h"

#include <armadillo>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace ondrix {

// The two ends of every branch as the matrix builders see them: the bus at each end and the weight of that end
// (the connectivity entry, 1 for a connected end, 0 for an end that contributes nothing).
struct BranchEnds {
    arma::uword nbus = 0;
    std::vector<arma::uword> f;
    std::vector<arma::uword> t;
    std::vector<double> wf;
    std::vector<double> wt;

    arma::uword size() const { return f.size(); }
};

// Ends read from the rows of Cf and Ct (nbr x nbus each). A row may hold at most one bus; rows of more than one bus
// throw std::invalid_argument, shapes that do not match nbr and nbus throw the library's dimension error.
BranchEnds endsFromConnectivity(const IntSparseMatrix& Cf, const IntSparseMatrix& Ct, arma::uword nbr,
                                arma::uword nbus);

// Ends read from bus positions, every end connected. A position outside 0..nbus-1 throws the library's index error.
BranchEnds endsFromIndices(arma::uword nbus, const Int64Vector& F, const Int64Vector& T);

// A compressed-column matrix from finished arrays. With keepZeros the stored pattern is kept as given, exact zeros
// included, so that positions recorded in it stay valid; otherwise exact zeros are dropped.
template <class E>
arma::SpMat<E> makeSparse(arma::uword nRows, arma::uword nCols, const arma::uvec& rowind, const arma::uvec& colptr,
                          const arma::Col<E>& values, bool keepZeros) {
    const bool anyZero = std::any_of(values.begin(), values.end(), [](const E& v) { return v == E(0); });
    if (!keepZeros || !anyZero) {
        return arma::SpMat<E>(rowind, colptr, values, nRows, nCols);
    }
    // The library's constructor drops zeros: build with placeholders, then write the real values over them.
    arma::SpMat<E> M(rowind, colptr, arma::Col<E>(values.n_elem, arma::fill::ones), nRows, nCols);
    std::copy(values.begin(), values.end(), arma::access::rwp(M.values));
    return M;
}

// Rows of a branch-by-bus matrix: row k holds wf*atF[k] in the column of its from bus and wt*atT[k] in the column of
// its to bus; a branch whose ends coincide gets one entry with the sum. Branches are placed in order within each
// column, so rows ascend.
template <class E>
arma::SpMat<E> assembleBranchRows(const BranchEnds& ends, const arma::Col<E>& atF, const arma::Col<E>& atT,
                                  bool keepZeros) {
    const arma::uword nbr = ends.size();
    arma::uvec colptr(ends.nbus + 1, arma::fill::zeros);
    for (arma::uword k = 0; k < nbr; ++k) {
        const bool fromSide = ends.wf[k] != 0.0;
        const bool toSide = ends.wt[k] != 0.0;
        if (fromSide) {
            ++colptr[ends.f[k] + 1];
        }
        if (toSide && !(fromSide && ends.t[k] == ends.f[k])) {
            ++colptr[ends.t[k] + 1];
        }
    }
    for (arma::uword j = 0; j < ends.nbus; ++j) {
        colptr[j + 1] += colptr[j];
    }
    const arma::uword nnz = colptr[ends.nbus];
    arma::uvec rowind(nnz, arma::fill::none);
    arma::Col<E> values(nnz, arma::fill::none); // every slot is assigned below
    std::vector<arma::uword> next(colptr.begin(), colptr.end() - 1);
    for (arma::uword k = 0; k < nbr; ++k) {
        const bool fromSide = ends.wf[k] != 0.0;
        const bool toSide = ends.wt[k] != 0.0;
        arma::uword fromSlot = 0;
        if (fromSide) {
            fromSlot = next[ends.f[k]]++;
            rowind[fromSlot] = k;
            values[fromSlot] = atF[k] * ends.wf[k];
        }
        if (toSide) {
            if (fromSide && ends.t[k] == ends.f[k]) {
                values[fromSlot] += atT[k] * ends.wt[k];
            } else {
                const arma::uword slot = next[ends.t[k]]++;
                rowind[slot] = k;
                values[slot] = atT[k] * ends.wt[k];
            }
        }
    }
    return makeSparse(nbr, ends.nbus, rowind, colptr, values, keepZeros);
}

// The bus matrix Cf' (diag(ff) Cf + diag(ft) Ct) + Ct' (diag(tf) Cf + diag(tt) Ct) + diag(shunt), assembled
// directly: every contribution is placed in its column by counting, each column is sorted by row and equal rows
// are summed. The pattern holds every contribution of a connected end (and the non-zero shunts); keepZeros keeps
// entries whose contributions cancel.
template <class E>
arma::SpMat<E> assembleBusMatrix(const BranchEnds& ends, const arma::Col<E>& ff, const arma::Col<E>& ft,
                                 const arma::Col<E>& tf, const arma::Col<E>& tt,
                                 const arma::Col<typename std::common_type<E>::type>* shunt, bool keepZeros) {
    const arma::uword nbus = ends.nbus;
    const arma::uword nbr = ends.size();

    std::vector<arma::uword> start(nbus + 1, 0);
    for (arma::uword k = 0; k < nbr; ++k) {
        const bool fromSide = ends.wf[k] != 0.0;
        const bool toSide = ends.wt[k] != 0.0;
        // The bus of an end that is not connected means nothing (0 from the connectivity, with no bus at all).
        if (fromSide) {
            start[ends.f[k] + 1] += toSide ? 2 : 1;
        }
        if (toSide) {
            start[ends.t[k] + 1] += fromSide ? 2 : 1;
        }
    }
    if (shunt != nullptr) {
        for (arma::uword i = 0; i < nbus; ++i) {
            start[i + 1] += (*shunt)[i] != E(0) ? 1 : 0;
        }
    }
    for (arma::uword j = 0; j < nbus; ++j) {
        start[j + 1] += start[j];
    }

    // Contributions go straight into the output arrays, column by column; each column is then sorted and its
    // equal rows summed in place (the write position never passes the read position).
    const arma::uword total = start[nbus];
    arma::uvec rowind(total, arma::fill::none);
    arma::Col<E> values(total, arma::fill::none);
    std::vector<arma::uword> next(start.begin(), start.end() - 1);
    const auto put = [&](arma::uword col, arma::uword row, const E& value) {
        const arma::uword slot = next[col]++;
        rowind[slot] = row;
        values[slot] = value;
    };
    for (arma::uword k = 0; k < nbr; ++k) {
        const arma::uword f = ends.f[k];
        const arma::uword t = ends.t[k];
        const double wf = ends.wf[k];
        const double wt = ends.wt[k];
        if (wf != 0.0) {
            put(f, f, ff[k] * (wf * wf));
        }
        if (wt != 0.0) {
            put(t, t, tt[k] * (wt * wt));
        }
        if (wf != 0.0 && wt != 0.0) {
            put(t, f, ft[k] * (wf * wt));
            put(f, t, tf[k] * (wt * wf));
        }
    }
    if (shunt != nullptr) {
        for (arma::uword i = 0; i < nbus; ++i) {
            if ((*shunt)[i] != E(0)) {
                put(i, i, (*shunt)[i]);
            }
        }
    }

    arma::uvec colptr(nbus + 1, arma::fill::none);
    arma::uword* rows = rowind.memptr();
    E* vals = values.memptr();
    std::vector<std::pair<arma::uword, E>> scratch;
    arma::uword n = 0;
    colptr[0] = 0;
    for (arma::uword j = 0; j < nbus; ++j) {
        const arma::uword first = start[j];
        const arma::uword last = start[j + 1];
        // Columns of a grid hold a handful of entries: insertion sort; both sorts are stable, so equal rows sum in
        // the order they were placed.
        if (last - first > 32) {
            scratch.clear();
            for (arma::uword p = first; p < last; ++p) {
                scratch.emplace_back(rows[p], vals[p]);
            }
            std::stable_sort(scratch.begin(), scratch.end(),
                             [](const std::pair<arma::uword, E>& a, const std::pair<arma::uword, E>& b) {
                                 return a.first < b.first;
                             });
            for (arma::uword p = first; p < last; ++p) {
                rows[p] = scratch[p - first].first;
                vals[p] = scratch[p - first].second;
            }
        } else {
            for (arma::uword p = first + 1; p < last; ++p) {
                const arma::uword r = rows[p];
                const E v = vals[p];
                arma::uword q = p;
                while (q > first && rows[q - 1] > r) {
                    rows[q] = rows[q - 1];
                    vals[q] = vals[q - 1];
                    --q;
                }
                rows[q] = r;
                vals[q] = v;
            }
        }
        for (arma::uword p = first; p < last;) {
            const arma::uword row = rows[p];
            E sum = vals[p];
            for (++p; p < last && rows[p] == row; ++p) {
                sum += vals[p];
            }
            if (keepZeros || sum != E(0)) {
                rows[n] = row;
                vals[n] = sum;
                ++n;
            }
        }
        colptr[j + 1] = n;
    }
    if (n < total) {
        rowind.resize(n);
        values.resize(n);
    }
    return makeSparse(nbus, nbus, rowind, colptr, values, keepZeros);
}

} // namespace ondrix
