#pragma once

#include "core/cancellation.h"

#include <pybind11/pybind11.h>

#include <utility>

namespace ondrix {

// Whether a signal (Ctrl-C) has asked the running call to stop. PyErr_CheckSignals runs the program's Python signal
// handlers on this thread, which holds the interpreter lock for the whole call; the KeyboardInterrupt that the
// default handler raises stays the pending error until the call returns to Python.
bool pythonSignalsPending();

// Runs call() (a long engine call: a study, a file read, linear factors) so that Ctrl-C stops it within a fraction
// of a second: the engine asks pythonSignalsPending on this thread at its steps, groups and iterations and while it
// waits for its workers, which stop at their next boundary; the call then raises KeyboardInterrupt once every worker
// has joined.
template <class Call> decltype(auto) interruptible(Call&& call) {
    Cancellation cancellation(&pythonSignalsPending);
    const CancellationScope scope(&cancellation, true);
    return std::forward<Call>(call)();
}

} // namespace ondrix
