#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ondrix {

// The positions 0 .. count - 1 of a list shared by workers. Each worker starts on its own stretch of consecutive
// positions (count / workers each, the last one taking the remainder; one each when there are more workers than
// positions) and, once that is done, takes the back half of the largest stretch left: a worker slowed by its core or
// by hard steps does not hold up the others, and a worker's positions still come in runs of consecutive ones. Safe
// to call from the workers at once.
class SharedRanges {
public:
    // What next hands a worker: the position, whether it follows the one the worker took before (same run), and
    // how many positions are left after it in the worker's stretch.
    struct Taken {
        std::size_t position = 0;
        bool continues = false;
        std::size_t left = 0;
    };

    // workers of 0 is taken as 1; there are never more workers than positions (workers() says how many).
    SharedRanges(std::size_t count, std::size_t workers);

    std::size_t workers() const { return ranges_.size(); }

    // The next position for worker w (< workers()), or nothing once every position has been handed out.
    std::optional<Taken> next(std::size_t w);

private:
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, std::size_t>> ranges_; // [next, end) of each worker
    std::vector<std::size_t> last_;                           // the position each worker took last, or none
};

// The hardware concurrency, or 8 when the platform does not tell; read once per process.
std::uint32_t defaultThreadCount();

// The thread count that a reported hardware concurrency stands for.
std::uint32_t threadCountFromHardware(std::uint32_t reported);

// The threads a study asks for as it takes them: 0 or less means defaultThreadCount(), and no count beyond it is
// taken, since more threads than the machine runs at once would only wait for each other (and each keeps its own
// work arrays).
std::uint32_t threadsAsked(std::int64_t requested);

} // namespace ondrix
