#pragma once

#include "core/cancellation.h"

#include <pybind11/pybind11.h>

#include <type_traits>
#include <utility>

namespace ondrix {

// For the length of one long call on the interpreter's main thread, a SIGINT is noted without running any Python
// code: a handler chained ahead of Python's own sets a flag and hands the signal on, so Python's handler trips its
// flag as it would have. The engine polls the flag (pending) at its steps, groups and iterations and while it waits
// for its workers, which stop at their next boundary. The previous handler is back when the watch ends. Nothing is
// chained while SIGINT is ignored or left to the system, nor on another thread (Python runs handlers on the main
// thread only).
class SigintWatch {
public:
    SigintWatch();
    ~SigintWatch();
    SigintWatch(const SigintWatch&) = delete;
    SigintWatch& operator=(const SigintWatch&) = delete;

    // The engine's poll: pending while a chained handler watches, else none (nothing stops the call).
    Cancellation::Poll poll() const;

    // Whether a SIGINT came during the watch; cheap enough for every solver iteration.
    static bool pending();

private:
    bool chained_ = false;
};

// Runs the Python handlers of the signals that came during the call (Python's own SIGINT handler raises
// KeyboardInterrupt; a program's SIGALRM or SIGTERM handler may change the grid, or raise). Throws
// py::error_already_set when one raised.
void runPendingSignalHandlers();

// Runs call() (a long engine call: a study, a file read, linear factors) so that Ctrl-C stops it within a fraction
// of a second, and so that no Python code runs while the engine's workers read the grid: Python's signal handlers
// run after every worker has joined, before the call returns. A call stopped by SIGINT raises what the handlers
// raised, else KeyboardInterrupt (bindCancellation); a call that ended otherwise raises what a handler raised, or
// returns its result.
template <class Call> auto interruptible(Call&& call) {
    const auto watched = [&] {
        const SigintWatch watch;
        Cancellation cancellation(watch.poll());
        const CancellationScope scope(&cancellation, true);
        return std::forward<Call>(call)();
    };
    if constexpr (std::is_void_v<decltype(watched())>) {
        watched();
        runPendingSignalHandlers();
    } else {
        auto result = watched();
        runPendingSignalHandlers();
        return result;
    }
}

} // namespace ondrix
