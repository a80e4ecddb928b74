#include "python/binding_pattern.h"
#include "python/bindings.h"

#include "model/devices/groups.h"

#include <string>

namespace py = pybind11;

namespace ondrix {

namespace {

// The area kinds and the modelling authority differ only in their class and constructor docstring.
template <class Kind, class Base> void bindNamedGroup(py::module_& m, const char* name, const char* doc) {
    DeviceClass<Kind, Base> cls(m, name, py::module_local());
    cls.def(py::init<std::string, std::string, std::string>(), py::arg("name") = std::string(),
            py::arg("idtag") = std::string(), py::arg("code") = std::string(), doc);
}

// The three groups whose own field is a category text.
template <class Group> void bindCategoryGroup(py::module_& m, const char* name, const char* doc, const char* cat_doc) {
    DeviceClass<Group, EditableDevice> cls(m, name, py::module_local());
    cls.def(py::init<std::string, std::string, std::string, std::string>(), py::arg("name") = std::string(),
            py::arg("idtag") = std::string(), py::arg("code") = std::string(), py::arg("category") = std::string(),
            doc);
    binding::field(cls, "category", &Group::category, cat_doc);
}

// Contingencies and remedial actions: one change (prop, value) to the device named by device_idtag.
template <class Event, class Group>
void bindEvent(py::module_& m, const char* name, const char* doc, const char* value_doc, const char* group_doc,
               const char* idtag_doc) {
    DeviceClass<Event, EditableDevice> cls(m, name, py::module_local());
    cls.def(py::init<std::string, std::string, std::string, std::string, ContingencyOperationTypes, double,
                     std::shared_ptr<Group>>(),
            py::arg("idtag") = std::string(), py::arg("device_idtag") = std::string(), py::arg("name") = std::string(),
            py::arg("code") = std::string(), py::arg("prop") = ContingencyOperationTypes::Active,
            py::arg("value") = 0.0, py::arg("group") = py::none(), doc);
    binding::field(cls, "prop", &Event::prop,
                   "Property indicating the contingency operation type.\n\n:getter: Get the operation "
                   "type.\n:setter: Set the operation type.");
    binding::field(cls, "value", &Event::value, value_doc);
    binding::field(cls, "group", &Event::group, group_doc);
    binding::field(cls, "device_idtag", &Event::device_idtag, idtag_doc);
}

} // namespace

void bindGenericAreaGroup(py::module_& m) {
    DeviceClass<GenericAreaGroup, EditableDevice> cls(m, "GenericAreaGroup", py::module_local());
    cls.def(py::init<DeviceType, std::string, std::string, std::string>(), py::arg("dtype"),
            py::arg("name") = std::string(), py::arg("idtag") = std::string(), py::arg("code") = std::string(),
            "Constructor for GenericAreaGroup.\n\n:param dtype: Device type\n:param name: Name of the group\n:param "
            "idtag: ID tag\n:param code: Code");
    VZ_FIELD(cls, GenericAreaGroup, latitude,
             "Latitude of the area group.\n\n:getter: Get the latitude.\n:setter: Set the latitude.");
    VZ_FIELD(cls, GenericAreaGroup, longitude,
             "Longitude of the area group.\n\n:getter: Get the longitude.\n:setter: Set the longitude.");
}

void bindArea(py::module_& m) {
    bindNamedGroup<Area, GenericAreaGroup>(
        m, "Area",
        "Constructor for Area.\n\n:param name: Name of the area\n:param idtag: ID tag\n:param code: Code for "
        "the area.");
}

void bindZone(py::module_& m) {
    bindNamedGroup<Zone, GenericAreaGroup>(m, "Zone",
                                           "Constructor for Zone.\n\n:param name: Name of the zone\n:param idtag: ID "
                                           "tag for the zone\n:param code: Code for the zone");
}

void bindCountry(py::module_& m) {
    bindNamedGroup<Country, GenericAreaGroup>(m, "Country",
                                              "Constructor for Country.\n\n:param name: Name of the country\n:param "
                                              "idtag: ID tag for the country\n:param code: Code for the country");
}

void bindCommunity(py::module_& m) {
    bindNamedGroup<Community, GenericAreaGroup>(m, "Community",
                                                "Constructor for Community.\n\n:param name: Name of the "
                                                "community\n:param idtag: ID tag\n:param code: Code for the "
                                                "community.");
}

void bindRegion(py::module_& m) {
    bindNamedGroup<Region, GenericAreaGroup>(m, "Region",
                                             "Constructor for Region.\n\n:param name: Name of the region\n:param "
                                             "idtag: ID tag for the region\n:param code: Code for the region");
}

void bindMunicipality(py::module_& m) {
    bindNamedGroup<Municipality, GenericAreaGroup>(
        m, "Municipality",
        "Constructor for Municipality.\n\n:param name: Name of the municipality\n:param idtag: ID tag for the "
        "municipality\n:param code: Code for the municipality");
}

void bindFacility(py::module_& m) {
    bindNamedGroup<Facility, GenericAreaGroup>(m, "Facility",
                                               "Constructor for Facility.\n\n:param name: Name of the "
                                               "facility\n:param idtag: ID tag for the facility\n:param code: Code "
                                               "for the facility");
}

void bindModellingAuthority(py::module_& m) {
    bindNamedGroup<ModellingAuthority, EditableDevice>(
        m, "ModellingAuthority",
        "Constructor for ModellingAuthority.\n\n:param name: Name of the modelling authority\n:param idtag: ID tag "
        "for the authority\n:param code: Code for the authority");
}

void bindBranchGroup(py::module_& m) {
    DeviceClass<BranchGroup, EditableDevice> cls(m, "BranchGroup", py::module_local());
    cls.def(py::init<std::string, std::string, std::string, BranchGroupTypes>(), py::arg("name") = std::string(),
            py::arg("idtag") = std::string(), py::arg("code") = std::string(),
            py::arg("group_type") = BranchGroupTypes::GenericGroup,
            "Constructor for BranchGroup.\n\n:param name: Name of the branch group\n:param idtag: ID tag\n:param "
            "code: Code\n:param group_type: Branch group type");
    VZ_FIELD(cls, BranchGroup, group_type,
             "Branch group type.\n\n:getter: Get the branch group type.\n:setter: Set the branch group type.");
}

void bindContingencyGroup(py::module_& m) {
    bindCategoryGroup<ContingencyGroup>(
        m, "ContingencyGroup",
        "Constructor for ContingencyGroup.\n\n:param name: Name of the contingency group\n:param idtag: ID tag for "
        "the group\n:param code: Code for the group\n:param category: Category of the contingency group",
        "Category of the contingency group.\n\n:getter: Get the category.\n:setter: Set the category.");
}

void bindContingency(py::module_& m) {
    bindEvent<Contingency, ContingencyGroup>(
        m, "Contingency",
        "Constructor for Contingency.\n\n:param idtag: Contingency ID tag\n:param device_idtag: Device ID tag\n:param "
        "name: Name of the contingency\n:param code: Code of the contingency\n:param prop: Contingency operation "
        "type\n:param value: Associated value for the contingency\n:param group: Contingency group pointer",
        "Value associated with the contingency.\n\n:getter: Get the value.\n:setter: Set the value.",
        "Contingency group pointer.\n\n:getter: Get the group pointer.\n:setter: Set the group pointer.",
        "Device ID tag associated with the contingency.\n\n:getter: Get the device ID tag.\n:setter: Set the device "
        "ID tag.");
}

void bindInvestmentGroup(py::module_& m) {
    bindCategoryGroup<InvestmentGroup>(
        m, "InvestmentGroup",
        "Constructor for InvestmentGroup.\n\n:param name: Name of the investment group\n:param idtag: ID tag for the "
        "group\n:param code: Code for the group\n:param category: Category of the investment group",
        "Category of the investment group.\n\n:getter: Get the category.\n:setter: Set the category.");
}

void bindInvestment(py::module_& m) {
    DeviceClass<Investment, EditableDevice> cls(m, "Investment", py::module_local());
    cls.def(py::init<std::string, std::string, std::string, std::string, double, double, bool,
                     std::shared_ptr<InvestmentGroup>>(),
            py::arg("idtag") = std::string(), py::arg("device_idtag") = std::string(), py::arg("name") = std::string(),
            py::arg("code") = std::string(), py::arg("CAPEX") = 0.0, py::arg("OPEX") = 0.0, py::arg("status") = true,
            py::arg("group") = py::none(),
            "Constructor for Investment.\n\n:param idtag: Investment ID tag\n:param device_idtag: Device ID "
            "tag\n:param name: Name of the investment\n:param code: Code for the investment\n:param CAPEX: Capital "
            "expenditure\n:param OPEX: Operational expenditure\n:param status_: Investment status (active or "
            "not)\n:param group: Pointer to the associated InvestmentGroup");
    VZ_FIELD(cls, Investment, device_idtag,
             "Device ID tag associated with the investment.\n\n:getter: Get the device ID tag.\n:setter: Set the "
             "device ID tag.");
    VZ_FIELD(cls, Investment, CAPEX,
             "Capital expenditure of the investment.\n\n:getter: Get the CAPEX.\n:setter: Set the CAPEX.");
    VZ_FIELD(cls, Investment, OPEX,
             "Operational expenditure of the investment.\n\n:getter: Get the OPEX.\n:setter: Set the OPEX.");
    VZ_FIELD(cls, Investment, status,
             "Status of the investment (active or inactive).\n\n:getter: Check if the investment is "
             "active.\n:setter: Set the investment status.");
    VZ_FIELD(cls, Investment, group,
             "Pointer to the associated InvestmentGroup.\n\n:getter: Get the investment group pointer.\n:setter: Set "
             "the investment group pointer.");
}

void bindRemedialActionGroup(py::module_& m) {
    bindCategoryGroup<RemedialActionGroup>(
        m, "RemedialActionGroup",
        "Constructor for RemedialActionGroup.\n\n:param name: Name of the remedial action group\n:param idtag: ID "
        "tag for the group\n:param code: Code for the group\n:param category: Category of the remedial action group",
        "Category of the remedial action group.\n\n:getter: Get the category.\n:setter: Set the category.");
}

void bindRemedialAction(py::module_& m) {
    bindEvent<RemedialAction, RemedialActionGroup>(
        m, "RemedialAction",
        "Constructor for RemedialAction.\n\n:param idtag: Remedial action ID tag\n:param device_idtag: Device ID "
        "tag\n:param name: Name of the remedial action\n:param code: Code for the remedial action\n:param prop: "
        "Contingency operation type\n:param value: Value associated with the remedial action\n:param group: Pointer "
        "to the associated remedial action group",
        "Value associated with the remedial action.\n\n:getter: Get the value.\n:setter: Set the value.",
        "Pointer to the associated remedial action group.\n\n:getter: Get the group pointer.\n:setter: Set the group "
        "pointer.",
        "Device ID tag associated with the remedial action.\n\n:getter: Get the device ID tag.\n:setter: Set the "
        "device ID tag.");
}

} // namespace ondrix
