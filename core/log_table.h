#pragma once

#include "core/logger.h"

#include <string>

namespace ondrix {

// The entries of a log as a table for people: a line of column titles, then one line per entry, the columns
// aligned. Time, severity and message always have a column; device, device class, device property, value and
// expected value only when some entry fills them. Lines carry no trailing blanks; an empty log gives an empty text.
// Throws std::runtime_error for an entry whose severity has no text, before anything is formatted.
std::string logTable(const Logger& logger);

} // namespace ondrix
