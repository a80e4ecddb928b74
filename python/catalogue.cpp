/*
 * Registers the Python classes for fuels, technologies and emission gases, and for the
 * associations that link devices to them. The three catalogue classes share one helper for their
 * constructor and add their own fields afterwards. The association classes are built in two steps:
 * the first registers the class with the members that do not mention a linked object, the second
 * fetches the registered class and adds those that do. The second step must run after the
 * association classes and the three catalogue classes exist, because pybind11 writes the type
 * names into a signature when the member is defined.
 */
#include "python/binding_pattern.h"
#include "python/bindings.h"

#include "model/devices/associations.h"
#include "model/devices/catalogue.h"

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <variant>

namespace py = pybind11;

namespace ondrix {

namespace {

// The variant conversion lets None through as an empty fuel pointer, which every later use of the link would
// dereference; an association always links an object.
void refuseEmptyLink(const ApiObject& api_obj) {
    // visit applies the comparison to whichever pointer type the variant currently holds, so an
    // empty pointer of another kind than fuel is caught as well.
    const bool empty = std::visit([](const auto& ptr) { return ptr == nullptr; }, api_obj);
    if (empty) {
        throw py::type_error("An association links a Fuel, Technology or EmissionGas, not None.");
    }
}

// Creates the class with the three-string constructor that the catalogue types have in common.
// class_doc becomes the docstring of the class, doc that of its constructor. module_local keeps
// the registration private to this extension module, so another module may bind the same C++ type
// without a clash.
template <class Entry>
DeviceClass<Entry, EditableDevice> bindEntry(py::module_& m, const char* name, const char* class_doc, const char* doc) {
    DeviceClass<Entry, EditableDevice> cls(m, name, class_doc, py::module_local());
    cls.def(py::init<std::string, std::string, std::string>(), py::arg("name") = std::string("Fuel"),
            py::arg("idtag") = std::string(), py::arg("code") = std::string(), doc);
    // The returned object is a handle to the Python type, so fields the caller adds through it
    // land on the class registered here.
    return cls;
}

} // namespace

void bindAssociation(py::module_& m) {
    // The shared_ptr holder lets Python and the engine own the same association together. No
    // constructor is defined at this stage; until bindAssociationLinks has run, calling
    // Association(...) from Python raises a TypeError.
    py::class_<Association, std::shared_ptr<Association>> cls(
        m, "Association",
        "A valued link from a device to a Fuel, Technology or EmissionGas.\n\n"
        "Association(api_obj, value): api_obj is the linked object (None is refused), value a float. Members: "
        "api_object, value, get_api_object_idtag(). Two associations are equal when they link the same object "
        "with the very same value.",
        py::module_local());
    // pybind11 marks this as an operator, so comparing with an unrelated type returns
    // NotImplemented instead of raising. Python then falls back to its default, and association ==
    // 3 is False.
    cls.def(py::self == py::self,
            "Equality operator for Association.\n\n:param other: The other Association object.\n:return: True if "
            "equal, False otherwise.");
    VZ_ACCESSORS(cls, Association, value, get_value, set_value,
                 "The association value.\n\n:getter: Get the association value.\n:setter: Set the association "
                 "value.");
    cls.def("get_api_object_idtag", &Association::get_api_object_idtag,
            "Get the ID tag of the API object.\n\n:return: The ID tag as a string.");
}

void bindAssociations(py::module_& m) {
    // add_object is left to bindAssociationsLinks because its signature names the linked types.
    // The members bound here can be defined before Fuel, Technology and EmissionGas are
    // registered.
    py::class_<Associations, std::shared_ptr<Associations>> cls(
        m, "Associations",
        "A device's associations of one kind, at most one per linked object (keyed by its idtag).\n\n"
        "Associations(dtype): dtype is the DeviceType of the linked objects. add keeps the existing entry when the "
        "object is linked already; add_object(api_obj, val) makes and adds one; remove and remove_by_key take one "
        "out. Injections hold theirs as InjectionParent.technologies, generators also emissions and fuels.",
        py::module_local());
    cls.def(py::init<DeviceType>(), py::arg("dtype"),
            "Constructor for Associations.\n\n:param dtype: The device type associated with these associations.");
    cls.def("add", &Associations::add, py::arg("val"),
            "Add an Association to the collection.\n\n:param val: The Association to add.");
    cls.def("remove", &Associations::remove, py::arg("val"),
            "Remove an Association from the collection.\n\n:param val: The Association to remove.");
    cls.def("remove_by_key", &Associations::remove_by_key, py::arg("val"),
            "Remove an Association by its key.\n\n:param val: The key of the Association to remove.");
}

void bindEmissionGas(py::module_& m) {
    // cls refers to the class already registered by bindEntry, so what remains here is the fields
    // particular to this type. bindFuel and bindTechnology follow the same pattern.
    auto cls = bindEntry<EmissionGas>(m, "EmissionGas",
                                      "An emission gas (CO2, NOx, ...) with its cost, for the generators' "
                                      "emission rates.\n\n"
                                      "EmissionGas(name=..., idtag='', code=''); add it with "
                                      "MultiCircuit.add_emission_gas. Members: cost, color. Descriptive: no study "
                                      "reads it.",
                                      "Constructor for EmissionGas.\n\n:param name: Name of the emission gas\n:param "
                                      "idtag: ID tag for the emission gas\n:param code: Code for the emission gas");
    VZ_FIELD(cls, EmissionGas, cost,
             "Cost associated with the emission gas.\n\n:getter: Get the cost.\n:setter: Set the cost.");
    VZ_FIELD(cls, EmissionGas, color,
             "Color representation of the emission gas.\n\n:getter: Get the color.\n:setter: Set the color.");
}

void bindFuel(py::module_& m) {
    auto cls = bindEntry<Fuel>(m, "Fuel",
                               "A fuel with its cost, for the generators' fuel rates.\n\n"
                               "Fuel(name='Fuel', idtag='', code=''); add it with MultiCircuit.add_fuel. Members: "
                               "cost, color. Descriptive: no study reads it.",
                               "Constructor for Fuel.\n\n:param name: Name of the fuel\n:param idtag: ID tag for the "
                               "fuel\n:param code: Code for the fuel");
    VZ_FIELD(cls, Fuel, cost, "Cost associated with the fuel.\n\n:getter: Get the cost.\n:setter: Set the cost.");
    VZ_FIELD(cls, Fuel, color, "Color representation of the fuel.\n\n:getter: Get the color.\n:setter: Set the color.");
}

void bindTechnology(py::module_& m) {
    auto cls = bindEntry<Technology>(m, "Technology",
                                     "A generation technology (wind, solar PV, ...) that injections belong "
                                     "to.\n\n"
                                     "Technology(name=..., idtag='', code=''); add it with "
                                     "MultiCircuit.add_technology. Members: name2, name3, name4 (further names), "
                                     "color. Descriptive: no study reads it.",
                                     "Constructor for Technology.\n\n:param name: Name of the technology\n:param "
                                     "idtag: ID tag for the technology\n:param code: Code for the technology");
    VZ_FIELD(cls, Technology, name2,
             "The secondary name of the technology.\n\n:getter: Get the secondary name.\n:setter: Set the secondary "
             "name.");
    VZ_FIELD(cls, Technology, name3,
             "The tertiary name of the technology.\n\n:getter: Get the tertiary name.\n:setter: Set the tertiary "
             "name.");
    VZ_FIELD(cls, Technology, name4,
             "The quaternary name of the technology.\n\n:getter: Get the quaternary name.\n:setter: Set the "
             "quaternary name.");
    VZ_FIELD(cls, Technology, color,
             "Color representation of the technology.\n\n:getter: Get the color.\n:setter: Set the color.");
}

// The members that name Fuel, Technology and EmissionGas, once those classes are registered.
void bindAssociationLinks(py::module_& m) {
    // The template arguments, holder included, must repeat those used in bindAssociation, since
    // they describe the same registered class.
    auto cls = registeredClass<py::class_<Association, std::shared_ptr<Association>>>();
    // none(false) makes pybind11 reject None while matching the arguments, before the variant
    // conversion could turn it into an empty pointer. The call then fails with a TypeError and no
    // Association is constructed.
    cls.def(py::init<ApiObject, double>(), py::arg("api_obj").none(false), py::arg("value"),
            "Constructor for Association.\n\n:param api_obj: API object pointer (Fuel, Technology, or "
            "EmissionGas)\n:param value: Association value");
    cls.def_property(
        "api_object", &Association::get_api_object,
        [](Association& self, const ApiObject& value) {
            // The setter is given as a plain lambda with no argument annotation to carry
            // none(false), so the check sits in its body. It runs before set_api_object, which
            // means that assigning None raises and leaves the existing link in place.
            refuseEmptyLink(value);
            self.set_api_object(value);
        },
        "The API object (FuelPtr, TechnologyPtr, or EmissionGasPtr).\n\n:getter: Get the API object.\n:setter: Set "
        "the API object.");
}

void bindAssociationsLinks(py::module_& m) {
    auto cls = registeredClass<py::class_<Associations, std::shared_ptr<Associations>>>();
    // This path builds an association from its parts, so it needs the same guard against None as
    // the Association constructor.
    cls.def("add_object", &Associations::add_object, py::arg("api_obj").none(false), py::arg("val"),
            "Add an API object and its associated value.\n\n:param api_obj: The API object (Fuel, Technology, or "
            "EmissionGas).\n:param val: The value associated with the object.");
}

} // namespace ondrix
