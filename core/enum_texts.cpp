/*
 * Turns model enumeration values into fixed texts and texts back into values by scanning constant
 * tables of value and text pairs. The public functions only name a table and the words of the
 * failure message, and the three templates do the work. A value goes through toText to the first
 * row that holds it. A text goes through findText, and fromText turns a missing row into an
 * exception. The tables are constant and no other state exists, so calls need no order and cannot
 * disturb each other.
 */
#include "core/enum_texts.h"

#include <cstddef>
#include <stdexcept>

namespace ondrix {

namespace {

// One table row. It is a plain aggregate, so rows can be written as brace pairs and whole tables
// can be constexpr. The text points to a string literal, which lives as long as the program, so a
// row owns nothing.
template <typename E> struct TextOf {
    E value;
    const char* text;
};

// Each table lists every member in value order, so both directions read the same rows.
constexpr TextOf<DeviceType> kDeviceTypeTexts[] = {
    {DeviceType::NoDevice, "NoDevice"},
    {DeviceType::TimeDevice, "Time"},
    {DeviceType::CircuitDevice, "Circuit"},
    {DeviceType::BusDevice, "Bus"},
    {DeviceType::BranchDevice, "Branch"},
    {DeviceType::BranchTypeDevice, "Branch template"},
    {DeviceType::LineDevice, "Line"},
    {DeviceType::LineTypeDevice, "Line Template"},
    {DeviceType::Transformer2WDevice, "Transformer"},
    {DeviceType::Transformer3WDevice, "Transformer3W"},
    {DeviceType::WindingDevice, "Winding"},
    {DeviceType::SeriesReactanceDevice, "Series reactance"},
    {DeviceType::HVDCLineDevice, "HVDC Line"},
    {DeviceType::DCLineDevice, "DC line"},
    {DeviceType::VscDevice, "Vsc"},
    {DeviceType::BatteryDevice, "Battery"},
    {DeviceType::LoadDevice, "Load"},
    {DeviceType::CurrentInjectionDevice, "Current injection"},
    {DeviceType::ControllableShuntDevice, "Controllable shunt"},
    {DeviceType::GeneratorDevice, "Generator"},
    {DeviceType::StaticGeneratorDevice, "Static Generator"},
    {DeviceType::ShuntDevice, "Shunt"},
    {DeviceType::ShuntLikeDevice, "Shunt like devices"},
    {DeviceType::UpfcDevice, "Upfc"},
    {DeviceType::ExternalGridDevice, "External grid"},
    {DeviceType::LoadLikeDevice, "Load like"},
    {DeviceType::BranchGroupDevice, "Branch group"},
    {DeviceType::LambdaDevice, "Loading from the base situation ($\\lambda$)"},
    {DeviceType::PiMeasurementDevice, "Pi Measurement"},
    {DeviceType::QiMeasurementDevice, "Qi Measurement"},
    {DeviceType::PfMeasurementDevice, "Pf Measurement"},
    {DeviceType::QfMeasurementDevice, "Qf Measurement"},
    {DeviceType::VmMeasurementDevice, "Vm Measurement"},
    {DeviceType::IfMeasurementDevice, "If Measurement"},
    {DeviceType::WireDevice, "Wire"},
    {DeviceType::SequenceLineDevice, "Sequence line"},
    {DeviceType::UnderGroundLineDevice, "Underground line"},
    {DeviceType::OverheadLineTypeDevice, "Tower"},
    {DeviceType::AnyLineTemplateDevice, "Any line template"},
    {DeviceType::TransformerTypeDevice, "Transformer type"},
    {DeviceType::SwitchDevice, "Switch"},
    {DeviceType::GenericArea, "Generic Area"},
    {DeviceType::SubstationDevice, "Substation"},
    {DeviceType::ConnectivityNodeDevice, "Connectivity Node"},
    {DeviceType::AreaDevice, "Area"},
    {DeviceType::ZoneDevice, "Zone"},
    {DeviceType::CountryDevice, "Country"},
    {DeviceType::CommunityDevice, "Community"},
    {DeviceType::RegionDevice, "Region"},
    {DeviceType::MunicipalityDevice, "Municipality"},
    {DeviceType::BusBarDevice, "BusBar"},
    {DeviceType::VoltageLevelDevice, "Voltage level"},
    {DeviceType::VoltageLevelTemplate, "Voltage level template"},
    {DeviceType::Technology, "Technology"},
    {DeviceType::TechnologyGroup, "Technology Group"},
    {DeviceType::TechnologyCategory, "Technology Category"},
    {DeviceType::ContingencyDevice, "Contingency"},
    {DeviceType::ContingencyGroupDevice, "Contingency Group"},
    {DeviceType::RemedialActionDevice, "Remedial action"},
    {DeviceType::RemedialActionGroupDevice, "Remedial action Group"},
    {DeviceType::InvestmentDevice, "Investment"},
    {DeviceType::InvestmentsGroupDevice, "Investments Group"},
    {DeviceType::FuelDevice, "Fuel"},
    {DeviceType::EmissionGasDevice, "Emission"},
    {DeviceType::GeneratorEmissionAssociation, "Generator Emission"},
    {DeviceType::GeneratorFuelAssociation, "Generator Fuel"},
    {DeviceType::GeneratorTechnologyAssociation, "Generator Technology"},
    {DeviceType::DiagramDevice, "Diagram"},
    {DeviceType::FluidInjectionDevice, "Fluid Injection"},
    {DeviceType::FluidTurbineDevice, "Fluid Turbine"},
    {DeviceType::FluidPumpDevice, "Fluid Pump"},
    {DeviceType::FluidP2XDevice, "Fluid P2X"},
    {DeviceType::FluidPathDevice, "Fluid path"},
    {DeviceType::FluidNodeDevice, "Fluid node"},
    {DeviceType::LineLocation, "Line Location"},
    {DeviceType::LineLocations, "Line Locations"},
    {DeviceType::ModellingAuthority, "Modelling Authority"},
    {DeviceType::FacilityDevice, "Facility"},
    {DeviceType::SimulationOptionsDevice, "SimulationOptionsDevice"},
    {DeviceType::InterAggregationInfo, "InterAggregationInfo"},
};

// The values run from 1 to 5, so a field still at 0 matches no row and busModeToString throws.
// Lookups compare values and never use them as an index, which is why a table starting at 1 works
// like the others.
constexpr TextOf<BusMode> kBusModeTexts[] = {
    {BusMode::PQ, "PQ"}, {BusMode::PV, "PV"}, {BusMode::Slack, "Slack"}, {BusMode::PQV, "PQV"}, {BusMode::P, "P"},
};

// Some texts begin with the whole text of another row, as "Fast decoupled XB" does with "Fast
// decoupled", so whoever matches on them has to compare whole texts.
constexpr TextOf<SolverType> kSolverTypeTexts[] = {
    {SolverType::NR, "Newton Raphson"},
    {SolverType::NRFD_XB, "Fast decoupled XB"},
    {SolverType::NRFD_BX, "Fast decoupled BX"},
    {SolverType::GAUSS, "Gauss-Seidel"},
    {SolverType::DC, "Linear DC"},
    {SolverType::HELM, "Holomorphic Embedding"},
    {SolverType::ZBUS, "Z-Gauss-Seidel"},
    {SolverType::PowellDogLeg, "Powell's Dog Leg"},
    {SolverType::IWAMOTO, "Iwamoto-Newton-Raphson"},
    {SolverType::CONTINUATION_NR, "Continuation-Newton-Raphson"},
    {SolverType::HELMZ, "HELM-Z"},
    {SolverType::LM, "Levenberg-Marquardt"},
    {SolverType::FASTDECOUPLED, "Fast decoupled"},
    {SolverType::LACPF, "Linear AC"},
    {SolverType::LINEAR_OPF, "Linear OPF"},
    {SolverType::NONLINEAR_OPF, "Nonlinear OPF"},
    {SolverType::SIMPLE_OPF, "Simple dispatch"},
    {SolverType::Proportional_OPF, "Proportional OPF"},
    {SolverType::DYCORS_OPF, "DYCORS OPF"},
    {SolverType::GA_OPF, "Genetic Algorithm OPF"},
    {SolverType::NELDER_MEAD_OPF, "Nelder Mead OPF"},
    {SolverType::BFS, "Backwards-Forward substitution"},
    {SolverType::BFS_linear, "Backwards-Forward substitution (linear)"},
    {SolverType::Constant_Impedance_linear, "Constant impedance linear"},
    {SolverType::NoSolver, "No Solver"},
};

// This table is used for writing only, so no parser in this file depends on its wording.
constexpr TextOf<LogSeverity> kLogSeverityTexts[] = {
    {LogSeverity::Error, "Error"},
    {LogSeverity::Warning, "Warning"},
    {LogSeverity::Information, "Information"},
    {LogSeverity::Divergence, "Divergence"},
};

// The same rows serve writing and reading, so changing a text also makes the old text unreadable:
// "Fixed" is accepted, while "fixed" throws.
constexpr TextOf<TapModuleControl> kTapModuleControlTexts[] = {
    {TapModuleControl::fixed, "Fixed"},
    {TapModuleControl::Vm, "Vm"},
    {TapModuleControl::Qf, "Qf"},
    {TapModuleControl::Qt, "Qt"},
};

// "Fixed" also stands in the tap module table. That is no clash, because a conversion searches
// just the one table it is given; texts need to differ only within a table.
constexpr TextOf<TapPhaseControl> kTapPhaseControlTexts[] = {
    {TapPhaseControl::fixed, "Fixed"},
    {TapPhaseControl::Pf, "Pf"},
    {TapPhaseControl::Pt, "Pt"},
};

// Here the texts equal the member names, underscores included. The values start at 1, so a field
// at 0 has no row and cannot be written.
constexpr TextOf<ConverterControlType> kConverterControlTypeTexts[] = {
    {ConverterControlType::Vm_dc, "Vm_dc"}, {ConverterControlType::Vm_ac, "Vm_ac"},
    {ConverterControlType::Va_ac, "Va_ac"}, {ConverterControlType::Q_ac, "Q_ac"},
    {ConverterControlType::P_dc, "P_dc"},   {ConverterControlType::P_ac, "P_ac"},
};

// "active" is lower case although the member is Active, so reading "Active" throws. "%" is the
// complete text of the other member, not a suffix, so "50%" throws as well.
constexpr TextOf<ContingencyOperationTypes> kContingencyOperationTypesTexts[] = {
    {ContingencyOperationTypes::Active, "active"},
    {ContingencyOperationTypes::PowerPercentage, "%"},
};

// The rows hold each pair of the letters G, S and D once, without regard to order. Reading does
// care about the order: "GS" is found, but "SG" has no row and throws.
constexpr TextOf<WindingsConnection> kWindingsConnectionTexts[] = {
    {WindingsConnection::GG, "GG"}, {WindingsConnection::GS, "GS"}, {WindingsConnection::GD, "GD"},
    {WindingsConnection::SS, "SS"}, {WindingsConnection::SD, "SD"}, {WindingsConnection::DD, "DD"},
};

// "No action" has a space and a small a, so the member name "NoAction" is not accepted as a text.
constexpr TextOf<ActionType> kActionTypeTexts[] = {
    {ActionType::NoAction, "No action"},
    {ActionType::Add, "Add"},
    {ActionType::Modify, "Modify"},
    {ActionType::Delete, "Delete"},
};

// These texts repeat the member names exactly, so "PlannedDecommission" is one word, unlike "No
// action" above.
constexpr TextOf<BuildStatus> kBuildStatusTexts[] = {
    {BuildStatus::Commissioned, "Commissioned"},
    {BuildStatus::Decommissioned, "Decommissioned"},
    {BuildStatus::Planned, "Planned"},
    {BuildStatus::Candidate, "Candidate"},
    {BuildStatus::PlannedDecommission, "PlannedDecommission"},
};

// Only the first word is capitalised, and reading "Line Segments Group" therefore throws.
constexpr TextOf<BranchGroupTypes> kBranchGroupTypesTexts[] = {
    {BranchGroupTypes::LineSegmentsGroup, "Line segments group"},
    {BranchGroupTypes::TransformerGroup, "Transformer group"},
    {BranchGroupTypes::GenericGroup, "Generic group"},
};

// The digit and colon belong to the text, so neither "Free" nor "0" is accepted alone. The digit
// repeats the member's value, and renumbering the enumeration would leave the two out of step.
constexpr TextOf<HvdcControlType> kHvdcControlTypeTexts[] = {
    {HvdcControlType::type_0_free, "0:Free"},
    {HvdcControlType::type_1_Pset, "1:Pdc"},
};

// PQ and PV share their texts with BusMode but not their numbers: PV is 1 here, and 1 is PQ in
// BusMode. Go from one type to the other by member, not by casting the number.
constexpr TextOf<ExternalGridMode> kExternalGridModeTexts[] = {
    {ExternalGridMode::PQ, "PQ"},
    {ExternalGridMode::PV, "PV"},
    {ExternalGridMode::VD, "VD"},
};

// The table is taken by reference to an array, so its length N is deduced and cannot disagree with
// the rows. The result is a fresh string that the caller owns.
template <typename E, std::size_t N> std::string toText(const TextOf<E> (&table)[N], E value, const char* failure) {
    for (const auto& row : table) {
        if (row.value == value) {
            return row.text;
        }
    }
    // Reached when the value has no row, such as an integer cast to the enumeration or a new
    // member added without a row. The compiler does not report a missing row, so add the row
    // together with the member. The message leaves out the number.
    throw std::runtime_error(failure);
}

// First match in value order; the texts of one table are pairwise different.
template <typename E, std::size_t N> const TextOf<E>* findText(const TextOf<E> (&table)[N], const std::string& text) {
    // A linear scan is enough for tables this short: the longest, for DeviceType, has 80 rows, and
    // a text that matches nothing costs 80 comparisons.
    for (const auto& row : table) {
        // The comparison covers the full length, so "Transformer" finds the two-winding row and
        // does not stop at or fall through to "Transformer3W".
        if (text == row.text) {
            return &row;
        }
    }
    // A null result instead of an exception leaves the failure message to the caller, which
    // fromText and externalGridModeFromString word differently. A non-null result points into a
    // constant table and stays valid for the whole run.
    return nullptr;
}

// Adds the exception to findText, so callers get a value or no return at all; there is no fallback
// member.
template <typename E, std::size_t N>
E fromText(const TextOf<E> (&table)[N], const std::string& text, const char* failurePrefix) {
    if (const auto* row = findText(table, text)) {
        return row->value;
    }
    // The text is appended directly, which is why the prefixes passed in end with a space: "Cannot
    // parse " and "Foo" give "Cannot parse Foo".
    throw std::runtime_error(failurePrefix + text);
}

} // namespace

std::string deviceTypeToString(DeviceType value) {
    return toText(kDeviceTypeTexts, value, "Unknown DeviceType");
}

// Capitals differ between similar rows: "Line Template" is read, but "Line template" throws, and
// for branches it is "Branch template" that is read.
DeviceType deviceTypeFromString(const std::string& text) {
    return fromText(kDeviceTypeTexts, text, "Cannot parse ");
}

std::string busModeToString(BusMode value) {
    return toText(kBusModeTexts, value, "BusMode to string failed");
}

std::string solverTypeToString(SolverType value) {
    return toText(kSolverTypeTexts, value, "SolverType to string failed");
}

std::string logSeverityToString(LogSeverity value) {
    return toText(kLogSeverityTexts, value, "Unrecognized LogSeverity value");
}

std::string tapModuleControlToString(TapModuleControl value) {
    return toText(kTapModuleControlTexts, value, "Unrecognized TapModuleControl value");
}

// Undoes tapModuleControlToString, as both use one table. The failure message ends with the
// rejected text, for example "Unrecognized TapModuleControl fixed".
TapModuleControl tapModuleControlFromString(const std::string& text) {
    return fromText(kTapModuleControlTexts, text, "Unrecognized TapModuleControl ");
}

std::string tapPhaseControlToString(TapPhaseControl value) {
    return toText(kTapPhaseControlTexts, value, "Unrecognized TapPhaseControl value");
}

TapPhaseControl tapPhaseControlFromString(const std::string& text) {
    return fromText(kTapPhaseControlTexts, text, "Unrecognized TapPhaseControl ");
}

std::string converterControlTypeToString(ConverterControlType value) {
    return toText(kConverterControlTypeTexts, value, "Unrecognized ConverterControlType value");
}

// Accepts exactly what converterControlTypeToString writes, so no text can yield the unset value
// 0.
ConverterControlType converterControlTypeFromString(const std::string& text) {
    return fromText(kConverterControlTypeTexts, text, "Unrecognized ConverterControlType ");
}

std::string contingencyOperationTypesToString(ContingencyOperationTypes value) {
    return toText(kContingencyOperationTypesTexts, value, "Unrecognized ContingencyOperationTypes value");
}

ContingencyOperationTypes contingencyOperationTypesFromString(const std::string& text) {
    return fromText(kContingencyOperationTypesTexts, text, "Unrecognized ContingencyOperationTypes ");
}

WindingsConnection windingsConnectionFromString(const std::string& text) {
    return fromText(kWindingsConnectionTexts, text, "Unrecognized WindingsConnection ");
}

ActionType actionTypeFromString(const std::string& text) {
    return fromText(kActionTypeTexts, text, "Unrecognized ActionType ");
}

BuildStatus buildStatusFromString(const std::string& text) {
    return fromText(kBuildStatusTexts, text, "Unrecognized BuildStatus ");
}

BranchGroupTypes branchGroupTypesFromString(const std::string& text) {
    return fromText(kBranchGroupTypesTexts, text, "Unrecognized BranchGroupTypes ");
}

HvdcControlType hvdcControlTypeFromString(const std::string& text) {
    return fromText(kHvdcControlTypeTexts, text, "Unrecognized HvdcControlType ");
}

// Calls findText itself instead of fromText, because its failure message is fixed and does not
// carry the text.
ExternalGridMode externalGridModeFromString(const std::string& text) {
    if (const auto* row = findText(kExternalGridModeTexts, text)) {
        return row->value;
    }
    throw std::runtime_error("ExternalGridMode from string failed");
}

} // namespace ondrix
