/*
 * Declares the shared entries for fuels, emission gases and technologies. They derive from
 * EditableDevice and not from PhysicalDevice, so they have an identifier and a name but no
 * modelling authority.
 */
#pragma once

#include "model/devices/editable_device.h"

#include <memory>
#include <string>

namespace ondrix {

// Catalogue entries that generators and injections link to through associations.
class Fuel : public EditableDevice {
public:
    Fuel(std::string name, std::string idtag, std::string code);
    ~Fuel() override = default;

    static std::shared_ptr<Fuel> makeDefault(std::string name);

    // The constructor takes no cost, so a caller assigns it after creating the entry.
    double cost = 0.0;
    std::string color;
};

class EmissionGas : public EditableDevice {
public:
    EmissionGas(std::string name, std::string idtag, std::string code);
    ~EmissionGas() override = default;

    static std::shared_ptr<EmissionGas> makeDefault(std::string name);

    double cost = 0.0;
    std::string color;
};

class Technology : public EditableDevice {
public:
    Technology(std::string name, std::string idtag, std::string code);
    ~Technology() override = default;

    static std::shared_ptr<Technology> makeDefault(std::string name);

    // These stand beside the inherited name, which alone is printed by the stream operator.
    std::string name2;
    std::string name3;
    std::string name4;
    std::string color;
};

} // namespace ondrix
