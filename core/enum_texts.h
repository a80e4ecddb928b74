#pragma once

#include "core/enums.h"

#include <string>

namespace ondrix {

// Fixed texts of the model enumerations as model files, printouts, logs and reports write them. The texts are not
// the member names ("Tower" for OverheadLineTypeDevice, "Fixed" for fixed). Reading compares whole texts byte by
// byte, case included. Every conversion throws std::runtime_error on a value or text that is no member.

std::string deviceTypeToString(DeviceType value);
DeviceType deviceTypeFromString(const std::string& text);

std::string busModeToString(BusMode value);

std::string solverTypeToString(SolverType value);

std::string logSeverityToString(LogSeverity value);

std::string tapModuleControlToString(TapModuleControl value);
TapModuleControl tapModuleControlFromString(const std::string& text);

std::string tapPhaseControlToString(TapPhaseControl value);
TapPhaseControl tapPhaseControlFromString(const std::string& text);

std::string converterControlTypeToString(ConverterControlType value);
ConverterControlType converterControlTypeFromString(const std::string& text);

std::string contingencyOperationTypesToString(ContingencyOperationTypes value);
ContingencyOperationTypes contingencyOperationTypesFromString(const std::string& text);

WindingsConnection windingsConnectionFromString(const std::string& text);

ActionType actionTypeFromString(const std::string& text);

BuildStatus buildStatusFromString(const std::string& text);

BranchGroupTypes branchGroupTypesFromString(const std::string& text);

HvdcControlType hvdcControlTypeFromString(const std::string& text);

// Throws without naming the text.
ExternalGridMode externalGridModeFromString(const std::string& text);

} // namespace ondrix
