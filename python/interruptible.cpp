#include "python/interruptible.h"

#include "python/bindings.h"

#include <pythread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace py = pybind11;

namespace ondrix {

namespace {

// Set by the chained handlers, read by the engine's poll: lock-free, so both are safe in a signal handler.
std::atomic<bool> g_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Per signal, the handler a watch chained ahead of: written before the chained one is installed, and not again
// while it stays installed, read by it.
struct sigaction g_previous[NSIG];
// Per signal, whether the chained handler is installed. The rest of the state is the main thread's, which holds the
// interpreter lock for each watch.
bool g_chained[NSIG] = {};

// Watches in progress, which hold the interpreter lock: only the outermost chains and gives back, so that a chained
// handler never hands a signal on to itself.
int g_depth = 0;
// The innermost watch on the main thread: the one a handler's exception stops.
SignalWatch* g_innermost = nullptr;

void onSignal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    g_pending.store(true, std::memory_order_relaxed);
    const struct sigaction& previous = g_previous[sig];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(sig, info, context);
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(sig);
    }
    errno = saved_errno;
}

bool isChainedHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &onSignal;
}

// A handler of the process's own: neither ignored nor the system's default (which ends the process, or does
// nothing the program asked for).
bool hasHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 ? action.sa_sigaction != nullptr
                                               : action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

bool sameHandler(const struct sigaction& a, const struct sigaction& b) {
    return a.sa_flags == b.sa_flags && std::memcmp(&a.sa_mask, &b.sa_mask, sizeof a.sa_mask) == 0 &&
           ((a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler);
}

// Chains a handler ahead of every signal that has a Python handler now (Python's handlers may have set some or
// given some back since the last time); a signal whose chained handler is still there keeps it.
void chainSignalsWithPythonHandlers() {
    // The interpreter's own module: the getsignal of the signal module converts each answer to an enumeration, which
    // costs thirty times as much.
    const py::object getsignal = py::module_::import("_signal").attr("getsignal");
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) {
            continue;
        }
        // Python's handler first: it costs no system call, and most signals have none (those are not asked the
        // system, unless chained before).
        PyObject* const handler = PyObject_CallOneArg(getsignal.ptr(), py::int_(sig).ptr());
        if (handler == nullptr) {
            PyErr_Clear(); // a number Python does not take
            continue;
        }
        const bool callable = PyCallable_Check(handler) != 0;
        Py_DECREF(handler);
        if (!callable && !g_chained[sig]) {
            continue;
        }
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) != 0) {
            continue;
        }
        if (isChainedHandler(current)) {
            g_chained[sig] = true;
            continue;
        }
        g_chained[sig] = false;
        if (!callable || !hasHandler(current)) {
            continue;
        }
        // A handler still running on another thread may read the previous one: the same one is not written again.
        if (!sameHandler(g_previous[sig], current)) {
            g_previous[sig] = current;
        }
        struct sigaction chained = current;
        chained.sa_sigaction = &onSignal;
        chained.sa_flags = (current.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
        g_chained[sig] = sigaction(sig, &chained, nullptr) == 0;
    }
}

// Gives each chained signal its previous handler back, unless something else was installed since (a Python handler
// set by a handler that ran during the call): that one stays.
void unchainSignals() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!g_chained[sig]) {
            continue;
        }
        g_chained[sig] = false;
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && isChainedHandler(current)) {
            sigaction(sig, &g_previous[sig], nullptr);
        }
    }
}

// Python runs signal handlers on the main thread of the main interpreter only; a call on another thread keeps
// the signal to that thread, as the interpreter does.
bool onMainThread() {
    const py::object main = py::module_::import("threading").attr("main_thread")();
    return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

} // namespace

SignalWatch::SignalWatch(std::optional<py::error_already_set>& raised)
    : raised_(raised), outer_(g_innermost), main_thread_(onMainThread()) {
    if (main_thread_ && g_depth == 0) {
        g_pending.store(false, std::memory_order_relaxed);
        chainSignalsWithPythonHandlers(); // before anything is counted: should it throw, no watch began
    }
    ++g_depth;
    if (main_thread_) {
        g_innermost = this;
    }
}

SignalWatch::~SignalWatch() {
    if (--g_depth == 0 && main_thread_) {
        unchainSignals();
    }
    if (main_thread_) {
        g_innermost = outer_;
    }
}

Cancellation::Poll SignalWatch::poll() const {
    return main_thread_ ? &pending : nullptr;
}

Cancellation::Serve SignalWatch::serve() const {
    return main_thread_ ? &serveHandlers : nullptr;
}

bool SignalWatch::pending() {
    return g_pending.load(std::memory_order_relaxed);
}

bool SignalWatch::serveHandlers() {
    // Cleared first: a signal that comes while the handlers run is served at the next poll.
    g_pending.store(false, std::memory_order_relaxed);
    const bool raised = PyErr_CheckSignals() != 0;
    std::optional<py::error_already_set> error;
    if (raised) {
        error.emplace(); // taken from Python, so that the chaining below runs without a pending exception
    }
    if (g_depth > 0) {
        try {
            chainSignalsWithPythonHandlers();
        } catch (const py::error_already_set&) {
            // The signals keep the handlers they have; serve throws nothing into the engine.
        }
    }
    if (!raised) {
        return true;
    }
    if (g_innermost != nullptr) {
        g_innermost->raised_ = std::move(error);
    } else {
        error->restore();
    }
    return false;
}

StudiedGrid::StudiedGrid(const MultiCircuit& grid) : grid_(grid) {
    if (!onMainThread()) {
        return;
    }
    const py::module_ signals = py::module_::import("_signal");
    const py::object getsignal = signals.attr("getsignal");
    const py::object python_own = signals.attr("default_int_handler");
    bool program_handlers = false;
    for (int sig = 1; sig < NSIG && !program_handlers; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) {
            continue;
        }
        PyObject* const handler = PyObject_CallOneArg(getsignal.ptr(), py::int_(sig).ptr());
        if (handler == nullptr) {
            PyErr_Clear();
            continue;
        }
        program_handlers = PyCallable_Check(handler) != 0 && handler != python_own.ptr();
        Py_DECREF(handler);
    }
    if (!program_handlers) {
        return;
    }
    // The lists alone: a container's copy also copies the duplicate indexes of its adds, which a study never asks,
    // and a fresh container its hourly time stamps, which the grid's replace.
    MultiCircuit& lists = lists_.emplace(0, grid.name, grid.Sbase, grid.fBase, grid.idtag);
    lists.n_time_steps = grid.n_time_steps;
    lists.time_array = grid.time_array;
#define VZ_COPY_LIST(Class, list, kind, checked, message) lists.list = grid.list;
    VZ_DEVICE_KINDS(VZ_COPY_LIST)
#undef VZ_COPY_LIST
}

void runPendingSignalHandlers() {
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// A call stopped on request raises what the program's signal handlers raised (interruptible raises that itself),
// else KeyboardInterrupt.
void bindCancellation(py::module_& /*m*/) {
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const StudyCancelled&) {
            if (PyErr_CheckSignals() == 0 && PyErr_Occurred() == nullptr) {
                PyErr_SetNone(PyExc_KeyboardInterrupt);
            }
        }
    });
}

} // namespace ondrix
