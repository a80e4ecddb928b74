#pragma once

#include "core/types.h"
#include "numerical/compile_findings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ondrix {

class EditableDevice;
class MultiCircuit;
class NumericalCircuit;

// Device data that compiles but cannot be right, each a Warning naming the device and the value; none changes the
// circuit. For the devices in service at step t:
//   a transformer or winding whose virtual tap (its HV and LV against its buses' nominal voltages) lies outside
//   0.5 .. 2: a transformer built without its voltages (10 kV on both sides between 110 kV and 20 kV buses gives
//   0.091), which solves to nonsense;
//   a generator or battery whose Qmin exceeds its Qmax;
//   a voltage set point outside 0.5 .. 1.5 p.u. (kV typed for p.u.): units, controllable shunts, external grids in
//   PV mode, voltage-controlling transformers and windings, HVDC link ends and converters controlling a voltage;
// and each UPFC in service, which is its series impedance: its set points Pset, Qset and Vsh are not applied.
void warnImplausibleDeviceData(const MultiCircuit& grid, const NumericalCircuit& nc, std::uint64_t t,
                               CompileFindings& findings);

// Values that enter the solve and are not finite (NaN, +-inf: a profile takes any number, the constructors do not),
// each an Error naming the device and the property, for the devices in service at step t: the impedance and
// admittance of branches (R, or what made it: tolerance, temp_oper), their tap module and angle and the set points
// of their controls; the powers, currents and admittances of loads, static generators, external grids, current
// injections and shunts; the units' P, their Vset when they control it, else their Pf, and a NaN reactive limit (an
// infinite one is no limit); set points of external grids in PV mode and controllable shunts; HVDC links' Pset,
// set points, droop and r; converters' control values and loss coefficients. The circuit keeps those values.
// Ratings: a rate is no term of the power flow, only what a flow is measured against. A NaN rate is an Error and a
// rate of 0 or less a Warning (the constructor refuses both); either is taken as no limit, 9999 as the setters and
// readers take a rate that is not positive, in the row's rate, contingency and protection rates, so that loadings
// and overloads stay finite. A branch's contingency rate (its rate times contingency_factor, what the PTDF study
// measures against) that is not above 0 is taken as 9999 alike, naming the factor. An infinite rate is no limit as
// it is. Rows of branches, converters and links out of service are not named, but their ratings are mended too (an
// event may put them in service). mended gets the branch rows whose ratings were mended: a plan writes a fixed row
// once, and must put its own rating back before the next step finds it again.
// known: what the caller knows to be finite already, which is not scanned again.
struct KnownFinite {
    bool branch_resistances = false; // R of every branch row
    bool branch_admittances = false; // X, G and B of every branch row
};
void reportNonFiniteValues(const MultiCircuit& grid, NumericalCircuit& nc, std::uint64_t t, CompileFindings& findings,
                           std::vector<arma::uword>& mended, KnownFinite known = KnownFinite{});

// The Error "Value not finite" of a value v of device d that the solve reads (when it is not finite), as
// reportNonFiniteValues names one: compile's other steps read a few such values of their own (a slack's angle).
void reportNotFinite(CompileFindings& findings, const EditableDevice& d, const char* property, double v);

// What a plan's structure pass wrote into nc that every step keeps and is finite: X, G and B of the branches are
// fields of the devices, which no step writes again, and so is R while no branch follows a moving temperature
// (resistances_fixed). The steps then skip those arrays, a third of what a check reads.
KnownFinite knownFinite(const NumericalCircuit& nc, bool resistances_fixed);

// Each DC network (DC buses joined by branches in service) that converters in service reach must have its voltage
// held: by a DC slack bus or by a converter controlling the magnitude (Vm_dc) of one of its buses with its active
// power free (no P_dc or P_ac control), the network's DC slack. Without one the network balances no power and the
// solvers meet a singular system: an Error names its buses (value: its converters).
void reportDcNetworksWithoutReference(const NumericalCircuit& nc, CompileFindings& findings);

// The first device (in compile order) with a dense profile that compile reads and that ends before step t, as
// "<device>.<property> has <n> values"; empty when there is none. For the error of a compile that met one.
std::string shortProfileAt(const MultiCircuit& grid, std::uint64_t t);

} // namespace ondrix
