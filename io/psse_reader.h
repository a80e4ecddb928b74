#pragma once

#include "core/logger.h"
#include "io/psse_sections.h"
#include "model/circuit/multi_circuit.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ondrix {

// The grid of a PSS/E model: `nt` time steps, Sbase the case's SBASE, fBase 50 Hz.
MultiCircuit psseToMultiCircuit(const PsseModel& model, std::uint64_t nt, const std::string& name, Logger& logger);

// Reads a PSS/E .raw file of revision 30 to 35 into a grid of one time step named after the file. No grid when no
// file exists at the path (and no entry), or when the file cannot be read as a .raw file (an Error entry says why).
std::optional<MultiCircuit> readPsseRaw(const std::string& file_name, Logger& logger);

} // namespace ondrix
