#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ondrix {

// How many items an entry names before it only counts the rest.
inline constexpr std::size_t kFirstFewNamed = 5;

// The first few items of a list as an entry names them, then how many more: "a, b, c, d, e and 7 more".
template <class T, class Text> std::string firstFew(const std::vector<T>& items, Text text) {
    std::string out;
    for (std::size_t k = 0; k < items.size() && k < kFirstFewNamed; ++k) {
        out += (k == 0 ? "" : ", ") + text(items[k]);
    }
    if (items.size() > kFirstFewNamed) {
        out += " and " + std::to_string(items.size() - kFirstFewNamed) + " more";
    }
    return out;
}

inline std::string firstFew(const std::vector<std::string>& names) {
    return firstFew(names, [](const std::string& name) { return name; });
}

} // namespace ondrix
