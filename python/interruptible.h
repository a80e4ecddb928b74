#pragma once

#include "core/cancellation.h"
#include "model/circuit/multi_circuit.h"

#include <pybind11/pybind11.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace ondrix {

// For the length of one long call on the interpreter's main thread, a signal that has a Python handler is noted
// without running any Python code: a handler chained ahead of Python's own sets a flag and hands the signal on, so
// Python's handler trips its flag as it would have. The engine polls the flag (pending) at its steps, groups and
// iterations and while it waits for its workers; when it is up, the workers stop at their next boundary and serve
// runs Python's handlers on this thread. A signal that is ignored or left to the system is not chained, and nothing
// is watched on another thread (Python runs handlers on the main thread only). Each signal's handler is given back
// when the outermost watch ends, unless a Python handler has set another since.
class SignalWatch {
public:
    // raised: where serve keeps what a handler raised, for the call to raise once its workers have joined.
    explicit SignalWatch(std::optional<pybind11::error_already_set>& raised);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The engine's poll and serve: null when the watch is not on the main thread (nothing pauses or stops the call).
    Cancellation::Poll poll() const;
    Cancellation::Serve serve() const;

    // Whether a chained signal came since the last serve; cheap enough for every solver iteration.
    static bool pending();
    // Runs Python's handlers while the call's workers wait: true when none raised, and the call goes on; false when
    // one did (the exception is kept in the innermost watch's raised), and the call stops.
    static bool serveHandlers();

private:
    std::optional<pybind11::error_already_set>& raised_;
    SignalWatch* const outer_;
    const bool main_thread_;
};

// The grid a long call studies. While a program's own signal handler may run during the call (a signal on this, the
// main thread, has a Python handler other than Python's own SIGINT handler, which only raises), it is a container of
// the grid's time steps and lists, whose devices are the grid's own (pointers are copied, no device is): a handler
// that adds or deletes devices while the call waits for it changes the caller's lists, not these, and every device
// the call began with stays alive; what a handler changes in a device is read from the next time step on. Otherwise
// it is the grid itself, which no Python code can change during the call, and the copy (up to a millisecond on a grid
// of 10,000 buses, a few percent of its DC power flow) is not made.
class StudiedGrid {
public:
    explicit StudiedGrid(const MultiCircuit& grid);
    const MultiCircuit& get() const { return lists_ ? *lists_ : grid_; }

private:
    const MultiCircuit& grid_;
    std::optional<MultiCircuit> lists_;
};

// Runs the Python handlers of the signals that came after the call's last pause. Throws py::error_already_set when
// one raised.
void runPendingSignalHandlers();

// Runs call() (a long engine call: a study, a file read, linear factors) so that Python's signal handlers run within
// a fraction of a second of a signal and never while a worker of the engine reads the call's objects: the workers
// wait at a safe point meanwhile. A handler that raises stops the call, which raises that once every worker has
// joined (Python's own SIGINT handler: KeyboardInterrupt); when none raises, the call goes on and returns its result.
template <class Call> auto interruptible(Call&& call) {
    std::optional<pybind11::error_already_set> raised;
    const auto watched = [&] {
        const SignalWatch watch(raised);
        Cancellation cancellation(watch.poll(), watch.serve());
        const CancellationScope scope(&cancellation, true);
        return std::forward<Call>(call)();
    };
    // A handler's exception is the call's, whatever the work did after it (stopped, failed, or ended before it
    // asked again).
    const auto raiseWhatAHandlerRaised = [&raised] {
        if (raised) {
            pybind11::error_already_set error = std::move(*raised);
            raised.reset();
            throw error;
        }
    };
    try {
        if constexpr (std::is_void_v<decltype(watched())>) {
            watched();
            raiseWhatAHandlerRaised();
            runPendingSignalHandlers();
        } else {
            auto result = watched();
            raiseWhatAHandlerRaised();
            runPendingSignalHandlers();
            return result;
        }
    } catch (const pybind11::error_already_set&) {
        throw;
    } catch (...) {
        raiseWhatAHandlerRaised();
        throw;
    }
}

} // namespace ondrix
