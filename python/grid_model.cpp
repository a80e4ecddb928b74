#include "python/bindings.h"
#include "python/injection_bindings.h"

namespace py = pybind11;

namespace ondrix {

// Every class after its Python base; the container comes last because its lists name every device class. Members
// that name a class registered later are added once it is (the ...Links registrations).
void bindGridModel(py::module_& m) {
    // The nine SparseArray and nine Profile classes come first.
    bindProfiles(m);

    // Device bases.
    bindEditableDevice(m);
    bindPhysicalDevice(m);
    bindBranchParent(m);
    bindControllableBranchParent(m);
    bindInjectionParent(m);
    bindGeneratorParent(m);
    bindLoadParent(m);
    bindShuntParent(m);

    // Groups, each group class before the class of its members.
    bindGenericAreaGroup(m);
    bindArea(m);
    bindZone(m);
    bindBranchGroup(m);
    bindCommunity(m);
    bindContingencyGroup(m);
    bindContingency(m);
    bindCountry(m);
    bindFacility(m);
    bindInvestmentGroup(m);
    bindInvestment(m);
    bindModellingAuthority(m);
    bindMunicipality(m);
    bindRegion(m);
    bindRemedialActionGroup(m);
    bindRemedialAction(m);

    // Associations, emission gases, fuels and technologies.
    bindAssociation(m);
    bindAssociations(m);
    bindEmissionGas(m);
    bindFuel(m);
    bindTechnology(m);
    bindAssociationLinks(m);
    bindAssociationsLinks(m);

    // Substations, voltage levels and buses.
    bindSubstation(m);
    bindVoltageLevel(m);
    bindBus(m);
    // What the bases refer to exists now: their constructors and links.
    bindPhysicalDeviceLinks(m);
    bindBranchParentLinks(m);
    bindInjectionParentLinks(m);
    bindGeneratorParentLinks(m);
    bindLoadParentLinks(m);
    bindShuntParentLinks(m);

    // Wires, line templates, the tap changer and branches: Wire, WireInTower, OverheadLineType, SequenceLineType,
    // TapChanger, UndergroundLineType, DcLine, HvdcLine, Line, SeriesReactance, Switch, Transformer2W, Winding,
    // Transformer3W, Upfc, Vsc.
    bindWire(m);
    bindWireInTower(m);
    bindOverheadLineType(m);
    bindSequenceLineType(m);
    bindTapChanger(m);
    bindControllableBranchParentLinks(m);
    bindUndergroundLineType(m);
    bindDcLine(m);
    bindHvdcLine(m);
    bindLine(m);
    bindSeriesReactance(m);
    bindSwitch(m);
    bindTransformer2W(m);
    bindWinding(m);
    bindTransformer3W(m);
    bindUpfc(m);
    bindVsc(m);

    // The capability curve and the injections: GeneratorQCurve, Load, Generator, Battery, Shunt, ControllableShunt,
    // CurrentInjection, ExternalGrid, StaticGenerator.
    bindGeneratorQCurve(m);
    bindLoad(m);
    bindGenerator(m);
    bindBattery(m);
    bindShunt(m);
    bindControllableShunt(m);
    bindCurrentInjection(m);
    bindExternalGrid(m);
    bindStaticGenerator(m);

    bindAssets(m);
    bindMultiCircuit(m);
}

} // namespace ondrix
