#pragma once

#include "core/logger.h"

#include <string>

namespace ondrix {

// Whether path names a regular file that a reader may open. Otherwise one Error entry names the path (as device)
// and the reason: "File not found", "Not a regular file" (a directory, a device node, ...) or
// "File cannot be accessed" with the system's words as value.
bool checkInputFile(const std::string& path, Logger& logger);

} // namespace ondrix
