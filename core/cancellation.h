#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace ondrix {

// Raised where work stops on request (at a time step, a contingency group, a solver iteration); it reaches the
// caller after every worker has joined, and what the call had made is dropped.
class StudyCancelled : public std::runtime_error {
public:
    StudyCancelled();
};

// A request to stop the work of one call, shared by its threads. Any thread may request(); the host that makes it
// may also give a poll (the Python module: has a signal come?), which the engine asks on the host's own thread
// alone: at its work's boundaries and every few milliseconds while it waits for workers. The poll runs at every
// solver iteration of that thread, so it must be cheap.
//
// Without a serve, a poll that says yes requests the stop. With one, it pauses the call instead: every worker stops
// at its next boundary (a safe point, where it holds nothing it read from the host's objects but its own copies),
// and the host's thread then runs serve (Python's signal handlers) while no worker runs. serve true: the workers go
// on from where they stopped; false: the call stops as on a request. A worker that waits for another thread (a join,
// a build it shares) counts as stopped while it waits.
class Cancellation {
public:
    using Poll = bool (*)();
    using Serve = bool (*)();

    explicit Cancellation(Poll poll = nullptr, Serve serve = nullptr) : poll_(poll), serve_(serve) {}
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    void request() { requested_.store(true, std::memory_order_relaxed); }
    bool requested() const { return requested_.load(std::memory_order_relaxed); }
    // How many times serve ran and the work went on: what a worker derived from the host's objects before (pointers
    // into the grid's profiles) may be stale since, as serve may have changed them.
    std::uint64_t served() const { return served_.load(std::memory_order_acquire); }

private:
    friend bool stopRequested();
    friend class CancellationScope;
    friend class WaitingScope;

    // The host's thread: stops every worker at a safe point, serves, and lets them go on or requests the stop.
    void pauseAndServe();
    // A worker at a safe point while the call pauses: waits until it may go on.
    void park();
    // A worker starts or goes back to work: only while the call does not pause.
    void enter();
    // A worker ends or waits for another thread.
    void leave();

    std::atomic<bool> requested_{false};
    std::atomic<bool> pausing_{false};
    std::atomic<std::uint64_t> served_{0};
    const Poll poll_;
    const Serve serve_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t working_ = 0; // workers of the call between safe points
};

// Makes `cancellation` (null: none) the current thread's for the scope's life; the one before comes back after.
// host: this thread asks the poll. The engine's workers take the one of the thread that starts them, as non-hosts,
// and count as working from the scope's start (waiting first while the call pauses) to its end.
class CancellationScope {
public:
    CancellationScope(Cancellation* cancellation, bool host);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    Cancellation* const previous_;
    const bool previous_host_;
};

// For the scope's life the current thread, a worker, waits for other threads of its call (their join, a build they
// share) and reads nothing of the host's: the call may pause without it. At the end it waits while the call pauses.
// Nothing on the host's thread or without a cancellation.
class WaitingScope {
public:
    WaitingScope();
    ~WaitingScope();
    WaitingScope(const WaitingScope&) = delete;
    WaitingScope& operator=(const WaitingScope&) = delete;

private:
    Cancellation* const cancellation_;
};

// The current thread's cancellation; null when none was given.
Cancellation* currentCancellation();

// How many times the current thread's call has been served (Cancellation::served); 0 without a cancellation.
std::uint64_t servedSoFar();

// Whether the current thread's work should stop: its cancellation is requested, or, on the host's thread, the poll
// says so now (which requests it for every thread of the call). With a serve, a poll that says yes pauses the call
// and serves it first, and a worker waits here while the call pauses: a call is a safe point of the thread that
// makes it. false without a cancellation.
bool stopRequested();

// Throws StudyCancelled when stopRequested().
void throwIfStopRequested();

} // namespace ondrix
