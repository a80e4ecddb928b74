#pragma once

#include "core/types.h"

namespace ondrix {

class NumericalCircuit;

// The start of a solve from an earlier solution of the same grid (the step before, in a study that asks for it):
// each bus at its voltage in that solution, but with the set points the circuit holds now: a slack bus at its own
// start voltage, a voltage-controlled bus at its own magnitude with the earlier angle. A bus the earlier solution
// left at zero or not finite (a dead island) starts where the circuit starts it. False, and V0 untouched, when the
// earlier solution does not have one entry per bus of the circuit.
bool warmStartVoltages(const NumericalCircuit& circuit, const ComplexVector& earlier, ComplexVector& V0);

} // namespace ondrix
