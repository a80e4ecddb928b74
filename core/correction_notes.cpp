/*
 * Hands each note to the calling thread's innermost listener, tracked by a thread-local pointer.
 */
#include "core/correction_notes.h"

#include <utility>

namespace ondrix {

namespace {

thread_local CorrectionListener* listening = nullptr;

} // namespace

void noteCorrection(std::string text) {
    if (listening != nullptr) {
        listening->notes_.push_back(std::move(text));
    }
}

CorrectionListener::CorrectionListener() : outer_(listening) {
    listening = this;
}

CorrectionListener::~CorrectionListener() {
    // Listeners must therefore end in reverse order of creation, on their own thread.
    listening = outer_;
}

} // namespace ondrix
