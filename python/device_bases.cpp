/*
 * Registers the two classes on which the Python device classes build, EditableDevice and then
 * PhysicalDevice, which derives from it. The accessors of the base are written once and reach
 * derived classes by inheritance. The link from a physical device to its modelling authority is
 * added in a separate, later step, because that type is registered only after these bases. The
 * three functions therefore have to run in the order in which they stand here, with the
 * registration of ModellingAuthority before the last.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"

#include "model/devices/editable_device.h"
#include "model/devices/groups.h"

#include <string>

namespace py = pybind11;

namespace ondrix {

void bindEditableDevice(py::module_& m) {
    // The idtag is kept without dashes, so the usual 36-character form of a UUID, with its 4
    // dashes, becomes the same 32 digits as a generated one. Code that looks an object up by idtag
    // should compare that form.
    DeviceClass<EditableDevice> cls(
        m, "EditableDevice",
        "Base of every named object of a grid: devices, groups, catalogue entries, OptionsTemplate.\n\n"
        "EditableDevice(name, idtag, code, device_type, comment=''). Its members are reached through get_/set_ "
        "pairs: the name, the idtag (the identifier by which files, contingencies and remedial actions refer to "
        "the object: an empty one is generated as 32 hexadecimal digits, a UUID with dashes loses them), the code "
        "(an alternative identifier, such as a PSS/E bus number), the comment, the device type "
        "(DeviceType) and the action (ActionType). str(device) is its name.",
        py::module_local());
    // Only comment has a default. A caller who wants a generated idtag still has to pass an empty
    // string for it, since leaving the argument out raises TypeError.
    cls.def(py::init<std::string, std::string, std::string, DeviceType, std::string>(), py::arg("name"),
            py::arg("idtag"), py::arg("code"), py::arg("device_type"), py::arg("comment") = std::string(),
            "Constructor for EditableDevice.\n\n:param name: Asset's name\n:param idtag: Unique ID (generated if not "
            "provided)\n:param code: Alternative code for identifying in other databases\n:param device_type: "
            "DeviceType instance\n:param comment: Optional comment");
    // A device prints as its bare name; its repr (python/reprs.cpp) adds its class and its buses.
    cls.def("__str__", &EditableDevice::get_name)
        .def("get_idtag", &EditableDevice::get_idtag, "Get the ID tag.\n\n:return: The ID tag as a string.")
        .def("set_idtag", &EditableDevice::set_idtag, py::arg("idtag"),
             "Set the ID tag.\n\n:param idtag: The new ID tag.")
        .def("get_action", &EditableDevice::get_action, "Get the action type.\n\n:return: The action type.")
        .def("set_action", &EditableDevice::set_action, py::arg("action"),
             "Set the action type.\n\n:param action: The new action type.")
        .def("get_comment", &EditableDevice::get_comment, "Get the comment.\n\n:return: The comment as a string.")
        .def("set_comment", &EditableDevice::set_comment, py::arg("comment"),
             "Set the comment.\n\n:param comment: The new comment.")
        .def("get_device_type", &EditableDevice::get_device_type, "Get the device type.\n\n:return: The device type.")
        .def("set_device_type", &EditableDevice::set_device_type, py::arg("device_type"),
             "Set the device type.\n\n:param device_type: The new device type.")
        .def("get_code", &EditableDevice::get_code, "Get the code.\n\n:return: The code as a string.")
        .def("set_code", &EditableDevice::set_code, py::arg("code"), "Set the code.\n\n:param code: The new code.")
        .def("get_name", &EditableDevice::get_name, "Get the name.\n\n:return: The name as a string.")
        .def("set_name", &EditableDevice::set_name, py::arg("name"), "Set the name.\n\n:param name: The new name.");
}

// Must run after bindEditableDevice, because pybind11 looks the base class up at this point and
// throws if it is not there.
void bindPhysicalDevice(py::module_& m) {
    DeviceClass<PhysicalDevice, EditableDevice> cls(
        m, "PhysicalDevice",
        "Base of the devices of the electrical grid: buses, voltage levels, branches, three-winding "
        "transformers and injections.\n\n"
        "PhysicalDevice(name, idtag, code, device_type, comment=''). Adds to EditableDevice the link "
        "modelling_authority (a ModellingAuthority or None).",
        py::module_local());
    // The arguments and their order are those of EditableDevice. The constructor is registered
    // again so that Python builds a PhysicalDevice and not its base.
    cls.def(py::init<std::string, std::string, std::string, DeviceType, std::string>(), py::arg("name"),
            py::arg("idtag"), py::arg("code"), py::arg("device_type"), py::arg("comment") = std::string(),
            "Constructor for PhysicalDevice.\n\n:param name: Name of the physical device\n:param idtag: Unique ID for "
            "the physical device\n:param code: Alternative code to identify the device\n:param device_type: The "
            "device type instance\n:param comment: Additional comment");
}

// The link to ModellingAuthority, a group registered after the device bases.
void bindPhysicalDeviceLinks(py::module_& m) {
    // Fetches the class made by bindPhysicalDevice instead of declaring it a second time, which
    // pybind11 would refuse. The template arguments must stay the same as in that declaration.
    auto cls = registeredClass<DeviceClass<PhysicalDevice, EditableDevice>>();
    // The property is added to the existing Python type. Python looks attributes up when they are
    // used, so device classes derived from PhysicalDevice before this call have it as well.
    VZ_ACCESSORS(cls, PhysicalDevice, modelling_authority, get_modelling_authority, set_modelling_authority,
                 "Modelling authority associated with the physical device.\n\n:getter: Get the modelling "
                 "authority.\n:setter: Set the modelling authority.");
}

} // namespace ondrix
