/*
 * Registers the Python classes for the records that group grid devices, and for the events and
 * investments that point at one device. Three helper templates carry the shared shapes: plain
 * named groups, groups with a category, and events with prop, value and a group. The public
 * functions return nothing and change only the module they are given, so the order of calls
 * matters. EditableDevice comes first, GenericAreaGroup precedes the area kinds derived from it,
 * enums used as default values precede the classes that use them, and a group class is best bound
 * before its events.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"

#include "model/devices/groups.h"

#include <string>

namespace py = pybind11;

namespace ondrix {

namespace {

// The area kinds and the modelling authority differ only in their class and constructor docstring.
template <class Kind, class Base>
void bindNamedGroup(py::module_& m, const char* name, const char* class_doc, const char* doc) {
    // pybind11 looks the base up while it creates the class, so Base must already be registered or
    // the import of the module fails. module_local keeps the registration to this extension
    // module, so another module can bind the same C++ type without a clash over a duplicate
    // registration.
    DeviceClass<Kind, Base> cls(m, name, class_doc, py::module_local());
    // Kind needs a constructor from three strings, in the order name, idtag, code. The number of
    // py::arg entries is checked at compile time but their order is not: swapping two would still
    // build and would put the id in the name. From Python, Area('North') passes 'North' as the
    // name and empty strings for the other two.
    cls.def(py::init<std::string, std::string, std::string>(), py::arg("name") = std::string(),
            py::arg("idtag") = std::string(), py::arg("code") = std::string(), doc);
}

// The three groups whose own field is a category text.
template <class Group>
void bindCategoryGroup(py::module_& m, const char* name, const char* class_doc, const char* doc, const char* cat_doc) {
    DeviceClass<Group, EditableDevice> cls(m, name, class_doc, py::module_local());
    // The category is the last string, so positional calls with name, idtag and code read the same
    // as for the plain named groups. ContingencyGroup('N-1', 'g1', '', 'lines') passes 'lines' as
    // the category and an empty code.
    cls.def(py::init<std::string, std::string, std::string, std::string>(), py::arg("name") = std::string(),
            py::arg("idtag") = std::string(), py::arg("code") = std::string(), py::arg("category") = std::string(),
            doc);
    // The member is taken through the template parameter, so a Group without an accessible member
    // called category fails to compile here instead of failing later in Python.
    binding::field(cls, "category", &Group::category, cat_doc);
}

// Contingencies and remedial actions: one change (prop, value) to the device named by device_idtag.
template <class Event, class Group>
void bindEvent(py::module_& m, const char* name, const char* class_doc, const char* doc, const char* value_doc,
               const char* group_doc, const char* idtag_doc) {
    // Only what the events add to EditableDevice is bound below; properties bound on the base
    // reach Python by inheritance.
    DeviceClass<Event, EditableDevice> cls(m, name, class_doc, py::module_local());
    // The id comes first here, while the groups start with the name: Contingency('c1', 'line7')
    // has idtag 'c1' and acts on the device whose idtag is 'line7'. The four leading arguments are
    // all strings, so a wrong order raises no error. pybind11 turns the default of prop into a
    // Python object while this def runs, so ContingencyOperationTypes must be registered before it
    // or the import fails. None for group reaches C++ as a null shared_ptr.
    cls.def(py::init<std::string, std::string, std::string, std::string, ContingencyOperationTypes, double,
                     std::shared_ptr<Group>>(),
            py::arg("idtag") = std::string(), py::arg("device_idtag") = std::string(), py::arg("name") = std::string(),
            py::arg("code") = std::string(), py::arg("prop") = ContingencyOperationTypes::Active,
            py::arg("value") = 0.0, py::arg("group") = py::none(), doc);
    binding::field(cls, "prop", &Event::prop,
                   "Property indicating the contingency operation type.\n\n:getter: Get the operation "
                   "type.\n:setter: Set the operation type.");
    // The meaning of this number depends on prop: with Active, 0.0 is out of service and 1.0 in
    // service; with PowerPercentage, 50.0 is half the power. Changing prop alone therefore gives
    // the stored number a new meaning.
    binding::field(cls, "value", &Event::value, value_doc);
    // Membership is kept on the event, and bindCategoryGroup binds no list of members. Moving an
    // event to another group is thus one assignment here, and None leaves it in no group.
    binding::field(cls, "group", &Event::group, group_doc);
    // The device is named by its id text and not by a pointer, so this binding cannot tell whether
    // a device with that id exists.
    binding::field(cls, "device_idtag", &Event::device_idtag, idtag_doc);
}

} // namespace

// Has to run before the area kinds below are bound, since they name GenericAreaGroup as their
// base. Latitude and longitude are bound once here and reach Area, Zone and the others by
// inheritance, so a field added here appears on each of them.
void bindGenericAreaGroup(py::module_& m) {
    DeviceClass<GenericAreaGroup, EditableDevice> cls(
        m, "GenericAreaGroup",
        "Base of the geographic groups: Area, Zone, Country, Community, Region, Municipality, Facility and "
        "Substation.\n\n"
        "GenericAreaGroup(dtype, name='', idtag='', code=''); adds latitude and longitude to EditableDevice.",
        py::module_local());
    // dtype comes first and has no default, so the base cannot be made without stating the kind of
    // device; the derived kinds drop this argument and start with the name. With no default to
    // convert, DeviceType need only be registered by the time of a call, though registering it
    // earlier gives the generated signature its Python name.
    cls.def(py::init<DeviceType, std::string, std::string, std::string>(), py::arg("dtype"),
            py::arg("name") = std::string(), py::arg("idtag") = std::string(), py::arg("code") = std::string(),
            "Constructor for GenericAreaGroup.\n\n:param dtype: Device type\n:param name: Name of the group\n:param "
            "idtag: ID tag\n:param code: Code");
    // The coordinates are not constructor arguments, so Python code sets them on the finished
    // object.
    VZ_FIELD(cls, GenericAreaGroup, latitude,
             "Latitude of the area group.\n\n:getter: Get the latitude.\n:setter: Set the latitude.");
    VZ_FIELD(cls, GenericAreaGroup, longitude,
             "Longitude of the area group.\n\n:getter: Get the longitude.\n:setter: Set the longitude.");
}

// The defaults live in bindNamedGroup, but the signature in the class docstring is written out by
// hand. A change to the helper's arguments or defaults has to be repeated in this text and in that
// of the other classes made through it.
void bindArea(py::module_& m) {
    bindNamedGroup<Area, GenericAreaGroup>(
        m, "Area",
        "A group of buses, such as a control area.\n\n"
        "Area(name='', idtag='', code=''); add it with MultiCircuit.add_area. Buses and substations name theirs "
        "(Bus.area); compile records each bus's position in grid.areas, or -1 (BusData.areas).",
        "Constructor for Area.\n\n:param name: Name of the area\n:param idtag: ID tag\n:param code: Code for "
        "the area.");
}

// Zone and Area offer the same members in Python yet remain separate types: where a C++ parameter
// expects an Area, pybind11 refuses a Zone with a TypeError.
void bindZone(py::module_& m) {
    bindNamedGroup<Zone, GenericAreaGroup>(m, "Zone",
                                           "A zone: a group of buses and substations.\n\n"
                                           "Zone(name='', idtag='', code=''); add it with MultiCircuit.add_zone. "
                                           "Buses and substations name theirs (Bus.zone); it is descriptive: no "
                                           "study reads it.",
                                           "Constructor for Zone.\n\n:param name: Name of the zone\n:param idtag: ID "
                                           "tag for the zone\n:param code: Code for the zone");
}

void bindCountry(py::module_& m) {
    bindNamedGroup<Country, GenericAreaGroup>(m, "Country",
                                              "The country of buses and substations.\n\n"
                                              "Country(name='', idtag='', code=''); add it with "
                                              "MultiCircuit.add_country. Descriptive: no study reads it.",
                                              "Constructor for Country.\n\n:param name: Name of the country\n:param "
                                              "idtag: ID tag for the country\n:param code: Code for the country");
}

// Needs GenericAreaGroup and nothing from its sibling kinds, so the calls that bind Country,
// Community, Region, Municipality and Facility may run in any order among themselves.
void bindCommunity(py::module_& m) {
    bindNamedGroup<Community, GenericAreaGroup>(m, "Community",
                                                "A community of substations.\n\n"
                                                "Community(name='', idtag='', code=''); add it with "
                                                "MultiCircuit.add_community. Descriptive: no study reads it.",
                                                "Constructor for Community.\n\n:param name: Name of the "
                                                "community\n:param idtag: ID tag\n:param code: Code for the "
                                                "community.");
}

void bindRegion(py::module_& m) {
    bindNamedGroup<Region, GenericAreaGroup>(m, "Region",
                                             "A region of substations.\n\n"
                                             "Region(name='', idtag='', code=''); add it with "
                                             "MultiCircuit.add_region. Descriptive: no study reads it.",
                                             "Constructor for Region.\n\n:param name: Name of the region\n:param "
                                             "idtag: ID tag for the region\n:param code: Code for the region");
}

// No parent field is bound on these kinds, so a municipality does not say through a property of
// its own which region or country it lies in.
void bindMunicipality(py::module_& m) {
    bindNamedGroup<Municipality, GenericAreaGroup>(
        m, "Municipality",
        "A municipality of substations.\n\n"
        "Municipality(name='', idtag='', code=''); add it with MultiCircuit.add_municipality. Descriptive: no "
        "study reads it.",
        "Constructor for Municipality.\n\n:param name: Name of the municipality\n:param idtag: ID tag for the "
        "municipality\n:param code: Code for the municipality");
}

// Through its base a plant carries latitude and longitude too. This class should be registered
// before bindInjectionParentLinks runs, because the facility property added there has it as its
// type.
void bindFacility(py::module_& m) {
    bindNamedGroup<Facility, GenericAreaGroup>(m, "Facility",
                                               "A site that groups injection devices (a plant).\n\n"
                                               "Facility(name='', idtag='', code=''); add it with "
                                               "MultiCircuit.add_facility. Injections name theirs "
                                               "(InjectionParent.facility); descriptive: no study reads it.",
                                               "Constructor for Facility.\n\n:param name: Name of the "
                                               "facility\n:param idtag: ID tag for the facility\n:param code: Code "
                                               "for the facility");
}

// Based directly on EditableDevice, so it has no latitude or longitude and does not need
// bindGenericAreaGroup to have run.
void bindModellingAuthority(py::module_& m) {
    bindNamedGroup<ModellingAuthority, EditableDevice>(
        m, "ModellingAuthority",
        "The party responsible for the model of a device (a TSO, say).\n\n"
        "ModellingAuthority(name='', idtag='', code=''); add it with MultiCircuit.add_modelling_authority. Devices "
        "name theirs (PhysicalDevice.modelling_authority); descriptive: no study reads it.",
        "Constructor for ModellingAuthority.\n\n:param name: Name of the modelling authority\n:param idtag: ID tag "
        "for the authority\n:param code: Code for the authority");
}

void bindBranchGroup(py::module_& m) {
    DeviceClass<BranchGroup, EditableDevice> cls(
        m, "BranchGroup",
        "A named group of branches, of a BranchGroupTypes kind.\n\n"
        "BranchGroup(name='', idtag='', code='', group_type=BranchGroupTypes.GenericGroup); add it with "
        "MultiCircuit.add_branch_group. Branches name theirs (BranchParent.group); descriptive: no study reads it.",
        py::module_local());
    // The fourth argument is an enum, a shape that the helpers above do not cover. Its default is
    // converted to a Python object during this def, so BranchGroupTypes must be registered first.
    // A plain string in that place is refused with a TypeError.
    cls.def(py::init<std::string, std::string, std::string, BranchGroupTypes>(), py::arg("name") = std::string(),
            py::arg("idtag") = std::string(), py::arg("code") = std::string(),
            py::arg("group_type") = BranchGroupTypes::GenericGroup,
            "Constructor for BranchGroup.\n\n:param name: Name of the branch group\n:param idtag: ID tag\n:param "
            "code: Code\n:param group_type: Branch group type");
    VZ_FIELD(cls, BranchGroup, group_type,
             "Branch group type.\n\n:getter: Get the branch group type.\n:setter: Set the branch group type.");
}

// Binding this before bindContingency lets the signature of the Contingency constructor show the
// Python name of the group class instead of the raw C++ type. A new group has no events until
// Contingency objects take it as their group.
void bindContingencyGroup(py::module_& m) {
    bindCategoryGroup<ContingencyGroup>(
        m, "ContingencyGroup",
        "A named set of events that happen together: one outage case of a contingency study.\n\n"
        "ContingencyGroup(name='', idtag='', code='', category=''); add it with "
        "MultiCircuit.add_contingency_group. Its events are the Contingency objects of grid.contingencies whose "
        "group is this one; run_contingencies studies every group of grid.contingency_groups.",
        "Constructor for ContingencyGroup.\n\n:param name: Name of the contingency group\n:param idtag: ID tag for "
        "the group\n:param code: Code for the group\n:param category: Category of the contingency group",
        "Category of the contingency group.\n\n:getter: Get the category.\n:setter: Set the category.");
}

// With the helper's defaults, Contingency(device_idtag='line7') is already an outage: prop is
// Active and value is 0.0, which is not above 0, so the device goes out of service. Under
// PowerPercentage the same default scales the power to 0 percent, so a partial reduction needs an
// explicit value, such as 60.0 for 60 percent.
void bindContingency(py::module_& m) {
    bindEvent<Contingency, ContingencyGroup>(
        m, "Contingency",
        "One event of a contingency group: a change to the device named by device_idtag.\n\n"
        "Contingency(idtag='', device_idtag='', name='', code='', prop=ContingencyOperationTypes.Active, value=0.0, "
        "group=None); add it with MultiCircuit.add_contingency. prop Active sets the device's in-service state "
        "(value above 0: in service, else out); PowerPercentage scales its power to value percent (the admittance "
        "of a shunt, the set point of an HVDC line). The device is a bus, branch, HVDC line, converter or injection "
        "of the grid, found by its idtag; an idtag that names none changes nothing.",
        "Constructor for Contingency.\n\n:param idtag: Contingency ID tag\n:param device_idtag: Device ID tag\n:param "
        "name: Name of the contingency\n:param code: Code of the contingency\n:param prop: Contingency operation "
        "type\n:param value: Associated value for the contingency\n:param group: Contingency group pointer",
        "Value associated with the contingency.\n\n:getter: Get the value.\n:setter: Set the value.",
        "Contingency group pointer.\n\n:getter: Get the group pointer.\n:setter: Set the group pointer.",
        "Device ID tag associated with the contingency.\n\n:getter: Get the device ID tag.\n:setter: Set the device "
        "ID tag.");
}

// Investments are tied to the group from their own side, through Investment.group, so nothing here
// lists them.
void bindInvestmentGroup(py::module_& m) {
    bindCategoryGroup<InvestmentGroup>(
        m, "InvestmentGroup",
        "A named set of investments.\n\n"
        "InvestmentGroup(name='', idtag='', code='', category=''); add it with MultiCircuit.add_investment_group. "
        "Descriptive: no study reads it.",
        "Constructor for InvestmentGroup.\n\n:param name: Name of the investment group\n:param idtag: ID tag for the "
        "group\n:param code: Code for the group\n:param category: Category of the investment group",
        "Category of the investment group.\n\n:getter: Get the category.\n:setter: Set the category.");
}

// Does not go through bindEvent, since an investment has costs and a status where the events have
// prop and value. The four leading strings keep the order of the events: idtag, device_idtag,
// name, code.
void bindInvestment(py::module_& m) {
    DeviceClass<Investment, EditableDevice> cls(
        m, "Investment",
        "A candidate investment in the device named by device_idtag, with its costs.\n\n"
        "Investment(idtag='', device_idtag='', name='', code='', CAPEX=0.0, OPEX=0.0, status=True, group=None); add "
        "it with MultiCircuit.add_investment. Descriptive: no study reads it.",
        py::module_local());
    // CAPEX and OPEX are neighbours of the same type, so a positional call can swap them
    // unnoticed; keywords, as in Investment('i1', 'line7', CAPEX=1000.0, OPEX=20.0), avoid that.
    // The defaults give an active investment with no cost and, as None becomes a null shared_ptr,
    // no group.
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
    // The group is held by pointer, so investments given the same InvestmentGroup share one
    // object, and a change to its category shows through each of them.
    VZ_FIELD(cls, Investment, group,
             "Pointer to the associated InvestmentGroup.\n\n:getter: Get the investment group pointer.\n:setter: Set "
             "the investment group pointer.");
}

// A type of its own keeps the two families of events apart: giving a RemedialAction a
// ContingencyGroup as its group raises a TypeError.
void bindRemedialActionGroup(py::module_& m) {
    bindCategoryGroup<RemedialActionGroup>(
        m, "RemedialActionGroup",
        "A named set of remedial actions that are taken together.\n\n"
        "RemedialActionGroup(name='', idtag='', code='', category=''); add it with "
        "MultiCircuit.add_remedial_action_group.",
        "Constructor for RemedialActionGroup.\n\n:param name: Name of the remedial action group\n:param idtag: ID "
        "tag for the group\n:param code: Code for the group\n:param category: Category of the remedial action group",
        "Category of the remedial action group.\n\n:getter: Get the category.\n:setter: Set the category.");
}

// The defaults are those of a Contingency, so RemedialAction(device_idtag='line7') takes the
// device out of service. An action that brings a device back has to pass a value above 0, for
// instance value=1.0 with prop left at Active.
void bindRemedialAction(py::module_& m) {
    bindEvent<RemedialAction, RemedialActionGroup>(
        m, "RemedialAction",
        "One remedial action: a change to the device named by device_idtag, as a Contingency makes it.\n\n"
        "RemedialAction(idtag='', device_idtag='', name='', code='', prop=ContingencyOperationTypes.Active, "
        "value=0.0, group=None); add it with MultiCircuit.add_remedial_action. "
        "NumericalCircuit.set_remedial_actions_status applies a list of them to a compiled circuit.",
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
