#pragma once

#include "core/enums.h"
#include "model/devices/editable_device.h"

#include <memory>
#include <string>
#include <vector>

namespace ondrix {

// A conductor type.
class Wire : public EditableDevice {
public:
    Wire(std::string name, std::string idtag, double gmr, double r, double x, double max_current, std::string stranding,
         std::string material, double diameter, std::string code);
    Wire(const Wire&) = default;
    Wire& operator=(const Wire&) = default;
    ~Wire() override = default;

    static std::shared_ptr<Wire> makeDefault(std::string name);

    std::string stranding;
    std::string material;
    double diameter;
    double R;           // Ohm/km
    double X;           // Ohm/km
    double GMR;         // geometric mean radius
    double max_current; // kA
};

// One conductor position of a tower; a plain value held by its overhead line type.
struct WireInTower {
    WireInTower(std::string name, double xpos, double ypos, int phase);

    Wire wire;
    std::string name;
    double xpos; // m
    double ypos; // m
    int phase;   // 0 neutral, 1 A, 2 B, 3 C
    DeviceType device_type = DeviceType::WireDevice;
};

// A tower geometry: where each conductor hangs.
class OverheadLineType : public EditableDevice {
public:
    OverheadLineType(std::string name, std::string idtag);
    ~OverheadLineType() override = default;

    static std::shared_ptr<OverheadLineType> makeDefault(std::string name);

    // Appends a position named after the wire that holds a copy of it; the given wire is not kept.
    void add_wire_relationship(const Wire& wire, double xpos, double ypos, int phase);

    std::vector<WireInTower> wires_in_tower;
};

} // namespace ondrix
