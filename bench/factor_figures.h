#pragma once

#include "powerflow/pf_formulation_template.h"
#include "powerflow/sparse_lu.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ondrix {

// Factor figures at the solution: nonzeros of L + U, a first factorisation (ordering included) and a repeat on the
// same pattern keeping its pivots, best of a few runs.
inline void printFactorFigures(PfFormulationTemplate& pf) {
    const SparseMatrix J = pf.get_jacobian();
    double fresh = 1e30;
    double repeat = 1e30;
    long long nnz = 0;
    for (int run = 0; run < 5; ++run) {
        RealSparseLu lu;
        const auto t0 = std::chrono::steady_clock::now();
        lu.factorize(J);
        const auto t1 = std::chrono::steady_clock::now();
        lu.refactorize(J);
        const auto t2 = std::chrono::steady_clock::now();
        fresh = std::min(fresh, std::chrono::duration<double>(t1 - t0).count());
        repeat = std::min(repeat, std::chrono::duration<double>(t2 - t1).count());
        nnz = lu.factorNonzeros();
    }
    std::printf("jacobian nnz %llu, L+U nnz %lld, factorisation %.3f ms first, %.3f ms same pattern\n",
                static_cast<unsigned long long>(J.n_nonzero), nnz, 1e3 * fresh, 1e3 * repeat);
}

} // namespace ondrix
