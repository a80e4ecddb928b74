/*
 * Registers OptionsTemplate with the Python module as a subclass of EditableDevice, adding a
 * constructor that takes a name.
 */
#include "python/bindings.h"
#include "python/device_class.h"

#include "powerflow/options_template.h"

#include <string>

namespace py = pybind11;

namespace ondrix {

// The identity accessors (name, idtag, code, ...) come from the Python base EditableDevice.
void bindOptionsTemplate(py::module_& m) {
    DeviceClass<OptionsTemplate, EditableDevice> cls(
        m, "OptionsTemplate",
        "Base of option sets as named objects: an EditableDevice of device type SimulationOptionsDevice.\n\n"
        "OptionsTemplate(name). PowerFlowOptions and ContingencyAnalysisOptions derive from it in the engine but "
        "not in Python: they are not instances of it.",
        py::module_local());
    // The name has no default, so calling the class without arguments raises TypeError instead of
    // creating an unnamed object.
    cls.def(py::init<const std::string&>(), py::arg("name"),
            "Constructor for OptionsTemplate.\n\n:param name: The name of the options template.");
}

} // namespace ondrix
