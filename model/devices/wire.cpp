/*
 * Builds conductor types and tower geometries in which each position owns its own copy of a
 * conductor. A position starts with a placeholder wire that add_wire_relationship overwrites with
 * the given one, so later edits to the source conductor don't reach towers already filled.
 */
#include "model/devices/wire.h"

namespace ondrix {

Wire::Wire(std::string name, std::string idtag, double gmr, double r, double x, double max_current,
           std::string stranding, std::string material, double diameter, std::string code)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::WireDevice, std::string()),
      stranding(std::move(stranding)), material(std::move(material)), diameter(diameter), R(r), X(x), GMR(gmr),
      max_current(max_current) {}

std::shared_ptr<Wire> Wire::makeDefault(std::string name) {
    return std::make_shared<Wire>(std::move(name), "", 0.01, 0.01, 0.0, 1.0, "", "", 0.0, "");
}

// The placeholder wire has the same electrical values as Wire::makeDefault but an empty name. A
// position built directly, without add_wire_relationship, therefore keeps R = 0.01 and X = 0.
WireInTower::WireInTower(std::string name, double xpos, double ypos, int phase)
    : wire("", "", 0.01, 0.01, 0.0, 1.0, "", "", 0.0, ""), name(std::move(name)), xpos(xpos), ypos(ypos), phase(phase) {
}

OverheadLineType::OverheadLineType(std::string name, std::string idtag)
    : EditableDevice(std::move(name), std::move(idtag), std::string(), DeviceType::OverheadLineTypeDevice,
                     std::string()) {}

std::shared_ptr<OverheadLineType> OverheadLineType::makeDefault(std::string name) {
    return std::make_shared<OverheadLineType>(std::move(name), "");
}

void OverheadLineType::add_wire_relationship(const Wire& wire, double xpos, double ypos, int phase) {
    // The position keeps a copy of the wire itself: its impedance and geometry are what a tower is built from.
    wires_in_tower.emplace_back(wire.name, xpos, ypos, phase).wire = wire;
}

} // namespace ondrix
