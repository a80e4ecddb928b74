#include "powerflow/multi_island_pf.h"

#include "core/cancellation.h"
#include "core/work_division.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace ondrix {

namespace {

// The first exception of any thread, kept for the calling thread; once set, the other threads stop at their next
// item instead of finishing work whose results are thrown away.
class FirstFailure {
public:
    void capture(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) {
            error_ = std::move(error);
        }
        failed_.store(true, std::memory_order_relaxed);
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
};

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> parallelForRanges(std::size_t count, std::uint32_t threads) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (count == 0) {
        return ranges;
    }
    const std::uint32_t T = std::max<std::uint32_t>(threads, 1);
    const double rounded = std::round(static_cast<double>(count + 1) / static_cast<double>(T));
    const std::size_t step = std::max<std::size_t>(static_cast<std::size_t>(rounded), 1);
    std::size_t a = 0;
    std::size_t b = std::min(count, step);
    for (std::uint32_t i = 1; i < T && a < count; ++i) {
        ranges.emplace_back(a, b);
        a = b;
        b = std::min(count, b + step);
    }
    if (a < count) {
        ranges.emplace_back(a, count);
    }
    return ranges;
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    const auto ranges = parallelForRanges(count, defaultThreadCount());
    // The workers stop at their next item when the calling thread's work is cancelled.
    Cancellation* const cancellation = currentCancellation();
    FirstFailure failure;
    std::mutex finished_mutex;
    std::condition_variable finished_changed;
    std::size_t finished = 0;
    std::vector<std::thread> threads;
    threads.reserve(ranges.size());
    try {
        for (const auto& [a, b] : ranges) {
            threads.emplace_back([&, a = a, b = b] {
                const CancellationScope scope(cancellation, false);
                for (std::size_t i = a; i < b && !failure.failed() && !stopRequested(); ++i) {
                    try {
                        body(i);
                    } catch (...) {
                        failure.capture(std::current_exception());
                        break;
                    }
                }
                {
                    const std::lock_guard<std::mutex> lock(finished_mutex);
                    ++finished;
                }
                finished_changed.notify_one();
            });
        }
    } catch (...) {
        // A thread that could not start (std::system_error): the running ones stop early and are joined below.
        failure.capture(std::current_exception());
    }
    {
        // A worker that starts workers of its own waits for them: its call may pause meanwhile.
        const WaitingScope waiting;
        if (cancellation != nullptr) {
            // Rather than block in a join, wake every few milliseconds so that a host's poll (a signal in Python) is
            // asked on its own thread while the workers run.
            std::unique_lock<std::mutex> lock(finished_mutex);
            while (!finished_changed.wait_for(lock, std::chrono::milliseconds(20),
                                              [&] { return finished == threads.size(); })) {
                lock.unlock();
                stopRequested();
                lock.lock();
            }
        }
        for (std::thread& th : threads) {
            th.join();
        }
    }
    failure.rethrow();
    if (cancellation != nullptr && cancellation->requested()) {
        throw StudyCancelled();
    }
}

} // namespace ondrix
