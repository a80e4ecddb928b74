#pragma once

#include "core/enums.h"

#include <cstdint>
#include <deque>

namespace ondrix {

// The solver attempts of one island solve, one element per attempt in each sequence.
struct ConvergenceReport {
    std::deque<SolverType> methods;
    std::deque<bool> converged;
    std::deque<double> error;
    std::deque<double> elapsed;
    std::deque<std::uint64_t> iterations;

    void add(SolverType method, bool is_converged, double err, double seconds, std::uint64_t iters) {
        methods.push_back(method);
        converged.push_back(is_converged);
        error.push_back(err);
        elapsed.push_back(seconds);
        iterations.push_back(iters);
    }

    void clear() {
        methods.clear();
        converged.clear();
        error.clear();
        elapsed.clear();
        iterations.clear();
    }
};

} // namespace ondrix
