#pragma once

#include "io/json_fields.h"
#include "io/profile_json.h"
#include "model/devices/profile.h"

#include <cstdint>

namespace ondrix {

// Reads a profiled key straight into a profile field: the profile form replaces the whole profile, the single
// value fills it.
template <typename T>
void readProfiledField(const JsonFields& fields, const char* key, Profile<T>& field, const AssetsLookup& lookup,
                       std::uint64_t nt) {
    readProfiledKey<T>(
        key, fields.object(), [&field](const Profile<T>& profile) { field = profile; },
        [&field](const T& value) { field.fill(value); }, lookup, fields.logger(), nt, fields.device_name());
}

} // namespace ondrix
