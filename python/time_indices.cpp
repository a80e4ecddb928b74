/*
 * Turns the time_indices argument of a study into unsigned 64-bit integers, or into no list for
 * None. Items are converted one by one, and the first bad one ends the call with an exception.
 */
#include "python/time_indices.h"

#include <string>

namespace py = pybind11;

namespace ondrix {

std::optional<std::vector<std::uint64_t>> timeIndices(const py::object& given, std::uint64_t nt, const char* function) {
    if (given.is_none()) {
        return std::nullopt;
    }
    const auto refuse = [function]() {
        return py::type_error(std::string(function) + "(): time_indices must be a list of integers or None");
    };
    // Python counts str and bytes as sequences, and b"12" would otherwise pass as the indices 49
    // and 50.
    if (!py::isinstance<py::sequence>(given) || py::isinstance<py::str>(given) || py::isinstance<py::bytes>(given)) {
        throw refuse();
    }
    std::vector<std::uint64_t> out;
    const py::sequence items = py::reinterpret_borrow<py::sequence>(given);
    out.reserve(items.size());
    for (const py::handle item : items) {
        // PyNumber_Index takes whatever has __index__, such as numpy integers, and refuses floats,
        // even 2.0. It returns a new reference, hence the steal below.
        PyObject* index = PyNumber_Index(item.ptr());
        if (index == nullptr) {
            PyErr_Clear();
            throw refuse();
        }
        const py::int_ t = py::reinterpret_steal<py::int_>(index);
        // The sign is tested before the unsigned conversion, which would fail on -1 and end in the
        // TypeError.
        if (PyObject_RichCompareBool(t.ptr(), py::int_(0).ptr(), Py_LT) == 1) {
            throw py::index_error("Index out of range for time steps: time index " + py::repr(t).cast<std::string>() +
                                  " with " + std::to_string(nt) + " time steps");
        }
        const unsigned long long value = PyLong_AsUnsignedLongLong(t.ptr());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            throw refuse();
        }
        out.push_back(static_cast<std::uint64_t>(value));
    }
    return out;
}

} // namespace ondrix
