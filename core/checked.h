#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrix {

// Checked access with the engine's fixed error texts. Users see these texts, so they are the same whatever
// standard library the engine is built with.

[[noreturn]] inline void throwInvalidVectorSubscript() {
    throw std::out_of_range("invalid vector subscript");
}

[[noreturn]] inline void throwInvalidBoolVectorSubscript() {
    throw std::out_of_range("invalid vector<bool> subscript");
}

// Throws "invalid vector subscript" unless i < size.
inline void checkSubscript(std::size_t i, std::size_t size) {
    if (i >= size) {
        throwInvalidVectorSubscript();
    }
}

template <class T, class A> const T& checkedAt(const std::vector<T, A>& v, std::size_t i) {
    checkSubscript(i, v.size());
    return v[i];
}

template <class T, class A> T& checkedAt(std::vector<T, A>& v, std::size_t i) {
    checkSubscript(i, v.size());
    return v[i];
}

inline bool checkedAt(const std::vector<bool>& v, std::size_t i) {
    if (i >= v.size()) {
        throwInvalidBoolVectorSubscript();
    }
    return v[i];
}

inline std::vector<bool>::reference checkedAt(std::vector<bool>& v, std::size_t i) {
    if (i >= v.size()) {
        throwInvalidBoolVectorSubscript();
    }
    return v[i];
}

template <class K, class T, class C, class A>
const T& checkedAt(const std::map<K, T, C, A>& m, const typename std::map<K, T, C, A>::key_type& key) {
    const auto it = m.find(key);
    if (it == m.end()) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    return it->second;
}

template <class K, class T, class C, class A>
T& checkedAt(std::map<K, T, C, A>& m, const typename std::map<K, T, C, A>::key_type& key) {
    const auto it = m.find(key);
    if (it == m.end()) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    return it->second;
}

template <class K, class T, class H, class E, class A>
const T& checkedAt(const std::unordered_map<K, T, H, E, A>& m,
                   const typename std::unordered_map<K, T, H, E, A>::key_type& key) {
    const auto it = m.find(key);
    if (it == m.end()) {
        throw std::out_of_range("invalid unordered_map<K, T> key");
    }
    return it->second;
}

template <class K, class T, class H, class E, class A>
T& checkedAt(std::unordered_map<K, T, H, E, A>& m, const typename std::unordered_map<K, T, H, E, A>::key_type& key) {
    const auto it = m.find(key);
    if (it == m.end()) {
        throw std::out_of_range("invalid unordered_map<K, T> key");
    }
    return it->second;
}

// Decimal text to an unsigned 32-bit number with the rules of stoul on a 32-bit unsigned long: leading white space
// and one sign are accepted, reading stops at the first non-digit, a minus sign wraps the value modulo 2^32.
// No digit: std::invalid_argument "invalid stoul argument"; a magnitude above 2^32 - 1: std::out_of_range
// "stoul argument out of range". When pos is given it receives the number of characters read.
inline std::uint32_t checkedStoul(const std::string& text, std::size_t* pos = nullptr) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    std::uint64_t value = 0;
    bool overflow = false;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        if (!overflow) {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            overflow = value > 0xFFFFFFFFull;
        }
        ++i;
    }
    if (i == firstDigit) {
        throw std::invalid_argument("invalid stoul argument");
    }
    if (overflow) {
        throw std::out_of_range("stoul argument out of range");
    }
    if (pos != nullptr) {
        *pos = i;
    }
    const auto magnitude = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

} // namespace ondrix
