/*
 * Implements the grouping devices and the entries that belong to them. Constructors pass name,
 * idtag, code and a fixed device type to EditableDevice and keep just their own extra fields; the
 * area kinds go through GenericAreaGroup, which takes the type as an argument. The makeDefault
 * factories call these constructors with neutral values. Contingencies, remedial actions and
 * investments hold a shared pointer to their group, which stays null until someone assigns it.
 */
#include "model/devices/groups.h"

namespace ondrix {

// The device type comes from the derived kind, since this one class serves all the area kinds.
GenericAreaGroup::GenericAreaGroup(DeviceType dtype, std::string name, std::string idtag, std::string code)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), dtype, std::string()) {}

// Defines the constructor and makeDefault for one area kind. It takes the device type as a second
// argument, unlike the macro in the header, which can reuse the name because the header undefines
// its own at the end.
#define VZ_AREA_KIND(Kind, dtype)                                                                                      \
    Kind::Kind(std::string name, std::string idtag, std::string code)                                                  \
        : GenericAreaGroup(DeviceType::dtype, std::move(name), std::move(idtag), std::move(code)) {}                   \
    std::shared_ptr<Kind> Kind::makeDefault(std::string name) {                                                        \
        return std::make_shared<Kind>(std::move(name), "", "");                                                        \
    }

// The kinds here must match the header's list: a kind declared there but left out here compiles,
// then fails at link time wherever it is built.
VZ_AREA_KIND(Area, AreaDevice)
VZ_AREA_KIND(Zone, ZoneDevice)
VZ_AREA_KIND(Country, CountryDevice)
VZ_AREA_KIND(Community, CommunityDevice)
VZ_AREA_KIND(Region, RegionDevice)
VZ_AREA_KIND(Municipality, MunicipalityDevice)
VZ_AREA_KIND(Facility, FacilityDevice)

#undef VZ_AREA_KIND

BranchGroup::BranchGroup(std::string name, std::string idtag, std::string code, BranchGroupTypes group_type)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::BranchGroupDevice, std::string()),
      group_type(group_type) {}

// The member is built from the parameter of the same name, which is moved from and must not be
// read afterwards.
ContingencyGroup::ContingencyGroup(std::string name, std::string idtag, std::string code, std::string category)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::ContingencyGroupDevice,
                     std::string()),
      category(std::move(category)) {}

// Here idtag and device_idtag come first and name third, whereas the groups start with name. All
// four are strings, so a call in the wrong order still compiles. The base receives them rearranged
// as name, idtag, code.
Contingency::Contingency(std::string idtag, std::string device_idtag, std::string name, std::string code,
                         ContingencyOperationTypes prop, double value, std::shared_ptr<ContingencyGroup> group)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::ContingencyDevice, std::string()),
      device_idtag(std::move(device_idtag)), prop(prop), value(value), group(std::move(group)) {}

RemedialActionGroup::RemedialActionGroup(std::string name, std::string idtag, std::string code, std::string category)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::RemedialActionGroupDevice,
                     std::string()),
      category(std::move(category)) {}

// Same argument order as Contingency, but the group must be a RemedialActionGroup; the two group
// types do not convert into each other.
RemedialAction::RemedialAction(std::string idtag, std::string device_idtag, std::string name, std::string code,
                               ContingencyOperationTypes prop, double value, std::shared_ptr<RemedialActionGroup> group)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::RemedialActionDevice,
                     std::string()),
      device_idtag(std::move(device_idtag)), prop(prop), value(value), group(std::move(group)) {}

InvestmentGroup::InvestmentGroup(std::string name, std::string idtag, std::string code, std::string category)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::InvestmentsGroupDevice,
                     std::string()),
      category(std::move(category)) {}

// Carries two cost figures and a status in place of an operation and its value.
Investment::Investment(std::string idtag, std::string device_idtag, std::string name, std::string code, double CAPEX,
                       double OPEX, bool status, std::shared_ptr<InvestmentGroup> group)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::InvestmentDevice, std::string()),
      device_idtag(std::move(device_idtag)), CAPEX(CAPEX), OPEX(OPEX), group(std::move(group)), status(status) {}

ModellingAuthority::ModellingAuthority(std::string name, std::string idtag, std::string code)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::ModellingAuthority,
                     std::string()) {}

std::shared_ptr<BranchGroup> BranchGroup::makeDefault(std::string name) {
    return std::make_shared<BranchGroup>(std::move(name), "", "", BranchGroupTypes::GenericGroup);
}

std::shared_ptr<ContingencyGroup> ContingencyGroup::makeDefault(std::string name) {
    return std::make_shared<ContingencyGroup>(std::move(name), "", "", "");
}

// The argument is the entry's own idtag, not its name: makeDefault("c1") gives idtag "c1" with an
// empty name and an empty device_idtag, so the target device must still be filled in.
std::shared_ptr<Contingency> Contingency::makeDefault(std::string idtag) {
    return std::make_shared<Contingency>(std::move(idtag), "", "", "", ContingencyOperationTypes::Active, 0.0, nullptr);
}

std::shared_ptr<RemedialActionGroup> RemedialActionGroup::makeDefault() {
    return std::make_shared<RemedialActionGroup>("", "", "", "");
}

// Takes no idtag, unlike Contingency::makeDefault, so the caller sets any particular idtag
// afterwards.
std::shared_ptr<RemedialAction> RemedialAction::makeDefault() {
    return std::make_shared<RemedialAction>("", "", "", "", ContingencyOperationTypes::Active, 0.0, nullptr);
}

std::shared_ptr<InvestmentGroup> InvestmentGroup::makeDefault(std::string name) {
    return std::make_shared<InvestmentGroup>(std::move(name), "", "", "");
}

// As with Contingency, the single argument is the idtag. The entry starts with status true, zero
// costs and no group.
std::shared_ptr<Investment> Investment::makeDefault(std::string idtag) {
    return std::make_shared<Investment>(std::move(idtag), "", "", "", 0.0, 0.0, true, nullptr);
}

std::shared_ptr<ModellingAuthority> ModellingAuthority::makeDefault(std::string name) {
    return std::make_shared<ModellingAuthority>(std::move(name), "", "");
}

} // namespace ondrix
