// The time-series classes: SpaseArray<suffix> and Profile<suffix> for the nine element types the devices use.

#include "python/bindings.h"
#include "python/casters.h"
#include "python/profile_types.h"

#include "core/checked.h"
#include "core/enums.h"
#include "model/devices/bus.h"
#include "model/devices/editable_device.h"
#include "model/devices/profile.h"
#include "model/devices/sparse_array.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ondrix {
namespace profile_args {

// Argument wrappers with their own casters: pybind11's plain conversions let 1 and 1.0 pass as a bool and truncate
// a numpy float to an integer, and its list conversion walks a numpy array element by element.
template <class T> struct Value { T value{}; };
// Like the other wrappers it must be default-constructible, because PYBIND11_TYPE_CASTER declares
// a member of this type and load fills it afterwards.
template <class T> struct Values { std::vector<T> values; };
// Uses the store's own map type, so the loaded entries go to init and init_sparse without another
// conversion.
template <class T> struct Entries { typename SparseArray<T>::Map entries; };
// One element handed back, named in signatures by its element type.
template <class T> struct Result { T value{}; };

// A further device pointer type has to be added here, or the static_assert in loadElement stops
// the build. It also needs an ElementName specialisation and an entry in forEachProfileElement.
template <class T> constexpr bool isDevicePtr = std::is_same_v<T, BusPtr> || std::is_same_v<T, PhysicalDevicePtr>;

// How signatures name one element. The profiles come before the device classes, so pybind11 would name their
// devices by the C++ class; these are the names Python knows them by.
template <class T> struct ElementName { static constexpr auto name = py::detail::make_caster<T>::name; };
// A compile-time text, as the casters below join it with "list[" or "dict[int, " to form the
// signature.
template <> struct ElementName<BusPtr> { static constexpr auto name = py::detail::const_name("vudezaza.Bus"); };
template <> struct ElementName<PhysicalDevicePtr> {
    static constexpr auto name = py::detail::const_name("vudezaza.PhysicalDevice");
};

// numpy's scalar is no subclass of Python's bool and numpy.True_ is not Py_True, so it needs its
// own test. Comparing the type name does that without numpy's headers.
inline bool isNumpyBool(PyObject* src) {
    // numpy 1 names the scalar type numpy.bool_, numpy 2 numpy.bool.
    const char* name = Py_TYPE(src)->tp_name;
    return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

// One element from Python: true when it converts, false (no Python error set) when the value is refused.
template <class T> bool loadElement(py::handle src, T& out) {
    PyObject* obj = src.ptr();
    // bool comes before the integral branch because it is an integral type itself; there it would
    // accept 1 as True.
    if constexpr (std::is_same_v<T, bool>) {
        if (obj == Py_True || obj == Py_False) {
            out = obj == Py_True;
            return true;
        }
        if (!isNumpyBool(obj)) {
            return false;
        }
        const int truth = PyObject_IsTrue(obj);
        // A failing __bool__ leaves a Python error set. Clearing it keeps the promise of a plain
        // refusal, which pybind11 turns into a TypeError.
        if (truth < 0) {
            PyErr_Clear();
            return false;
        }
        out = truth != 0;
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        // Whole numbers only: Python ints and objects with __index__ (numpy integers); never a float of any kind.
        if (PyFloat_Check(obj) || (!PyLong_Check(obj) && !PyIndex_Check(obj))) {
            // numpy.float64 derives from Python's float and is caught by the first test;
            // numpy.float32 does not, but has no __index__ and fails the second. So 3.0 is
            // refused, while True passes as 1 because bool derives from int.
            return false;
        }
        py::detail::make_caster<T> caster;
        // The range is checked here: -1 for an unsigned T, or 2**64, does not fit and makes load
        // return false.
        if (!caster.load(src, true)) {
            return false;
        }
        out = py::detail::cast_op<T>(caster);
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        py::detail::make_caster<T> caster;
        // Conversion is allowed, so the int 1 loads as 1.0, as does an object with __float__. None
        // and strings are refused.
        if (!caster.load(src, true)) {
            return false;
        }
        out = py::detail::cast_op<T>(caster);
        return true;
    } else if constexpr (std::is_enum_v<T>) {
        // The generic caster would take None as a null reference and fail later; a member is required.
        if (src.is_none()) {
            return false;
        }
        py::detail::make_caster<T> caster;
        // Conversion is off, so an implicit conversion registered for the enumeration is not
        // applied.
        if (!caster.load(src, false)) {
            return false;
        }
        out = py::detail::cast_op<T>(caster);
        return true;
    } else {
        static_assert(isDevicePtr<T>, "unsupported profile element type");
        // None is the empty pointer, also while the device class is not registered; a device is shared, never copied.
        if (src.is_none()) {
            out = nullptr;
            return true;
        }
        py::detail::make_caster<T> caster;
        if (!caster.load(src, true)) {
            return false;
        }
        out = py::detail::cast_op<T>(std::move(caster));
        return true;
    }
}

// One element to Python: a new float, bool, int or enumeration member; a device as its existing Python object, or
// None for the empty pointer.
template <class T> py::object toPython(const T& value) {
    // bool is tested first here too, or True would reach Python as the int 1.
    if constexpr (std::is_same_v<T, bool>) {
        return py::bool_(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return py::float_(value);
    } else if constexpr (std::is_integral_v<T>) {
        return py::int_(value);
    } else if constexpr (std::is_enum_v<T>) {
        return py::cast(value);
    } else {
        // The empty pointer is None even while the device class has no Python binding.
        if (!value) {
            return py::none();
        }
        return py::cast(value);
    }
}

// A numeric numpy array of one dimension, converted as a whole. Returns 1 when loaded, 0 when refused and -1 for an
// object array, whose elements the caller converts one by one.
template <class T> int loadNumericArray(const py::array& arr, std::vector<T>& out) {
    // The kind is judged before any data is converted, since a forced numpy cast would turn 1.7
    // into 1 or 2 into True without complaint. A float array is thus refused for an integer
    // profile.
    const char kind = arr.dtype().kind();
    const bool integer = kind == 'i' || kind == 'u' || kind == 'b';
    if constexpr (std::is_same_v<T, bool>) {
        if (kind != 'b') {
            return kind == 'O' ? -1 : 0;
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        // Integers and bools may feed a float profile; complex arrays are refused, so no imaginary
        // part is dropped.
        if (kind != 'f' && !integer) {
            return kind == 'O' ? -1 : 0;
        }
    } else {
        if (!integer) {
            return kind == 'O' ? -1 : 0;
        }
    }
    // This must precede shape(0), which throws on an array of zero dimensions.
    if (arr.ndim() != 1) {
        return 0;
    }
    const auto n = static_cast<std::size_t>(arr.shape(0));
    // The copies below read n adjacent elements from one pointer. A slice such as a[::2] of a
    // float64 array has a stride of 16 bytes, so it has to be packed first.
    const int contiguous = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_;
    if constexpr (std::is_same_v<T, bool>) {
        py::object cast = casters_detail::forceCast<bool>(arr, contiguous);
        // A null result means numpy has raised an error, which is passed on as it is and not
        // turned into a refusal.
        if (!cast) {
            throw py::error_already_set();
        }
        const auto* flags = static_cast<const bool*>(py::reinterpret_borrow<py::array>(cast).data());
        out.assign(flags, flags + n);
    } else if constexpr (std::is_floating_point_v<T>) {
        py::object cast = casters_detail::forceCast<T>(arr, contiguous);
        if (!cast) {
            throw py::error_already_set();
        }
        // The pointer belongs to the array held by cast, so the values are copied out while cast
        // is still alive.
        const auto* values = static_cast<const T*>(py::reinterpret_borrow<py::array>(cast).data());
        out.assign(values, values + n);
    } else {
        // Each integer through the widest type of its own signedness, so that no value wraps unseen.
        auto copyChecked = [&](auto sample) -> int {
            using Source = decltype(sample);
            py::object cast = casters_detail::forceCast<Source>(arr, contiguous);
            if (!cast) {
                throw py::error_already_set();
            }
            const auto* values = static_cast<const Source*>(py::reinterpret_borrow<py::array>(cast).data());
            out.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                const Source v = values[i];
                if constexpr (std::is_signed_v<Source> && std::is_unsigned_v<T>) {
                    if (v < 0) {
                        return 0;
                    }
                } else if constexpr (std::is_unsigned_v<Source> && std::is_signed_v<T>) {
                    // For a signed 64-bit T the limit is 9223372036854775807; an unsigned element
                    // one higher is refused, where the cast below would make it negative.
                    if (v > static_cast<Source>(std::numeric_limits<T>::max())) {
                        return 0;
                    }
                }
                out[i] = static_cast<T>(v);
            }
            return 1;
        };
        // The argument only carries the source type. Bool and signed arrays go through long long;
        // unsigned ones of any width, uint8 included, go through unsigned long long.
        return kind == 'u' ? copyChecked(static_cast<unsigned long long>(0)) : copyChecked(static_cast<long long>(0));
    }
    return 1;
}

// Arithmetic types first try the whole-array route; other types and object arrays are converted
// element by element. On false, out may be partly filled, which does no harm because pybind11 then
// drops the wrapper without making the call.
template <class T> bool loadValues(py::handle src, std::vector<T>& out) {
    PyObject* obj = src.ptr();
    if constexpr (std::is_arithmetic_v<T>) {
        // The list and tuple tests come first because the array test makes pybind11 import numpy.
        if (!PyList_Check(obj) && !PyTuple_Check(obj) && py::isinstance<py::array>(src)) {
            const int loaded = loadNumericArray(py::reinterpret_borrow<py::array>(src), out);
            // A result of -1 falls through to the loop below, which can walk an object array as a
            // sequence.
            if (loaded >= 0) {
                return loaded == 1;
            }
        }
    }
    // Strings and bytes are sequences too: b"\x01\x02" would otherwise load as the integers 1 and
    // 2. Sets and generators are no sequences and are refused.
    if (!PySequence_Check(obj) || PyUnicode_Check(obj) || PyBytes_Check(obj)) {
        return false;
    }
    // PySequence_Fast returns a new reference, to the list or tuple itself or to a list built from
    // another sequence, so it is stolen. The elements are borrowed and need items alive.
    py::object items = py::reinterpret_steal<py::object>(PySequence_Fast(obj, ""));
    if (!items) {
        PyErr_Clear();
        return false;
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** elements = PySequence_Fast_ITEMS(items.ptr());
    out.clear();
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        T value{};
        if (!loadElement(py::handle(elements[i]), value)) {
            return false;
        }
        out.push_back(std::move(value));
    }
    return true;
}

template <class T> bool loadEntries(py::handle src, typename SparseArray<T>::Map& out) {
    if (!PyDict_Check(src.ptr())) {
        return false;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(PyDict_Size(src.ptr())));
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(src.ptr(), &pos, &key, &item)) {
        unsigned long long index = 0;
        T value{};
        // Keys follow the integer rules of loadElement, so -1 and 1.0 are refused. Nothing here
        // compares a key with a length, which is not known at this point.
        if (!loadElement(py::handle(key), index) || !loadElement(py::handle(item), value)) {
            return false;
        }
        out[index] = std::move(value);
    }
    return true;
}

} // namespace profile_args
} // namespace ondrix

namespace pybind11 {
namespace detail {

template <class T> struct type_caster<ondrix::profile_args::Value<T>> {
    PYBIND11_TYPE_CASTER(ondrix::profile_args::Value<T>, ondrix::profile_args::ElementName<T>::name);
    // The convert flag is ignored because loadElement sets its own strictness for each type.
    bool load(handle src, bool) { return ondrix::profile_args::loadElement(src, value.value); }
};

template <class T> struct type_caster<ondrix::profile_args::Result<T>> {
    PYBIND11_TYPE_CASTER(ondrix::profile_args::Result<T>, ondrix::profile_args::ElementName<T>::name);
    // Result is meant for return values, so loading one is refused.
    bool load(handle, bool) { return false; }
    static handle cast(const ondrix::profile_args::Result<T>& src, return_value_policy, handle) {
        // release hands the new reference to pybind11, which expects to own what cast returns;
        // without it the object would lose its reference on return.
        return ondrix::profile_args::toPython<T>(src.value).release();
    }
};

template <class T> struct type_caster<ondrix::profile_args::Values<T>> {
    PYBIND11_TYPE_CASTER(ondrix::profile_args::Values<T>,
                         const_name("list[") + ondrix::profile_args::ElementName<T>::name + const_name("]"));
    bool load(handle src, bool) { return ondrix::profile_args::loadValues(src, value.values); }
};

template <class T> struct type_caster<ondrix::profile_args::Entries<T>> {
    PYBIND11_TYPE_CASTER(ondrix::profile_args::Entries<T>,
                         const_name("dict[int, ") + ondrix::profile_args::ElementName<T>::name + const_name("]"));
    // T is spelled out because it cannot be deduced from the nested Map type.
    bool load(handle src, bool) { return ondrix::profile_args::loadEntries<T>(src, value.entries); }
};

} // namespace detail
} // namespace pybind11

namespace ondrix {

namespace {

using profile_args::Entries;
using profile_args::Result;
using profile_args::toPython;
using profile_args::Value;
using profile_args::Values;
using Index = Value<std::uint64_t>;

template <class T> py::list toList(const std::vector<T>& values) {
    py::list out(values.size());
    Py_ssize_t i = 0;
    for (const auto& value : values) {
        // PyList_SET_ITEM takes over the reference and does not free what the slot held. Both suit
        // a freshly created list with empty slots and a released object.
        PyList_SET_ITEM(out.ptr(), i++, toPython<T>(value).release().ptr());
    }
    return out;
}

template <class T> py::dict toDict(const typename SparseArray<T>::Map& entries) {
    py::dict out;
    for (const auto& [index, value] : entries) {
        out[py::int_(index)] = toPython<T>(value);
    }
    return out;
}

// The dense store refuses a step past its end with the text of a dense read, before anything is written.
template <class T> void checkDenseStep(const Profile<T>& profile, std::uint64_t index) {
    // With 24 dense values, step 23 passes and step 24 throws. A sparse profile is let through, as
    // its own set handles the range.
    if (!profile.is_sparse() && index >= profile.dense_array().size()) {
        if constexpr (std::is_same_v<T, bool>) {
            throwInvalidBoolVectorSubscript();
        } else {
            throwInvalidVectorSubscript();
        }
    }
}

// What the values of the classes of one suffix are, for their docstrings.
std::string valuesText(const std::string& suffix) {
    if (suffix == "double") {
        return "floats";
    }
    if (suffix == "bool") {
        return "bools";
    }
    if (suffix == "int") {
        return "signed 64-bit integers";
    }
    if (suffix == "uint") {
        return "unsigned 64-bit integers";
    }
    if (suffix == "Bus") {
        return "buses (a Bus or None)";
    }
    if (suffix == "PhysicalDevicePtr") {
        return "devices (a PhysicalDevice or None)";
    }
    // The suffixes left over are the enumerations, whose suffix is the type name. A new suffix of
    // another kind needs its own case above.
    return suffix + " members";
}

// The docstring of one element type's class: text with each '@' replaced by the suffix and '#' by valuesText.
std::string docFor(const char* text, const std::string& suffix) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        // For "Bus", "Profile@" becomes "ProfileBus" and '#' becomes "buses (a Bus or None)". The
        // texts therefore cannot contain either character literally.
        out += *c == '@' ? suffix : *c == '#' ? valuesText(suffix) : std::string(1, *c);
    }
    return out;
}

template <class T> void bindSparseArray(py::module_& m, const std::string& suffix) {
    using Array = SparseArray<T>;
    const std::string doc = docFor(
        "The sparse store of a Profile@: a length, a default value and the steps that differ from it, for #.\n\n"
        "SpaseArray@(n, default_value) makes one of length n with no entries; get(i) returns the entry of step i or "
        "the default, set(i, v) stores v (a v equal to the default removes the entry; i at or past the length "
        "raises ValueError), data is a dict of the entries, init(size, default_value, data) replaces all, "
        "resize(newSize) changes the length, sparsity is the share of steps without an entry. "
        "Profile@.sparse_array is a live view of a profile's own store.",
        suffix);
    // The name and doc strings are temporary, which is fine because pybind11 copies both when it
    // creates the type.
    py::class_<Array, std::shared_ptr<Array>> cls(m, ("SpaseArray" + suffix).c_str(), doc.c_str(), py::module_local());
    // Arguments arrive in the wrappers so that the strict loaders apply: a length of -1 or 2.0
    // raises TypeError before the array is made.
    cls.def(py::init([](Index n, Value<T> default_value) {
                return std::make_shared<Array>(n.value, std::move(default_value.value));
            }),
            py::arg("n"), py::arg("default_value"));
    cls.def("__len__", &Array::size);
    cls.def("size", &Array::size);
    cls.def(
        "fill", [](Array& self, const Value<T>& value) { self.fill(value.value); }, py::arg("value"));
    cls.def(
        "init",
        [](Array& self, Index size, const Value<T>& default_value, const Entries<T>& data) {
            self.init(size.value, default_value.value, data.entries);
        },
        py::arg("size"), py::arg("default_value"), py::arg("data"));
    cls.def(
        "set", [](Array& self, Index index, const Value<T>& value) { self.set(index.value, value.value); },
        py::arg("index"), py::arg("value"));
    cls.def(
        "get", [](const Array& self, Index index) { return Result<T>{self.get(index.value)}; }, py::arg("index"));
    cls.def(
        "resize", [](Array& self, Index newSize) { self.resize(newSize.value); }, py::arg("newSize"));
    cls.def("to_list", [](const Array& self) { return toList<T>(self.to_list()); });
    cls.def_property_readonly("sparsity", &Array::sparsity);
    // The dict is a copy, so editing it does not change the store; changes go through set.
    cls.def_property_readonly("data", [](const Array& self) { return toDict<T>(self.data()); });
    cls.def_property_readonly("default_value", [](const Array& self) { return Result<T>{self.default_value()}; });
}

template <class T> void bindProfile(py::module_& m, const std::string& suffix) {
    using P = Profile<T>;
    const std::string doc = docFor(
        "The time series of one device property: one value per time step, for #.\n\n"
        "Profile@(n, defaultVal, is_sparse) makes a profile of length n in which every step reads defaultVal, held "
        "sparse (a default value and the steps that differ, in sparse_array) or dense (a list). A device's profile "
        "property (load.P, line.active, ...) returns the device's own profile, a view (Pmin, Pmax, qmin_set, "
        "qmax_set and DcLine.temp_oper are read as copies). get(t) and set(t, v) read and write one step, "
        "to_list() all of them, fill(v) gives every step v, init_dense(values) loads the values and turns sparse "
        "when more than sparsity_threshold (0.85) of them equal the profile's default, init_sparse(default_value, "
        "{step: value}) loads the sparse form. A dense step at or past the end raises IndexError, a sparse write "
        "there ValueError. Assigned to a device's profile property, a profile is copied in whatever its length. A "
        "study reads one value per time step of the grid: values past the grid's steps are not read, a sparse "
        "profile reads its default past its end, and a dense one that ends before a step studied makes the study "
        "raise IndexError naming the device and the property.",
        suffix);
    py::class_<P, std::shared_ptr<P>> cls(m, ("Profile" + suffix).c_str(), doc.c_str(), py::module_local());
    // is_sparse is a plain bool and takes pybind11's lenient conversion, so 1 is accepted there,
    // whereas a bool defaultVal has to be a real bool.
    cls.def(py::init([](Index n, Value<T> defaultVal, bool is_sparse) {
                return std::make_shared<P>(n.value, std::move(defaultVal.value), is_sparse);
            }),
            py::arg("n"), py::arg("defaultVal"), py::arg("is_sparse"));
    // All values are converted before the call, so one refused element leaves the profile
    // unchanged. With the threshold at 0.85, 86 of 100 values equal to the default give a sparse
    // profile and 85 a dense one.
    cls.def(
        "init_dense", [](P& self, const Values<T>& arr) { self.init_dense(arr.values); }, py::arg("arr"),
        "Takes the values of arr as the profile's, whatever their number: the length becomes len(arr), as when a "
        "profile is assigned to a device property. The profile is stored sparse when more than sparsity_threshold "
        "of the values equal its default, else dense. A study reads one value per time step of the grid: values "
        "past the grid's steps are not read, and a dense profile that ends before a step studied makes the study "
        "raise IndexError naming the device and the property.");
    cls.def(
        "init_sparse",
        [](P& self, const Value<T>& default_value, const Entries<T>& data) {
            self.init_sparse(default_value.value, data.entries);
        },
        py::arg("default_value"), py::arg("data"));
    // Unlike sparse_array, this is a copy: changing the returned list does not reach the profile.
    cls.def_property_readonly("dense_array", [](const P& self) { return toList<T>(self.dense_array()); });
    // The store itself: the view keeps the profile's Python object alive, and edits through it act in place.
    cls.def_property_readonly(
        "sparse_array", [](P& self) -> SparseArray<T>& { return self.sparse_array(); },
        py::return_value_policy::reference_internal);
    cls.def_property_readonly("is_sparse", &P::is_sparse);
    cls.def_property("sparsity_threshold", &P::sparsity_threshold, &P::set_sparsity_threshold);
    cls.def("__len__", &P::size);
    cls.def("size", &P::size);
    cls.def(
        "fill", [](P& self, const Value<T>& value) { self.fill(value.value); }, py::arg("value"));
    cls.def(
        "set",
        [](P& self, Index index, const Value<T>& value) {
            // The check runs before set, so a refused step changes nothing.
            checkDenseStep(self, index.value);
            self.set(index.value, value.value);
        },
        py::arg("index"), py::arg("value"));
    cls.def(
        "get", [](const P& self, Index index) { return Result<T>{self.get(index.value)}; }, py::arg("index"));
    cls.def("to_list", [](const P& self) { return toList<T>(self.to_list()); });
}

} // namespace

// Both families in one fixed order of element types, arrays first: the profiles hand out their arrays.
void bindProfiles(py::module_& m) {
    // The element argument is an empty tag; its type member supplies T, and so one generic lambda
    // serves every entry of the list.
    forEachProfileElement(
        [&m](auto element, const char* suffix) { bindSparseArray<typename decltype(element)::type>(m, suffix); });
    // A second pass, because pybind11 writes signatures while defining methods: sparse_array would
    // show a C++ name if its class were not registered yet. For the same reason the three
    // enumerations should be registered before this function runs.
    forEachProfileElement(
        [&m](auto element, const char* suffix) { bindProfile<typename decltype(element)::type>(m, suffix); });
}

} // namespace ondrix
