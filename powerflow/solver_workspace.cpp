#include "powerflow/solver_workspace.h"

#include <algorithm>
#include <utility>

namespace ondrix {

struct SolverWorkspace::LuLease::Slot {
    explicit Slot(bool symmetric_) : lu(symmetric_), symmetric(symmetric_) {}
    RealSparseLu lu;
    bool symmetric;
    bool busy = false;
    std::uint64_t last_use = 0;
};

SolverWorkspace::LuLease::LuLease(LuLease&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}

SolverWorkspace::LuLease& SolverWorkspace::LuLease::operator=(LuLease&& other) noexcept {
    if (this != &other) {
        if (slot_) {
            slot_->busy = false;
        }
        slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
}

SolverWorkspace::LuLease::~LuLease() {
    if (slot_) {
        slot_->busy = false;
    }
}

RealSparseLu& SolverWorkspace::LuLease::operator*() const {
    return slot_->lu;
}

SolverWorkspace::SolverWorkspace() = default;
SolverWorkspace::~SolverWorkspace() = default;

SolverWorkspace& SolverWorkspace::forThisThread() {
    thread_local SolverWorkspace workspace;
    return workspace;
}

SolverWorkspace::LuLease SolverWorkspace::leaseLu(const SparseMatrix& A, bool symmetric) {
    ++tick_;
    LuLease::Slot* chosen = nullptr;
    for (const auto& s : slots_) {
        if (!s->busy && s->symmetric == symmetric && s->lu.hasPattern(A)) {
            chosen = s.get();
            break;
        }
    }
    if (!chosen && slots_.size() < kKeptPatterns) {
        slots_.push_back(std::make_unique<LuLease::Slot>(symmetric));
        chosen = slots_.back().get();
    }
    if (!chosen) {
        for (const auto& s : slots_) {
            if (!s->busy && s->symmetric == symmetric && (!chosen || s->last_use < chosen->last_use)) {
                chosen = s.get();
            }
        }
    }
    if (!chosen) {
        // Every kept one of this kind is in use by solves nested on this thread: one more, beyond the count kept.
        slots_.push_back(std::make_unique<LuLease::Slot>(symmetric));
        chosen = slots_.back().get();
    }
    chosen->busy = true;
    chosen->last_use = tick_;
    // Beyond the count kept, idle ones go, the least recently used first.
    while (slots_.size() > kKeptPatterns) {
        auto oldest = slots_.end();
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if (!(*it)->busy && (oldest == slots_.end() || (*it)->last_use < (*oldest)->last_use)) {
                oldest = it;
            }
        }
        if (oldest == slots_.end()) {
            break;
        }
        dropped_analyses_ += (*oldest)->lu.analyses();
        slots_.erase(oldest);
    }
    return LuLease(chosen);
}

std::uint64_t SolverWorkspace::analyses() const {
    std::uint64_t n = dropped_analyses_;
    for (const auto& s : slots_) {
        n += s->lu.analyses();
    }
    return n;
}

bool factorNewtonSystem(RealSparseLu& lu, const NewtonSystem& system, bool fresh) {
    return fresh ? lu.factorize(*system.A) : lu.refactorize(*system.A);
}

bool solveNewtonSystem(RealSparseLu& lu, const NewtonSystem& system, const RealVector& f, RealVector& dx,
                       RealVector& work) {
    const SparseMatrix& A = *system.A;
    if (!system.row_places) {
        dx.set_size(f.n_elem);
        for (arma::uword i = 0; i < f.n_elem; ++i) {
            dx[i] = -f[i];
        }
        return lu.solveInPlace(dx);
    }
    work.zeros(A.n_rows);
    const IndexVector& rows = *system.row_places;
    for (arma::uword i = 0; i < f.n_elem; ++i) {
        work[rows[i]] = -f[i];
    }
    if (!lu.solveInPlace(work)) {
        return false;
    }
    const IndexVector& cols = *system.col_places;
    dx.set_size(cols.n_elem);
    for (arma::uword j = 0; j < cols.n_elem; ++j) {
        dx[j] = work[cols[j]];
    }
    return true;
}

} // namespace ondrix
