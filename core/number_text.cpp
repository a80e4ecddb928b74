#include "core/number_text.h"

#include <cstdio>

namespace ondrix {

std::string shortNumber(double x) {
    // "%.6g" of any double needs at most 13 characters ("-1.23457e-308").
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%.6g", x);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

} // namespace ondrix
