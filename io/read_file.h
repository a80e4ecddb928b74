#pragma once

#include "core/logger.h"
#include "model/circuit/multi_circuit.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ondrix {

// Loads a grid by the ending of the file name, letter case ignored: ".lattora" archives and PSS/E ".raw" files.
// Both readers report into logger; any other name is one Error entry and no grid.
std::optional<MultiCircuit> read_file(const std::string& file_name, Logger& logger, std::int32_t verbose);

} // namespace ondrix
