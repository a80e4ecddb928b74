#pragma once

#include <string>

namespace ondrix {

// A new device identifier: a random version-4 UUID as 32 lower-case hexadecimal digits, without dashes.
// Safe to call from any thread; no generator is shared between threads, and a forked child draws anew.
std::string generateUuid();

// A copy of the text without any "_" or "-"; every other character stays as it is.
std::string removeIdtagSeparators(const std::string& text);

} // namespace ondrix
