/*
 * Declares the devices that classify or bundle others: area kinds, branch groups, modelling
 * authorities, and the groups for contingencies, remedial actions and investments. Links run from
 * the entry to its group through a shared pointer, and the group classes declare no list of their
 * entries, so finding the entries of a group means scanning the entries. The changed or invested
 * device is named by its idtag string rather than by a pointer.
 */
#pragma once

#include "core/enums.h"
#include "model/devices/editable_device.h"

#include <memory>
#include <string>

namespace ondrix {

// Area-like grouping that buses and substations point to.
class GenericAreaGroup : public EditableDevice {
public:
    GenericAreaGroup(DeviceType dtype, std::string name, std::string idtag, std::string code);
    ~GenericAreaGroup() override = default;

    // The constructors take no coordinates; both stay 0.0 until assigned after construction.
    double latitude = 0.0;
    double longitude = 0.0;
};

// Makes a separate class for each kind, so the compiler rejects a Zone pointer where an Area
// pointer is expected, though both share the GenericAreaGroup base. A new kind also needs its line
// in the source file's list, with its device type.
#define VZ_AREA_KIND(Kind)                                                                                             \
    class Kind : public GenericAreaGroup {                                                                             \
    public:                                                                                                            \
        Kind(std::string name, std::string idtag, std::string code);                                                   \
        ~Kind() override = default;                                                                                    \
        static std::shared_ptr<Kind> makeDefault(std::string name);                                                    \
    };

VZ_AREA_KIND(Area)
VZ_AREA_KIND(Zone)
VZ_AREA_KIND(Country)
VZ_AREA_KIND(Community)
VZ_AREA_KIND(Region)
VZ_AREA_KIND(Municipality)
VZ_AREA_KIND(Facility)

#undef VZ_AREA_KIND

class BranchGroup : public EditableDevice {
public:
    BranchGroup(std::string name, std::string idtag, std::string code, BranchGroupTypes group_type);
    ~BranchGroup() override = default;

    static std::shared_ptr<BranchGroup> makeDefault(std::string name);

    // Has no initialiser here, so a constructor has to set it; makeDefault picks GenericGroup.
    BranchGroupTypes group_type;
};

class ContingencyGroup : public EditableDevice {
public:
    ContingencyGroup(std::string name, std::string idtag, std::string code, std::string category);
    ~ContingencyGroup() override = default;

    static std::shared_ptr<ContingencyGroup> makeDefault(std::string name);

    std::string category;
};

// One change to one device (named by idtag) in a contingency.
class Contingency : public EditableDevice {
public:
    Contingency(std::string idtag, std::string device_idtag, std::string name, std::string code,
                ContingencyOperationTypes prop, double value, std::shared_ptr<ContingencyGroup> group);
    ~Contingency() override = default;

    static std::shared_ptr<Contingency> makeDefault(std::string idtag);

    // Stored as plain text and not resolved here, so changing the device's idtag means changing
    // this string too.
    std::string device_idtag;
    // Selects what is changed on the device, while value gives the figure for it. The default pair
    // is Active with 0.0.
    ContingencyOperationTypes prop;
    double value;
    // Shared ownership: the group lives at least as long as an entry refers to it. Null for a
    // default entry, so test it before use.
    std::shared_ptr<ContingencyGroup> group;
};

class RemedialActionGroup : public EditableDevice {
public:
    RemedialActionGroup(std::string name, std::string idtag, std::string code, std::string category);
    ~RemedialActionGroup() override = default;

    static std::shared_ptr<RemedialActionGroup> makeDefault();

    std::string category;
};

// Mirrors Contingency field by field, yet the classes are unrelated apart from EditableDevice; a
// field added to one does not appear in the other.
class RemedialAction : public EditableDevice {
public:
    RemedialAction(std::string idtag, std::string device_idtag, std::string name, std::string code,
                   ContingencyOperationTypes prop, double value, std::shared_ptr<RemedialActionGroup> group);
    ~RemedialAction() override = default;

    static std::shared_ptr<RemedialAction> makeDefault();

    std::string device_idtag;
    ContingencyOperationTypes prop;
    double value;
    std::shared_ptr<RemedialActionGroup> group;
};

class InvestmentGroup : public EditableDevice {
public:
    InvestmentGroup(std::string name, std::string idtag, std::string code, std::string category);
    ~InvestmentGroup() override = default;

    static std::shared_ptr<InvestmentGroup> makeDefault(std::string name);

    std::string category;
};

class Investment : public EditableDevice {
public:
    Investment(std::string idtag, std::string device_idtag, std::string name, std::string code, double CAPEX,
               double OPEX, bool status, std::shared_ptr<InvestmentGroup> group);
    ~Investment() override = default;

    static std::shared_ptr<Investment> makeDefault(std::string idtag);

    std::string device_idtag;
    double CAPEX;
    double OPEX;
    // Null after makeDefault; otherwise it keeps the group alive.
    std::shared_ptr<InvestmentGroup> group;
    // Declared after group, so it is initialised last, the order the constructor's list follows.
    bool status;
};

class ModellingAuthority : public EditableDevice {
public:
    ModellingAuthority(std::string name, std::string idtag, std::string code);
    ~ModellingAuthority() override = default;

    static std::shared_ptr<ModellingAuthority> makeDefault(std::string name);
};

} // namespace ondrix
