#pragma once

#include "core/logger.h"
#include "core/types.h"
#include "studies/linear_multi_contingency.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ondrix {

class NumericalCircuit;

// What the linear factors of a compiled circuit depend on: reactances, taps, branch and converter ends and states,
// bus types and states, and which PV buses inject (a PV bus may be made the slack of an island without one).
class NetworkKey {
public:
    explicit NetworkKey(const NumericalCircuit& nc);
    bool operator==(const NetworkKey& other) const;

private:
    Int64Vector F, T, vsc_F, vsc_T;
    IntVector active, vsc_active, bus_types, bus_active;
    RealVector X, tap_module;
    std::vector<char> pv_injects;
};

// The factors of one network as the PTDF method reads them; the LODF is not kept once the group factors are made.
struct NetworkFactors {
    RealMatrix PTDF;
    LinearMultiContingencies factors;
    Logger logger; // the linear analysis' entries and the islanding warnings
    std::vector<char> studied_branches; // of the linear analysis: where the phase shifts' own term applies
    // The branches of zero reactance (ZeroReactanceBranches::names) for which the network has no factors; empty
    // when it has them.
    std::string zero_reactance;
    // The first island with a slack whose B matrix cannot be factorised (LinearAnalysis::unfactorised), for which
    // the network has no factors; empty when it has them.
    std::string not_finite;
    // The first entry of logger that a contingency group logged (an islanding warning), or none.
    std::size_t groups_from = SIZE_MAX;
};

// Factors shared by the time steps of one network, at most `capacity` networks held at once: a step that needs
// another network while every slot is in use waits until one is released, so the memory of a study is bounded by
// the capacity, whatever the thread count. Slots not in use are reused, least recently used first.
class NetworkFactorCache {
public:
    using Builder = std::function<std::shared_ptr<const NetworkFactors>()>;

    // A hold on one network's factors; the slot can be reused once every lease on it has ended.
    class Lease {
    public:
        Lease(std::shared_ptr<const NetworkFactors> value, NetworkFactorCache* cache)
            : value_(std::move(value)), cache_(cache) {}
        Lease(Lease&&) = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        const NetworkFactors& operator*() const { return *value_; }
        const NetworkFactors* operator->() const { return value_.get(); }

    private:
        std::shared_ptr<const NetworkFactors> value_;
        NetworkFactorCache* cache_;
    };

    explicit NetworkFactorCache(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    // The factors of the network of nc, built by build (outside the lock) when no slot holds them.
    Lease get(const NumericalCircuit& nc, const Builder& build);

    std::size_t capacity() const { return capacity_; }
    // Networks built so far (for tests and benches).
    std::uint64_t builds() const;

    // Slots that fit a memory budget: each network needs its dense PTDF and LODF while its factors are made.
    static std::size_t capacityFor(std::uint64_t nbus, std::uint64_t nbr, double budget_bytes);

private:
    struct Slot {
        NetworkKey key;
        std::shared_ptr<const NetworkFactors> value;
        bool building = true;
        std::uint64_t last_use = 0;
    };
    void released();

    // Waits for changed_ under lock, its call free to pause meanwhile.
    void waitForChange(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Slot> slots_;
    std::size_t capacity_;
    std::uint64_t clock_ = 0;
    std::uint64_t builds_ = 0;
};

} // namespace ondrix
