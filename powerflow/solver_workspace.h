#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "numerical/admittance_matrices.h"
#include "numerical/island_cuts.h"
#include "powerflow/convergence_report.h"
#include "powerflow/pf_formulation_template.h"
#include "powerflow/iterative_solvers.h"
#include "powerflow/pf_kernels.h"
#include "powerflow/sparse_lu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ondrix {

class NumericalCircuit;

// What a thread keeps from one solve to the next, so that the time steps and calls it runs pay for the symbolic
// analysis of each matrix pattern once: the LU factorisations of the last patterns it met, the Newton step's work
// vectors, and the seconds its solves spent per stage. One per thread, made on first use and freed with the thread.
//
// Results never depend on what the workspace held before: the analysis depends on the pattern alone, and a solve's
// first factorisation chooses its pivots afresh (SparseLu::factorize).
class SolverWorkspace {
public:
    static SolverWorkspace& forThisThread();

    // The work vectors of a Newton step: the step and the right-hand side in the matrix's layout. They go with an LU
    // lease, so a thread's solves reuse them from one call to the next.
    struct StepVectors {
        RealVector dx;
        RealVector rhs;
    };

    // An LU held for one solve: the idle one whose analysis is of A's pattern when there is one, otherwise the
    // least recently used idle one (or a new one while fewer than kKeptPatterns are kept).
    class LuLease {
    public:
        LuLease() = default;
        LuLease(LuLease&& other) noexcept;
        LuLease& operator=(LuLease&& other) noexcept;
        LuLease(const LuLease&) = delete;
        LuLease& operator=(const LuLease&) = delete;
        ~LuLease();
        explicit operator bool() const { return slot_ != nullptr; }
        RealSparseLu& operator*() const;
        RealSparseLu* operator->() const { return &**this; }
        StepVectors& vectors() const;
        // The factors held are those of a converged solve's last Newton system of this layout
        // (NewtonSystem::layout): a solve that continues from its solution may step with them (leaseFactorsOf).
        void markFactorsOf(std::uint64_t layout) const;

    private:
        friend class SolverWorkspace;
        struct Slot;
        explicit LuLease(Slot* slot) : slot_(slot) {}
        Slot* slot_ = nullptr;
    };

    LuLease leaseLu(const SparseMatrix& A, std::uint64_t pattern_key = 0); // pattern_key: as SparseLu::factorize
    // The idle LU of A's pattern whose factors are still those markFactorsOf() named for this layout; none (an
    // empty lease) when no LU holds them.
    LuLease leaseFactorsOf(const SparseMatrix& A, std::uint64_t layout);

    // While one lives, the solves on this thread start from the solution of the thread's last solve of the same
    // grid (a study's warm start from the step before): a Newton solve may take its first step with the factors of
    // that solve's last system instead of a new Jacobian, which differs from it by that last step alone.
    class ContinuingSolves {
    public:
        explicit ContinuingSolves(bool continuing);
        ~ContinuingSolves();
        ContinuingSolves(const ContinuingSolves&) = delete;
        ContinuingSolves& operator=(const ContinuingSolves&) = delete;

    private:
        SolverWorkspace& workspace_;
        bool previous_;
    };
    bool continuingSolves() const { return continuing_; }

    // Symbolic analyses run by this thread's LU factorisations so far (those dropped included).
    std::uint64_t analyses() const;

    // What the workers of one study on several threads share: the network models, their row copies and the Newton
    // patterns that one of them built, which the others take on a miss in their own caches instead of building
    // copies of their own. A worker that asks for one while another builds it waits for that build. Besides what
    // the workers keep, the share keeps the last ones asked for, as many of each as a thread keeps, and drops them
    // with itself. Made by the study for its run and installed on each worker (Scope), which it must outlive. A
    // lent model is never shared.
    class StudyShare {
    public:
        StudyShare();
        ~StudyShare();
        StudyShare(const StudyShare&) = delete;
        StudyShare& operator=(const StudyShare&) = delete;

        class Scope {
        public:
            explicit Scope(StudyShare& share);
            ~Scope();
            Scope(const Scope&) = delete;
            Scope& operator=(const Scope&) = delete;

        private:
            SolverWorkspace& workspace_;
            StudyShare* previous_;
        };

    private:
        friend class SolverWorkspace;
        struct Shelves;
        std::unique_ptr<Shelves> shelves_;
    };

    // The AC network model of nc (its get_admittance_matrices()): the one built last for a circuit whose branch and
    // shunt arrays held the same bits, when this thread keeps it or (in a study's share) another worker does, else
    // a new one (kept, the least recently used of kKeptNetworks dropped). The time steps of a study whose network
    // does not change build it once.
    std::shared_ptr<const AdmittanceMatrices> admittancesOf(const NumericalCircuit& nc);
    // Network models built by this thread so far.
    std::uint64_t networksBuilt() const { return networks_built_; }

    // Ybus, Yf and Yt of a network model row by row, for their products with V.
    struct NetworkRows {
        std::weak_ptr<const AdmittanceMatrices> of; // the model copied
        RowMajorMatrix ybus;
        RowMajorMatrix yf;
        RowMajorMatrix yt;
    };
    // In a study's share: the row copies of model (one not lent) that a worker made, else new ones that the others
    // may take. Null outside a share: the caller keeps copies of its own.
    std::shared_ptr<const NetworkRows> sharedRowsOf(const std::shared_ptr<const AdmittanceMatrices>& model);

    // What all threads have built so far: network models, row copies in a study's share and Newton patterns.
    struct BuiltInProcess {
        std::uint64_t networks = 0;
        std::uint64_t shared_rows = 0;
        std::uint64_t newton_patterns = 0;
    };
    static BuiltInProcess builtInProcess();

    // A network model that its caller keeps for one circuit object and changes in place, as a contingency study
    // does with the outage it applies to kept arrays and reverts: while the loan lasts, admittancesOf(circuit) on
    // this thread hands out that model for that very object without reading its arrays, so the Newton pattern and
    // the LU analysis kept for the model serve every outage. The caller answers for the model matching the arrays
    // (entries of branches out of service may be stored as zeros). Loans nest; each ends the one it began.
    class NetworkLoan {
    public:
        NetworkLoan(const NumericalCircuit& circuit, std::shared_ptr<const AdmittanceMatrices> model);
        ~NetworkLoan();
        NetworkLoan(const NetworkLoan&) = delete;
        NetworkLoan& operator=(const NetworkLoan&) = delete;

    private:
        SolverWorkspace& workspace_;
        const NumericalCircuit* previous_circuit_;
        std::shared_ptr<const AdmittanceMatrices> previous_model_;
    };
    // Whether model is the one lent on this thread now: the only kind whose values may change in place.
    bool lends(const AdmittanceMatrices* model) const { return model != nullptr && lent_model_.get() == model; }
    static constexpr std::size_t kKeptNetworks = 4;

    // The Newton matrix's pattern for a network model and the places of its buses' angle and magnitude columns and
    // active and reactive rows: the matrix (values zero), the Ybus slot and part of each entry. Kept for the last
    // kKeptNewtonPatterns pairs (not keeping the models alive), so that repeated calls on one network skip building it.
    // The Ybus slot and part of each entry of a Newton pattern. Never changed once built: the kept pattern and the
    // formulations on it share one copy.
    struct NewtonSources {
        std::vector<long long> slot;
        std::vector<char> imag;
    };
    // Never changed once kept: the workers of a study's share take one another's.
    struct NewtonPattern {
        std::weak_ptr<const AdmittanceMatrices> network; // an expired one matches no model
        std::vector<long long> fixed_a;
        std::vector<long long> fixed_m;
        SparseMatrix matrix;
        std::shared_ptr<const NewtonSources> sources;
        std::uint64_t id = 0; // one per pattern built in the process, never reused
    };
    // The pattern kept for the network and places, by this thread or (in a study's share) another worker; else
    // build fills the matrix and sources of a new one, which is kept.
    std::shared_ptr<const NewtonPattern> newtonPatternOf(const std::shared_ptr<const AdmittanceMatrices>& network,
                                                         const std::vector<long long>& fixed_a,
                                                         const std::vector<long long>& fixed_m,
                                                         const std::function<void(NewtonPattern&)>& build);
    // Newton patterns built (kept) by this thread so far.
    std::uint64_t newtonPatternsBuilt() const { return newton_patterns_built_; }
    static constexpr std::size_t kKeptNewtonPatterns = 8;

    // Objects a solve fills and drops at every call, kept by the thread so that their storage serves the next call.
    // A lease holds one for itself alone (a solve nested in another gets its own) and gives it back when it ends,
    // on the thread that took it (the object may serve other threads meanwhile); the holder clears what it reads.
    template <class T> class Kept {
    public:
        class Lease {
        public:
            Lease(Lease&& other) noexcept : pool_(other.pool_), object_(std::move(other.object_)) {}
            Lease(const Lease&) = delete;
            Lease& operator=(const Lease&) = delete;
            Lease& operator=(Lease&&) = delete;
            ~Lease() {
                if (object_) {
                    pool_->idle_.push_back(std::move(object_));
                }
            }
            T& operator*() const { return *object_; }
            T* operator->() const { return object_.get(); }

        private:
            friend class Kept;
            Lease(Kept* pool, std::unique_ptr<T> object) : pool_(pool), object_(std::move(object)) {}
            Kept* pool_;
            std::unique_ptr<T> object_;
        };

        Lease lease() {
            if (idle_.empty()) {
                // Room for every one made, so that giving one back never allocates.
                idle_.reserve(++made_);
                return Lease(this, std::make_unique<T>());
            }
            std::unique_ptr<T> object = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(object));
        }

    private:
        std::vector<std::unique_ptr<T>> idle_;
        std::size_t made_ = 0;
    };

    // The island solves' attempt reports and the logger of a solve whose caller keeps none.
    Kept<ConvergenceReport> reports;
    Kept<Logger> loggers;

    // What a Newton-Raphson solve updates at every iteration: the state after the update, the line search's trial
    // and its point. Each is written in full before it is read.
    struct NewtonVectors {
        PfUpdateResult state;
        PfEvaluationResult trial;
        RealVector candidate;
    };
    Kept<NewtonVectors> newton_vectors;

    // Seconds this thread's Newton solves spent per stage; the driver reads the change over each time step.
    SolverTimings timings;

    // Patterns kept per thread: islands of one grid and the matrices of the fall-back solvers fit.
    static constexpr std::size_t kKeptPatterns = 8;

    // The island circuits the multi-island solves cut into.
    KeptCuts island_cuts;

    SolverWorkspace();
    ~SolverWorkspace();
    SolverWorkspace(const SolverWorkspace&) = delete;
    SolverWorkspace& operator=(const SolverWorkspace&) = delete;

private:
    struct Network;
    struct KeptNetwork {
        std::shared_ptr<const Network> network;
        std::uint64_t last_use = 0;
    };
    struct KeptNewtonPattern {
        std::shared_ptr<const NewtonPattern> pattern;
        std::uint64_t last_use = 0;
    };
    bool continuing_ = false;
    StudyShare* share_ = nullptr;
    const NumericalCircuit* lent_circuit_ = nullptr;
    std::shared_ptr<const AdmittanceMatrices> lent_model_;
    std::vector<KeptNetwork> networks_;
    std::uint64_t networks_built_ = 0;
    std::vector<KeptNewtonPattern> newton_patterns_;
    std::uint64_t newton_patterns_built_ = 0;
    std::vector<std::unique_ptr<LuLease::Slot>> slots_;
    std::uint64_t tick_ = 0;
    std::uint64_t dropped_analyses_ = 0;
};

// The Newton step in two stages. factorNewtonSystem: fresh chooses the pivots, otherwise those of the last
// factorisation are kept while they hold; false when the matrix is singular. solveNewtonSystem: J dx = -f in the
// Jacobian's layout, work holding the step in the matrix's layout; false when the step is not finite.
bool factorNewtonSystem(RealSparseLu& lu, const NewtonSystem& system, bool fresh);
bool solveNewtonSystem(RealSparseLu& lu, const NewtonSystem& system, const RealVector& f, RealVector& dx,
                       RealVector& work);

} // namespace ondrix
