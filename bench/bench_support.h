#pragma once

// What the C++ benches share: timing helpers, the shared reference cases and the largest island of a grid.

#include "core/logger.h"
#include "io/psse_reader.h"
#include "io/psse_sections.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/power_flow_results.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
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

// Resident memory of the process now and its peak since the last reset (Linux /proc; 0 elsewhere), bytes.
inline double statusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k(key);
    while (std::getline(in, line)) {
        if (line.compare(0, k.size(), k) == 0) {
            return 1024.0 * std::atof(line.c_str() + k.size());
        }
    }
    return 0.0;
}
inline double residentBytes() {
    return statusBytes("VmRSS:");
}
inline double peakResidentBytes() {
    return statusBytes("VmHWM:");
}
// The peak becomes the resident size of now.
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Bytes held by the arrays of a study's results.
inline double resultsBytes(const PowerFlowResults& r) {
    double bytes = 0.0;
    const auto add = [&](const auto& m) {
        bytes += static_cast<double>(m.n_elem) * sizeof(typename std::decay_t<decltype(m)>::elem_type);
    };
    add(r.voltage), add(r.S), add(r.Sf), add(r.St), add(r.If), add(r.It), add(r.tap_module), add(r.tap_angle);
    add(r.loading), add(r.losses), add(r.losses_hvdc), add(r.Pf_hvdc), add(r.Pt_hvdc), add(r.loading_hvdc);
    add(r.Pf_vsc), add(r.St_vsc), add(r.If_vsc), add(r.It_vsc), add(r.losses_vsc), add(r.loading_vsc);
    add(r.gen_q), add(r.battery_q), add(r.shunt_q), add(r.error_values), add(r.converged_values);
    return bytes;
}

// The path of a shared reference case (name without ".raw") beside the source tree (VZ_SOURCE_DIR, else the
// current folder), or one level further up for a worktree; empty when neither is readable. A name ending in ".raw"
// is a file's path and is taken as it is.
inline std::string referenceCasePath(const std::string& name) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".raw") == 0) {
        return readable(name) ? name : std::string();
    }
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

// The reference case with nt time steps whose loads follow a daily curve (hourly steps, 0.85 to 1.15 of the file's
// values) with a random part of 2 % per load and step, and whose generators follow the curve: the slack takes the
// random part and the change of the losses. Consecutive steps differ as hourly load data do.
inline std::optional<MultiCircuit> referenceCaseWithSteps(const std::string& name, std::uint64_t nt) {
    const std::string file = referenceCasePath(name);
    if (file.empty()) {
        std::printf("%s.raw not found beside the source tree: skipped\n\n", name.c_str());
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Logger logger;
    const std::optional<PsseModel> model = parsePsseRaw(text, logger);
    if (!model) {
        std::printf("%s could not be read: skipped\n\n", file.c_str());
        return std::nullopt;
    }
    MultiCircuit grid = psseToMultiCircuit(*model, nt, name, logger);
    std::vector<double> daily(nt);
    for (std::uint64_t t = 0; t < nt; ++t) {
        daily[t] = 1.0 + 0.15 * std::sin(2.0 * M_PI * static_cast<double>(t) / 24.0);
    }
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> noise(0.98, 1.02);
    std::vector<double> P(nt), Q(nt);
    for (const auto& load : grid.loads) {
        const double p0 = load->P.get(0);
        const double q0 = load->Q.get(0);
        for (std::uint64_t t = 0; t < nt; ++t) {
            const double f = daily[t] * noise(rng);
            P[t] = p0 * f;
            Q[t] = q0 * f;
        }
        load->P.init_dense(P);
        load->Q.init_dense(Q);
    }
    for (const auto& gen : grid.generators) {
        const double p0 = gen->P.get(0);
        for (std::uint64_t t = 0; t < nt; ++t) {
            P[t] = p0 * daily[t];
        }
        gen->P.init_dense(P);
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
