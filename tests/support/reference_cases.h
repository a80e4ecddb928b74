#pragma once

#include "core/types.h"

#include <string>

namespace ondrix::test {

// Directory of the shared reference cases, or empty when it is not there. Looked up beside the source tree (and
// one level further up, for checkouts in a subfolder such as a worktree).
std::string referenceCasesDir();

// The published solution beside a case: AC magnitudes (p.u.) and angles, DC angles, angles in radians.
struct ReferenceSolution {
    RealVector vm;
    RealVector va;
    RealVector dc_va;
    RealVector bus_number; // per bus, in the order of the arrays above
    // Per branch in file order (lines, then transformers): end buses and the AC active power entering at each end.
    RealVector branch_from;
    RealVector branch_to;
    RealVector branch_is_transformer; // 1 for a transformer record, 0 for a branch record
    RealVector pf_mw;
    RealVector pt_mw;
};

// Throws std::runtime_error when the file cannot be read or lacks a field.
ReferenceSolution readReferenceSolution(const std::string& json_path);

// The published AC branch flows, one entry per branch in file order (lines, then transformers): end bus numbers
// and the powers at each end (MW, MVAr); plus the slack bus number.
struct ReferenceBranchFlows {
    RealVector from;
    RealVector to;
    RealVector pf;
    RealVector qf;
    RealVector pt;
    RealVector qt;
    double slack_bus = -1.0;
};

// Throws std::runtime_error when the file cannot be read or lacks a field.
ReferenceBranchFlows readReferenceBranchFlows(const std::string& json_path);

} // namespace ondrix::test
