#pragma once

// Property makers shared by the bindings of the compiled data blocks and index sets: one line per field.

#include "python/casters.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace ondrix {

namespace py = pybind11;

// A read-write property of a public field. Reading converts a copy (the casters never share memory), writing
// converts the value into a temporary of the field's type and replaces the whole field with it, whatever its length.
template <class Cls, class Owner, class Field> void blockField(Cls& cls, const char* name, Field Owner::*member) {
    using Block = typename Cls::type;
    cls.def_property(
        name, [member](const Block& self) -> const Field& { return self.*member; },
        [member](Block& self, Field value) { self.*member = std::move(value); });
}

// A new list of enumeration members, each an independent value, from stored members or stored integer codes.
template <class E, class Stored> py::list enumerationList(const Stored& values) {
    py::list out;
    for (const auto v : values) {
        out.append(py::cast(static_cast<E>(v), py::return_value_policy::copy));
    }
    return out;
}

// Codes kept as integers in the engine, shown to Python as members of E (a list of plain integers is refused).
template <class E, class Cls, class Owner, class Codes>
void enumerationCodesField(Cls& cls, const char* name, Codes Owner::*member) {
    using Block = typename Cls::type;
    cls.def_property(
        name, [member](const Block& self) { return enumerationList<E>(self.*member); },
        [member](Block& self, const std::vector<E>& members) {
            Codes codes(members.size());
            for (std::size_t i = 0; i < members.size(); ++i) {
                codes[i] = static_cast<typename Codes::value_type>(members[i]);
            }
            self.*member = std::move(codes);
        });
}

// A vector of enumeration members; a read never hands out members that refer back into the block.
template <class Cls, class Owner, class E>
void enumerationField(Cls& cls, const char* name, std::vector<E> Owner::*member) {
    using Block = typename Cls::type;
    cls.def_property(
        name, [member](const Block& self) { return enumerationList<E>(self.*member); },
        [member](Block& self, std::vector<E> value) { self.*member = std::move(value); });
}

} // namespace ondrix
