#pragma once

#include "core/logger.h"
#include "io/psse_sections.h"
#include "model/devices/bus.h"
#include "model/devices/controllable_shunt.h"
#include "model/devices/generator.h"
#include "model/devices/groups.h"
#include "model/devices/hvdc_line.h"
#include "model/devices/line.h"
#include "model/devices/load.h"
#include "model/devices/shunt.h"
#include "model/devices/switch.h"
#include "model/devices/transformer2w.h"
#include "model/devices/transformer3w.h"
#include "model/devices/upfc.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace ondrix {

// The devices made from one .raw file, each list in record order, ready to be added to a grid.
struct PsseGridDevices {
    double Sbase = 100.0; // the case's SBASE: the base of every per-unit value of the file
    std::vector<std::shared_ptr<Area>> areas;
    std::vector<std::shared_ptr<Zone>> zones;
    std::vector<std::shared_ptr<Bus>> buses;
    std::vector<std::shared_ptr<Load>> loads;
    std::vector<std::shared_ptr<Generator>> generators;
    std::vector<std::shared_ptr<Shunt>> shunts; // bus shunts, fixed shunts and line-end shunts
    std::vector<std::shared_ptr<ControllableShunt>> controllable_shunts;
    std::vector<std::shared_ptr<Line>> lines;
    std::vector<std::shared_ptr<Switch>> switches;
    std::vector<std::shared_ptr<Transformer2W>> transformers; // two-winding records and lines across base kV
    // Three-winding records; their star buses and windings are not in `buses` and are added with them.
    std::vector<std::shared_ptr<Transformer3W>> transformers3w;
    std::vector<std::shared_ptr<HvdcLine>> hvdc_lines;
    std::vector<std::shared_ptr<Upfc>> upfcs;
};

// Turns the records into devices of `nt` time steps. A record naming a bus that does not exist, or that a device
// rejects, is skipped with an Error entry (a Warning when the bus's own record was refused for a bad field); so is
// one with a value that is no number in per unit, or whose square is none, which names the record's line and field;
// a record that becomes no device leaves a Warning entry, and so does a winding ratio of 0 (psseNoRatio), read as 1.
// A device given again is named apart from the one it repeats when they would share a name. Findings of one kind
// beyond five fold into one entry.
PsseGridDevices psseToDevices(const PsseModel& model, std::uint64_t nt, Logger& logger);

// The off-nominal turns ratio of one transformer winding: WINDV as the CW code gives it, over the bus base kV.
// NOMV 0 stands for the bus base kV; a bus without a base kV leaves WINDV as a per-unit ratio.
double psseWindingRatio(int CW, double WINDV, double NOMV, double busKV);

// The impedance correction factor of a table at x (a turns ratio in per unit or an angle in degrees): linear
// between the points, held at the first and last point beyond them; 1 for a table without points.
std::complex<double> psseImpedanceCorrection(const PsseImpedanceCorrection& table, double x);

} // namespace ondrix
