#pragma once

#include "core/types.h"

#include <vector>

namespace ondrix {

class NumericalCircuit;
class NumericPowerFlowResults;

// The reactive power of each voltage-controlling unit (generators, batteries, controlled shunts), from what its
// bus's network injection leaves once the bus's fixed parts are taken out: constant-power reactive loads and units
// at a fixed power factor (q_fixed), constant-current and constant-admittance loads at the bus's voltage (ii_fixed,
// b_fixed) and the fixed shunts. Fills results' gen_q, battery_q and shunt_q (MVAr), one entry per device; a device
// that shares nothing, or has no bus, gets 0.

// From the bus powers (results' S, MVAr) and voltages of an answer.
void splitBusReactivePower(const NumericalCircuit& circuit, NumericPowerFlowResults& results);

// From given bus reactive powers Qbus (MVAr, one per bus, the fixed shunts' part already out) and the voltages of
// results.
void splitReactivePower(const NumericalCircuit& circuit, const RealVector& Qbus, NumericPowerFlowResults& results);

// The answer of a DC study, whose model has no reactive power: gen_q, battery_q and shunt_q are 0 (one entry per
// device), and so are the reactive parts of the bus powers, branch flows, losses and loadings.
void dropReactivePower(const NumericalCircuit& circuit, NumericPowerFlowResults& results);

// The same for a DC study some of whose islands another solver answered: those keep their reactive power (split
// already), the rest is dropped. kept: one entry per bus of the circuit, 1 at the buses of those islands; a bus
// merged into another by a reducible branch follows the bus it was merged into, a branch its from bus (else its to
// bus), a device its bus.
void dropReactivePowerBut(const NumericalCircuit& circuit, const std::vector<char>& kept,
                          NumericPowerFlowResults& results);

} // namespace ondrix
