#pragma once

#include "core/logger.h"
#include "model/devices/battery.h"
#include "model/devices/bus.h"
#include "model/devices/catalogue.h"
#include "model/devices/controllable_shunt.h"
#include "model/devices/current_injection.h"
#include "model/devices/external_grid.h"
#include "model/devices/generator.h"
#include "model/devices/groups.h"
#include "model/devices/injection_parent.h"
#include "model/devices/load.h"
#include "model/devices/shunt.h"
#include "model/devices/static_generator.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>

namespace ondrix {

class AssetsLookup;

// Parsers of one archive element each: they overwrite the fields whose keys the element holds and leave every other
// field as created. An element that is no JSON object, and keys of the wrong JSON type, are Error entries; unknown
// enumeration texts and malformed profiles throw. References resolve through the lookup, whose misses are logged.

void parseJsonEditableDevice(const rapidjson::Value& value, const std::shared_ptr<EditableDevice>& device,
                             Logger& logger);
// Reads "group" as the modelling authority. Branches do not call it: for them "group" is their branch group.
void parseJsonPhysicalDevice(const rapidjson::Value& value, const std::shared_ptr<PhysicalDevice>& device,
                             const AssetsLookup& lookup, Logger& logger);
void parseJsonGenericAreaGroup(const rapidjson::Value& value, const std::shared_ptr<GenericAreaGroup>& device,
                               Logger& logger);
void parseJsonInjectionParent(const rapidjson::Value& value, const std::shared_ptr<InjectionParent>& device,
                              const AssetsLookup& lookup, Logger& logger, std::uint64_t nt);
void parseJsonLoadParent(const rapidjson::Value& value, const std::shared_ptr<LoadParent>& device,
                         const AssetsLookup& lookup, Logger& logger, std::uint64_t nt);
void parseJsonShuntParent(const rapidjson::Value& value, const std::shared_ptr<ShuntParent>& device,
                          const AssetsLookup& lookup, Logger& logger, std::uint64_t nt);
void parseJsonGeneratorParent(const rapidjson::Value& value, const std::shared_ptr<GeneratorParent>& device,
                              const AssetsLookup& lookup, Logger& logger, std::uint64_t nt);

// The parser of one device kind; only the kinds specialised below exist.
template <typename T>
void parseJson(const rapidjson::Value& value, const std::shared_ptr<T>& device, const AssetsLookup& lookup,
               Logger& logger, std::uint64_t nt);

#define VZ_DECLARE_PARSER(T)                                                                                           \
    template <>                                                                                                        \
    void parseJson<T>(const rapidjson::Value& value, const std::shared_ptr<T>& device, const AssetsLookup& lookup,     \
                      Logger& logger, std::uint64_t nt);

VZ_DECLARE_PARSER(Bus)
VZ_DECLARE_PARSER(BusBar)
VZ_DECLARE_PARSER(VoltageLevel)
VZ_DECLARE_PARSER(Substation)
VZ_DECLARE_PARSER(Load)
VZ_DECLARE_PARSER(ExternalGrid)
VZ_DECLARE_PARSER(CurrentInjection)
VZ_DECLARE_PARSER(ControllableShunt)
// After the keys, the Q curve of a generator without custom points is made again from the Snom, Qmin and Qmax read.
VZ_DECLARE_PARSER(Generator)
// After the keys, the energies and the charging state of charge follow the Enom and states of charge read.
VZ_DECLARE_PARSER(Battery)
VZ_DECLARE_PARSER(BranchGroup)
// The three event groups share one key table, and so do fuels and emission gases.
VZ_DECLARE_PARSER(ContingencyGroup)
VZ_DECLARE_PARSER(InvestmentGroup)
VZ_DECLARE_PARSER(RemedialActionGroup)
VZ_DECLARE_PARSER(Investment)
VZ_DECLARE_PARSER(Contingency)
VZ_DECLARE_PARSER(RemedialAction)
VZ_DECLARE_PARSER(Fuel)
VZ_DECLARE_PARSER(EmissionGas)
VZ_DECLARE_PARSER(Technology)

#undef VZ_DECLARE_PARSER

} // namespace ondrix
