/*
 * Keeps the control arrays of a set of branches at one common length and cuts subsets out of them.
 * Construction and slicing both go through reset, which sets the counts, sizes the arrays and
 * empties the tap tables; a slice then fills the arrays by position and puts its tables back last.
 * An array added to the class has to appear in reset, sliceInto and checkLengths alike, or it
 * would be left unsized, uncopied or unchecked.
 */
#include "numerical/active_branch_data.h"

#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"

#include <utility>

namespace ondrix {

ActiveBranchData::ActiveBranchData(std::uint64_t nelm, std::uint64_t nbus) {
    reset(nelm, nbus);
}

// The defaults describe a branch that controls nothing: module 1, angle 0, fixed modes and a
// voltage set point of 1.
void ActiveBranchData::reset(std::uint64_t n, std::uint64_t buses, ResetFill fill) {
    nelm = n;
    nbus = buses;
    resetArray(is_controlled, n, 0, fill);
    resetArray(m_taps, n, 0.0, fill);
    resetArray(tau_taps, n, 0.0, fill);
    resetArray(tap_module, n, 1.0, fill);
    resetArray(tap_module_min, n, 0.1, fill);
    resetArray(tap_module_max, n, 1.5, fill);
    resetArray(tap_angle, n, 0.0, fill);
    resetArray(tap_angle_min, n, -6.28, fill);
    resetArray(tap_angle_max, n, 6.28, fill);
    resetArray(tap_module_control_mode, n, TapModuleControl::fixed, fill);
    resetArray(tap_phase_control_mode, n, TapPhaseControl::fixed, fill);
    resetArray(tap_controlled_buses, n, arma::sword{0}, fill);
    resetArray(Pset, n, 0.0, fill);
    resetArray(Qset, n, 0.0, fill);
    resetArray(vset, n, 1.0, fill);
    // The count covers the branches without a table too, so it is n even though the map is empty.
    tap_module_tables.count = n;
    tap_module_tables.map.clear();
    tap_angle_tables.count = n;
    tap_angle_tables.map.clear();
    any_pf_control = false;
}

ActiveBranchData ActiveBranchData::slice(const IndexVector& element_indices, const IndexVector& bus_indices) const {
    ActiveBranchData out;
    sliceInto(element_indices, bus_indices, out);
    return out;
}

// Only the length of bus_indices is used here, for the bus count of the slice.
void ActiveBranchData::sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices,
                                 ActiveBranchData& out) const {
    // The tables' nodes are set aside from the reset, for the slice to reuse.
    IndexMap module_tables = std::move(out.tap_module_tables);
    IndexMap angle_tables = std::move(out.tap_angle_tables);
    // Sizes are enough because a pick below writes each array. This reset also clears out's
    // tables, which is why they were moved away first.
    out.reset(element_indices.n_elem, bus_indices.n_elem, ResetFill::SizesOnly);
    // Worked out once against this block's own count and shared by all the picks.
    const bool all = takesAllInOrder(element_indices, nelm);
    pick(out.is_controlled, is_controlled, element_indices, all);
    pick(out.m_taps, m_taps, element_indices, all);
    pick(out.tau_taps, tau_taps, element_indices, all);
    pick(out.tap_module, tap_module, element_indices, all);
    pick(out.tap_module_min, tap_module_min, element_indices, all);
    pick(out.tap_module_max, tap_module_max, element_indices, all);
    pick(out.tap_angle, tap_angle, element_indices, all);
    pick(out.tap_angle_min, tap_angle_min, element_indices, all);
    pick(out.tap_angle_max, tap_angle_max, element_indices, all);
    pick(out.tap_module_control_mode, tap_module_control_mode, element_indices, all);
    pick(out.tap_phase_control_mode, tap_phase_control_mode, element_indices, all);
    pick(out.tap_controlled_buses, tap_controlled_buses, element_indices, all);
    pick(out.Pset, Pset, element_indices, all);
    pick(out.Qset, Qset, element_indices, all);
    pick(out.vset, vset, element_indices, all);
    // Copying a table also copies its count, so the shortcut needs both counts to equal nelm;
    // otherwise the tables are sliced like any other selection.
    if (all && tap_module_tables.count == nelm && tap_angle_tables.count == nelm) {
        // Every branch in order: the maps as they are (a map's copy reuses the nodes it holds).
        module_tables = tap_module_tables;
        angle_tables = tap_angle_tables;
    } else {
        tap_module_tables.sliceInto(element_indices, module_tables);
        tap_angle_tables.sliceInto(element_indices, angle_tables);
    }
    out.tap_module_tables = std::move(module_tables);
    out.tap_angle_tables = std::move(angle_tables);
    // The flag describes the circuit, so a slice can carry true without holding a controlling
    // branch itself.
    out.any_pf_control = any_pf_control;
}

// Covers the per-branch arrays only; the tap tables carry their own counts and are not compared
// here.
void ActiveBranchData::checkLengths(const char* block) const {
    const BlockLengths check(block, "nelm", nelm);
    check("is_controlled", is_controlled);
    check("m_taps", m_taps);
    check("tau_taps", tau_taps);
    check("tap_module", tap_module);
    check("tap_module_min", tap_module_min);
    check("tap_module_max", tap_module_max);
    check("tap_angle", tap_angle);
    check("tap_angle_min", tap_angle_min);
    check("tap_angle_max", tap_angle_max);
    check("tap_module_control_mode", tap_module_control_mode);
    check("tap_phase_control_mode", tap_phase_control_mode);
    check("tap_controlled_buses", tap_controlled_buses);
    check("Pset", Pset);
    check("Qset", Qset);
    check("vset", vset);
}

} // namespace ondrix
