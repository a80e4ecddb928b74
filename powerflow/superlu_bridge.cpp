#include "powerflow/superlu_bridge.h"

#include <superlu/slu_ddefs.h>
#include <superlu/slu_zdefs.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace ondrix {

namespace {

// Scoped statistics record that the factorisation and solve routines require.
struct Stat {
    SuperLUStat_t stat;
    Stat() { StatInit(&stat); }
    ~Stat() { StatFree(&stat); }
};

// The library hands its dense blocks to BLAS, a few rows and columns at a time. A threaded OpenBLAS wakes its whole
// pool for each such call and spins on the hand-off: on a 20,000-unknown Jacobian that took seconds where one
// thread needs a tenth of one. Handing the count back after each call would wake the pool again (it spins for a
// while on every wake-up), so OpenBLAS is held to one thread from the first factorisation on; the engine runs its
// own workers instead. Other BLAS builds are left alone: the symbols are looked up, not linked.
void holdBlasToOneThread() {
    struct Control {
        int (*get)() = nullptr;
        void (*set)(int) = nullptr;
        Control() {
            get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
            set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
        }
    };
    static const Control c;
    if (c.get != nullptr && c.set != nullptr && c.get() != 1) {
        c.set(1);
    }
}

// The library counts the bytes of its block in an int.
constexpr long long kMaxWork = INT_MAX - 4096;

// Memory for the factors, mapped directly and offered to the kernel for huge pages: faulting fresh memory in 4 kB
// pages on a virtual machine cost more than the arithmetic of a grid of a few thousand buses. Never value-initialised:
// only the part the factors use is touched.
class WorkBlock {
public:
    WorkBlock() = default;
    explicit WorkBlock(std::size_t doubles) {
        const std::size_t bytes = doubles * sizeof(double);
        // Mostly never touched: reserve no swap for it.
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            return; // an empty block: the factorisation uses the library's own allocations
        }
#ifdef MADV_HUGEPAGE
        madvise(p, bytes, MADV_HUGEPAGE); // advice only: without huge pages the block works the same
#endif
        data_ = static_cast<double*>(p);
        doubles_ = doubles;
    }
    ~WorkBlock() {
        if (data_ != nullptr) {
            munmap(data_, doubles_ * sizeof(double));
        }
    }
    WorkBlock(WorkBlock&& o) noexcept : data_(o.data_), doubles_(o.doubles_) {
        o.data_ = nullptr;
        o.doubles_ = 0;
    }
    WorkBlock& operator=(WorkBlock&& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(doubles_, o.doubles_);
        return *this;
    }
    WorkBlock(const WorkBlock&) = delete;
    WorkBlock& operator=(const WorkBlock&) = delete;

    double* data() const {
        return data_;
    }
    std::size_t doubles() const {
        return doubles_;
    }

private:
    double* data_ = nullptr;
    std::size_t doubles_ = 0;
};

// A factorisation's memory outlives its owner on the thread that used it: the next factorisation there (the next
// solve of a time series) starts on pages already mapped.
struct SpareWork {
    WorkBlock block;
    ~SpareWork() { gone = true; }
    static thread_local bool gone; // set once the thread's spare is destroyed at its exit
};
thread_local bool SpareWork::gone = false;
thread_local SpareWork spare_work;

} // namespace

struct SuperLuFactors::State {
    bool complex_values = false;
    superlu_options_t options;
    SuperMatrix L{};
    SuperMatrix U{};
    GlobalLU_t glu{};
    bool have_factors = false;
    // The factors live in work, kept from one factorisation to the next, so a Newton iteration touches memory it
    // already owns; only a matrix too large for the library's 32-bit byte count uses the library's own allocations.
    bool factors_in_work = false;
    int n = 0;
    std::vector<int> perm_c;
    std::vector<int> perm_r;
    std::vector<int> etree;
    WorkBlock work;
    long long work_needed = 0;    // bytes the present pattern may take from work; 0: the library's own allocations
    bool diagonal_pivots = false; // the last factorisation succeeded with every pivot on the diagonal

    ~State() {
        if (!SpareWork::gone && work.doubles() > spare_work.block.doubles()) {
            spare_work.block = std::move(work);
        }
    }

    void reserveWork(long long bytes) {
        const std::size_t doubles = static_cast<std::size_t>(bytes) / sizeof(double) + 1;
        if (doubles <= work.doubles()) {
            return;
        }
        if (!SpareWork::gone && spare_work.block.doubles() >= doubles) {
            std::swap(work, spare_work.block);
            return;
        }
        // A quarter more than asked: the next pattern of a Newton solve is often a few entries larger, and a new
        // block means touching fresh pages again. Pages never touched cost nothing.
        const std::size_t with_room =
            std::min(doubles + doubles / 4, static_cast<std::size_t>(kMaxWork) / sizeof(double));
        work = WorkBlock(with_room);
    }
};

SuperLuFactors::SuperLuFactors(bool complex_values, bool symmetric) : s_(std::make_unique<State>()) {
    s_->complex_values = complex_values;
    set_default_options(&s_->options);
    // Minimum degree on the pattern of A' + A with diagonal pivots preferred: network matrices have a symmetric
    // pattern and pivot well on the diagonal, which keeps the fill of a symmetric ordering. The diagonal entry is the
    // pivot while it is at least the threshold times the column's largest candidate, otherwise that largest is.
    s_->options.ColPerm = MMD_AT_PLUS_A;
    s_->options.SymmetricMode = YES;
    s_->options.DiagPivotThresh = symmetric ? 0.001 : 0.1;
    s_->options.IterRefine = NOREFINE;
    s_->options.Equil = NO;
    s_->options.PrintStat = NO;
}

SuperLuFactors::~SuperLuFactors() {
    release();
}

void SuperLuFactors::release() {
    State& s = *s_;
    if (s.have_factors) {
        if (s.factors_in_work) {
            Destroy_SuperMatrix_Store(&s.L);
            Destroy_SuperMatrix_Store(&s.U);
        } else {
            Destroy_SuperNode_Matrix(&s.L);
            Destroy_CompCol_Matrix(&s.U);
        }
        s.have_factors = false;
    }
}

bool SuperLuFactors::hasFactors() const {
    return s_->have_factors;
}

long long SuperLuFactors::factorNonzeros() const {
    const State& s = *s_;
    if (!s.have_factors) {
        return 0;
    }
    // L holds the unit diagonal as well, U the pivots: count the diagonal once.
    return static_cast<long long>(static_cast<const SCformat*>(s.L.Store)->nnz) +
           static_cast<long long>(static_cast<const NCformat*>(s.U.Store)->nnz) - s.n;
}

int SuperLuFactors::factorize(int n, int nnz, int* col_ptrs, int* row_indices, void* values, bool reuse_ordering) {
    State& s = *s_;
    // Same pattern, the last factors in the library's own memory and every one of their pivots on the diagonal:
    // the library may refill those factors' arrays instead of allocating new ones (fresh memory to fault in). With
    // the diagonal as the given pivot row its pivot rule is then exactly that of a fresh factorisation: the given
    // row if it passes the threshold, else the diagonal if it does, else the largest. Same pivots, same factors.
    const bool same_rows = reuse_ordering && s.n == n && s.have_factors && !s.factors_in_work && s.diagonal_pivots;
    void* old_l_store = same_rows ? s.L.Store : nullptr; // the library reads the old factors, then makes new ones
    void* old_u_store = same_rows ? s.U.Store : nullptr;
    if (same_rows) {
        s.have_factors = false;
    } else {
        release();
    }
    s.diagonal_pivots = false;
    if (!reuse_ordering || s.n != n) {
        reuse_ordering = false;
        s.n = n;
        s.perm_c.assign(n, 0);
        s.perm_r.assign(n, 0);
        s.etree.assign(n, 0);
    }
    holdBlasToOneThread();
    SuperMatrix A;
    if (s.complex_values) {
        zCreate_CompCol_Matrix(&A, n, n, nnz, static_cast<doublecomplex*>(values), row_indices, col_ptrs, SLU_NC, SLU_Z,
                               SLU_GE);
    } else {
        dCreate_CompCol_Matrix(&A, n, n, nnz, static_cast<double*>(values), row_indices, col_ptrs, SLU_NC, SLU_D,
                               SLU_GE);
    }
    if (same_rows) {
        s.options.Fact = SamePattern_SameRowPerm;
    } else if (reuse_ordering) {
        s.options.Fact = SamePattern;
    } else {
        s.options.Fact = DOFACT;
        get_perm_c(s.options.ColPerm, &A, s.perm_c.data());
    }
    SuperMatrix AC;
    sp_preorder(&s.options, &A, s.perm_c.data(), s.etree.data(), &AC);
    const int panel = sp_ienv(1);
    const int relax = sp_ienv(2);
    const auto run = [&](void* work, int lwork) {
        int info = 0;
        Stat stat;
        if (s.complex_values) {
            zgstrf(&s.options, &AC, relax, panel, s.etree.data(), work, lwork, s.perm_c.data(), s.perm_r.data(), &s.L,
                   &s.U, &s.glu, &stat.stat, &info);
        } else {
            dgstrf(&s.options, &AC, relax, panel, s.etree.data(), work, lwork, s.perm_c.data(), s.perm_r.data(), &s.L,
                   &s.U, &s.glu, &stat.stat, &info);
        }
        return info;
    };
    // The library cannot run out of a block of its own safely (it crashes instead of reporting it), so the block
    // must hold the worst case: its estimate of the first arrays plus every array grown, in steps of half its
    // length, to the size of dense factors, and its working arrays. That bound fits the library's int byte count
    // up to some 6,500 unknowns; larger matrices use the library's own allocations.
    if (!reuse_ordering) {
        const long long value_size = s.complex_values ? 16 : 8;
        const long long m = n;
        const long long working =
            value_size * (m * panel + std::max(m, static_cast<long long>(sp_ienv(3) + sp_ienv(4)) * panel)) +
            static_cast<long long>(sizeof(int)) * ((2 * panel + 3 + NO_MARKER) * m + n);
        const long long dense = m * m * 2 * (value_size + static_cast<long long>(sizeof(int))) +
                                5 * (m + 1) * static_cast<long long>(sizeof(int));
        s.work_needed = 0;
        if (2 * dense + 2 * working < kMaxWork) {
            // The query leaves its table of memory kinds allocated (a normal run frees it itself).
            s.glu.expanders = nullptr;
            const long long estimate = static_cast<long long>(run(nullptr, -1)) - n;
            if (s.glu.expanders != nullptr) {
                superlu_free(s.glu.expanders);
                s.glu.expanders = nullptr;
            }
            const long long bytes = estimate + 2 * dense + 2 * working + 4096;
            if (estimate > 0 && bytes <= kMaxWork) {
                s.work_needed = bytes;
                s.reserveWork(bytes);
            }
        }
    }
    int info = n + 1;
    const long long block = static_cast<long long>(s.work.doubles() * sizeof(double));
    if (!same_rows && s.work_needed > 0 && block >= s.work_needed) {
        info = run(s.work.data(), static_cast<int>(std::min(block, kMaxWork)));
    }
    s.factors_in_work = info <= n;
    if (!s.factors_in_work) {
        info = run(nullptr, 0);
    }
    if (same_rows) {
        if (s.L.Store != old_l_store) {
            superlu_free(old_l_store);
        }
        if (s.U.Store != old_u_store) {
            superlu_free(old_u_store);
        }
    }
    Destroy_CompCol_Permuted(&AC);
    Destroy_SuperMatrix_Store(&A);
    // With a zero pivot the factors are complete and must be freed; after a memory failure there is nothing.
    s.have_factors = info >= 0 && info <= n;
    if (info > n) {
        s.n = 0;
    }
    if (info == 0 && !s.factors_in_work) {
        s.diagonal_pivots = true;
        for (int i = 0; i < n && s.diagonal_pivots; ++i) {
            s.diagonal_pivots = s.perm_r[i] == s.perm_c[i];
        }
    }
    return info;
}

int SuperLuFactors::solve(int nrhs, void* b) {
    State& s = *s_;
    holdBlasToOneThread();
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
