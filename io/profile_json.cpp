/*
 * Turns the JSON form of a device property, either one value or a series over time, into typed
 * values and Profile<T> objects. readProfiledKey picks between the two forms and calls at most one
 * setter; when the profile form applies, readProfile builds a profile from its default and then
 * fills it from sparse or dense data. Each single value, default, map value and series element
 * goes through readElement, so type checks and idtag lookups are the same wherever a value stands.
 * A value of the wrong JSON type is logged and skipped, while a broken structure such as a missing
 * "is_sparse" or a map key without a number throws and ends the read.
 */
#include "io/profile_json.h"

#include "core/enum_texts.h"
#include "core/utf8.h"
#include "io/json_fields.h"
#include "model/circuit/assets_lookup.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

namespace ondrix {

namespace {

// The element types that are resolved through AssetsLookup; readProfiledKey takes their profile
// object without checking its "size".
template <typename T>
constexpr bool is_pointer_element = std::is_same_v<T, BusPtr> || std::is_same_v<T, PhysicalDevicePtr>;

// Where a malformed value sits, for its log entry.
struct Place {
    // All three members are references, so a Place must not outlive the strings and logger it was
    // built from.
    Logger& logger;
    const std::string& device;
    const std::string& key;
};

// One element, "default" or map value converted to T. False (with an Error entry) for a JSON type that does not fit;
// enumeration texts that are no member throw.
template <typename T> bool readElement(const rapidjson::Value& value, T& out, const AssetsLookup& lookup, Place at) {
    // A flag never fails: whatever is not JSON true, such as 1 or "true", reads as false without a
    // log entry.
    if constexpr (std::is_same_v<T, bool>) {
        out = value.IsTrue();
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.IsNumber()) {
            logWrongType(at.logger, at.device, at.key, value, "number");
            return false;
        }
        out = value.GetDouble();
        return true;
    } else if constexpr (std::is_same_v<T, int>) {
        // IsInt looks at how the number is written as well as its range: 3.0 and 2147483648 are
        // both refused.
        if (!value.IsInt()) {
            logWrongType(at.logger, at.device, at.key, value, "32-bit integer");
            return false;
        }
        out = value.GetInt();
        return true;
    } else {
        if (!value.IsString()) {
            logWrongType(at.logger, at.device, at.key, value, "string");
            return false;
        }
        // From here on the value is text. The function returns true whatever the lookup returned,
        // so the pointer is stored as it came; the lookup gets the logger for its own entries.
        const std::string text = jsonString(value);
        if constexpr (std::is_same_v<T, TapModuleControl>) {
            out = tapModuleControlFromString(text);
        } else if constexpr (std::is_same_v<T, TapPhaseControl>) {
            out = tapPhaseControlFromString(text);
        } else if constexpr (std::is_same_v<T, ConverterControlType>) {
            out = converterControlTypeFromString(text);
        } else if constexpr (std::is_same_v<T, BusPtr>) {
            out = lookup.get_bus(text, at.logger);
        } else {
            static_assert(std::is_same_v<T, PhysicalDevicePtr>);
            out = lookup.get_physical_device(text, at.logger);
        }
        return true;
    }
}

// The "default" of a profile object. The control modes have no fallback value: a profile without one is refused.
template <typename T> T readDefault(const rapidjson::Value& profile, const AssetsLookup& lookup, Place at) {
    T value{};
    const rapidjson::Value* given = findMember(profile, "default");
    // An absent default is silent, one of the wrong type has been logged by readElement; both
    // count as not ok.
    const bool ok = given != nullptr && readElement(*given, value, lookup, at);
    if constexpr (IsControlMode<T>::value) {
        if (!ok) {
            throw std::runtime_error("This profile has no default :(");
        }
    }
    return ok ? value : T{};
}

// Whether the producer's "size" says the profile object is meant; a "size" that is no integer counts as absent.
template <typename T> bool profileSizeAccepted(const rapidjson::Value& profile, Place at) {
    const rapidjson::Value* size = findMember(profile, "size");
    if (size == nullptr) {
        return false;
    }
    // RapidJSON reports a non-negative integer as both Int64 and Uint64 and a negative one as
    // Int64 only. That is why the tests below ask IsUint64 first and use GetInt64 for the rest.
    if (!size->IsInt64() && !size->IsUint64()) {
        logWrongType(at.logger, at.device, at.key, *size, "integer");
        return false;
    }
    // The two rules differ for negative sizes only: -1 selects the profile for a control mode but
    // refuses it for the other types. 0 refuses it for both.
    if constexpr (IsControlMode<T>::value) {
        return size->IsUint64() ? size->GetUint64() != 0 : size->GetInt64() != 0;
    } else {
        return size->IsUint64() ? size->GetUint64() > 0 : size->GetInt64() > 0;
    }
}

// Fills the listed steps of a sparse profile. When the data is absent, of the wrong type or has no
// usable entry, the result stays as readProfile built it, with the default alone.
template <typename T>
void readSparseData(const rapidjson::Value& profile, Profile<T>& result, const AssetsLookup& lookup, Place at,
                    std::uint64_t nt) {
    const rapidjson::Value* sparse_data = findMember(profile, "sparse_data");
    if (sparse_data == nullptr) {
        return;
    }
    if (!sparse_data->IsObject()) {
        logWrongType(at.logger, at.device, at.key, *sparse_data, "object");
        return;
    }
    const rapidjson::Value* map = findMember(*sparse_data, "map");
    if (map == nullptr) {
        return;
    }
    if (!map->IsObject()) {
        logWrongType(at.logger, at.device, at.key, *map, "object");
        return;
    }
    typename Profile<T>::Map entries;
    for (const auto& member : map->GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        bool negative = false;
        // A key without a leading number throws here, which abandons the whole profile and not
        // just this entry. Different names can give the same index: "7", " 7" and "7x" all read as
        // 7.
        const std::uint64_t index = parseProfileIndex(name, negative);
        // With nt 24 the last accepted index is 23. With nt 0 every entry is dropped.
        if (negative || index >= nt) {
            at.logger.add_error("Profile index out of range", at.device, name, "0 to " + std::to_string(nt) + " - 1",
                                std::string(), std::string(), at.key);
            continue;
        }
        T value{};
        if (!readElement(member.value, value, lookup, at)) {
            continue;
        }
        entries.emplace(index, std::move(value));
    }
    if (!entries.empty()) {
        result.init_sparse(result.default_value(), entries);
    }
}

// Builds a full series of nt values. Without a usable "dense_data" array the profile keeps its
// default; an empty array still gives a dense series, made of defaults.
template <typename T>
void readDenseData(const rapidjson::Value& profile, Profile<T>& result, const AssetsLookup& lookup, Place at,
                   std::uint64_t nt) {
    const rapidjson::Value* dense_data = findMember(profile, "dense_data");
    if (dense_data == nullptr) {
        return;
    }
    if (!dense_data->IsArray()) {
        logWrongType(at.logger, at.device, at.key, *dense_data, "array");
        return;
    }
    const auto array = dense_data->GetArray();
    // Values beyond nt have no time step to go to: such a series was written for another grid, and reading it
    // would cost what the file claims rather than what the grid holds. The profile keeps its default.
    if (array.Size() > nt) {
        at.logger.add_error("Profile longer than the time steps", at.device, std::to_string(array.Size()),
                            std::to_string(nt), std::string(), std::string(), at.key);
        return;
    }
    // Steps the producer did not write take the profile's default.
    std::vector<T> series(nt, result.default_value());
    const std::uint64_t n = array.Size();
    for (std::uint64_t i = 0; i < n; ++i) {
        T value{};
        // A malformed element costs only its own step: with nt 4, default 0 and the array [1, "x",
        // 3], the numeric series becomes 1, 0, 3, 0.
        if (readElement(array[static_cast<rapidjson::SizeType>(i)], value, lookup, at)) {
            series[i] = std::move(value);
        }
    }
    result.init_dense(series);
}

} // namespace

// The limit is fixed at 32 bits so that a key reads the same on platforms where unsigned long has
// 64. " +12ab" gives 12, 4294967295 is accepted and 4294967296 throws. negative is written only on
// a normal return.
std::uint64_t parseProfileIndex(const std::string& text, bool& negative) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    std::size_t i = 0;
    // The cast to unsigned char is required: isspace and isdigit are undefined for negative char
    // values, which bytes of non-ASCII text can be.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        minus = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
        throw std::invalid_argument("invalid stoul argument");
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Once past the limit the value is no longer multiplied, so the 64-bit sum cannot wrap
        // however many digits follow.
        if (!overflow) {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            overflow = value > limit;
        }
    }
    if (overflow) {
        throw std::out_of_range("stoul argument out of range");
    }
    // "-0" is index 0 and not negative. The range check came first, so "-4294967296" throws
    // instead of being reported as negative.
    negative = minus && value != 0;
    return value;
}

template <typename T>
Profile<T> readProfile(const rapidjson::Value& value, const AssetsLookup& lookup, Logger& logger, std::uint64_t nt,
                       const std::string& device_name) {
    // Place keeps a reference to this string. Entries from inside a profile therefore carry
    // "profile" as their key, not the property's name.
    static const std::string profile_key = "profile";
    const rapidjson::Value* is_sparse = findMember(value, "is_sparse");
    if (is_sparse == nullptr) {
        // The offending object, cut short, says which one it is.
        throw std::runtime_error("This is not a profile :( " + shortText(jsonText(value, false), kQuotedBytes));
    }
    const Place at{logger, device_name, profile_key};
    // Anything but JSON true means dense. An object that says false but holds only "sparse_data"
    // ends up with its default at every step.
    const bool sparse = is_sparse->IsTrue();
    // The default has to be read before the data, since both readers take it back from result for
    // the steps they do not fill.
    Profile<T> result(nt, readDefault<T>(value, lookup, at), sparse);
    if (sparse) {
        readSparseData(value, result, lookup, at, nt);
    } else {
        readDenseData(value, result, lookup, at, nt);
    }
    return result;
}

// The profile form is tried first, and the single value is used when that form is absent or
// refused. A refused profile and a missing single value give the zero value, except for control
// modes, where no setter is called.
template <typename T>
void readProfiledKey(const std::string& key, const rapidjson::Value& object, const ProfileSetter<T>& set_profile,
                     const ValueSetter<T>& set_value, const AssetsLookup& lookup, Logger& logger, std::uint64_t nt,
                     const std::string& device_name) {
    const std::string profile_key = key + "_prof";
    const Place at{logger, device_name, key};
    const rapidjson::Value* profile = findMember(object, profile_key.c_str());
    const rapidjson::Value* single = findMember(object, key.c_str());

    // For pointer types a present profile settles the matter: the single value is not consulted,
    // even if the profile turns out to hold nothing but its default.
    if constexpr (is_pointer_element<T>) {
        if (profile != nullptr) {
            set_profile(readProfile<T>(*profile, lookup, logger, nt, device_name));
            return;
        }
    } else if (profile != nullptr) {
        if (!profile->IsObject()) {
            // After this entry control goes on to the single value, as it does for a refused
            // "size".
            logWrongType(logger, device_name, profile_key, *profile, "object");
        } else if (profileSizeAccepted<T>(*profile, Place{logger, device_name, profile_key})) {
            set_profile(readProfile<T>(*profile, lookup, logger, nt, device_name));
            return;
        }
        // The profile object is not meant: the single value decides, and an absent one counts as the zero value.
        if (single == nullptr) {
            if constexpr (!IsControlMode<T>::value) {
                set_value(T{});
            }
            return;
        }
    }

    if (single != nullptr) {
        T value{};
        // A malformed single value is logged and no setter is called, so the device keeps what it
        // had.
        if (readElement(*single, value, lookup, at)) {
            set_value(value);
        }
    }
}

// Stricter than the profile readers: the first element that is no number throws and nothing is
// returned. An empty array gives an empty vector.
std::vector<double> readDoubleArray(const rapidjson::Value& value) {
    if (!value.IsArray()) {
        throw std::invalid_argument("The provided rapidjson::Value is not an array.");
    }
    std::vector<double> result;
    result.reserve(value.Size());
    for (const auto& element : value.GetArray()) {
        if (!element.IsNumber()) {
            throw std::invalid_argument("Array element is not a double.");
        }
        result.push_back(element.GetDouble());
    }
    return result;
}

// The template bodies exist only in this source file, so each element type used elsewhere must be
// instantiated here. The header's extern list names the same types; a new one belongs in both, or
// its users fail to link.
#define VZ_PROFILE_JSON_INSTANTIATE(T)                                                                                 \
    template void readProfiledKey<T>(const std::string&, const rapidjson::Value&, const ProfileSetter<T>&,             \
                                     const ValueSetter<T>&, const AssetsLookup&, Logger&, std::uint64_t,               \
                                     const std::string&);                                                              \
    template Profile<T> readProfile<T>(const rapidjson::Value&, const AssetsLookup&, Logger&, std::uint64_t,           \
                                       const std::string&);

VZ_PROFILE_JSON_INSTANTIATE(bool)
VZ_PROFILE_JSON_INSTANTIATE(double)
VZ_PROFILE_JSON_INSTANTIATE(int)
VZ_PROFILE_JSON_INSTANTIATE(TapModuleControl)
VZ_PROFILE_JSON_INSTANTIATE(TapPhaseControl)
VZ_PROFILE_JSON_INSTANTIATE(ConverterControlType)
VZ_PROFILE_JSON_INSTANTIATE(BusPtr)
VZ_PROFILE_JSON_INSTANTIATE(PhysicalDevicePtr)

} // namespace ondrix
