// Compiles a generated grid at one time index many times and prints the time per compilation.
//   bench_compile [side] [repeats] [steps]    side x side buses in a lattice (default 100, i.e. 10,000 buses),
//                                             profiles of the given number of time steps (default 24)

#include "core/logger.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

using namespace ondrix;

namespace {

// A side x side lattice of lines with a switch in fifty instead of a line, a generator at one bus in ten, a load
// at every bus, a transformer in twenty branches, a shunt at one bus in twenty, and the first bus slack.
MultiCircuit latticeGrid(std::uint64_t side, std::uint64_t nt) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    MultiCircuit grid(nt, "lattice", 100.0, 50.0, "");
    const std::uint64_t nbus = side * side;
    for (std::uint64_t i = 0; i < nbus; ++i) {
        auto bus = Bus::makeDefault(nt, "b" + std::to_string(i));
        bus->is_slack = i == 0;
        grid.buses.push_back(bus);
    }
    std::uint64_t n = 0;
    const auto branch = [&](std::uint64_t f, std::uint64_t t) {
        const auto& a = grid.buses[f];
        const auto& b = grid.buses[t];
        ++n;
        if (n % 50 == 0) {
            auto sw = Switch::makeDefault(nt, "s" + std::to_string(n));
            sw->bus_from = a;
            sw->bus_to = b;
            grid.switches.push_back(sw);
        } else if (n % 20 == 0) {
            auto tr = Transformer2W::makeDefault(nt, "t" + std::to_string(n));
            tr->bus_from = a;
            tr->bus_to = b;
            tr->X = 0.1;
            grid.transformers.push_back(tr);
        } else {
            auto line = Line::makeDefault(nt, "l" + std::to_string(n));
            line->bus_from = a;
            line->bus_to = b;
            line->R = 0.01 + 0.01 * u(rng);
            line->X = 0.1;
            line->B = 0.02;
            grid.lines.push_back(line);
        }
    };
    for (std::uint64_t r = 0; r < side; ++r) {
        for (std::uint64_t c = 0; c < side; ++c) {
            const std::uint64_t i = r * side + c;
            if (c + 1 < side) {
                branch(i, i + 1);
            }
            if (r + 1 < side) {
                branch(i, i + side);
            }
        }
    }
    for (std::uint64_t i = 0; i < nbus; ++i) {
        auto load = Load::makeDefault(nt, "ld" + std::to_string(i));
        load->bus = grid.buses[i];
        for (std::uint64_t t = 0; t < nt; ++t) {
            load->P.set(t, 10.0 + 5.0 * u(rng));
            load->Q.set(t, 3.0);
        }
        grid.loads.push_back(load);
        if (i % 10 == 5) {
            auto g = Generator::makeDefault(nt, "g" + std::to_string(i));
            g->bus = grid.buses[i];
            g->P.fill(100.0);
            g->Vset.fill(1.02);
            grid.generators.push_back(g);
        }
        if (i % 20 == 7) {
            auto sh = Shunt::makeDefault(nt, "sh" + std::to_string(i));
            sh->bus = grid.buses[i];
            sh->B.fill(5.0);
            grid.shunts.push_back(sh);
        }
    }
    return grid;
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t side = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 50;
    const std::uint64_t nt = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 24;

    const MultiCircuit grid = latticeGrid(side, nt);
    const std::uint64_t nbr = grid.lines.size() + grid.transformers.size() + grid.switches.size();
    std::printf("buses %zu  branches %llu  generators %zu  loads %zu  time steps %llu  threads 1\n", grid.buses.size(),
                static_cast<unsigned long long>(nbr), grid.generators.size(), grid.loads.size(),
                static_cast<unsigned long long>(nt));

    // CPU time of this thread besides the wall clock: on a loaded machine the wall clock mostly measures waiting.
    const auto cpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
    };
    std::vector<double> ms;
    std::vector<double> cpu;
    std::uint64_t merged = 0;
    for (int r = 0; r < repeats; ++r) {
        Logger logger;
        const double cpuStart = cpuMs();
        const auto start = std::chrono::steady_clock::now();
        const NumericalCircuit nc = compile(grid, logger, static_cast<std::uint64_t>(r) % nt);
        const auto stop = std::chrono::steady_clock::now();
        cpu.push_back(cpuMs() - cpuStart);
        ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        merged = 0;
        for (arma::uword b = 0; b < nc.bus_reduction_map.n_elem; ++b) {
            merged += nc.bus_reduction_map(b) != b ? 1 : 0;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("compile (with bus merging, %llu buses merged), %d runs\n", static_cast<unsigned long long>(merged),
                repeats);
    std::printf("  wall: median %.3f ms  min %.3f ms  max %.3f ms\n", ms[ms.size() / 2], ms.front(), ms.back());
    std::printf("  cpu:  median %.3f ms  min %.3f ms  max %.3f ms\n", cpu[cpu.size() / 2], cpu.front(), cpu.back());
    return 0;
}
