#pragma once

#include "numerical/numerical_circuit.h"

#include <string>

namespace ondrix::test {

// Every field of two circuits, bit for bit (texts, flags, sparse patterns and tap tables included): the names of
// those that differ, empty when none does.
std::string differingFields(const NumericalCircuit& a, const NumericalCircuit& b);

} // namespace ondrix::test
