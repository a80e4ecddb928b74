#pragma once

#include "core/types.h"

#include <armadillo>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ondrix {

// The defaults of a data block's arrays, written in the memory each array already holds: an array given the length
// it had, or a shorter one, keeps its allocation (texts keep their capacity), so that a block reset for another
// compile of the same grid allocates nothing. Every block's constructor runs its reset, so a reset block and a new
// one cannot differ.

// SizesOnly gives each array its length and leaves its entries as they are: for a slice, which writes every entry
// of every array it resets right after. ExceptCompiled does so only for the arrays that a single compile writes for
// every element of the block (the block's reset names them, see compiledOnly), the defaults everywhere else: for
// the compile into kept storage, which writes those right after.
enum class ResetFill { Defaults, SizesOnly, ExceptCompiled };

// The fill of an array that a single compile writes for every element.
inline ResetFill compiledOnly(ResetFill fill) {
    return fill == ResetFill::ExceptCompiled ? ResetFill::SizesOnly : fill;
}

template <class T>
inline void resetArray(arma::Col<T>& v, std::uint64_t n, T value, ResetFill fill = ResetFill::Defaults) {
    v.set_size(n);
    if (fill != ResetFill::SizesOnly) {
        v.fill(value);
    }
}

template <class T>
inline void resetArray(std::vector<T>& v, std::uint64_t n, const T& value, ResetFill fill = ResetFill::Defaults) {
    if (fill != ResetFill::SizesOnly) {
        v.assign(n, value);
    } else {
        v.resize(n, value);
    }
}

inline void resetArray(std::vector<bool>& v, std::uint64_t n, bool value, ResetFill fill = ResetFill::Defaults) {
    if (fill != ResetFill::SizesOnly) {
        v.assign(n, value);
    } else {
        v.resize(n, value);
    }
}

inline void resetTexts(StringList& v, std::uint64_t n, ResetFill fill = ResetFill::Defaults) {
    if (fill != ResetFill::SizesOnly) {
        for (std::string& s : v) {
            s.clear();
        }
    }
    v.resize(n);
}

// An all-zero rows x cols matrix; in place when it has that shape and no entries.
template <class T> inline void resetSparse(arma::SpMat<T>& m, std::uint64_t rows, std::uint64_t cols) {
    if (m.col_ptrs == nullptr || m.n_rows != rows || m.n_cols != cols) {
        m = arma::SpMat<T>(rows, cols); // a moved-from matrix holds no arrays at all
        return;
    }
    m.mem_resize(0); // also drops a cached element view
    arma::uword* col_ptrs = arma::access::rwp(m.col_ptrs);
    for (arma::uword j = 0; j <= m.n_cols; ++j) {
        col_ptrs[j] = 0;
    }
}

} // namespace ondrix
