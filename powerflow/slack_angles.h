#pragma once

#include "core/types.h"

#include <optional>

namespace ondrix {

class Logger;
class NumericalCircuit;
class SimulationIndices;

// The start of an island's attempts with every slack bus at the angle it holds: a slack bus of the circuit at that
// of its start, where compile puts it (a file's stored angle, an external grid's Va) and a warm start keeps it, and
// a generator bus made slack at 0, for nothing gives it an angle as a slack. A flat start (every other AC bus at
// angle 0) is taken at the angle of the island's first slack, so that it leads to the answer of a slack at 0 turned
// by that angle (the same iterations but for rounding); any other start keeps its angles, but for a bus made slack
// at another angle, by which its island's start is turned back. Empty where the start holds the angles already, as
// every start of an island whose slacks stand at 0 does: its bits are kept. A DC bus has no angle.
// An island whose slacks hold different angles gets one Information entry naming them.
std::optional<ComplexVector> heldAngleStart(const NumericalCircuit& island, const SimulationIndices& indices,
                                            const ComplexVector& V0, Logger& logger);

} // namespace ondrix
