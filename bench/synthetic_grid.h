#pragma once

// The generated lattice grid shared by the bench programs.

#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ondrix::bench {

// A side x side lattice of lines with a switch in fifty instead of a line, a generator at one bus in ten, a load
// at every bus, a transformer in twenty branches, a shunt at one bus in twenty, and the slack in the middle.
// Loads follow a daily curve with a random part per bus and step; each generator covers the loads of the ten buses
// around it at every step, plus what the losses take, so the slack carries little and the grid solves at any step.
inline MultiCircuit latticeGrid(std::uint64_t side, std::uint64_t nt) {
    // Generation a little above the loads it covers, for the branch losses.
    const double loss_cover = 1.008;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    MultiCircuit grid(nt, "lattice", 100.0, 50.0, "");
    const std::uint64_t nbus = side * side;
    const std::uint64_t slack = (side / 2) * side + side / 2;
    for (std::uint64_t i = 0; i < nbus; ++i) {
        auto bus = Bus::makeDefault(nt, "b" + std::to_string(i));
        bus->is_slack = i == slack;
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
    std::vector<std::vector<double>> P(nbus, std::vector<double>(nt));
    for (std::uint64_t i = 0; i < nbus; ++i) {
        const double base = 8.0 + 4.0 * u(rng);
        for (std::uint64_t t = 0; t < nt; ++t) {
            const double daily = 0.8 + 0.2 * std::sin(2.0 * M_PI * static_cast<double>(t) / 24.0);
            P[i][t] = base * daily * (0.95 + 0.1 * u(rng));
        }
        auto load = Load::makeDefault(nt, "ld" + std::to_string(i));
        load->bus = grid.buses[i];
        load->P.init_dense(P[i]);
        load->Q.fill(3.0);
        grid.loads.push_back(load);
        if (i % 20 == 7) {
            auto sh = Shunt::makeDefault(nt, "sh" + std::to_string(i));
            sh->bus = grid.buses[i];
            sh->B.fill(5.0);
            grid.shunts.push_back(sh);
        }
    }
    for (std::uint64_t i = 5; i < nbus; i += 10) {
        std::vector<double> Pg(nt, 0.0);
        for (std::uint64_t t = 0; t < nt; ++t) {
            for (std::uint64_t j = i - 5; j < std::min(nbus, i + 5); ++j) {
                Pg[t] += loss_cover * P[j][t];
            }
        }
        auto g = Generator::makeDefault(nt, "g" + std::to_string(i));
        g->bus = grid.buses[i];
        g->P.init_dense(Pg);
        g->Vset.fill(1.02);
        grid.generators.push_back(g);
    }
    return grid;
}

// A meshed grid of nbus buses and nbranch branches (nbranch >= nbus - 1) of one step, the slack at bus 0: a chain
// through every bus closed into loops by chords between buses 2 to 12 apart, as a regional transmission grid meshes.
// 17 branches in 80 are transformers with taps off nominal, 7 buses in 57 have a generator (the slack's among
// them), every bus a load that the generators cover between them. meshedGrid(57, 80) has the size and meshing of
// the IEEE 57-bus grid (57 buses, 80 branches, 17 of them transformers, 7 generators), not its data.
inline MultiCircuit meshedGrid(std::uint64_t nbus, std::uint64_t nbranch) {
    std::mt19937_64 rng(57);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    MultiCircuit grid(1, "meshed", 100.0, 50.0, "");
    for (std::uint64_t i = 0; i < nbus; ++i) {
        auto bus = Bus::makeDefault(1, "b" + std::to_string(i));
        bus->is_slack = i == 0;
        grid.buses.push_back(bus);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ends;
    for (std::uint64_t i = 0; i + 1 < nbus; ++i) {
        ends.emplace_back(i, i + 1);
    }
    while (ends.size() < nbranch && nbus > 3) {
        const auto f = static_cast<std::uint64_t>(u(rng) * static_cast<double>(nbus)) % nbus;
        const std::uint64_t t = (f + 2 + static_cast<std::uint64_t>(u(rng) * 11.0)) % nbus;
        const auto pair = std::make_pair(std::min(f, t), std::max(f, t));
        if (pair.second - pair.first > 1 && std::find(ends.begin(), ends.end(), pair) == ends.end()) {
            ends.push_back(pair);
        }
    }
    for (std::uint64_t n = 0; n < ends.size(); ++n) {
        const auto& a = grid.buses[ends[n].first];
        const auto& b = grid.buses[ends[n].second];
        if ((n * 17) % 80 < 17) {
            auto tr = Transformer2W::makeDefault(1, "t" + std::to_string(n));
            tr->bus_from = a;
            tr->bus_to = b;
            tr->R = 0.005;
            tr->X = 0.1 + 0.4 * u(rng);
            tr->tap_module.fill(0.95 + 0.1 * u(rng));
            grid.transformers.push_back(tr);
        } else {
            auto line = Line::makeDefault(1, "l" + std::to_string(n));
            line->bus_from = a;
            line->bus_to = b;
            line->R = 0.01 + 0.03 * u(rng);
            line->X = 0.03 + 0.3 * u(rng);
            line->B = 0.02 * u(rng);
            grid.lines.push_back(line);
        }
    }
    double total = 0.0;
    for (std::uint64_t i = 0; i < nbus; ++i) {
        auto load = Load::makeDefault(1, "ld" + std::to_string(i));
        load->bus = grid.buses[i];
        load->P.fill(5.0 + 20.0 * u(rng));
        load->Q.fill(0.3 * load->P.get(0));
        total += load->P.get(0);
        grid.loads.push_back(load);
    }
    std::vector<std::uint64_t> at;
    for (std::uint64_t i = 0; i < nbus; ++i) {
        if ((i * 7) % 57 < 7) {
            at.push_back(i);
        }
    }
    for (const std::uint64_t i : at) {
        auto g = Generator::makeDefault(1, "g" + std::to_string(i));
        g->bus = grid.buses[i];
        g->P.fill(total / static_cast<double>(at.size()));
        g->Vset.fill(1.01);
        grid.generators.push_back(g);
    }
    return grid;
}

} // namespace ondrix::bench
