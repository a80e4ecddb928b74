/*
 * Declares the parsers that fill branch devices from JSON: two shared readers for the base
 * classes, and specializations of parseJson for the concrete kinds. The caller makes the device
 * and hands it over; the parser fills it in place and resolves ids through the lookup. Nothing is
 * returned, so a caller learns of a bad key from the logger.
 */
#pragma once

#include "core/logger.h"
#include "io/json_parsers.h"
#include "model/circuit/assets_lookup.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>

namespace ondrix {

// Names are enough here because the signatures hold these types inside shared_ptr references. Code
// that passes a derived device to one of the shared readers needs the full class, since the
// pointer conversion depends on it.
class BranchParent;
class ControllableBranchParent;
class DcLine;
class HvdcLine;
class Line;
class SeriesReactance;
class Switch;
class Transformer2W;
class Upfc;
class Vsc;

// The keys every branch shares; reads the identity keys and the modelling authority first.
void parseJsonBranchParent(const rapidjson::Value& value, const std::shared_ptr<BranchParent>& device,
                           const AssetsLookup& lookup, Logger& logger, std::uint64_t nt);

// The impedance, tap and control keys of transformers and windings, after the branch keys.
void parseJsonControllableBranchParent(const rapidjson::Value& value,
                                       const std::shared_ptr<ControllableBranchParent>& device,
                                       const AssetsLookup& lookup, Logger& logger, std::uint64_t nt);

// A specialization has to be declared before any use that would instantiate parseJson for the same
// type; otherwise the program is ill-formed and the compiler need not say so. A new branch kind
// therefore needs a declaration here as well as its definition.
template <>
void parseJson<SeriesReactance>(const rapidjson::Value& value, const std::shared_ptr<SeriesReactance>& device,
                                const AssetsLookup& lookup, Logger& logger, std::uint64_t nt);
template <>
void parseJson<DcLine>(const rapidjson::Value& value, const std::shared_ptr<DcLine>& device, const AssetsLookup& lookup,
                       Logger& logger, std::uint64_t nt);
template <>
void parseJson<Line>(const rapidjson::Value& value, const std::shared_ptr<Line>& device, const AssetsLookup& lookup,
                     Logger& logger, std::uint64_t nt);
template <>
void parseJson<Switch>(const rapidjson::Value& value, const std::shared_ptr<Switch>& device, const AssetsLookup& lookup,
                       Logger& logger, std::uint64_t nt);
// Windings are read by this parser too, handed over as their transformer base.
template <>
void parseJson<Transformer2W>(const rapidjson::Value& value, const std::shared_ptr<Transformer2W>& device,
                              const AssetsLookup& lookup, Logger& logger, std::uint64_t nt);
template <>
void parseJson<HvdcLine>(const rapidjson::Value& value, const std::shared_ptr<HvdcLine>& device,
                         const AssetsLookup& lookup, Logger& logger, std::uint64_t nt);
template <>
void parseJson<Upfc>(const rapidjson::Value& value, const std::shared_ptr<Upfc>& device, const AssetsLookup& lookup,
                     Logger& logger, std::uint64_t nt);
template <>
void parseJson<Vsc>(const rapidjson::Value& value, const std::shared_ptr<Vsc>& device, const AssetsLookup& lookup,
                    Logger& logger, std::uint64_t nt);

} // namespace ondrix
