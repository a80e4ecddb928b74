#pragma once

// Refusals of arrays whose shape does not fit what a method computes with: a ValueError that names the expected and
// the given shape in numpy's notation, "Sbus must have shape (14,) (one entry per bus); given (5,)". Without them
// the linear-algebra library would fail deep inside with its own text about matrix multiplication.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace ondrix {

// "(14,)", "(3, 14)", "()".
inline std::string shapeText(std::initializer_list<std::uint64_t> dims) {
    std::string out = "(";
    std::size_t i = 0;
    for (const std::uint64_t d : dims) {
        out += (i++ == 0 ? "" : ", ") + std::to_string(d);
    }
    return out + (dims.size() == 1 ? ",)" : ")");
}

// expected: a shape text, with what its dimensions stand for when that helps ("(time steps, 14)").
[[noreturn]] inline void throwWrongShape(const std::string& what, const std::string& expected,
                                         const std::string& given) {
    throw pybind11::value_error(what + " must have shape " + expected + "; given " + given);
}

inline void requireLength(const char* what, std::uint64_t given, std::uint64_t expected, const char* per) {
    if (given != expected) {
        throwWrongShape(what, shapeText({expected}) + " (" + per + ")", shapeText({given}));
    }
}

} // namespace ondrix
