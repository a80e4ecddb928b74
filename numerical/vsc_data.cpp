/*
 * Holds the arrays of a block of converters on top of the branch fields kept by the base class,
 * and cuts an island's share out of them. Each operation runs the base part first: it handles the
 * shared fields and, in a slice, tests the element indices that the code here then uses untested.
 * Slicing copies the chosen entries as they are, and then rewrites the controlled bus and
 * converter numbers from circuit numbering to island numbering.
 */
#include "numerical/vsc_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"
#include "numerical/kept_positions.h"

#include <string>
#include <vector>

namespace ondrix {

VscData::VscData(std::uint64_t nelm, std::uint64_t nbus) : BranchParentData(nelm, nbus) {
    resetOwn(nelm);
}

void VscData::reset(std::uint64_t nelm, std::uint64_t nbus) {
    BranchParentData::reset(nelm, nbus);
    resetOwn(nelm);
}

// Sets only the fields this class adds. A caller that passes ResetFill::SizesOnly must write each
// entry itself afterwards, as sliceInto does with its picks.
void VscData::resetOwn(std::uint64_t n, ResetFill fill) {
    resetArray(Kdp, n, 1.0, fill);
    resetArray(alpha1, n, 0.0, fill);
    resetArray(alpha2, n, 0.0, fill);
    resetArray(alpha3, n, 0.0, fill);
    resetArray(control1, n, ConverterControlType::Vm_ac, fill);
    resetArray(control2, n, ConverterControlType::P_ac, fill);
    resetArray(control1_val, n, 1.0, fill);
    resetArray(control2_val, n, 1.0, fill);
    // Zero is a valid position, so -1 marks a control that acts on no bus or converter. The
    // remapping helpers skip negative entries for the same reason.
    resetArray(control1_bus_idx, n, arma::sword{-1}, fill);
    resetArray(control2_bus_idx, n, arma::sword{-1}, fill);
    resetArray(control1_branch_idx, n, arma::sword{-1}, fill);
    resetArray(control2_branch_idx, n, arma::sword{-1}, fill);
}

namespace {
// Runs on the sliced copy, so i in the message is the converter's position in the island, not in
// the full block. An entry that was already negative has no controlled bus and is passed over
// without a message.
void remapControlledBus(arma::sword& bus, const Int64Vector& bus_map, arma::uword i, Logger& logger) {
    if (bus < 0) {
        return;
    }
    bus = mapBus(bus_map, bus);
    if (bus == -1) {
        logger.add_error("Branch " + std::to_string(i) + " is connected to a disconnected node", "-1");
    }
}
// Converter positions follow the converters into the island (the formulation reads them there); a converter
// that the island does not keep becomes -1.
void remapControlledBranch(arma::sword& branch, const KeptPositions& island_position, arma::uword nelm) {
    if (branch < 0) {
        return;
    }
    // The stored number still refers to the full block, so it is checked against that block's nelm
    // and not against the length of the slice.
    branch = island_position[checkedPosition(branch, nelm)];
}
} // namespace

VscData VscData::slice(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                       Logger& logger) const {
    VscData out;
    sliceInto(element_indices, bus_indices, bus_map, logger, out);
    return out;
}

void VscData::sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                        Logger& logger, VscData& out) const {
    BranchParentData::sliceInto(element_indices, bus_indices, bus_map, out);
    out.resetOwn(element_indices.n_elem, ResetFill::SizesOnly);
    KeptPositions island_position(nelm);
    const bool all = takesAllInOrder(element_indices, nelm);
    pick(out.Kdp, Kdp, element_indices, all);
    pick(out.alpha1, alpha1, element_indices, all);
    pick(out.alpha2, alpha2, element_indices, all);
    pick(out.alpha3, alpha3, element_indices, all);
    pick(out.control1, control1, element_indices, all);
    pick(out.control2, control2, element_indices, all);
    pick(out.control1_val, control1_val, element_indices, all);
    pick(out.control2_val, control2_val, element_indices, all);
    pick(out.control1_bus_idx, control1_bus_idx, element_indices, all);
    pick(out.control2_bus_idx, control2_bus_idx, element_indices, all);
    pick(out.control1_branch_idx, control1_branch_idx, element_indices, all);
    pick(out.control2_branch_idx, control2_branch_idx, element_indices, all);
    // The position table must be complete before the next loop, because a converter can name one
    // that comes later in the slice. With element_indices {4, 2}, converter 4 maps to 0 and
    // converter 2 to 1: a reference to 2 becomes 1, and a reference to 3 becomes -1.
    for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
        island_position.set(element_indices(i), static_cast<arma::sword>(i)); // below nelm: tested by the base slice
    }
    for (arma::uword i = 0; i < element_indices.n_elem; ++i) {
        remapControlledBus(out.control1_bus_idx(i), bus_map, i, logger);
        remapControlledBus(out.control2_bus_idx(i), bus_map, i, logger);
        remapControlledBranch(out.control1_branch_idx(i), island_position, nelm);
        remapControlledBranch(out.control2_branch_idx(i), island_position, nelm);
    }
}

void VscData::checkLengths(const char* block) const {
    BranchParentData::checkLengths(block);
    const BlockLengths check(block, "nelm", nelm);
    check("Kdp", Kdp);
    check("alpha1", alpha1);
    check("alpha2", alpha2);
    check("alpha3", alpha3);
    check("control1", control1);
    check("control2", control2);
    check("control1_val", control1_val);
    check("control2_val", control2_val);
    check("control1_bus_idx", control1_bus_idx);
    check("control2_bus_idx", control2_bus_idx);
    check("control1_branch_idx", control1_branch_idx);
    check("control2_branch_idx", control2_branch_idx);
}

} // namespace ondrix
