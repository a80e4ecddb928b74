#pragma once

#include <pybind11/pybind11.h>

namespace ondrix {

// Registration functions of the binding families, called by bindModule in dependency order.
void bindModule(pybind11::module_& m);

// All model enumerations, registered right after get_version.
void bindEnums(pybind11::module_& m);

// The grid model, bases before derived classes, ending with the container.
void bindGridModel(pybind11::module_& m);

// Device bases (device_bases.cpp, branch_bases.cpp, injection_bases.cpp).
void bindEditableDevice(pybind11::module_& m);
void bindPhysicalDevice(pybind11::module_& m);
void bindBranchParent(pybind11::module_& m);
void bindControllableBranchParent(pybind11::module_& m);
void bindInjectionParent(pybind11::module_& m);
void bindGeneratorParent(pybind11::module_& m);
void bindLoadParent(pybind11::module_& m);
void bindShuntParent(pybind11::module_& m);
// The members of the bases that name classes registered after them (buses, groups, the tap changer), added once
// those exist so that every signature names them as Python does.
void bindPhysicalDeviceLinks(pybind11::module_& m);
void bindBranchParentLinks(pybind11::module_& m);
void bindControllableBranchParentLinks(pybind11::module_& m);
void bindInjectionParentLinks(pybind11::module_& m);
void bindGeneratorParentLinks(pybind11::module_& m);
void bindLoadParentLinks(pybind11::module_& m);
void bindShuntParentLinks(pybind11::module_& m);

// Groups (groups.cpp).
void bindGenericAreaGroup(pybind11::module_& m);
void bindArea(pybind11::module_& m);
void bindZone(pybind11::module_& m);
void bindBranchGroup(pybind11::module_& m);
void bindCommunity(pybind11::module_& m);
void bindContingencyGroup(pybind11::module_& m);
void bindContingency(pybind11::module_& m);
void bindCountry(pybind11::module_& m);
void bindFacility(pybind11::module_& m);
void bindInvestmentGroup(pybind11::module_& m);
void bindInvestment(pybind11::module_& m);
void bindModellingAuthority(pybind11::module_& m);
void bindMunicipality(pybind11::module_& m);
void bindRegion(pybind11::module_& m);
void bindRemedialActionGroup(pybind11::module_& m);
void bindRemedialAction(pybind11::module_& m);

// Associations and the catalogue (catalogue.cpp).
void bindAssociation(pybind11::module_& m);
void bindAssociations(pybind11::module_& m);
void bindEmissionGas(pybind11::module_& m);
void bindFuel(pybind11::module_& m);
void bindTechnology(pybind11::module_& m);
void bindAssociationLinks(pybind11::module_& m);
void bindAssociationsLinks(pybind11::module_& m);

// Substations, voltage levels and buses (buses.cpp).
void bindSubstation(pybind11::module_& m);
void bindVoltageLevel(pybind11::module_& m);
void bindBus(pybind11::module_& m);

// The tap changer that controllable branches hold by value (tap_changer.cpp).
void bindTapChanger(pybind11::module_& m);

// Wires and line templates (line_templates.cpp).
void bindWire(pybind11::module_& m);
void bindWireInTower(pybind11::module_& m);
void bindOverheadLineType(pybind11::module_& m);
void bindSequenceLineType(pybind11::module_& m);
void bindUndergroundLineType(pybind11::module_& m);

// The single-impedance branches (branches.cpp).
void bindDcLine(pybind11::module_& m);
void bindHvdcLine(pybind11::module_& m);
void bindLine(pybind11::module_& m);
void bindSeriesReactance(pybind11::module_& m);
void bindSwitch(pybind11::module_& m);

// Two- and three-winding transformers and their windings (transformers.cpp).
void bindTransformer2W(pybind11::module_& m);
void bindWinding(pybind11::module_& m);
void bindTransformer3W(pybind11::module_& m);

// The UPFC and the converter (converters.cpp).
void bindUpfc(pybind11::module_& m);
void bindVsc(pybind11::module_& m);

// The SpaseArray and Profile classes of the nine element types, first of the grid model.
void bindProfiles(pybind11::module_& m);
void bindAssets(pybind11::module_& m);
void bindMultiCircuit(pybind11::module_& m);

// LogEntry and Logger, then read_file, whose default logger needs the Logger class.
void bindReadFile(pybind11::module_& m);
void bindLogger(pybind11::module_& m);

// The compiled model (its parts in python/numerical_bindings.h), then compile.
void bindNumericalCircuit(pybind11::module_& m);

// Option and result bases, then the power-flow options, results and study.
void bindOptionsTemplate(pybind11::module_& m);
void bindClusteringResults(pybind11::module_& m);
void bindResultsTemplate(pybind11::module_& m);
void bindPowerFlowOptions(pybind11::module_& m);
void bindPowerFlowResults(pybind11::module_& m);
void bindMultiIslandPf(pybind11::module_& m);

// The linear-analysis classes, then the contingency options, results and study.
void bindLinearAnalysisFamily(pybind11::module_& m);
void bindContingencyAnalysisOptions(pybind11::module_& m);
// Registered before the contingency results, whose setContingency names it.
void bindNumericPowerFlowResults(pybind11::module_& m);
void bindContingencyAnalysisResults(pybind11::module_& m);
void bindRunContingencies(pybind11::module_& m);

// The text forms of the grid, devices, options, results, profiles and the log, once every class exists.
void bindReprs(pybind11::module_& m);

// KeyboardInterrupt for a long call stopped by Ctrl-C (interruptible.h).
void bindCancellation(pybind11::module_& m);

} // namespace ondrix
