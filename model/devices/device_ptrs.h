#pragma once

#include <memory>

namespace ondrix {

// Devices refer to each other through shared pointers; these forward declarations let a header name a device
// kind without pulling in its class.
class EditableDevice;
class PhysicalDevice;
class Bus;
class Fuel;
class Technology;
class EmissionGas;

using PhysicalDevicePtr = std::shared_ptr<PhysicalDevice>;
using BusPtr = std::shared_ptr<Bus>;
using FuelPtr = std::shared_ptr<Fuel>;
using TechnologyPtr = std::shared_ptr<Technology>;
using EmissionGasPtr = std::shared_ptr<EmissionGas>;

} // namespace ondrix
