#pragma once

#include "core/logger.h"
#include "model/devices/profile.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ondrix {

class AssetsLookup;

template <typename T> using ProfileSetter = std::function<void(const Profile<T>&)>;
template <typename T> using ValueSetter = std::function<void(const T&)>;

// A time-dependent property is written as one value under key and/or a profile object under key + "_prof". Decides
// which form applies and hands the result to exactly one of the two setters, or to neither when both are absent.
// The lookup is used by the pointer types only. device_name labels the log entries of malformed values.
template <typename T>
void readProfiledKey(const std::string& key, const rapidjson::Value& object, const ProfileSetter<T>& set_profile,
                     const ValueSetter<T>& set_value, const AssetsLookup& lookup, Logger& logger, std::uint64_t nt,
                     const std::string& device_name = std::string());

// A profile of nt steps from a profile object ("is_sparse", "default", "sparse_data"/"map" or "dense_data"),
// whatever its "size" says. Throws "This is not a profile :(" and the object's text (cut short) without "is_sparse",
// the stoul errors on map keys that are no number; map keys that are negative or not below nt are Error entries and
// dropped.
template <typename T>
Profile<T> readProfile(const rapidjson::Value& value, const AssetsLookup& lookup, Logger& logger, std::uint64_t nt,
                       const std::string& device_name = std::string());

// An array of JSON numbers (integers accepted) as doubles; throws std::invalid_argument otherwise.
std::vector<double> readDoubleArray(const rapidjson::Value& value);

// A map key as std::stoul reads it on a 32-bit unsigned long: leading blanks and a sign accepted, reading stops at
// the first non-digit. Sets negative for a minus sign before a non-zero number. Throws the stoul texts.
std::uint64_t parseProfileIndex(const std::string& text, bool& negative);

#define VZ_PROFILE_JSON_EXTERN(T)                                                                                      \
    extern template void readProfiledKey<T>(const std::string&, const rapidjson::Value&, const ProfileSetter<T>&,      \
                                            const ValueSetter<T>&, const AssetsLookup&, Logger&, std::uint64_t,        \
                                            const std::string&);                                                       \
    extern template Profile<T> readProfile<T>(const rapidjson::Value&, const AssetsLookup&, Logger&, std::uint64_t,    \
                                              const std::string&);

VZ_PROFILE_JSON_EXTERN(bool)
VZ_PROFILE_JSON_EXTERN(double)
VZ_PROFILE_JSON_EXTERN(int)
VZ_PROFILE_JSON_EXTERN(TapModuleControl)
VZ_PROFILE_JSON_EXTERN(TapPhaseControl)
VZ_PROFILE_JSON_EXTERN(ConverterControlType)
VZ_PROFILE_JSON_EXTERN(BusPtr)
VZ_PROFILE_JSON_EXTERN(PhysicalDevicePtr)

#undef VZ_PROFILE_JSON_EXTERN

} // namespace ondrix
