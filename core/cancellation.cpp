#include "core/cancellation.h"

namespace ondrix {

namespace {

// Plain pointers and flags: reading them costs no initialisation guard, so a check fits in a solver iteration.
thread_local Cancellation* t_cancellation = nullptr;
thread_local bool t_host = false;

} // namespace

StudyCancelled::StudyCancelled() : std::runtime_error("The study was cancelled") {}

CancellationScope::CancellationScope(Cancellation* cancellation, bool host)
    : previous_(t_cancellation), previous_host_(t_host) {
    t_cancellation = cancellation;
    t_host = host;
}

CancellationScope::~CancellationScope() {
    t_cancellation = previous_;
    t_host = previous_host_;
}

Cancellation* currentCancellation() {
    return t_cancellation;
}

bool stopRequested() {
    Cancellation* const c = t_cancellation;
    if (c == nullptr) {
        return false;
    }
    if (c->requested()) {
        return true;
    }
    if (t_host && c->poll_ != nullptr && c->poll_()) {
        c->request();
        return true;
    }
    return false;
}

void throwIfStopRequested() {
    if (stopRequested()) {
        throw StudyCancelled();
    }
}

} // namespace ondrix
