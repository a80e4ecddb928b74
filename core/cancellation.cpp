#include "core/cancellation.h"

namespace ondrix {

namespace {

// Plain pointers and flags: reading them costs no initialisation guard, so a check fits in a solver iteration.
thread_local Cancellation* t_cancellation = nullptr;
thread_local bool t_host = false;
// In a WaitingScope: the worker is not counted as working, so it does not park either.
thread_local bool t_waiting = false;

} // namespace

StudyCancelled::StudyCancelled() : std::runtime_error("The study was cancelled") {}

void Cancellation::pauseAndServe() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        pausing_.store(true, std::memory_order_relaxed);
        changed_.wait(lock, [this] { return working_ == 0; });
    }
    // No worker runs: every one waits at a safe point, in a join or for a build, or has ended. The lock is not held,
    // so that a handler may make a call of its own.
    bool go_on = false;
    try {
        go_on = serve_();
    } catch (...) {
        // serve must not throw (the workers are released either way); should it, the call stops.
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (go_on) {
            served_.fetch_add(1, std::memory_order_release);
        } else {
            request();
        }
        pausing_.store(false, std::memory_order_relaxed);
    }
    changed_.notify_all();
}

void Cancellation::park() {
    std::unique_lock<std::mutex> lock(mutex_);
    --working_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pausing_.load(std::memory_order_relaxed); });
    ++working_;
}

void Cancellation::enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pausing_.load(std::memory_order_relaxed); });
    ++working_;
}

void Cancellation::leave() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --working_;
    }
    changed_.notify_all();
}

CancellationScope::CancellationScope(Cancellation* cancellation, bool host)
    : previous_(t_cancellation), previous_host_(t_host) {
    t_cancellation = cancellation;
    t_host = host;
    if (cancellation != nullptr && !host) {
        cancellation->enter();
    }
}

CancellationScope::~CancellationScope() {
    if (t_cancellation != nullptr && !t_host) {
        t_cancellation->leave();
    }
    t_cancellation = previous_;
    t_host = previous_host_;
}

WaitingScope::WaitingScope() : cancellation_(t_host || t_waiting ? nullptr : t_cancellation) {
    if (cancellation_ != nullptr) {
        cancellation_->leave();
        t_waiting = true;
    }
}

WaitingScope::~WaitingScope() {
    if (cancellation_ != nullptr) {
        t_waiting = false;
        cancellation_->enter();
    }
}

Cancellation* currentCancellation() {
    return t_cancellation;
}

std::uint64_t servedSoFar() {
    return t_cancellation != nullptr ? t_cancellation->served() : 0;
}

bool stopRequested() {
    Cancellation* const c = t_cancellation;
    if (c == nullptr) {
        return false;
    }
    if (c->requested()) {
        return true;
    }
    if (t_host) {
        if (c->poll_ == nullptr || !c->poll_()) {
            return false;
        }
        if (c->serve_ == nullptr) {
            c->request();
        } else {
            c->pauseAndServe();
        }
        return c->requested();
    }
    if (!t_waiting && c->pausing_.load(std::memory_order_relaxed)) {
        c->park();
        return c->requested();
    }
    return false;
}

void throwIfStopRequested() {
    if (stopRequested()) {
        throw StudyCancelled();
    }
}

} // namespace ondrix
