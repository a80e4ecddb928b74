#pragma once

// Registration functions of the injection family (injections_generators.cpp, injections.cpp), called by
// bindGridModel in this order after the branches.

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <utility>

namespace ondrix {

void bindGeneratorQCurve(pybind11::module_& m);
void bindLoad(pybind11::module_& m);
void bindGenerator(pybind11::module_& m);
void bindBattery(pybind11::module_& m);
void bindShunt(pybind11::module_& m);
void bindControllableShunt(pybind11::module_& m);
void bindCurrentInjection(pybind11::module_& m);
void bindExternalGrid(pybind11::module_& m);
void bindStaticGenerator(pybind11::module_& m);

namespace binding {

// A model operation whose runtime error means the caller asked for something the object cannot answer (limits of
// an empty curve): Python sees it as ValueError with the model's text.
template <class F> auto asValueError(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::runtime_error& e) {
        throw pybind11::value_error(e.what());
    }
}

} // namespace binding

} // namespace ondrix
