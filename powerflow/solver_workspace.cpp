/*
 * Keeps, per thread, what successive solves can reuse: admittance models, Newton patterns and
 * sparse LU factorisations. A request for a model or a pattern looks among the thread's own, then
 * on the StudyShare if a scope has set one, and builds only when neither has it. LU slots stay
 * with their thread and are handed out as leases that mark them busy. The scope classes change the
 * thread's workspace while they live and put the former value back, so nested ones must end in the
 * reverse order of their creation.
 */
#include "powerflow/solver_workspace.h"

#include "core/cancellation.h"
#include "core/vector_helpers.h"
#include "numerical/connectivity_matrices.h"
#include "numerical/numerical_circuit.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

namespace ondrix {

namespace {

// Equal means the same compressed columns byte for byte. Both matrices are synced first, because
// Armadillo may still hold recent writes in its element cache, outside the arrays compared here.
// The sizes are checked before the arrays, so memcmp never reads past the shorter one, and a
// matrix without entries is equal without its row and value pointers being touched.
bool sameBits(const IntSparseMatrix& a, const IntSparseMatrix& b) {
    a.sync();
    b.sync();
    return a.n_rows == b.n_rows && a.n_cols == b.n_cols && a.n_nonzero == b.n_nonzero &&
           std::memcmp(a.col_ptrs, b.col_ptrs, (a.n_cols + 1) * sizeof(arma::uword)) == 0 &&
           (a.n_nonzero == 0 || (std::memcmp(a.row_indices, b.row_indices, a.n_nonzero * sizeof(arma::uword)) == 0 &&
                                 std::memcmp(a.values, b.values, a.n_nonzero * sizeof(a.values[0])) == 0));
}

// Atomic because workers on several threads add to them. The last one also hands out the pattern
// ids, which therefore start at 1 and do not repeat between threads.
std::atomic<std::uint64_t> networks_built_in_process{0};
std::atomic<std::uint64_t> rows_built_in_process{0};
std::atomic<std::uint64_t> patterns_built_in_process{0};

} // namespace

// What get_admittance_matrices() reads, as it was when the model was built, and the model. Never changed once kept:
// the workers of a study's share compare and take one another's.
struct SolverWorkspace::Network {
    // The key: copies of the circuit's data, so that a later change of the circuit shows up as a
    // difference instead of changing the key along with it.
    RealVector R, X, G, B, tap_module, tap_angle, vtap_f, vtap_t;
    IntVector active;
    Int64Vector F, T;
    IntSparseMatrix Cf, Ct;
    ComplexVector Yshunt_bus;
    std::shared_ptr<const AdmittanceMatrices> model;
    std::uint64_t last_use = 0;

    // Fills only the key; the model stays null until the builder in admittancesOf sets it.
    explicit Network(const NumericalCircuit& nc, const ComplexVector& Yshunt)
        : R(nc.passive_branch_data.R), X(nc.passive_branch_data.X), G(nc.passive_branch_data.G),
          B(nc.passive_branch_data.B), tap_module(nc.active_branch_data.tap_module),
          tap_angle(nc.active_branch_data.tap_angle), vtap_f(nc.passive_branch_data.virtual_tap_f),
          vtap_t(nc.passive_branch_data.virtual_tap_t), active(nc.passive_branch_data.active),
          F(nc.passive_branch_data.F), T(nc.passive_branch_data.T), Cf(nc.passive_branch_data.C_branch_bus_f),
          Ct(nc.passive_branch_data.C_branch_bus_t), Yshunt_bus(Yshunt) {
        // Their element caches settled now, so that comparisons on several threads only read them.
        Cf.sync();
        Ct.sync();
    }

    // Compares bits, not values within a tolerance: one tap module moved from 1.0 to 1.01 makes
    // another network. It must not read model, since a share calls it on networks whose model
    // another thread is still building. Data that get_admittance_matrices() comes to depend on has
    // to be added here and to the constructor, or a stale model would be returned.
    bool holds(const NumericalCircuit& nc, const ComplexVector& Yshunt) const {
        const PassiveBranchData& p = nc.passive_branch_data;
        const ActiveBranchData& a = nc.active_branch_data;
        return sameBits(R, p.R) && sameBits(X, p.X) && sameBits(G, p.G) && sameBits(B, p.B) &&
               sameBits(tap_module, a.tap_module) && sameBits(tap_angle, a.tap_angle) &&
               sameBits(vtap_f, p.virtual_tap_f) && sameBits(vtap_t, p.virtual_tap_t) && sameBits(active, p.active) &&
               sameBits(F, p.F) && sameBits(T, p.T) && sameBits(Yshunt_bus, Yshunt) && sameBits(Cf, p.C_branch_bus_f) &&
               sameBits(Ct, p.C_branch_bus_t);
    }
};

struct SolverWorkspace::LuLease::Slot {
    RealSparseLu lu;
    StepVectors vectors;
    // Set while a lease holds the slot. A busy slot is neither leased again nor erased, which
    // keeps the lease's pointer valid.
    bool busy = false;
    std::uint64_t last_use = 0;
    // markFactorsOf: the layout, and the factorisation of lu it named.
    std::uint64_t marked_layout = 0;
    std::uint64_t marked_factorisation = 0;
};

// The source is left empty, so that only one of the two leases frees the slot.
SolverWorkspace::LuLease::LuLease(LuLease&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}

SolverWorkspace::LuLease& SolverWorkspace::LuLease::operator=(LuLease&& other) noexcept {
    if (this != &other) {
        // The slot held so far goes back before the other's is taken over; the self-assignment
        // test keeps a lease from freeing its own slot.
        if (slot_) {
            slot_->busy = false;
        }
        slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
}

// Only the busy mark is cleared: the factors and vectors stay in the slot for the next lease.
SolverWorkspace::LuLease::~LuLease() {
    if (slot_) {
        slot_->busy = false;
    }
}

// Needs a lease that holds a slot; a moved-from one, or the empty one leaseFactorsOf may return,
// must not be dereferenced.
RealSparseLu& SolverWorkspace::LuLease::operator*() const {
    return slot_->lu;
}

SolverWorkspace::StepVectors& SolverWorkspace::LuLease::vectors() const {
    return slot_->vectors;
}

// Ties the layout to the factorisation present now. If factorisations() stands at 7 here and the
// slot is factorised once more, the 8 no longer matches and leaseFactorsOf passes the slot over.
void SolverWorkspace::LuLease::markFactorsOf(std::uint64_t layout) const {
    slot_->marked_layout = layout;
    slot_->marked_factorisation = slot_->lu.factorisations();
}

// Finds factors that can be used as they are, without factorising again. It never creates or
// evicts a slot: when no idle one carries a current mark, or the layout is 0, the caller gets an
// empty lease and has to go through leaseLu.
SolverWorkspace::LuLease SolverWorkspace::leaseFactorsOf(const SparseMatrix& A, std::uint64_t layout) {
    if (layout == 0) {
        return LuLease();
    }
    for (const auto& s : slots_) {
        if (!s->busy && s->marked_layout == layout && s->marked_factorisation == s->lu.factorisations() && s->lu.ok() &&
            s->lu.hasPattern(A, layout)) {
            s->busy = true;
            s->last_use = ++tick_;
            return LuLease(s.get());
        }
    }
    return LuLease();
}

// Keeps the flag's former value, so that a nested scope hands the outer one's setting back.
SolverWorkspace::ContinuingSolves::ContinuingSolves(bool continuing)
    : workspace_(SolverWorkspace::forThisThread()), previous_(workspace_.continuing_) {
    workspace_.continuing_ = continuing;
}

SolverWorkspace::ContinuingSolves::~ContinuingSolves() {
    workspace_.continuing_ = previous_;
}

SolverWorkspace::SolverWorkspace() = default;
SolverWorkspace::~SolverWorkspace() = default;

// One workspace per thread, living until the thread ends. Its members are used without a lock, so
// a reference to it must not be passed to another thread.
SolverWorkspace& SolverWorkspace::forThisThread() {
    thread_local SolverWorkspace workspace;
    return workspace;
}

// Prefers an idle slot that already has this pattern, then a new slot while there is room, then
// the idle slot unused for longest. The caller still has to factorise: the slot may hold the
// factors of other values or of another pattern.
SolverWorkspace::LuLease SolverWorkspace::leaseLu(const SparseMatrix& A, std::uint64_t pattern_key) {
    ++tick_;
    LuLease::Slot* chosen = nullptr;
    for (const auto& s : slots_) {
        if (!s->busy && s->lu.hasPattern(A, pattern_key)) {
            chosen = s.get();
            break;
        }
    }
    if (!chosen && slots_.size() < kKeptPatterns) {
        // Each slot is allocated on its own, so its address survives when the vector grows or
        // loses other entries.
        slots_.push_back(std::make_unique<LuLease::Slot>());
        chosen = slots_.back().get();
    }
    if (!chosen) {
        for (const auto& s : slots_) {
            if (!s->busy && (!chosen || s->last_use < chosen->last_use)) {
                chosen = s.get();
            }
        }
    }
    if (!chosen) {
        // Every kept one is in use by solves nested on this thread: one more, beyond the count kept.
        slots_.push_back(std::make_unique<LuLease::Slot>());
        chosen = slots_.back().get();
    }
    chosen->busy = true;
    chosen->last_use = tick_;
    // Beyond the count kept, idle ones go, the least recently used first.
    while (slots_.size() > kKeptPatterns) {
        // The chosen slot is already busy here, so this search cannot pick it.
        auto oldest = slots_.end();
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if (!(*it)->busy && (oldest == slots_.end() || (*it)->last_use < (*oldest)->last_use)) {
                oldest = it;
            }
        }
        // All are in use: the surplus stays until a later call finds idle ones.
        if (oldest == slots_.end()) {
            break;
        }
        // Carried over so that the total from analyses() does not fall when a slot goes.
        dropped_analyses_ += (*oldest)->lu.analyses();
        slots_.erase(oldest);
    }
    return LuLease(chosen);
}

// While the loan lives, admittancesOf answers for this circuit with the lent model. The circuit is
// recognised by its address alone and its data is not compared, so the caller must lend a model
// that fits it and keep the circuit unchanged meanwhile.
SolverWorkspace::NetworkLoan::NetworkLoan(const NumericalCircuit& circuit,
                                          std::shared_ptr<const AdmittanceMatrices> model)
    : workspace_(SolverWorkspace::forThisThread()), previous_circuit_(workspace_.lent_circuit_),
      previous_model_(std::move(workspace_.lent_model_)) {
    workspace_.lent_circuit_ = &circuit;
    workspace_.lent_model_ = std::move(model);
}

SolverWorkspace::NetworkLoan::~NetworkLoan() {
    workspace_.lent_circuit_ = previous_circuit_;
    workspace_.lent_model_ = std::move(previous_model_);
}

// The objects of each kind that the workers built. Each entry names its object weakly once built, and holds it
// (its key already set) while its builder runs, so that a worker that asks for it meanwhile waits for it rather than
// build a copy of its own. The last ones asked for are also kept, as many as a thread keeps: one that a worker
// dropped, or built before it left, is still there for the others while the study runs.
struct SolverWorkspace::StudyShare::Shelves {
    template <class T> struct Entry {
        std::shared_ptr<const T> building;
        std::weak_ptr<const T> built;
    };
    template <class T> struct Shelf {
        explicit Shelf(std::size_t kept) : kept(kept) {}
        std::vector<std::shared_ptr<Entry<T>>> entries;
        std::vector<std::shared_ptr<const T>> recent; // the least recently asked for first
        std::size_t kept;

        // Moves the object to the end, dropping the first when a new one finds the shelf full.
        // With room for two and A, B kept, asking for A gives B, A, and then C gives A, C. The
        // reference returned points into recent, so it has to be copied before the lock is
        // released.
        const std::shared_ptr<const T>& asked(std::shared_ptr<const T> object) {
            const auto it = std::find(recent.begin(), recent.end(), object);
            if (it != recent.end()) {
                recent.erase(it);
            } else if (recent.size() >= kept) {
                recent.erase(recent.begin());
            }
            recent.push_back(std::move(object));
            return recent.back();
        }
    };

    // Guards all three shelves. It is not recursive, so match and make, which run under it, must
    // not ask the share for anything.
    std::mutex mutex;
    // One condition for all shelves and entries, hence notify_all: waking a single waiter could
    // reach one that waits for another object.
    std::condition_variable built;
    Shelf<Network> networks{kKeptNetworks};
    Shelf<NetworkRows> rows{kKeptNetworks};
    Shelf<NewtonPattern> patterns{kKeptNewtonPatterns};

    // The object on the shelf that match accepts, else one that make() gives (its key set) and fill completes,
    // built outside the lock and put on the shelf. A build that throws leaves nothing behind: whoever waited for it
    // looks again and builds it itself.
    template <class T, class Match, class Make, class Fill>
    std::shared_ptr<const T> obtain(Shelf<T>& shelf, const Match& match, const Make& make, const Fill& fill) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            std::shared_ptr<Entry<T>> pending;
            for (auto it = shelf.entries.begin(); it != shelf.entries.end();) {
                const Entry<T>& e = **it;
                // The builder is filling this object without the lock, so match may read only the
                // key that make set, and fill must leave that key alone.
                if (e.building) {
                    if (match(*e.building)) {
                        // Holding the entry itself keeps it valid for the wait below even if a
                        // failed build takes it off the shelf.
                        pending = *it;
                        break;
                    }
                    ++it;
                } else if (std::shared_ptr<const T> object = e.built.lock()) {
                    if (match(*object)) {
                        return shelf.asked(std::move(object));
                    }
                    ++it;
                } else {
                    it = shelf.entries.erase(it); // kept by no one any more
                }
            }
            if (!pending) {
                break;
            }
            {
                // The worker that builds may pause its call meanwhile (a signal handler in Python): this one does not
                // hold it up, and goes back to work without the lock, which a working thread may need first.
                const WaitingScope waiting;
                built.wait(lock, [&] { return !pending->building; });
                lock.unlock();
            }
            // The shelf may have changed during the wait, so the search starts over: it finds the
            // finished object, or nothing if the build failed.
            lock.lock();
        }
        // The lock has been held since the search found nothing and stays held until the entry is
        // on the shelf. Otherwise two workers could both miss the object and both build it.
        const std::shared_ptr<T> object = make();
        const auto entry = std::make_shared<Entry<T>>();
        entry->building = object;
        shelf.entries.push_back(entry);
        lock.unlock();
        try {
            fill(*object);
        } catch (...) {
            lock.lock();
            // The entry is still there, since the search above erases only entries that are not
            // being built.
            shelf.entries.erase(std::find(shelf.entries.begin(), shelf.entries.end(), entry));
            entry->building.reset();
            lock.unlock();
            built.notify_all();
            throw;
        }
        lock.lock();
        // Set before building is cleared: an entry with neither would be taken for one no longer
        // kept and erased.
        entry->built = object;
        entry->building.reset();
        const std::shared_ptr<const T> kept = shelf.asked(object);
        lock.unlock();
        built.notify_all();
        return kept;
    }
};

SolverWorkspace::StudyShare::StudyShare() : shelves_(std::make_unique<Shelves>()) {}
SolverWorkspace::StudyShare::~StudyShare() = default;

// Requests on this thread use the share until the scope ends. Only its address is stored, so the
// share must outlive the scope.
SolverWorkspace::StudyShare::Scope::Scope(StudyShare& share)
    : workspace_(SolverWorkspace::forThisThread()), previous_(workspace_.share_) {
    workspace_.share_ = &share;
}

SolverWorkspace::StudyShare::Scope::~Scope() {
    workspace_.share_ = previous_;
}

// The counters are read one after another, so while workers are building they need not belong to
// the same moment.
SolverWorkspace::BuiltInProcess SolverWorkspace::builtInProcess() {
    BuiltInProcess built;
    built.networks = networks_built_in_process.load();
    built.shared_rows = rows_built_in_process.load();
    built.newton_patterns = patterns_built_in_process.load();
    return built;
}

// The model stays valid for as long as the caller holds the pointer, even after the network has
// been evicted here. Since it may be in use by several threads, it must not be modified.
std::shared_ptr<const AdmittanceMatrices> SolverWorkspace::admittancesOf(const NumericalCircuit& nc) {
    ++tick_;
    if (lent_circuit_ == &nc && lent_model_) {
        return lent_model_;
    }
    // Part of the key, so it is computed for each request that no loan answers.
    const ComplexVector Yshunt = nc.get_yshunt_bus_pu();
    for (KeptNetwork& n : networks_) {
        if (n.network->holds(nc, Yshunt)) {
            n.last_use = tick_;
            return n.network->model;
        }
    }
    const auto make = [&] { return std::make_shared<Network>(nc, Yshunt); };
    const auto fill = [&](Network& n) {
        auto model = std::make_shared<AdmittanceMatrices>(nc.get_admittance_matrices(nc.get_connectivity_matrices()));
        // Settled now, so that the formulations on several threads only read them.
        model->Ybus.sync();
        model->Yf.sync();
        model->Yt.sync();
        n.model = std::move(model);
        // Counts only what this thread built itself; a network taken from the share adds nothing.
        ++networks_built_;
        ++networks_built_in_process;
    };
    std::shared_ptr<const Network> network;
    if (share_) {
        StudyShare::Shelves& s = *share_->shelves_;
        network = s.obtain(
            s.networks, [&](const Network& n) { return n.holds(nc, Yshunt); }, make, fill);
    } else {
        const std::shared_ptr<Network> built = make();
        fill(*built);
        network = built;
    }
    // Only this thread's reference is dropped; a share may still keep the network for the others.
    if (networks_.size() >= kKeptNetworks) {
        const auto oldest = std::min_element(networks_.begin(), networks_.end(),
                                             [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
        networks_.erase(oldest);
    }
    networks_.push_back({network, tick_});
    return network->model;
}

// Rows are offered only under a share, for a model that is not lent; otherwise the result is null
// and the caller has to do without them.
std::shared_ptr<const SolverWorkspace::NetworkRows>
SolverWorkspace::sharedRowsOf(const std::shared_ptr<const AdmittanceMatrices>& model) {
    if (!share_ || !model || lends(model.get())) {
        return nullptr;
    }
    StudyShare::Shelves& s = *share_->shelves_;
    return s.obtain(
        s.rows, [&](const NetworkRows& r) { return r.of.lock() == model; },
        [&] {
            auto rows = std::make_shared<NetworkRows>();
            rows->of = model;
            return rows;
        },
        [&](NetworkRows& r) {
            r.ybus.assign(model->Ybus);
            r.yf.assign(model->Yf);
            r.yt.assign(model->Yt);
            ++rows_built_in_process;
        });
}

// The key is the network object and both lists, compared element by element: 1, 4 and 4, 1 are
// different patterns. build receives a pattern whose key is already set and must fill in the rest.
std::shared_ptr<const SolverWorkspace::NewtonPattern>
SolverWorkspace::newtonPatternOf(const std::shared_ptr<const AdmittanceMatrices>& network,
                                 const std::vector<long long>& fixed_a, const std::vector<long long>& fixed_m,
                                 const std::function<void(NewtonPattern&)>& build) {
    ++tick_;
    const auto matches = [&](const NewtonPattern& p) {
        return p.network.lock() == network && p.fixed_a == fixed_a && p.fixed_m == fixed_m;
    };
    for (KeptNewtonPattern& p : newton_patterns_) {
        if (matches(*p.pattern)) {
            p.last_use = tick_;
            return p.pattern;
        }
    }
    const auto make = [&] {
        auto p = std::make_shared<NewtonPattern>();
        p->network = network;
        p->fixed_a = fixed_a;
        p->fixed_m = fixed_m;
        return p;
    };
    const auto fill = [&](NewtonPattern& p) {
        build(p);
        // Settled before others can see the pattern, as they read it without a lock.
        p.matrix.sync();
        p.id = ++patterns_built_in_process;
        ++newton_patterns_built_;
    };
    std::shared_ptr<const NewtonPattern> pattern;
    // A pattern of a lent network is built for this thread alone and kept off the share.
    if (share_ && !lends(network.get())) {
        StudyShare::Shelves& s = *share_->shelves_;
        pattern = s.obtain(s.patterns, matches, make, fill);
    } else {
        const std::shared_ptr<NewtonPattern> built = make();
        fill(*built);
        pattern = built;
    }
    if (newton_patterns_.size() >= kKeptNewtonPatterns) {
        const auto oldest = std::min_element(newton_patterns_.begin(), newton_patterns_.end(),
                                             [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
        *oldest = {pattern, tick_};
    } else {
        newton_patterns_.push_back({pattern, tick_});
    }
    return pattern;
}

// Analyses of the slots still kept plus those of the slots erased, for this thread's workspace
// only.
std::uint64_t SolverWorkspace::analyses() const {
    std::uint64_t n = dropped_analyses_;
    for (const auto& s : slots_) {
        n += s->lu.analyses();
    }
    return n;
}

// Because the layout stands in for a comparison, a system whose pattern changes must come with
// another layout.
bool factorNewtonSystem(RealSparseLu& lu, const NewtonSystem& system, bool fresh) {
    // The layout names the pattern (one per placement in the process): the LU compares it no further.
    return fresh ? lu.factorize(*system.A, system.layout) : lu.refactorize(*system.A, system.layout);
}

// Solves for the step dx with right-hand side -f, using factors lu must already hold for this
// system. Without row_places, A is the Jacobian itself. With them, residuals and unknowns sit at
// given places in a larger A, and col_places must be set too. If the solve fails, dx is
// overwritten in the first case and untouched in the second.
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
    // Rows without a residual keep a zero right-hand side. With four rows, places 0 and 2 and f =
    // 0.3, -0.1, work becomes -0.3, 0, 0.1, 0.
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
