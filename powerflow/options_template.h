#pragma once

#include "model/devices/editable_device.h"

#include <string>

namespace ondrix {

// Base of every option set: a named grid object of its own kind, with a fresh identifier.
class OptionsTemplate : public EditableDevice {
public:
    explicit OptionsTemplate(const std::string& name)
        : EditableDevice(name, std::string(), std::string(), DeviceType::SimulationOptionsDevice, std::string()) {}
    OptionsTemplate(const OptionsTemplate&) = default;
    OptionsTemplate& operator=(const OptionsTemplate&) = default;
    ~OptionsTemplate() override = default;
};

} // namespace ondrix
