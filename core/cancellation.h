#pragma once

#include <atomic>
#include <stdexcept>

namespace ondrix {

// Raised where work stops on request (at a time step, a contingency group, a solver iteration); it reaches the
// caller after every worker has joined, and what the call had made is dropped.
class StudyCancelled : public std::runtime_error {
public:
    StudyCancelled();
};

// A request to stop the work of one call, shared by its threads. Any thread may request(); the host that makes it
// may also give a poll (the Python module: is a Ctrl-C pending?), which the engine asks on the host's own thread
// alone: at its work's boundaries and every few milliseconds while it waits for workers. The poll runs at every
// solver iteration of that thread, so it must be cheap; once it has said yes it is not asked again.
class Cancellation {
public:
    using Poll = bool (*)();

    explicit Cancellation(Poll poll = nullptr) : poll_(poll) {}
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    void request() { requested_.store(true, std::memory_order_relaxed); }
    bool requested() const { return requested_.load(std::memory_order_relaxed); }

private:
    friend bool stopRequested();

    std::atomic<bool> requested_{false};
    const Poll poll_;
};

// Makes `cancellation` (null: none) the current thread's for the scope's life; the one before comes back after.
// host: this thread asks the poll. The engine's workers take the one of the thread that starts them, as non-hosts.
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

// The current thread's cancellation; null when none was given.
Cancellation* currentCancellation();

// Whether the current thread's work should stop: its cancellation is requested, or, on the host's thread, the poll
// says so now (which requests it for every thread of the call). false without a cancellation.
bool stopRequested();

// Throws StudyCancelled when stopRequested().
void throwIfStopRequested();

} // namespace ondrix
