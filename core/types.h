#pragma once

#include <armadillo>

#include <cstdint>
#include <string>
#include <vector>

namespace ondrix {

// The numeric vocabulary shared from the device model down to the Python casters. Armadillo's own types are used
// directly: wrapping them would only add copies.
using RealVector = arma::Col<double>;
using ComplexVector = arma::Col<std::complex<double>>;
using IntVector = arma::Col<std::int32_t>;
using Int64Vector = arma::Col<arma::sword>;
using IndexVector = arma::Col<arma::uword>;

using RealMatrix = arma::Mat<double>;
using ComplexMatrix = arma::Mat<std::complex<double>>;
using IndexMatrix = arma::Mat<arma::uword>;

using SparseMatrix = arma::SpMat<double>;
using ComplexSparseMatrix = arma::SpMat<std::complex<double>>;
using IntSparseMatrix = arma::SpMat<std::int32_t>;

using StringList = std::vector<std::string>;

static_assert(sizeof(arma::uword) == 8, "index vectors carry unsigned 64-bit entries");
// Set for the whole build (CMakeLists.txt, vz_deps): a unit compiled with Armadillo's default would lay the same
// types out otherwise.
static_assert(arma::arma_config::mat_prealloc == 2, "Armadillo's in-object room is ARMA_MAT_PREALLOC=2 everywhere");
static_assert(sizeof(arma::sword) == 8, "Int64Vector carries signed 64-bit entries");

} // namespace ondrix
