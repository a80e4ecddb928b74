#pragma once

// The one way device classes are bound: every property is a line naming the model field (or accessor pair) and its
// docstring, so a binding reads like its table. Fields go through pybind11's member-pointer properties, whose getter
// and setter are instantiated once per (class, field type) rather than once per field; this keeps the binding
// sources quick to compile.
//
//   VZ_FIELD(cls, Bus, Vnom, "Nominal voltage.");                 // number, flag, text: copies both ways
//   VZ_FIELD(cls, Bus, type, "Bus type.");                        // enumeration: a view of the field
//   VZ_FIELD(cls, Bus, area, "Associated area.");                 // link: the linked device, None empties it
//   VZ_PROFILE(cls, BranchParent, active, "...");                 // profile: the device's own, copied in on set
//   VZ_PROFILE_VAL(cls, LoadParent, P, "...", "...");             // profile and its set_P_val companion
//   VZ_PROFILE_FILL(cls, Class, name, "...", "...");              // the same, when the model has no set_..._val
//   VZ_VIEW(cls, OverheadLineType, wires, "...");                 // read-only view of a member object
//   VZ_ACCESSORS(cls, BranchParent, rate, get_rate, set_rate, "..."); // model getter and checking setter
//
// What Python receives follows from the field's type: a getter of a member object (profile, tap changer, enumeration)
// is bound with reference_internal, so the object returned is a view that keeps the device alive and shows later
// changes; a shared pointer comes back as the Python object already wrapping that device (of its most derived class),
// or None. A setter copies the given object into the device; None where a profile, a part held by value or an
// enumeration is expected cannot be bound and raises TypeError, leaving the device unchanged.

#include "model/devices/profile.h"
#include "python/device_class.h"

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace ondrix::binding {

namespace py = pybind11;

// A read-write property of a public field.
template <class Cls, class C, class D> void field(Cls& cls, const char* name, D C::*member, const char* doc) {
    cls.def_readwrite(name, member, doc);
}

// A read-write property through the model's accessor pair, so the setter's checks apply.
template <class Cls, class Getter, class Setter>
void accessors(Cls& cls, const char* name, Getter getter, Setter setter, const char* doc) {
    cls.def_property(name, getter, setter, doc);
}

// A read-only view of a member object: it keeps the owner alive, and changes through it change the owner.
template <class Cls, class C, class D> void view(Cls& cls, const char* name, D C::*member, const char* doc) {
    cls.def_readonly(name, member, doc);
}

// A profile whose getter hands out a copy (changes to it do not reach the device); assignment copies in.
template <class Cls, class C, class T>
void profileCopy(Cls& cls, const char* name, Profile<T> C::*member, const char* doc) {
    cls.def_property(
        name, [member](const C& self) { return Profile<T>(self.*member); },
        [member](C& self, const Profile<T>& value) { self.*member = value; }, doc);
}

// The companion of a profile that the model has no fill operation for: every step takes val, the profile becomes
// sparse with val as its default.
template <class C, class T> auto fillOf(Profile<T> C::*member) {
    return [member](C& self, const T& value) { (self.*member).fill(value); };
}

// A profile with a companion named freely (`set_ir_val` for `Ir`) that fills the profile itself, for profiles whose
// model class has no fill operation of its own.
template <class Cls, class C, class T>
void profileWithFill(Cls& cls, const char* name, Profile<T> C::*member, const char* doc, const char* companion,
                     const char* val_doc) {
    field(cls, name, member, doc);
    cls.def(companion, fillOf(member), py::arg("val"), val_doc);
}

// "Constructor for <Class>.\n\n:param a: ...\n:param b: ..." from one table of (argument, text).
inline std::string constructorDoc(const char* class_name,
                                  std::initializer_list<std::pair<const char*, const char*>> params) {
    std::string doc = std::string("Constructor for ") + class_name + ".";
    if (params.size() != 0) {
        doc += "\n";
    }
    for (const auto& param : params) {
        doc += std::string("\n:param ") + param.first + ": " + param.second;
    }
    return doc;
}

} // namespace ondrix::binding

#define VZ_FIELD(cls, Class, name, doc) ::ondrix::binding::field(cls, #name, &Class::name, doc)
#define VZ_PROFILE(cls, Class, name, doc) ::ondrix::binding::field(cls, #name, &Class::name, doc)
// Property plus `set_<name>_val` bound to the model's operation of that name.
#define VZ_PROFILE_VAL(cls, Class, name, doc, val_doc)                                                                 \
    do {                                                                                                               \
        ::ondrix::binding::field(cls, #name, &Class::name, doc);                                                       \
        cls.def("set_" #name "_val", &Class::set_##name##_val, ::pybind11::arg("val"), val_doc);                       \
    } while (false)
// Property plus `set_<name>_val` filling the profile, where the model has no operation of that name.
#define VZ_PROFILE_FILL(cls, Class, name, doc, val_doc)                                                                \
    ::ondrix::binding::profileWithFill(cls, #name, &Class::name, doc, "set_" #name "_val", val_doc)
#define VZ_VIEW(cls, Class, name, doc) ::ondrix::binding::view(cls, #name, &Class::name, doc)
#define VZ_ACCESSORS(cls, Class, name, getter, setter, doc)                                                            \
    ::ondrix::binding::accessors(cls, #name, &Class::getter, &Class::setter, doc)
