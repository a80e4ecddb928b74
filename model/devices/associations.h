#pragma once

#include "core/enums.h"
#include "model/devices/catalogue.h"
#include "model/devices/device_ptrs.h"

#include <map>
#include <string>
#include <variant>

namespace ondrix {

// The object one association points to: a fuel (index 0), a technology (1) or an emission gas (2). A default-built
// ApiObject holds an empty fuel pointer, which counts as linking nothing.
using ApiObject = std::variant<FuelPtr, TechnologyPtr, EmissionGasPtr>;

// A valued link from a device to a fuel, technology or emission gas.
class Association {
public:
    Association(ApiObject api_obj, double value);
    virtual ~Association() = default;
    Association(const Association&) = default;
    Association& operator=(const Association&) = default;

    // Throws "Somehow we got here :(" when nothing (or an empty pointer) is linked.
    std::string get_api_object_idtag() const;

    const ApiObject& get_api_object() const { return api_object; }
    void set_api_object(const ApiObject& value) { api_object = value; }
    double get_value() const { return value; }
    void set_value(double v) { value = v; }

    ApiObject api_object;
    double value;
};

// Same linked object and the very same value (no tolerance; a NaN never matches).
bool operator==(const Association& left, const Association& right);

// A device's links of one kind, one per linked object, keyed by its idtag.
class Associations {
public:
    using Map = std::map<std::string, Association>;

    explicit Associations(DeviceType dtype);
    virtual ~Associations() = default;
    Associations(const Associations&) = default;
    Associations& operator=(const Associations&) = default;

    // Keeps the existing entry when the object is already linked.
    void add(const Association& association);
    void remove(const Association& association);
    void remove_by_key(const std::string& key);
    void add_object(const ApiObject& api_obj, double value);

    const Map& get_data() const { return data; }
    std::size_t size() const { return data.size(); }
    DeviceType get_dtype() const { return dtype; }
    void set_dtype(DeviceType value) { dtype = value; }

    Map data;
    DeviceType dtype;
};

} // namespace ondrix
