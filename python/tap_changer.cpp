/*
 * Exposes the engine's tap changer to Python: construction, position moves, the tap tables and
 * conversion to and from a dict. Most calls go straight to TapChanger; to_dict and print_details
 * are wrapped because a C++ map and a C++ output stream don't fit Python as they are. The
 * constructor, initialize, from_dict and the tap_position setter run under CorrectionWarnings,
 * which turns the corrections noted during the call into UserWarnings once it is done.
 */
#include "python/bindings.h"
#include "python/unlogged_errors.h"
#include "python/casters.h"

#include "model/devices/tap_changer.h"

#include <pybind11/stl.h>

#include <iostream>
#include <map>
#include <string>

namespace py = pybind11;

namespace ondrix {

void bindTapChanger(py::module_& m) {
    // A value held inside every controllable branch: the default (sole-owner) holder, no Python base.
    py::class_<TapChanger> cls(
        m, "TapChanger",
        "The discrete tap positions of a transformer, with the tap module and angle of each.\n\n"
        "TapChanger(total_positions=1, neutral_position=0, normal_position=0, dV=0.01, asymmetry_angle=90.0, "
        "tc_type=TapChangerTypes.NoRegulation). A transformer holds one by value, built from its tc_ arguments; "
        "ControllableBranchParent.tap_changer is a view of it. m_array and tau_array hold the tap module (p.u.) "
        "and tap angle (radians) of every position: PowerFlowOptions.orthogonalize_controls moves controlled taps "
        "to them. tap_position, tap_up, tap_down and reset move the position.",
        py::module_local());
    // pybind11 converts default values when the function is registered, so TapChangerTypes has to
    // be bound before this runs.
    cls.def(py::init<int, int, int, double, double, TapChangerTypes>(), py::call_guard<CorrectionWarnings>(),
            py::arg("total_positions") = 1, py::arg("neutral_position") = 0, py::arg("normal_position") = 0,
            py::arg("dV") = 0.01, py::arg("asymmetry_angle") = 90.0,
            py::arg("tc_type") = TapChangerTypes::NoRegulation);
    // The tap_position setter is wrapped in its own cpp_function so that the guard covers writing
    // alone; given as an extra of def_property it would apply to the getter too.
    cls.def_property("total_positions", &TapChanger::get_total_positions, &TapChanger::set_total_positions)
        .def_property("tap_position", &TapChanger::get_tap_position,
                      py::cpp_function(&TapChanger::set_tap_position, py::call_guard<CorrectionWarnings>()))
        .def_property("neutral_position", &TapChanger::get_neutral_position, &TapChanger::set_neutral_position);
    // The defaults repeat those of the constructor, so initialize() without arguments passes the
    // same values as TapChanger(). Change both together.
    cls.def("initialize", &TapChanger::initialize, py::call_guard<CorrectionWarnings>(), py::arg("total_positions") = 1,
            py::arg("neutral_position") = 0, py::arg("normal_position") = 0, py::arg("dV") = 0.01,
            py::arg("asymmetry_angle") = 90.0, py::arg("tc_type") = TapChangerTypes::NoRegulation)
        .def("get_tap_phase_2", &TapChanger::get_tap_phase_2, py::arg("tap_position"))
        .def("get_tap_module_2", &TapChanger::get_tap_module_2, py::arg("tap_position"))
        .def("tap_up", &TapChanger::tap_up)
        .def("tap_down", &TapChanger::tap_down)
        .def("reset", &TapChanger::reset);
    // The engine fills a map; its entries are written into the caller's own dict, in the order of the dict form.
    cls.def("to_dict",
            [](const TapChanger& self, py::dict data) {
                // A std::map iterates in key order, which would put dV before total_positions; the
                // list of keys below restores the intended order.
                std::map<std::string, double> entries;
                self.to_dict(entries);
                for (const char* key : {"asymmetry_angle", "total_positions", "dV", "neutral_position",
                                        "normal_position", "tap_position", "negative_low"}) {
                    // A key that the engine did not fill makes at() throw, which Python sees as an
                    // IndexError, and a new engine entry stays out of the dict until it is listed
                    // above. The map holds doubles, so a count of 5 arrives as 5.0. Other keys
                    // already in the caller's dict are kept.
                    data[key] = entries.at(key);
                }
            })
        .def("from_dict", &TapChanger::from_dict, py::call_guard<CorrectionWarnings>())
        .def("print_details", [](const TapChanger& self) {
            // The engine writes to std::cout; flush Python's buffer first so the lines keep their order.
            py::module_::import("sys").attr("stdout").attr("flush")();
            // The flush after this call pushes the C++ text out before Python prints anything
            // further.
            self.print_details();
            std::cout.flush();
        });
    cls.def_property_readonly("tau_array", &TapChanger::get_tau_array)
        .def_property_readonly("m_array", &TapChanger::get_m_array);
}

} // namespace ondrix
