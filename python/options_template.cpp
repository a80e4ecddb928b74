#include "python/bindings.h"

#include "powerflow/options_template.h"

#include <memory>
#include <string>

namespace py = pybind11;

namespace ondrix {

namespace {

// The identity accessors an option set would inherit from the device base. The device base has no Python class
// yet, so the option base carries them itself; once it does, these go and the base is named instead.
void bindIdentityAccessors(py::class_<OptionsTemplate, std::shared_ptr<OptionsTemplate>>& cls) {
    cls.def("__str__", &OptionsTemplate::get_name)
        .def("__repr__", &OptionsTemplate::get_name)
        .def("get_idtag", &OptionsTemplate::get_idtag, "Get the ID tag.\n\n:return: The ID tag as a string.")
        .def("set_idtag", &OptionsTemplate::set_idtag, py::arg("idtag"),
             "Set the ID tag.\n\n:param idtag: The new ID tag.")
        .def("get_action", &OptionsTemplate::get_action, "Get the action type.\n\n:return: The action type.")
        .def("set_action", &OptionsTemplate::set_action, py::arg("action"),
             "Set the action type.\n\n:param action: The new action type.")
        .def("get_comment", &OptionsTemplate::get_comment, "Get the comment.\n\n:return: The comment as a string.")
        .def("set_comment", &OptionsTemplate::set_comment, py::arg("comment"),
             "Set the comment.\n\n:param comment: The new comment.")
        .def("get_device_type", &OptionsTemplate::get_device_type, "Get the device type.\n\n:return: The device type.")
        .def("set_device_type", &OptionsTemplate::set_device_type, py::arg("device_type"),
             "Set the device type.\n\n:param device_type: The new device type.")
        .def("get_code", &OptionsTemplate::get_code, "Get the code.\n\n:return: The code as a string.")
        .def("set_code", &OptionsTemplate::set_code, py::arg("code"), "Set the code.\n\n:param code: The new code.")
        .def("get_name", &OptionsTemplate::get_name, "Get the name.\n\n:return: The name as a string.")
        .def("set_name", &OptionsTemplate::set_name, py::arg("name"), "Set the name.\n\n:param name: The new name.");
}

} // namespace

void bindOptionsTemplate(py::module_& m) {
    py::class_<OptionsTemplate, std::shared_ptr<OptionsTemplate>> cls(m, "OptionsTemplate", py::module_local());
    cls.def(py::init<const std::string&>(), py::arg("name"),
            "Constructor for OptionsTemplate.\n\n:param name: The name of the options template.");
    bindIdentityAccessors(cls);
}

} // namespace ondrix
