#pragma once

#include "core/logger.h"
#include "model/circuit/multi_circuit.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ondrix {

class ZipArchive;

// The key,value lines of "config.csv". Only Version decides anything: the reader accepts "5" alone.
struct ModelConfig {
    std::string BaseMVA;
    std::string Version = "0";
    std::string Name;
    std::string Comments;
    std::string ModelVersion;
    std::string UserName;
    std::string program;
};

// Skips the header line; stops at the first empty line or line without a comma, with a Warning in logger.
ModelConfig readConfigCsv(const std::string& text, Logger& logger);

// A circuit without devices: base values and idtag from "model_data/circuit.model" (or "gui_config.json"), time
// steps from "model_data/time.model". sbaseText (when given) takes the base power's JSON text when the entry has one.
// What is wrong or absent in these entries goes to the archive's logger, when it has one.
MultiCircuit readCircuitAndTime(ZipArchive& archive, std::string* sbaseText = nullptr);

// Reads a Lattora model archive. Missing files, zip and version problems are Error entries in logger and give no
// grid; unresolved and duplicate idtags go to logger too; malformed device content throws. Nothing is printed but
// the progress bar and what verbose asks for: verbose != 0 prints a line per device entry, verbose > 1 also lists
// the archive.
std::optional<MultiCircuit> readModelArchive(const std::string& file_name, Logger& logger, std::int32_t verbose);

} // namespace ondrix
