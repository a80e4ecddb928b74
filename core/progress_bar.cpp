#include "core/progress_bar.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace ondrix {

// std::mutex has a constexpr constructor: constant-initialised, usable before any other static initialiser.
std::mutex progressMutex;

bool standardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

ProgressBar::ProgressBar(std::uint64_t total, std::string label)
    : ProgressBar(total, std::move(label), total > 1 && standardErrorIsTerminal()) {}

ProgressBar::ProgressBar(std::uint64_t total, std::string label, bool drawn)
    : total(total), bar(static_cast<std::size_t>(width), '.'), label(std::move(label)), drawn_(drawn) {}

// No lock here: every worker has been joined when a bar goes out of scope, and a destructor that runs during
// unwinding must not wait on the mutex.
ProgressBar::~ProgressBar() {
    if (drawn_) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
}

void ProgressBar::increment() {
    advance(1);
}

void ProgressBar::advance(std::uint64_t n) {
    {
        std::lock_guard<std::mutex> lock(progressMutex);
        done += n;
    }
    // The mutex is not recursive: display takes it again.
    display();
}

void ProgressBar::display() {
    if (!drawn_) {
        return;
    }
    std::lock_guard<std::mutex> lock(progressMutex);
    // Clamped so that the printed part never reaches past the bar's characters.
    float x = total == 0 ? 1.0f : static_cast<float>(done) / static_cast<float>(total);
    if (x > 1.0f) {
        x = 1.0f;
    }
    const int percent = static_cast<int>(x * 100.0f);
    int filled = static_cast<int>(static_cast<float>(width) * x);
    if (filled > width) {
        filled = width;
    }
    const int pad = width - filled;
    std::fprintf(stderr, "\r%3d%% [%.*s%*s] %s", percent, filled, bar.c_str(), pad, "", label.c_str());
    std::fflush(stderr);
}

} // namespace ondrix
