#pragma once

#include "model/circuit/assets.h"

#include <cstdint>
#include <string>

namespace ondrix {

// A grid: its devices with the circuit's identity and base values. Copies share their devices with the source.
class MultiCircuit : public Assets {
public:
    // idtag goes through the device identifier rule, so an empty text becomes a new identifier.
    MultiCircuit(std::uint64_t nt, std::string name, double Sbase, double fBase, std::string idtag);
    MultiCircuit(const MultiCircuit& other) = default;
    // Takes over the lists, idtag and name, leaving them empty in the source.
    MultiCircuit(MultiCircuit&& other);
    MultiCircuit& operator=(const MultiCircuit& other) = default;
    MultiCircuit& operator=(MultiCircuit&& other);
    ~MultiCircuit() override = default;

    // The stats of the container with the circuit's idtag as second line.
    void print_stats() const override;

    std::string idtag;
    std::string name;
    double Sbase; // MVA
    double fBase; // Hz
};

} // namespace ondrix
