#pragma once

#include "core/enums.h"
#include "model/devices/device_ptrs.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace ondrix {

class ModellingAuthority;

// The identifier a new device stores: a 32-character text as given, an empty one replaced by a new identifier, any
// other text stripped of "_" and "-" when that leaves exactly 32 characters, else kept as given.
std::string normalizeIdtag(const std::string& idtag);

// How many times set_idtag has run in this process: the containers' duplicate indexes see from it that an idtag
// may have changed since they were built.
std::uint64_t idtagEdits();

// Identity of every object of the grid model.
class EditableDevice {
public:
    EditableDevice(std::string name, std::string idtag, std::string code, DeviceType device_type, std::string comment);
    EditableDevice(const EditableDevice&) = default;
    EditableDevice& operator=(const EditableDevice&) = default;
    virtual ~EditableDevice() = default;

    const std::string& get_idtag() const { return idtag; }
    void set_idtag(const std::string& value);
    const std::string& get_name() const { return name; }
    void set_name(const std::string& value) { name = value; }
    const std::string& get_code() const { return code; }
    void set_code(const std::string& value) { code = value; }
    const std::string& get_comment() const { return comment; }
    void set_comment(const std::string& value) { comment = value; }
    DeviceType get_device_type() const { return device_type; }
    void set_device_type(DeviceType value) { device_type = value; }
    ActionType get_action() const { return action; }
    void set_action(ActionType value) { action = value; }

    std::string idtag;
    std::string name;
    std::string code;
    DeviceType device_type;
    std::string comment;
    ActionType action = ActionType::NoAction;
};

// A device's text form is its name.
inline std::ostream& operator<<(std::ostream& out, const EditableDevice& device) {
    return out << device.name;
}

// A device that exists in the grid, with the authority that models it.
class PhysicalDevice : public EditableDevice {
public:
    PhysicalDevice(std::string name, std::string idtag, std::string code, DeviceType device_type, std::string comment);
    ~PhysicalDevice() override = default;

    const std::shared_ptr<ModellingAuthority>& get_modelling_authority() const { return modelling_authority; }
    void set_modelling_authority(const std::shared_ptr<ModellingAuthority>& value) { modelling_authority = value; }

    std::shared_ptr<ModellingAuthority> modelling_authority;
};

} // namespace ondrix
