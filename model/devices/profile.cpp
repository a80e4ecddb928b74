/*
 * Compiles the profile and sparse store templates once for a fixed list of value types, and
 * supplies the text conversion that the control-mode printout selects by overload.
 */
#include "model/devices/profile.h"

#include "core/enum_texts.h"

namespace ondrix {

std::string controlModeText(TapModuleControl value) {
    return tapModuleControlToString(value);
}
std::string controlModeText(TapPhaseControl value) {
    return tapPhaseControlToString(value);
}
std::string controlModeText(ConverterControlType value) {
    return converterControlTypeToString(value);
}

// These lists pair with the extern template declarations in the headers; a type declared there but
// dropped here can leave its users with unresolved symbols at link time.
template class SparseArray<double>;
template class SparseArray<bool>;
template class SparseArray<int>;
template class SparseArray<long long>;
template class SparseArray<unsigned long long>;
template class SparseArray<TapModuleControl>;
template class SparseArray<TapPhaseControl>;
template class SparseArray<ConverterControlType>;
template class SparseArray<BusPtr>;
template class SparseArray<PhysicalDevicePtr>;

// Instantiating the class does not instantiate its member template print, so types without a
// controlModeText overload compile here.
template class Profile<double>;
template class Profile<bool>;
template class Profile<int>;
template class Profile<long long>;
template class Profile<unsigned long long>;
template class Profile<TapModuleControl>;
template class Profile<TapPhaseControl>;
template class Profile<ConverterControlType>;
template class Profile<BusPtr>;
template class Profile<PhysicalDevicePtr>;

} // namespace ondrix
