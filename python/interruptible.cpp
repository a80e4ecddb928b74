#include "python/interruptible.h"

#include "python/bindings.h"

#include <pythread.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace py = pybind11;

namespace ondrix {

namespace {

// Set by the chained handler, read by the engine's poll: lock-free, so both are safe in a signal handler.
std::atomic<bool> g_sigint{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The handler the watch chained ahead of; written before the chained one is installed, read by it.
struct sigaction g_previous;

// Watches in progress on the main thread, which holds the interpreter lock for each: only the outermost chains,
// so the chained handler never hands the signal on to itself.
int g_depth = 0;
// Whether the outermost watch chained its handler: then every watch inside it polls the flag too.
bool g_chained = false;

void onSigint(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    g_sigint.store(true, std::memory_order_relaxed);
    if ((g_previous.sa_flags & SA_SIGINFO) != 0) {
        if (g_previous.sa_sigaction != nullptr) {
            g_previous.sa_sigaction(sig, info, context);
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN &&
               g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(sig);
    }
    errno = saved_errno;
}

// Python runs signal handlers on the main thread of the main interpreter only; a call on another thread keeps
// the signal to that thread, as the interpreter does.
bool onMainThread() {
    const py::object main = py::module_::import("threading").attr("main_thread")();
    return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

} // namespace

SigintWatch::SigintWatch() {
    if (g_depth++ > 0 || !onMainThread()) {
        return;
    }
    struct sigaction current;
    if (sigaction(SIGINT, nullptr, &current) != 0) {
        return;
    }
    // Ignored, or the system's default (the process ends): nothing of Python's to hand on, and Ctrl-C is not the
    // program's to catch.
    const bool has_handler = (current.sa_flags & SA_SIGINFO) != 0
                                 ? current.sa_sigaction != nullptr
                                 : current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    if (!has_handler) {
        return;
    }
    g_previous = current;
    g_sigint.store(false, std::memory_order_relaxed);
    struct sigaction chained = current;
    chained.sa_sigaction = &onSigint;
    chained.sa_flags = (current.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
    chained_ = sigaction(SIGINT, &chained, nullptr) == 0;
    g_chained = chained_;
}

SigintWatch::~SigintWatch() {
    --g_depth;
    if (chained_) {
        sigaction(SIGINT, &g_previous, nullptr);
        g_chained = false;
    }
}

Cancellation::Poll SigintWatch::poll() const {
    return g_chained ? &pending : nullptr;
}

bool SigintWatch::pending() {
    return g_sigint.load(std::memory_order_relaxed);
}

void runPendingSignalHandlers() {
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// A call stopped on request raises what the program's signal handlers raised, run now that every worker has
// joined (KeyboardInterrupt from Python's own SIGINT handler), else KeyboardInterrupt.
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
