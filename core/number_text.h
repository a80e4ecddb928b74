#pragma once

#include <string>

namespace ondrix {

// A number as messages, log entries and text forms show it: at most six significant digits, the exponent form for
// very large or small magnitudes ("0.358867", "1e+180", "nan"). Every message that shows a computed double goes
// through here, so that no value prints with hundreds of digits.
std::string shortNumber(double x);

} // namespace ondrix
