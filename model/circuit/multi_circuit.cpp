/*
 * Builds, moves and prints a circuit on top of its Assets base; both moves hand the base over
 * first and then the circuit's own fields.
 */
#include "model/circuit/multi_circuit.h"

#include "model/devices/editable_device.h"

#include <iostream>
#include <utility>

namespace ondrix {

MultiCircuit::MultiCircuit(std::uint64_t nt, std::string name, double Sbase, double fBase, std::string idtag)
    : Assets(nt), idtag(normalizeIdtag(idtag)), name(std::move(name)), Sbase(Sbase), fBase(fBase) {}

MultiCircuit::MultiCircuit(MultiCircuit&& other)
    : Assets(std::move(other)), idtag(std::move(other.idtag)), name(std::move(other.name)), Sbase(other.Sbase),
      fBase(other.fBase) {
    // A moved-from string has an unspecified value, so clearing is what guarantees the source ends
    // up empty.
    other.idtag.clear();
    other.name.clear();
}

MultiCircuit& MultiCircuit::operator=(MultiCircuit&& other) {
    // Without this check a self-assignment would clear its own idtag and name.
    if (this == &other) {
        return *this;
    }
    Assets::operator=(std::move(other));
    idtag = std::move(other.idtag);
    name = std::move(other.name);
    other.idtag.clear();
    other.name.clear();
    Sbase = other.Sbase;
    fBase = other.fBase;
    return *this;
}

void MultiCircuit::print_stats() const {
    writeStats(std::cout, &idtag);
}

} // namespace ondrix
