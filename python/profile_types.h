#pragma once

#include "core/enums.h"
#include "model/devices/device_ptrs.h"

namespace ondrix {

template <class T> struct ProfileElement { using type = T; };

// The nine element types of the SpaseArray and Profile classes with the suffix of their Python names, in the order
// of registration: visit(ProfileElement<T>{}, suffix) for each.
template <class Visit> void forEachProfileElement(Visit&& visit) {
    visit(ProfileElement<double>{}, "double");
    visit(ProfileElement<bool>{}, "bool");
    visit(ProfileElement<long long>{}, "int");
    visit(ProfileElement<unsigned long long>{}, "uint");
    visit(ProfileElement<BusPtr>{}, "Bus");
    visit(ProfileElement<TapModuleControl>{}, "TapModuleControl");
    visit(ProfileElement<TapPhaseControl>{}, "TapPhaseControl");
    visit(ProfileElement<ConverterControlType>{}, "ConverterControlType");
    visit(ProfileElement<PhysicalDevicePtr>{}, "PhysicalDevicePtr");
}

} // namespace ondrix
