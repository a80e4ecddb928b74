#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace ondrix {

// The one process-wide mutex that guards every progress count and every draw of a progress bar.
extern std::mutex progressMutex;

// A one-line console bar on standard error (where a Python user expects progress), 50 characters wide, redrawn in place
// with a carriage return. Shared by the worker threads of a study: `done` changes and draws happen only under
// progressMutex.
class ProgressBar {
public:
    ProgressBar(std::uint64_t total, std::string label);
    ~ProgressBar();

    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Adds one finished step and redraws.
    void increment();
    // Draws the current state; a total of 0 or more steps done than the total draw a full bar.
    void display();

    std::uint64_t total;
    std::uint64_t done = 0;
    std::int32_t width = 50;
    std::string bar;
    std::string label;
};

} // namespace ondrix
