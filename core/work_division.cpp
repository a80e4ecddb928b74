/*
 * Splits a list of positions among workers and settles how many threads to use. The constructor
 * deals out consecutive stretches; next then serves a worker from its own stretch, or refills that
 * stretch from another worker's first. Both ranges_ and last_ change under the one mutex, so a
 * position is handed out once.
 */
#include "core/work_division.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace ondrix {

std::uint32_t threadCountFromHardware(std::uint32_t reported) {
    return reported == 0 ? 8u : reported;
}

std::uint32_t defaultThreadCount() {
    static const std::uint32_t count = threadCountFromHardware(std::thread::hardware_concurrency());
    return count;
}

std::uint32_t threadsAsked(std::int64_t requested) {
    const std::uint32_t machine = defaultThreadCount();
    // The sign is tested before the cast, so a negative request falls back to the machine's count
    // instead of wrapping to a huge one.
    return requested > 0 && requested < static_cast<std::int64_t>(machine) ? static_cast<std::uint32_t>(requested)
                                                                           : machine;
}

namespace {
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
}

SharedRanges::SharedRanges(std::size_t count, std::size_t workers) {
    // Raising count to 1 keeps k at 1 or more for an empty list, so the division below is defined
    // and the single worker gets [0, 0).
    const std::size_t k = std::max<std::size_t>(1, std::min(workers, std::max<std::size_t>(count, 1)));
    const std::size_t q = count / k;
    for (std::size_t j = 0; j < k; ++j) {
        // With 10 positions and 3 workers q is 3, which gives [0, 3), [3, 6) and [6, 10).
        ranges_.emplace_back(j * q, j + 1 == k ? count : (j + 1) * q);
    }
    last_.assign(k, kNone);
}

std::optional<SharedRanges::Taken> SharedRanges::next(std::size_t w) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto& own = ranges_.at(w);
    if (own.first == own.second) {
        // Out of work: the back half of the largest stretch left (its owner keeps the front, where it is working).
        std::size_t largest = 0;
        std::size_t from = kNone;
        for (std::size_t v = 0; v < ranges_.size(); ++v) {
            const std::size_t left = ranges_[v].second - ranges_[v].first;
            if (left > largest) {
                largest = left;
                from = v;
            }
        }
        if (from == kNone) {
            return std::nullopt;
        }
        // From [4, 9), with 5 left, 2 are taken: the owner keeps [4, 7) and this worker gets [7,
        // 9). A stretch of 1 goes over whole.
        const std::size_t taken = std::max<std::size_t>(largest / 2, 1);
        own = {ranges_[from].second - taken, ranges_[from].second};
        ranges_[from].second -= taken;
    }
    Taken t;
    t.position = own.first++;
    // The kNone test is needed because kNone + 1 wraps to 0, which would make a worker's first
    // position 0 look like the continuation of a run.
    t.continues = last_[w] != kNone && last_[w] + 1 == t.position;
    t.left = own.second - own.first;
    last_[w] = t.position;
    return t;
}

} // namespace ondrix
