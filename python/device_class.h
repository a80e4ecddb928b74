#pragma once

#include <pybind11/pybind11.h>

#include <memory>

namespace ondrix {

// Devices are owned jointly by the container's lists, by other devices and by Python objects, so every device class
// is bound with a shared-pointer holder: a Python device and a list entry are two owners of one engine object, and a
// list read hands back the Python object that already wraps a device. The container bindings convert their lists
// through this holder; binding a device class with any other holder would make those conversions fail.
template <class T> using DeviceHolder = std::shared_ptr<T>;

// The class template every device binding uses, e.g. DeviceClass<Bus, PhysicalDevice>(m, "Bus", py::module_local()).
template <class T, class... Bases> using DeviceClass = pybind11::class_<T, Bases..., DeviceHolder<T>>;

// The class registered earlier for T, to add the members that name classes registered after it: a signature names
// an argument's class as Python knows it only when that class exists as the member is defined.
template <class Class> Class registeredClass() {
    return pybind11::reinterpret_borrow<Class>(pybind11::type::of<typename Class::type>());
}

} // namespace ondrix
