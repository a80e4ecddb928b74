#pragma once

#include "numerical/compile_findings.h"

#include <cstdint>
#include <string>

namespace ondrix {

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

// Each DC network (DC buses joined by branches in service) that converters in service reach must have its voltage
// held: by a DC slack bus or by a converter controlling the magnitude (Vm_dc) of one of its buses with its active
// power free (no P_dc or P_ac control), the network's DC slack. Without one the network balances no power and the
// solvers meet a singular system: an Error names its buses (value: its converters).
void reportDcNetworksWithoutReference(const NumericalCircuit& nc, CompileFindings& findings);

// The first device (in compile order) with a dense profile that compile reads and that ends before step t, as
// "<device>.<property> has <n> values"; empty when there is none. For the error of a compile that met one.
std::string shortProfileAt(const MultiCircuit& grid, std::uint64_t t);

} // namespace ondrix
