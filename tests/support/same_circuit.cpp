/*
 * Compares two circuits member by member and returns the names of those that differ, so that a
 * failing test can say what changed instead of just that something did. A macro expands each
 * listed member path into a call to same() and, on a mismatch, appends that path to the result.
 * Overload resolution picks the comparison from the member's type: bits for Armadillo columns,
 * stored structure for sparse integer matrices, both parts for index maps, and == for the rest.
 * The comparison is as complete as the list, so a new data member needs its own line there.
 */
#include "support/same_circuit.h"

#include <cstring>

namespace ondrix::test {

namespace {

// Armadillo's == on columns gives an elementwise result instead of one bool, hence this overload.
// Comparing bytes means a NaN matches a NaN with the same bits, while 0.0 and -0.0 count as
// different.
template <class T> bool same(const arma::Col<T>& a, const arma::Col<T>& b) {
    // The length is settled first so that memcmp stays within both buffers, and an empty column is
    // equal without its pointer being used.
    return a.n_elem == b.n_elem && (a.n_elem == 0 || std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(T)) == 0);
}

// Compares the compressed column form directly: shape, then column starts, then row indices with
// values. It stops at the first difference.
bool same(const IntSparseMatrix& a, const IntSparseMatrix& b) {
    // Element writes to an Armadillo sparse matrix can wait in a cache. sync() brings them into
    // the arrays, which are read raw below and could otherwise be stale.
    a.sync();
    b.sync();
    // Equal shapes and equal nonzero counts are what let the loops below use the bounds of a for b
    // as well.
    if (a.n_rows != b.n_rows || a.n_cols != b.n_cols || a.n_nonzero != b.n_nonzero) {
        return false;
    }
    // There is one more column pointer than there are columns, hence the <=. Columns holding 2, 0
    // and 1 entries give the pointers 0, 2, 2, 3.
    for (arma::uword j = 0; j <= a.n_cols; ++j) {
        if (a.col_ptrs[j] != b.col_ptrs[j]) {
            return false;
        }
    }
    // Equal column pointers still leave the rows open: a single entry at (0, 0) and one at (1, 0)
    // both give the pointers 0, 1 in a one-column matrix, and differ in row_indices alone.
    for (arma::uword p = 0; p < a.n_nonzero; ++p) {
        if (a.row_indices[p] != b.row_indices[p] || a.values[p] != b.values[p]) {
            return false;
        }
    }
    return true;
}

// Being an exact non-template match, this is preferred over the generic template below, as is the
// sparse matrix overload.
bool same(const IndexMap& a, const IndexMap& b) {
    return a.count == b.count && a.map == b.map;
}

// Fallback for member types without an overload above. Floating-point values that arrive here
// follow ==, so NaN differs from itself and 0.0 equals -0.0, unlike in the column overload.
template <class T> bool same(const T& a, const T& b) {
    return a == b;
}

} // namespace

// Returns an empty string when all listed members match. Otherwise each name is preceded by a
// space, as in " Sbase bus_data.Vbus", in the order of the list. The scan goes on after a
// mismatch, so one call reports them all.
std::string differingFields(const NumericalCircuit& a, const NumericalCircuit& b) {
    std::string out;
// #field turns the member path into text, so the compared member and the reported name cannot
// drift apart: VZ_SAME(bus_data.Vbus) compares a.bus_data.Vbus with b.bus_data.Vbus and adds "
// bus_data.Vbus". The macro relies on the local names a, b and out, and is undefined again at the
// end of the function.
#define VZ_SAME(field)                                                                                                 \
    if (!same(a.field, b.field)) {                                                                                     \
        out += " " #field;                                                                                             \
    }
    VZ_SAME(Sbase);
    VZ_SAME(t_idx);
    VZ_SAME(bus_reduction_map);
    VZ_SAME(is_reduced);
    VZ_SAME(idtag_lookup);
    // Element counts are compared next to the arrays. If two circuits differ in size, the count is
    // named along with the arrays whose lengths differ, so a long list of names often comes from
    // one cause.
    VZ_SAME(bus_data.nbus);
    VZ_SAME(bus_data.idtag);
    VZ_SAME(bus_data.names);
    VZ_SAME(bus_data.active);
    VZ_SAME(bus_data.Vbus);
    VZ_SAME(bus_data.Vmin);
    VZ_SAME(bus_data.Vmax);
    VZ_SAME(bus_data.Vnom);
    VZ_SAME(bus_data.cost_v);
    VZ_SAME(bus_data.angle_min);
    VZ_SAME(bus_data.angle_max);
    // The type code and the four control flags are checked separately, so a circuit in which they
    // have fallen out of step shows which of them moved.
    VZ_SAME(bus_data.bus_types);
    VZ_SAME(bus_data.is_p_controlled);
    VZ_SAME(bus_data.is_q_controlled);
    VZ_SAME(bus_data.is_va_controlled);
    VZ_SAME(bus_data.is_vm_controlled);
    VZ_SAME(bus_data.installed_power);
    VZ_SAME(bus_data.srap_available_power);
    VZ_SAME(bus_data.is_dc);
    VZ_SAME(bus_data.areas);
    VZ_SAME(bus_data.substations);
    VZ_SAME(bus_data.q_shared_total);
    VZ_SAME(bus_data.q_fixed);
    VZ_SAME(bus_data.ii_fixed);
    VZ_SAME(bus_data.b_fixed);
    VZ_SAME(bus_data.original_idx);
    VZ_SAME(passive_branch_data.nelm);
    VZ_SAME(passive_branch_data.nbus);
    VZ_SAME(passive_branch_data.names);
    VZ_SAME(passive_branch_data.idtag);
    VZ_SAME(passive_branch_data.dc);
    VZ_SAME(passive_branch_data.active);
    VZ_SAME(passive_branch_data.rates);
    VZ_SAME(passive_branch_data.contingency_rates);
    VZ_SAME(passive_branch_data.protection_rates);
    VZ_SAME(passive_branch_data.F);
    VZ_SAME(passive_branch_data.T);
    VZ_SAME(passive_branch_data.mttf);
    VZ_SAME(passive_branch_data.mttr);
    VZ_SAME(passive_branch_data.contingency_enabled);
    VZ_SAME(passive_branch_data.monitor_loading);
    VZ_SAME(passive_branch_data.overload_cost);
    VZ_SAME(passive_branch_data.original_idx);
    VZ_SAME(passive_branch_data.reducible);
    // Checked in addition to F and T, so a difference here is named even when the end indices
    // agree.
    VZ_SAME(passive_branch_data.C_branch_bus_f);
    VZ_SAME(passive_branch_data.C_branch_bus_t);
    VZ_SAME(passive_branch_data.R);
    VZ_SAME(passive_branch_data.X);
    VZ_SAME(passive_branch_data.G);
    VZ_SAME(passive_branch_data.B);
    VZ_SAME(passive_branch_data.R0);
    VZ_SAME(passive_branch_data.X0);
    VZ_SAME(passive_branch_data.G0);
    VZ_SAME(passive_branch_data.B0);
    VZ_SAME(passive_branch_data.R2);
    VZ_SAME(passive_branch_data.X2);
    VZ_SAME(passive_branch_data.G2);
    VZ_SAME(passive_branch_data.B2);
    VZ_SAME(passive_branch_data.conn);
    VZ_SAME(passive_branch_data.virtual_tap_t);
    VZ_SAME(passive_branch_data.virtual_tap_f);
    // Active branch data has its own counts, although fixtures fill it in step with the passive
    // data by the same branch index.
    VZ_SAME(active_branch_data.nelm);
    VZ_SAME(active_branch_data.nbus);
    VZ_SAME(active_branch_data.is_controlled);
    VZ_SAME(active_branch_data.m_taps);
    VZ_SAME(active_branch_data.tau_taps);
    VZ_SAME(active_branch_data.tap_module);
    VZ_SAME(active_branch_data.tap_module_min);
    VZ_SAME(active_branch_data.tap_module_max);
    VZ_SAME(active_branch_data.tap_angle);
    VZ_SAME(active_branch_data.tap_angle_min);
    VZ_SAME(active_branch_data.tap_angle_max);
    VZ_SAME(active_branch_data.tap_module_control_mode);
    VZ_SAME(active_branch_data.tap_phase_control_mode);
    VZ_SAME(active_branch_data.tap_controlled_buses);
    VZ_SAME(active_branch_data.Pset);
    VZ_SAME(active_branch_data.Qset);
    VZ_SAME(active_branch_data.vset);
    VZ_SAME(active_branch_data.tap_module_tables);
    VZ_SAME(active_branch_data.tap_angle_tables);
    VZ_SAME(active_branch_data.any_pf_control);
    // The first twenty members repeat those that open the passive branch list, and the ones from
    // dispatchable on belong to this block. The struct prefix stays in the reported name, so
    // hvdc_data.rates can be told from vsc_data.rates.
    VZ_SAME(hvdc_data.nelm);
    VZ_SAME(hvdc_data.nbus);
    VZ_SAME(hvdc_data.names);
    VZ_SAME(hvdc_data.idtag);
    VZ_SAME(hvdc_data.dc);
    VZ_SAME(hvdc_data.active);
    VZ_SAME(hvdc_data.rates);
    VZ_SAME(hvdc_data.contingency_rates);
    VZ_SAME(hvdc_data.protection_rates);
    VZ_SAME(hvdc_data.F);
    VZ_SAME(hvdc_data.T);
    VZ_SAME(hvdc_data.mttf);
    VZ_SAME(hvdc_data.mttr);
    VZ_SAME(hvdc_data.contingency_enabled);
    VZ_SAME(hvdc_data.monitor_loading);
    VZ_SAME(hvdc_data.overload_cost);
    VZ_SAME(hvdc_data.original_idx);
    VZ_SAME(hvdc_data.reducible);
    VZ_SAME(hvdc_data.C_branch_bus_f);
    VZ_SAME(hvdc_data.C_branch_bus_t);
    VZ_SAME(hvdc_data.dispatchable);
    VZ_SAME(hvdc_data.r);
    VZ_SAME(hvdc_data.Pset);
    VZ_SAME(hvdc_data.Pt);
    VZ_SAME(hvdc_data.Vset_f);
    VZ_SAME(hvdc_data.Vset_t);
    VZ_SAME(hvdc_data.Vnf);
    VZ_SAME(hvdc_data.Vnt);
    VZ_SAME(hvdc_data.angle_droop);
    VZ_SAME(hvdc_data.control_mode);
    VZ_SAME(hvdc_data.Qmin_f);
    VZ_SAME(hvdc_data.Qmax_f);
    VZ_SAME(hvdc_data.Qmin_t);
    VZ_SAME(hvdc_data.Qmax_t);
    // Opens with the same twenty members as the HVDC block; the converter's own settings begin at
    // Kdp. The grid fixtures have no such elements, and empty columns on both sides compare as
    // equal.
    VZ_SAME(vsc_data.nelm);
    VZ_SAME(vsc_data.nbus);
    VZ_SAME(vsc_data.names);
    VZ_SAME(vsc_data.idtag);
    VZ_SAME(vsc_data.dc);
    VZ_SAME(vsc_data.active);
    VZ_SAME(vsc_data.rates);
    VZ_SAME(vsc_data.contingency_rates);
    VZ_SAME(vsc_data.protection_rates);
    VZ_SAME(vsc_data.F);
    VZ_SAME(vsc_data.T);
    VZ_SAME(vsc_data.mttf);
    VZ_SAME(vsc_data.mttr);
    VZ_SAME(vsc_data.contingency_enabled);
    VZ_SAME(vsc_data.monitor_loading);
    VZ_SAME(vsc_data.overload_cost);
    VZ_SAME(vsc_data.original_idx);
    VZ_SAME(vsc_data.reducible);
    VZ_SAME(vsc_data.C_branch_bus_f);
    VZ_SAME(vsc_data.C_branch_bus_t);
    VZ_SAME(vsc_data.Kdp);
    VZ_SAME(vsc_data.alpha1);
    VZ_SAME(vsc_data.alpha2);
    VZ_SAME(vsc_data.alpha3);
    VZ_SAME(vsc_data.control1);
    VZ_SAME(vsc_data.control2);
    VZ_SAME(vsc_data.control1_val);
    VZ_SAME(vsc_data.control2_val);
    VZ_SAME(vsc_data.control1_bus_idx);
    VZ_SAME(vsc_data.control2_bus_idx);
    VZ_SAME(vsc_data.control1_branch_idx);
    VZ_SAME(vsc_data.control2_branch_idx);
    // A member shared by generators and batteries is listed in both blocks, since the macro works
    // on one struct at a time. Adding one to both structs takes a line in each.
    VZ_SAME(generator_data.nelm);
    VZ_SAME(generator_data.nbus);
    VZ_SAME(generator_data.names);
    VZ_SAME(generator_data.idtag);
    VZ_SAME(generator_data.controllable);
    VZ_SAME(generator_data.installed_p);
    VZ_SAME(generator_data.active);
    VZ_SAME(generator_data.p);
    VZ_SAME(generator_data.pf);
    VZ_SAME(generator_data.v);
    VZ_SAME(generator_data.qmin);
    VZ_SAME(generator_data.qmax);
    VZ_SAME(generator_data.q_share);
    VZ_SAME(generator_data.mttf);
    VZ_SAME(generator_data.mttr);
    VZ_SAME(generator_data.bus_idx);
    VZ_SAME(generator_data.controllable_bus_idx);
    VZ_SAME(generator_data.r0);
    VZ_SAME(generator_data.r1);
    VZ_SAME(generator_data.r2);
    VZ_SAME(generator_data.x0);
    VZ_SAME(generator_data.x1);
    VZ_SAME(generator_data.x2);
    VZ_SAME(generator_data.dispatchable);
    VZ_SAME(generator_data.pmax);
    VZ_SAME(generator_data.pmin);
    VZ_SAME(generator_data.snom);
    VZ_SAME(generator_data.cost_1);
    VZ_SAME(generator_data.cost_0);
    VZ_SAME(generator_data.cost_2);
    VZ_SAME(generator_data.startup_cost);
    VZ_SAME(generator_data.availability);
    VZ_SAME(generator_data.ramp_up);
    VZ_SAME(generator_data.ramp_down);
    VZ_SAME(generator_data.min_time_up);
    VZ_SAME(generator_data.min_time_down);
    VZ_SAME(generator_data.original_idx);
    VZ_SAME(generator_data.name_to_idx);
    VZ_SAME(generator_data.is_at_dc_bus);
    // Follows the generator list in the same order up to is_at_dc_bus, which makes the two blocks
    // easy to check against each other. The storage members from enom on have no generator
    // counterpart.
    VZ_SAME(battery_data.nelm);
    VZ_SAME(battery_data.nbus);
    VZ_SAME(battery_data.names);
    VZ_SAME(battery_data.idtag);
    VZ_SAME(battery_data.controllable);
    VZ_SAME(battery_data.installed_p);
    VZ_SAME(battery_data.active);
    VZ_SAME(battery_data.p);
    VZ_SAME(battery_data.pf);
    VZ_SAME(battery_data.v);
    VZ_SAME(battery_data.qmin);
    VZ_SAME(battery_data.qmax);
    VZ_SAME(battery_data.q_share);
    VZ_SAME(battery_data.mttf);
    VZ_SAME(battery_data.mttr);
    VZ_SAME(battery_data.bus_idx);
    VZ_SAME(battery_data.controllable_bus_idx);
    VZ_SAME(battery_data.r0);
    VZ_SAME(battery_data.r1);
    VZ_SAME(battery_data.r2);
    VZ_SAME(battery_data.x0);
    VZ_SAME(battery_data.x1);
    VZ_SAME(battery_data.x2);
    VZ_SAME(battery_data.dispatchable);
    VZ_SAME(battery_data.pmax);
    VZ_SAME(battery_data.pmin);
    VZ_SAME(battery_data.snom);
    VZ_SAME(battery_data.cost_1);
    VZ_SAME(battery_data.cost_0);
    VZ_SAME(battery_data.cost_2);
    VZ_SAME(battery_data.startup_cost);
    VZ_SAME(battery_data.availability);
    VZ_SAME(battery_data.ramp_up);
    VZ_SAME(battery_data.ramp_down);
    VZ_SAME(battery_data.min_time_up);
    VZ_SAME(battery_data.min_time_down);
    VZ_SAME(battery_data.original_idx);
    VZ_SAME(battery_data.name_to_idx);
    VZ_SAME(battery_data.is_at_dc_bus);
    VZ_SAME(battery_data.enom);
    VZ_SAME(battery_data.e_min);
    VZ_SAME(battery_data.e_max);
    VZ_SAME(battery_data.min_soc);
    VZ_SAME(battery_data.max_soc);
    VZ_SAME(battery_data.soc_0);
    VZ_SAME(battery_data.discharge_efficiency);
    VZ_SAME(battery_data.charge_efficiency);
    VZ_SAME(battery_data.efficiency);
    VZ_SAME(load_data.nelm);
    VZ_SAME(load_data.nbus);
    VZ_SAME(load_data.names);
    VZ_SAME(load_data.idtag);
    VZ_SAME(load_data.active);
    // The power, current and admittance parts are separate members, so a change confined to one of
    // them is reported under its own name.
    VZ_SAME(load_data.S);
    VZ_SAME(load_data.I);
    VZ_SAME(load_data.Y);
    VZ_SAME(load_data.mttf);
    VZ_SAME(load_data.mttr);
    VZ_SAME(load_data.bus_idx);
    VZ_SAME(load_data.cost);
    VZ_SAME(load_data.original_idx);
    // Last block of the list, so its names come at the end of the returned string.
    VZ_SAME(shunt_data.nelm);
    VZ_SAME(shunt_data.nbus);
    VZ_SAME(shunt_data.names);
    VZ_SAME(shunt_data.idtag);
    VZ_SAME(shunt_data.active);
    VZ_SAME(shunt_data.controllable);
    VZ_SAME(shunt_data.Y);
    VZ_SAME(shunt_data.qmin);
    VZ_SAME(shunt_data.qmax);
    VZ_SAME(shunt_data.q_share);
    VZ_SAME(shunt_data.cost);
    VZ_SAME(shunt_data.mttf);
    VZ_SAME(shunt_data.mttr);
    VZ_SAME(shunt_data.bus_idx);
    VZ_SAME(shunt_data.controllable_bus_idx);
    VZ_SAME(shunt_data.original_idx);
    VZ_SAME(shunt_data.vset);
#undef VZ_SAME
    return out;
}

} // namespace ondrix::test
