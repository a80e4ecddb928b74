#include "studies/network_factor_cache.h"

#include "core/cancellation.h"
#include "core/enums.h"
#include "numerical/numerical_circuit.h"

#include <algorithm>
#include <cmath>

namespace ondrix {

namespace {

// NaN is the same as NaN: a network of a reactance that is NaN has no factors, and its steps share that.
template <class V> bool same(const V& a, const V& b) {
    return a.n_elem == b.n_elem && std::equal(a.memptr(), a.memptr() + a.n_elem, b.memptr(), [](auto x, auto y) {
               return x == y || (std::isnan(static_cast<double>(x)) && std::isnan(static_cast<double>(y)));
           });
}

} // namespace

NetworkKey::NetworkKey(const NumericalCircuit& nc)
    : F(nc.passive_branch_data.F), T(nc.passive_branch_data.T), vsc_F(nc.vsc_data.F), vsc_T(nc.vsc_data.T),
      active(nc.passive_branch_data.active), vsc_active(nc.vsc_data.active), bus_types(nc.bus_data.bus_types),
      bus_active(nc.bus_data.active), X(nc.passive_branch_data.X), tap_module(nc.active_branch_data.tap_module) {
    const ComplexVector S = nc.get_power_injections();
    pv_injects.assign(nc.bus_data.nbus, 0);
    for (arma::uword i = 0; i < nc.bus_data.nbus && i < S.n_elem; ++i) {
        pv_injects[i] = nc.bus_data.bus_types(i) == static_cast<int>(BusMode::PV) && S(i).real() > 0.0 ? 1 : 0;
    }
}

bool NetworkKey::operator==(const NetworkKey& o) const {
    return same(F, o.F) && same(T, o.T) && same(vsc_F, o.vsc_F) && same(vsc_T, o.vsc_T) && same(active, o.active) &&
           same(vsc_active, o.vsc_active) && same(bus_types, o.bus_types) && same(bus_active, o.bus_active) &&
           same(X, o.X) && same(tap_module, o.tap_module) && pv_injects == o.pv_injects;
}

NetworkFactorCache::Lease::~Lease() {
    if (cache_ != nullptr && value_) {
        value_.reset();
        cache_->released();
    }
}

void NetworkFactorCache::released() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

std::uint64_t NetworkFactorCache::builds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return builds_;
}

std::size_t NetworkFactorCache::capacityFor(std::uint64_t nbus, std::uint64_t nbr, double budget_bytes) {
    // The two dense factors, plus a quarter for the group factors and the work arrays.
    const double bytes =
        1.25 * 8.0 *
        (static_cast<double>(nbr) * static_cast<double>(nbus) + static_cast<double>(nbr) * static_cast<double>(nbr));
    if (!(bytes > 0.0)) {
        return 1;
    }
    return static_cast<std::size_t>(std::max(1.0, std::floor(budget_bytes / bytes)));
}

void NetworkFactorCache::waitForChange(std::unique_lock<std::mutex>& lock) {
    {
        // The worker that builds may pause its call meanwhile (a signal handler in Python): this one does not hold
        // it up, and goes back to work without the lock, which a working thread may need before the pause can begin.
        const WaitingScope waiting;
        changed_.wait(lock);
        lock.unlock();
    }
    lock.lock();
}

NetworkFactorCache::Lease NetworkFactorCache::get(const NumericalCircuit& nc, const Builder& build) {
    NetworkKey key(nc);
    std::unique_lock<std::mutex> lock(mutex_);
    std::list<Slot>::iterator mine;
    for (;;) {
        const auto found = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.key == key; });
        if (found != slots_.end()) {
            if (found->building) {
                waitForChange(lock);
                continue;
            }
            found->last_use = ++clock_;
            return Lease(found->value, this);
        }
        if (slots_.size() < capacity_) {
            mine = slots_.insert(slots_.end(), Slot{key, nullptr, true, ++clock_});
            break;
        }
        // Only the cache holds a free slot's factors: copies are made under the lock, so a count of 1 is final.
        auto victim = slots_.end();
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if (!it->building && it->value.use_count() == 1 &&
                (victim == slots_.end() || it->last_use < victim->last_use)) {
                victim = it;
            }
        }
        if (victim != slots_.end()) {
            slots_.erase(victim);
            mine = slots_.insert(slots_.end(), Slot{key, nullptr, true, ++clock_});
            break;
        }
        waitForChange(lock);
    }
    lock.unlock();

    std::shared_ptr<const NetworkFactors> value;
    try {
        // A step that waited for another's build, which its call's stop ended, builds nothing.
        throwIfStopRequested();
        value = build();
    } catch (...) {
        lock.lock();
        slots_.erase(mine);
        lock.unlock();
        changed_.notify_all();
        throw;
    }
    lock.lock();
    mine->value = value;
    mine->building = false;
    ++builds_;
    lock.unlock();
    changed_.notify_all();
    return Lease(std::move(value), this);
}

} // namespace ondrix
