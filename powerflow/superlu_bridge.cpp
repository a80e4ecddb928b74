#include "powerflow/superlu_bridge.h"

#include <superlu/slu_ddefs.h>
#include <superlu/slu_zdefs.h>

#include <vector>

namespace ondrix {

namespace {

// Scoped statistics record that the factorisation and solve routines require.
struct Stat {
    SuperLUStat_t stat;
    Stat() { StatInit(&stat); }
    ~Stat() { StatFree(&stat); }
};

} // namespace

struct SuperLuFactors::State {
    bool complex_values = false;
    superlu_options_t options;
    SuperMatrix L{};
    SuperMatrix U{};
    GlobalLU_t glu{};
    bool have_factors = false;
    int n = 0;
    std::vector<int> perm_c;
    std::vector<int> perm_r;
    std::vector<int> etree;
};

SuperLuFactors::SuperLuFactors(bool complex_values, bool symmetric) : s_(std::make_unique<State>()) {
    s_->complex_values = complex_values;
    set_default_options(&s_->options);
    s_->options.ColPerm = COLAMD;
    s_->options.DiagPivotThresh = 1.0;
    s_->options.IterRefine = NOREFINE;
    s_->options.Equil = NO;
    s_->options.SymmetricMode = symmetric ? YES : NO;
    s_->options.PrintStat = NO;
}

SuperLuFactors::~SuperLuFactors() {
    release();
}

void SuperLuFactors::release() {
    if (s_->have_factors) {
        Destroy_SuperNode_Matrix(&s_->L);
        Destroy_CompCol_Matrix(&s_->U);
        s_->have_factors = false;
    }
}

bool SuperLuFactors::hasFactors() const {
    return s_->have_factors;
}

int SuperLuFactors::factorize(int n, int nnz, int* col_ptrs, int* row_indices, void* values, bool reuse_ordering) {
    State& s = *s_;
    release();
    if (!reuse_ordering || s.n != n) {
        reuse_ordering = false;
        s.n = n;
        s.perm_c.assign(n, 0);
        s.perm_r.assign(n, 0);
        s.etree.assign(n, 0);
    }
    SuperMatrix A;
    if (s.complex_values) {
        zCreate_CompCol_Matrix(&A, n, n, nnz, static_cast<doublecomplex*>(values), row_indices, col_ptrs, SLU_NC, SLU_Z,
                               SLU_GE);
    } else {
        dCreate_CompCol_Matrix(&A, n, n, nnz, static_cast<double*>(values), row_indices, col_ptrs, SLU_NC, SLU_D,
                               SLU_GE);
    }
    if (reuse_ordering) {
        s.options.Fact = SamePattern;
    } else {
        s.options.Fact = DOFACT;
        get_perm_c(s.options.ColPerm, &A, s.perm_c.data());
    }
    SuperMatrix AC;
    sp_preorder(&s.options, &A, s.perm_c.data(), s.etree.data(), &AC);
    const int panel = sp_ienv(1);
    const int relax = sp_ienv(2);
    int info = 0;
    {
        Stat stat;
        if (s.complex_values) {
            zgstrf(&s.options, &AC, relax, panel, s.etree.data(), nullptr, 0, s.perm_c.data(), s.perm_r.data(), &s.L,
                   &s.U, &s.glu, &stat.stat, &info);
        } else {
            dgstrf(&s.options, &AC, relax, panel, s.etree.data(), nullptr, 0, s.perm_c.data(), s.perm_r.data(), &s.L,
                   &s.U, &s.glu, &stat.stat, &info);
        }
    }
    Destroy_CompCol_Permuted(&AC);
    Destroy_SuperMatrix_Store(&A);
    // With a zero pivot the factors are complete and must be freed; after a memory failure there is nothing.
    s.have_factors = info >= 0 && info <= n;
    if (info > n) {
        s.n = 0;
    }
    return info;
}

int SuperLuFactors::solve(int nrhs, void* b) {
    State& s = *s_;
    SuperMatrix B;
    if (s.complex_values) {
        zCreate_Dense_Matrix(&B, s.n, nrhs, static_cast<doublecomplex*>(b), s.n, SLU_DN, SLU_Z, SLU_GE);
    } else {
        dCreate_Dense_Matrix(&B, s.n, nrhs, static_cast<double*>(b), s.n, SLU_DN, SLU_D, SLU_GE);
    }
    int info = 0;
    {
        Stat stat;
        if (s.complex_values) {
            zgstrs(NOTRANS, &s.L, &s.U, s.perm_c.data(), s.perm_r.data(), &B, &stat.stat, &info);
        } else {
            dgstrs(NOTRANS, &s.L, &s.U, s.perm_c.data(), s.perm_r.data(), &B, &stat.stat, &info);
        }
    }
    Destroy_SuperMatrix_Store(&B);
    return info;
}

int SuperLuFactors::originalColumn(int permuted) const {
    for (int c = 0; c < s_->n; ++c) {
        if (s_->perm_c[c] == permuted) {
            return c;
        }
    }
    return -1;
}

} // namespace ondrix
