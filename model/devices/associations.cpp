/*
 * Builds the fuels, emission gases and technologies a device can link to, and keeps valued links
 * to them in a map. add and remove take their key from the linked object through
 * get_api_object_idtag, as does the comparison, so each of them throws when an association links
 * nothing; remove_by_key uses the key as given and skips that check.
 */
#include "model/devices/associations.h"

#include <stdexcept>

namespace ondrix {

Fuel::Fuel(std::string name, std::string idtag, std::string code)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::FuelDevice, std::string()) {}

EmissionGas::EmissionGas(std::string name, std::string idtag, std::string code)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::EmissionGasDevice, std::string()) {
}

Technology::Technology(std::string name, std::string idtag, std::string code)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::Technology, std::string()) {}

std::shared_ptr<Fuel> Fuel::makeDefault(std::string name) {
    return std::make_shared<Fuel>(std::move(name), "", "");
}

std::shared_ptr<EmissionGas> EmissionGas::makeDefault(std::string name) {
    return std::make_shared<EmissionGas>(std::move(name), "", "");
}

std::shared_ptr<Technology> Technology::makeDefault(std::string name) {
    return std::make_shared<Technology>(std::move(name), "", "");
}

Association::Association(ApiObject api_obj, double value) : api_object(std::move(api_obj)), value(value) {}

std::string Association::get_api_object_idtag() const {
    // The lambda names its return type because visit needs one type for all three alternatives,
    // and get() gives a different pointer type for each.
    const EditableDevice* linked =
        std::visit([](const auto& object) -> const EditableDevice* { return object.get(); }, api_object);
    if (linked == nullptr) {
        throw std::runtime_error("Somehow we got here :(");
    }
    return linked->idtag;
}

bool operator==(const Association& left, const Association& right) {
    const std::string rightKey = right.get_api_object_idtag();
    const std::string leftKey = left.get_api_object_idtag();
    return leftKey == rightKey && left.value == right.value;
}

Associations::Associations(DeviceType dtype) : dtype(dtype) {}

void Associations::add(const Association& association) {
    // emplace does not overwrite: linking a fuel at 0.5 and again at 0.7 leaves 0.5. To change a
    // value, remove the link first or edit the entry.
    data.emplace(association.get_api_object_idtag(), association);
}

void Associations::remove(const Association& association) {
    // Only the idtag counts here, not the value; a missing key changes nothing.
    data.erase(association.get_api_object_idtag());
}

void Associations::remove_by_key(const std::string& key) {
    data.erase(key);
}

void Associations::add_object(const ApiObject& api_obj, double value) {
    add(Association(api_obj, value));
}

} // namespace ondrix
