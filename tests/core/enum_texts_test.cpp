/*
 * Pins the texts of the enumerations in both directions, because a changed text or number would
 * alter what a written value means when it is read back. Device types are walked in full through
 * both conversions and solver types through the one to text. The smaller enumerations are checked
 * from tables whose entries hold a deferred call and its expected result, so that functions over
 * different enum types can share one loop. A last table covers values and texts that must be
 * refused, with the exact exception type and message.
 */
#include "core/enum_texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace ondrix {
namespace {

// The texts model files use, by value.
const char* const kDeviceTypeTexts[80] = {"NoDevice",
                                          "Time",
                                          "Circuit",
                                          "Bus",
                                          "Branch",
                                          "Branch template",
                                          "Line",
                                          "Line Template",
                                          "Transformer",
                                          "Transformer3W",
                                          "Winding",
                                          "Series reactance",
                                          "HVDC Line",
                                          "DC line",
                                          "Vsc",
                                          "Battery",
                                          "Load",
                                          "Current injection",
                                          "Controllable shunt",
                                          "Generator",
                                          "Static Generator",
                                          "Shunt",
                                          "Shunt like devices",
                                          "Upfc",
                                          "External grid",
                                          "Load like",
                                          "Branch group",
                                          "Loading from the base situation ($\\lambda$)",
                                          "Pi Measurement",
                                          "Qi Measurement",
                                          "Pf Measurement",
                                          "Qf Measurement",
                                          "Vm Measurement",
                                          "If Measurement",
                                          "Wire",
                                          "Sequence line",
                                          "Underground line",
                                          "Tower",
                                          "Any line template",
                                          "Transformer type",
                                          "Switch",
                                          "Generic Area",
                                          "Substation",
                                          "Connectivity Node",
                                          "Area",
                                          "Zone",
                                          "Country",
                                          "Community",
                                          "Region",
                                          "Municipality",
                                          "BusBar",
                                          "Voltage level",
                                          "Voltage level template",
                                          "Technology",
                                          "Technology Group",
                                          "Technology Category",
                                          "Contingency",
                                          "Contingency Group",
                                          "Remedial action",
                                          "Remedial action Group",
                                          "Investment",
                                          "Investments Group",
                                          "Fuel",
                                          "Emission",
                                          "Generator Emission",
                                          "Generator Fuel",
                                          "Generator Technology",
                                          "Diagram",
                                          "Fluid Injection",
                                          "Fluid Turbine",
                                          "Fluid Pump",
                                          "Fluid P2X",
                                          "Fluid path",
                                          "Fluid node",
                                          "Line Location",
                                          "Line Locations",
                                          "Modelling Authority",
                                          "Facility",
                                          "SimulationOptionsDevice",
                                          "InterAggregationInfo"};

// The position in the array is the numeric value of the SolverType, so a text inserted in the
// middle shifts the expected value of all that follow. The size is repeated as the loop bound in
// the test below and the two have to change together: "No Solver" sits at 24, the last value
// visited.
const char* const kSolverTypeTexts[25] = {"Newton Raphson",
                                          "Fast decoupled XB",
                                          "Fast decoupled BX",
                                          "Gauss-Seidel",
                                          "Linear DC",
                                          "Holomorphic Embedding",
                                          "Z-Gauss-Seidel",
                                          "Powell's Dog Leg",
                                          "Iwamoto-Newton-Raphson",
                                          "Continuation-Newton-Raphson",
                                          "HELM-Z",
                                          "Levenberg-Marquardt",
                                          "Fast decoupled",
                                          "Linear AC",
                                          "Linear OPF",
                                          "Nonlinear OPF",
                                          "Simple dispatch",
                                          "Proportional OPF",
                                          "DYCORS OPF",
                                          "Genetic Algorithm OPF",
                                          "Nelder Mead OPF",
                                          "Backwards-Forward substitution",
                                          "Backwards-Forward substitution (linear)",
                                          "Constant impedance linear",
                                          "No Solver"};

// Since one text per value is parsed back to its own number, the test also demands that no two
// device types share a text. It leans on whole-text matching as well: "Transformer" is 8, yet it
// begins "Transformer3W" at 9 and "Transformer type" at 39, and "Line Location" at 74 is one
// letter short of "Line Locations" at 75.
TEST(DeviceTypeText, EveryValueRoundTrips) {
    // The bound equals the size of kDeviceTypeTexts. A new device type needs a text there and a
    // higher bound here, or it goes unchecked; the failure table further down also expects 80 to
    // be refused.
    for (int v = 0; v < 80; ++v) {
        SCOPED_TRACE("value " + std::to_string(v));
        EXPECT_EQ(deviceTypeToString(static_cast<DeviceType>(v)), kDeviceTypeTexts[v]);
        // The parser is fed the expected text and not the output of the line above, so an error
        // shared by both conversions cannot cancel itself out. Were the text for 37 wrong in both,
        // say, the round trip alone would still pass, while this one fails.
        EXPECT_EQ(static_cast<int>(deviceTypeFromString(kDeviceTypeTexts[v])), v);
    }
}

// Only the direction to text is checked here; unlike the device types, no solver text is parsed
// back. Two values with the same display name would therefore go unnoticed if the table above
// repeated it too.
TEST(SolverTypeText, EveryValueHasItsDisplayName) {
    for (int v = 0; v < 25; ++v) {
        SCOPED_TRACE("value " + std::to_string(v));
        EXPECT_EQ(solverTypeToString(static_cast<SolverType>(v)), kSolverTypeTexts[v]);
    }
}

// One conversion to text, kept as a call without arguments. The enum type is hidden inside the
// lambda, which lets conversions over unrelated enumerations stand in one array. The result is
// held as std::string, so the comparison with expected is by content and not by pointer.
struct ToTextCase {
    const char* name;
    std::function<std::string()> call;
    const char* expected;
};

TEST(EnumTexts, ValueToText) {
    // Several texts differ from the member names and must not be derived from them: fixed gives
    // "Fixed", Active gives "active" and PowerPercentage gives "%". The converter controls, by
    // contrast, use the member name unchanged. Bus mode 3 is given by number, which fixes the
    // value behind "Slack" along with its text.
    const ToTextCase cases[] = {
        {"BusMode PQ", [] { return busModeToString(BusMode::PQ); }, "PQ"},
        {"BusMode PV", [] { return busModeToString(BusMode::PV); }, "PV"},
        {"BusMode 3", [] { return busModeToString(static_cast<BusMode>(3)); }, "Slack"},
        {"BusMode PQV", [] { return busModeToString(BusMode::PQV); }, "PQV"},
        {"BusMode P", [] { return busModeToString(BusMode::P); }, "P"},
        {"LogSeverity Error", [] { return logSeverityToString(LogSeverity::Error); }, "Error"},
        {"LogSeverity Warning", [] { return logSeverityToString(LogSeverity::Warning); }, "Warning"},
        {"LogSeverity Information", [] { return logSeverityToString(LogSeverity::Information); }, "Information"},
        {"LogSeverity Divergence", [] { return logSeverityToString(LogSeverity::Divergence); }, "Divergence"},
        {"TapModuleControl fixed", [] { return tapModuleControlToString(TapModuleControl::fixed); }, "Fixed"},
        {"TapModuleControl Vm", [] { return tapModuleControlToString(TapModuleControl::Vm); }, "Vm"},
        {"TapModuleControl Qf", [] { return tapModuleControlToString(TapModuleControl::Qf); }, "Qf"},
        {"TapModuleControl Qt", [] { return tapModuleControlToString(TapModuleControl::Qt); }, "Qt"},
        {"TapPhaseControl fixed", [] { return tapPhaseControlToString(TapPhaseControl::fixed); }, "Fixed"},
        {"TapPhaseControl Pf", [] { return tapPhaseControlToString(TapPhaseControl::Pf); }, "Pf"},
        {"TapPhaseControl Pt", [] { return tapPhaseControlToString(TapPhaseControl::Pt); }, "Pt"},
        {"Converter Vm_dc", [] { return converterControlTypeToString(ConverterControlType::Vm_dc); }, "Vm_dc"},
        {"Converter Vm_ac", [] { return converterControlTypeToString(ConverterControlType::Vm_ac); }, "Vm_ac"},
        {"Converter Va_ac", [] { return converterControlTypeToString(ConverterControlType::Va_ac); }, "Va_ac"},
        {"Converter Q_ac", [] { return converterControlTypeToString(ConverterControlType::Q_ac); }, "Q_ac"},
        {"Converter P_dc", [] { return converterControlTypeToString(ConverterControlType::P_dc); }, "P_dc"},
        {"Converter P_ac", [] { return converterControlTypeToString(ConverterControlType::P_ac); }, "P_ac"},
        {"Contingency Active", [] { return contingencyOperationTypesToString(ContingencyOperationTypes::Active); },
         "active"},
        {"Contingency PowerPercentage",
         [] { return contingencyOperationTypesToString(ContingencyOperationTypes::PowerPercentage); }, "%"},
    };
    for (const auto& c : cases) {
        // The loop's assertions share one source line, so the trace is what tells a failing case
        // from its neighbours.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
    }
}

// One parse, with its result reduced to int. Expecting the number and not the member name means
// that reordering an enumeration fails the test, even where every text still finds its own member.
struct FromTextCase {
    const char* name;
    std::function<int()> call;
    int expected;
};

// Wraps a parser and a text into a call that yields the number parsed. E is deduced from the
// function handed in, so the table needs no cast or type name per entry. That deduction works only
// for functions which take a const std::string& and return the enum by value; a parser with
// another parameter type needs a lambda of its own.
template <typename E> std::function<int()> parsed(E (*parse)(const std::string&), const char* text) {
    // Both pointers are captured by value, since the parameters are gone once the function
    // returns. The characters behind text are not copied, so it must outlive the call, as the
    // string literals in the table do. The std::string for the parser is made only when the case
    // runs.
    return [parse, text] { return static_cast<int>(parse(text)); };
}

TEST(EnumTexts, TextToValue) {
    // Numbering does not start alike everywhere: the converter controls begin at 1 with "Vm_dc"
    // and end at 6, while the other enumerations whose first entry is listed begin at 0. The two
    // device rows repeat what the full walk checks, with the numbers written out: "Tower" is 37
    // there as well. The hvdc texts carry their number in front, and that prefix is part of the
    // text to match.
    const FromTextCase cases[] = {
        {"device Tower", parsed(deviceTypeFromString, "Tower"), 37},
        {"device Transformer", parsed(deviceTypeFromString, "Transformer"), 8},
        {"tap module Fixed", parsed(tapModuleControlFromString, "Fixed"), 0},
        {"tap module Vm", parsed(tapModuleControlFromString, "Vm"), 1},
        {"tap module Qf", parsed(tapModuleControlFromString, "Qf"), 2},
        {"tap module Qt", parsed(tapModuleControlFromString, "Qt"), 3},
        {"tap phase Fixed", parsed(tapPhaseControlFromString, "Fixed"), 0},
        {"tap phase Pf", parsed(tapPhaseControlFromString, "Pf"), 1},
        {"tap phase Pt", parsed(tapPhaseControlFromString, "Pt"), 2},
        {"converter Vm_dc", parsed(converterControlTypeFromString, "Vm_dc"), 1},
        {"converter Vm_ac", parsed(converterControlTypeFromString, "Vm_ac"), 2},
        {"converter Va_ac", parsed(converterControlTypeFromString, "Va_ac"), 3},
        {"converter Q_ac", parsed(converterControlTypeFromString, "Q_ac"), 4},
        {"converter P_dc", parsed(converterControlTypeFromString, "P_dc"), 5},
        {"converter P_ac", parsed(converterControlTypeFromString, "P_ac"), 6},
        {"contingency active", parsed(contingencyOperationTypesFromString, "active"), 0},
        {"contingency %", parsed(contingencyOperationTypesFromString, "%"), 1},
        {"windings GG", parsed(windingsConnectionFromString, "GG"), 0},
        {"windings GS", parsed(windingsConnectionFromString, "GS"), 1},
        {"windings GD", parsed(windingsConnectionFromString, "GD"), 2},
        {"windings SS", parsed(windingsConnectionFromString, "SS"), 3},
        {"windings SD", parsed(windingsConnectionFromString, "SD"), 4},
        {"windings DD", parsed(windingsConnectionFromString, "DD"), 5},
        {"action No action", parsed(actionTypeFromString, "No action"), 0},
        {"action Add", parsed(actionTypeFromString, "Add"), 1},
        {"action Modify", parsed(actionTypeFromString, "Modify"), 2},
        {"action Delete", parsed(actionTypeFromString, "Delete"), 3},
        {"build Commissioned", parsed(buildStatusFromString, "Commissioned"), 0},
        {"build Decommissioned", parsed(buildStatusFromString, "Decommissioned"), 1},
        {"build Planned", parsed(buildStatusFromString, "Planned"), 2},
        {"build Candidate", parsed(buildStatusFromString, "Candidate"), 3},
        {"build PlannedDecommission", parsed(buildStatusFromString, "PlannedDecommission"), 4},
        {"branch group Line segments group", parsed(branchGroupTypesFromString, "Line segments group"), 0},
        {"branch group Transformer group", parsed(branchGroupTypesFromString, "Transformer group"), 1},
        {"branch group Generic group", parsed(branchGroupTypesFromString, "Generic group"), 2},
        {"hvdc 0:Free", parsed(hvdcControlTypeFromString, "0:Free"), 0},
        {"hvdc 1:Pdc", parsed(hvdcControlTypeFromString, "1:Pdc"), 1},
        {"external grid PQ", parsed(externalGridModeFromString, "PQ"), 0},
        {"external grid PV", parsed(externalGridModeFromString, "PV"), 1},
        {"external grid VD", parsed(externalGridModeFromString, "VD"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no handler here, so a parser that refuses its text throws out of the loop. The
        // test then fails and the cases after it are not run.
        EXPECT_EQ(c.call(), c.expected);
    }
}

// A call that must throw, and the whole message it must throw with. The call returns nothing, so
// the lambdas drop whatever the conversion would have returned.
struct FailureCase {
    const char* name;
    std::function<void()> call;
    std::string text;
};

TEST(EnumTexts, FailuresThrowRuntimeErrorWithExactText) {
    using std::string;
    // The numeric cases sit just outside the accepted ranges: device types run from 0 to 79, so -1
    // and 80 are tried, and converter controls from 1 to 6, so 0 and 7. The text cases are near
    // misses, such as member names, another letter case or an added blank, which show that parsers
    // neither trim nor fold case. Messages for bad values are fixed, while those for bad texts
    // mostly quote the input; the external grid parser is the exception and leaves it out.
    const FailureCase cases[] = {
        {"device 80", [] { deviceTypeToString(static_cast<DeviceType>(80)); }, "Unknown DeviceType"},
        {"device -1", [] { deviceTypeToString(static_cast<DeviceType>(-1)); }, "Unknown DeviceType"},
        {"device member name", [] { deviceTypeFromString("OverheadLineTypeDevice"); },
         "Cannot parse OverheadLineTypeDevice"},
        {"device lower case", [] { deviceTypeFromString("transformer"); }, "Cannot parse transformer"},
        {"device empty text keeps the blank", [] { deviceTypeFromString(""); }, "Cannot parse "},
        {"device trailing blank", [] { deviceTypeFromString("Tower "); }, "Cannot parse Tower "},
        {"bus mode 0", [] { busModeToString(static_cast<BusMode>(0)); }, "BusMode to string failed"},
        {"bus mode 6", [] { busModeToString(static_cast<BusMode>(6)); }, "BusMode to string failed"},
        {"solver 25", [] { solverTypeToString(static_cast<SolverType>(25)); }, "SolverType to string failed"},
        {"solver -1", [] { solverTypeToString(static_cast<SolverType>(-1)); }, "SolverType to string failed"},
        {"severity 4", [] { logSeverityToString(static_cast<LogSeverity>(4)); }, "Unrecognized LogSeverity value"},
        {"tap module 4", [] { tapModuleControlToString(static_cast<TapModuleControl>(4)); },
         "Unrecognized TapModuleControl value"},
        {"tap module member name", [] { tapModuleControlFromString("fixed"); }, "Unrecognized TapModuleControl fixed"},
        {"tap module auto", [] { tapModuleControlFromString("auto"); }, "Unrecognized TapModuleControl auto"},
        {"tap module empty", [] { tapModuleControlFromString(""); }, "Unrecognized TapModuleControl "},
        {"tap phase 3", [] { tapPhaseControlToString(static_cast<TapPhaseControl>(3)); },
         "Unrecognized TapPhaseControl value"},
        {"tap phase member name", [] { tapPhaseControlFromString("fixed"); }, "Unrecognized TapPhaseControl fixed"},
        {"converter 0", [] { converterControlTypeToString(static_cast<ConverterControlType>(0)); },
         "Unrecognized ConverterControlType value"},
        {"converter 7", [] { converterControlTypeToString(static_cast<ConverterControlType>(7)); },
         "Unrecognized ConverterControlType value"},
        {"converter lower case", [] { converterControlTypeFromString("p_ac"); },
         "Unrecognized ConverterControlType p_ac"},
        {"converter numeric form", [] { converterControlTypeFromString("6"); }, "Unrecognized ConverterControlType 6"},
        {"contingency 2", [] { contingencyOperationTypesToString(static_cast<ContingencyOperationTypes>(2)); },
         "Unrecognized ContingencyOperationTypes value"},
        {"contingency member name", [] { contingencyOperationTypesFromString("Active"); },
         "Unrecognized ContingencyOperationTypes Active"},
        {"contingency member name 2", [] { contingencyOperationTypesFromString("PowerPercentage"); },
         "Unrecognized ContingencyOperationTypes PowerPercentage"},
        {"windings lower case", [] { windingsConnectionFromString("gg"); }, "Unrecognized WindingsConnection gg"},
        {"action member name", [] { actionTypeFromString("NoAction"); }, "Unrecognized ActionType NoAction"},
        {"build lower case", [] { buildStatusFromString("planned"); }, "Unrecognized BuildStatus planned"},
        {"branch group member name", [] { branchGroupTypesFromString("LineSegmentsGroup"); },
         "Unrecognized BranchGroupTypes LineSegmentsGroup"},
        {"hvdc member name", [] { hvdcControlTypeFromString("type_1_Pset"); },
         "Unrecognized HvdcControlType type_1_Pset"},
        {"hvdc number alone", [] { hvdcControlTypeFromString("1"); }, "Unrecognized HvdcControlType 1"},
        {"external grid Slack", [] { externalGridModeFromString("Slack"); }, "ExternalGridMode from string failed"},
        {"external grid leading blank", [] { externalGridModeFromString(" PQ"); },
         "ExternalGridMode from string failed"},
        {"external grid lower case", [] { externalGridModeFromString("vd"); }, "ExternalGridMode from string failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler is inside the loop, so an expected exception ends only its own case.
        // Anything not derived from std::runtime_error, such as std::out_of_range, passes it by
        // and ends the test as a failure.
        try {
            c.call();
            // Reached only when the conversion accepted its input. It records the failure without
            // leaving the function, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // The handler also catches classes derived from std::runtime_error, such as
            // std::range_error. Because e is a reference to a polymorphic type, typeid gives the
            // type actually thrown, and a derived one fails here even if its message is right.
            EXPECT_EQ(typeid(e), typeid(std::runtime_error));
            // The whole message is compared, blanks included: the input "Tower " has to come back
            // with its trailing blank.
            EXPECT_EQ(string(e.what()), c.text);
        }
    }
}

} // namespace
} // namespace ondrix
