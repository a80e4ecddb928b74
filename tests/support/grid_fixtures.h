#pragma once

#include "numerical/numerical_circuit.h"

namespace ondrix::test {

// The IEEE 14-bus grid (published data, 100 MVA base), compiled by hand: buses 0..13 are IEEE buses 1..14; the 17
// lines come first, then the three transformers 4-7, 4-9 and 5-6 with their off-nominal ratios at the from side.
// Bus 0 is the slack at 1.06; PV buses 1, 2, 5, 7 start at their set points; every other bus at 1 + j0.
NumericalCircuit ieee14Circuit();

// A small meshed grid with every bus type and both kinds of tap, for derivative checks:
//
//      (0) slack ---- (1) PV ------- (2) PQ  ZIP load, shunt
//        \  \                         |  tap 1.05
//         \  +------------------------+  |
//          \                            (3) PQV
//           \                            |  phase shifter 0.98 / 0.1 rad
//            +--------------------------(4) P
NumericalCircuit meshedControlCircuit();

// One slack bus at 1.03 + j0.1 p.u. with a load of 10 + j4 MW, a shunt G + jB = 2 + j20 MW at 1 p.u. and a line from
// it to itself (as a switch's merged buses leave it) of charging b = 0.04: nothing to solve, and by hand the bus
// gives |V|^2 conj(Yshunt + j b), the load aside, while the line draws |V|^2 conj(j b / 2) at each end.
NumericalCircuit loneSlackWithSelfLoop();

} // namespace ondrix::test
