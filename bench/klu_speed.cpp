// The Newton matrix's factorisations through SparseLu against the library's own calls on the same matrices: what our
// layer adds to KLU. For the Newton matrix at the flat start and at the solution of each grid's largest island:
//   library  klu_factor and klu_refactor with the library's defaults (max scaling, pivot tolerance 0.001), then
//            without scaling and with our pivot tolerance 0.01, on the analysis of the same ordering
//   ours     SparseLu::factorize on an object holding factors of the pattern (a Newton solve's first iteration in a
//            study), SparseLu::refactorize (its later iterations), and a solve
// medians of the runs. This bench calls the library itself (the engine reaches it only through sparse_lu.cpp) to
// have its figures for the same matrices.
//   bench_klu_speed [runs] [grids...]   defaults: 21 runs; case2383wp case_ACTIVSg10k case13659pegase

#include "core/logger.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/sparse_lu.h"

#include "bench_support.h"

#include <suitesparse/klu.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ondrix;
using bench::median;
using bench::secondsSince;

namespace {

using Long = SuiteSparse_long;

// The Newton matrix at the island's start (pf built, no iteration) or at its solution.
SparseMatrix newtonMatrix(const NumericalCircuit& island, bool solved) {
    PowerFlowOptions options;
    options.control_Q = false;
    const auto [Qmax, Qmin] = island.get_reactive_power_limits();
    PfBasicFormulation pf(island.bus_data.Vbus, island.get_power_injections_pu(), island.get_current_injections_pu(),
                          island.get_admittance_injections_pu(), Qmin, Qmax, island, options);
    if (solved) {
        Logger logger;
        solveNewtonRaphson(pf, 1e-8, 30, 1.0, logger, nullptr);
    }
    return *pf.get_newton_system().A;
}

struct Library {
    std::vector<Long> p, i;
    klu_l_common common;
    klu_l_symbolic* symbolic = nullptr;
    klu_l_numeric* numeric = nullptr;

    Library(const SparseMatrix& A, int scale, double tol)
        : p(A.col_ptrs, A.col_ptrs + A.n_cols + 1), i(A.row_indices, A.row_indices + A.n_nonzero) {
        klu_l_defaults(&common);
        common.scale = scale;
        common.tol = tol;
        symbolic = klu_l_analyze(static_cast<Long>(A.n_cols), p.data(), i.data(), &common);
    }
    ~Library() {
        if (numeric) {
            klu_l_free_numeric(&numeric, &common);
        }
        klu_l_free_symbolic(&symbolic, &common);
    }
    double factor(const SparseMatrix& A) {
        if (numeric) {
            klu_l_free_numeric(&numeric, &common);
        }
        const auto t0 = std::chrono::steady_clock::now();
        numeric = klu_l_factor(p.data(), i.data(), const_cast<double*>(A.values), symbolic, &common);
        return secondsSince(t0);
    }
    double refactor(const SparseMatrix& A) {
        const auto t0 = std::chrono::steady_clock::now();
        klu_l_refactor(p.data(), i.data(), const_cast<double*>(A.values), symbolic, numeric, &common);
        return secondsSince(t0);
    }
    // L and the pivot rows copied out, as the pivot check of a first factorisation reads them.
    double extract() {
        const std::size_t n = static_cast<std::size_t>(numeric->n);
        const std::size_t lnz = static_cast<std::size_t>(numeric->lnz);
        lp.resize(n + 1);
        li.resize(lnz);
        lx.resize(lnz);
        pr.resize(n);
        const auto t0 = std::chrono::steady_clock::now();
        klu_l_extract(numeric, symbolic, lp.data(), li.data(), lx.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, pr.data(), nullptr, nullptr, nullptr, &common);
        return secondsSince(t0);
    }
    double rcond() {
        const auto t0 = std::chrono::steady_clock::now();
        klu_l_rcond(symbolic, numeric, &common);
        return secondsSince(t0);
    }
    std::vector<Long> lp, li, pr;
    std::vector<double> lx;
    long long nnz() const { return numeric ? numeric->lnz + numeric->unz - numeric->n + numeric->nzoff : 0; }
    double flops() {
        klu_l_flops(symbolic, numeric, &common);
        return common.flops;
    }
};

void benchMatrix(const std::string& what, const SparseMatrix& A, int runs) {
    A.sync();
    std::printf("%s: %llu x %llu, %llu stored entries\n", what.c_str(), static_cast<unsigned long long>(A.n_rows),
                static_cast<unsigned long long>(A.n_cols), static_cast<unsigned long long>(A.n_nonzero));
    struct Setting {
        const char* name;
        int scale;
        double tol;
    };
    for (const Setting& s :
         {Setting{"library defaults (max scaling, tol 0.001)", 2, 0.001}, Setting{"no scaling, tol 0.001", 0, 0.001},
          Setting{"max scaling, tol 0.01", 2, 0.01}, Setting{"no scaling, tol 0.01", 0, 0.01},
          Setting{"no scaling nor checks, tol 0.01", -1, 0.01}}) {
        Library lib(A, s.scale, s.tol);
        std::vector<double> factor, refactor, extract, rcond;
        for (int r = 0; r < runs; ++r) {
            factor.push_back(lib.factor(A));
            refactor.push_back(lib.refactor(A));
            extract.push_back(lib.extract());
            rcond.push_back(lib.rcond());
        }
        std::printf("  library, %-42s factor %8.3f ms   refactor %8.3f ms   (extract L %.3f ms, rcond %.3f ms)   L+U "
                    "nnz %lld, %.0f flops, %lld blocks\n",
                    s.name, 1e3 * median(factor), 1e3 * median(refactor), 1e3 * median(extract), 1e3 * median(rcond),
                    lib.nnz(), lib.flops(), static_cast<long long>(lib.symbolic->nblocks));
    }
    RealSparseLu lu;
    lu.factorize(A);
    std::vector<double> factor, refactor, solve;
    RealVector b(A.n_rows, arma::fill::ones);
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        lu.factorize(A);
        factor.push_back(secondsSince(t0));
        t0 = std::chrono::steady_clock::now();
        lu.refactorize(A);
        refactor.push_back(secondsSince(t0));
        RealVector x = b;
        t0 = std::chrono::steady_clock::now();
        lu.solveInPlace(x);
        solve.push_back(secondsSince(t0));
    }
    std::printf("  ours: factorize on held factors %8.3f ms   refactorize %8.3f ms   solve %8.3f ms   L+U nnz %lld\n\n",
                1e3 * median(factor), 1e3 * median(refactor), 1e3 * median(solve), lu.factorNonzeros());
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::vector<std::string> names;
    for (int a = 2; a < argc; ++a) {
        names.emplace_back(argv[a]);
    }
    if (names.empty()) {
        names = {"case2383wp", "case_ACTIVSg10k", "case13659pegase"};
    }
    std::printf("load average %s\n", bench::loadAverage().c_str());
    for (const std::string& name : names) {
        const std::optional<MultiCircuit> grid = bench::readReferenceCase(name);
        if (!grid) {
            continue;
        }
        const NumericalCircuit island = bench::largestIsland(*grid);
        benchMatrix(name + ", Newton matrix at the start", newtonMatrix(island, false), runs);
        benchMatrix(name + ", Newton matrix at the solution", newtonMatrix(island, true), runs);
    }
    std::printf("load average %s\n", bench::loadAverage().c_str());
    return 0;
}
