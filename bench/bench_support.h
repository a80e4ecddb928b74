#pragma once

// What the C++ benches share: timing helpers, the shared reference cases and the largest island of a grid.

#include "core/logger.h"
#include "io/psse_reader.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"
#include "numerical/numerical_circuit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ondrix::bench {

inline double median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

inline double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline bool readable(const std::string& path) {
    return std::ifstream(path).good();
}

// The path of a shared reference case (name without ".raw") beside the source tree (VZ_SOURCE_DIR, else the
// current folder), or one level further up for a worktree; empty when neither is readable.
inline std::string referenceCasePath(const std::string& name) {
    const char* src = std::getenv("VZ_SOURCE_DIR");
    const std::string root = src ? src : ".";
    for (const char* up : {"/../", "/../../"}) {
        const std::string file = root + up + "shared/data/reference-cases/" + name + ".raw";
        if (readable(file)) {
            return file;
        }
    }
    return std::string();
}

// The reference case read, or nothing with a line saying why the bench skips it.
inline std::optional<MultiCircuit> readReferenceCase(const std::string& name) {
    const std::string file = referenceCasePath(name);
    if (file.empty()) {
        std::printf("%s.raw not found beside the source tree: skipped\n\n", name.c_str());
        return std::nullopt;
    }
    Logger logger;
    std::optional<MultiCircuit> grid = readPsseRaw(file, logger);
    if (!grid) {
        std::printf("%s could not be read: skipped\n\n", file.c_str());
    }
    return grid;
}

// The largest island of the grid's first step.
inline NumericalCircuit largestIsland(const MultiCircuit& grid) {
    Logger logger;
    const NumericalCircuit nc = compile(grid, logger, 0);
    std::deque<NumericalCircuit> islands = nc.split_into_islands(logger, true, false);
    std::size_t best = 0;
    for (std::size_t k = 1; k < islands.size(); ++k) {
        if (islands[k].bus_data.nbus > islands[best].bus_data.nbus) {
            best = k;
        }
    }
    return std::move(islands[best]);
}

} // namespace ondrix::bench
