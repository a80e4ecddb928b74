#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace ondrix {

// The one process-wide mutex that guards every progress count and every draw of a progress bar.
extern std::mutex progressMutex;

// A one-line console bar on standard error (where a Python user expects progress), 50 characters wide, redrawn in place
// with a carriage return. Shared by the worker threads of a study: `done` changes and draws happen only under
// progressMutex. A bar that is not drawn counts all the same and writes nothing, not even its closing line break.
class ProgressBar {
public:
    // Drawn when the work has more than one step and standard error is a terminal: in a pipe, a log file or a
    // notebook the carriage returns are noise, and a bar for a single step tells nothing.
    ProgressBar(std::uint64_t total, std::string label);
    // drawn: whether to draw, decided by the caller.
    ProgressBar(std::uint64_t total, std::string label, bool drawn);
    ~ProgressBar();

    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Adds one finished step and redraws.
    void increment();
    // Adds n finished steps and redraws once.
    void advance(std::uint64_t n);
    // Draws the current state; a total of 0 or more steps done than the total draw a full bar.
    void display();

    bool drawn() const { return drawn_; }

    std::uint64_t total;
    std::uint64_t done = 0;
    std::int32_t width = 50;
    std::string bar;
    std::string label;

private:
    bool drawn_;
};

// Whether standard error is a terminal.
bool standardErrorIsTerminal();

} // namespace ondrix
