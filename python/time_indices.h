#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace ondrix {

// The time_indices argument of the studies, taken as given: None or a sequence. Converted by timeIndices rather
// than by the argument caster, so that a negative index is the IndexError of an index past the end (the studies'
// own check) and not a failed conversion, whichever study is called.
struct TimeIndexList {
    pybind11::object given;
};

// None gives no list. Anything but a sequence of integers in 0 .. 2^64 - 1 is a TypeError naming the function; a
// negative integer an IndexError with the text of the studies' check for an index past the end.
std::optional<std::vector<std::uint64_t>> timeIndices(const pybind11::object& given, std::uint64_t nt,
                                                      const char* function);

} // namespace ondrix

namespace pybind11 {
namespace detail {

// Named as a list of integers in signatures; accepts None or any object here, timeIndices judges it.
template <> struct type_caster<ondrix::TimeIndexList> {
    PYBIND11_TYPE_CASTER(ondrix::TimeIndexList, const_name("Optional[List[int]]"));
    bool load(handle src, bool) {
        if (!src) {
            return false;
        }
        value.given = reinterpret_borrow<object>(src);
        return true;
    }
};

} // namespace detail
} // namespace pybind11
