#pragma once

#include "core/logger.h"

#include <string>

namespace ondrix {

// Whether path names a regular file that a reader may open. Otherwise one Error entry names the path (as device)
// and the reason: "File not found", "Not a regular file" (a directory, a device node, ...) or
// "File cannot be accessed" with the system's words as value.
bool checkInputFile(const std::string& path, Logger& logger);

// Whether a grid's base power (MVA) lies in 0.001 .. 1e6: every per-unit value divides by it, and beyond that range
// powers and impedances over- or underflow long before a solve would notice. Otherwise one Error entry, with the
// base power as the file writes it (`written`) and `where` as device.
bool checkBasePower(double sbase, const std::string& written, const std::string& where, Logger& logger);

} // namespace ondrix
