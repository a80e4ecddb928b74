/*
 * Fills the circuit's converter and HVDC link rows in two passes each. The structure pass resolves
 * both ends to bus rows, stores them in the shared tables and writes what does not change with
 * time; the value pass then reads those tables and writes the profiles' values at t_. A plan runs
 * the structure pass once and the value pass per step, while a single compile runs them back to
 * back. The value passes also put voltage set points on the buses, so they depend on the bus types
 * and marks left by the devices handled before them.
 */
#include "numerical/compile_plan_impl.h"

#include "core/enum_texts.h"
#include "core/unlogged_warnings.h"

#include <cmath>

namespace ondrix {

using namespace compile_parts;

// Resolves one of a converter's two controls to a row. A call that returns has written either
// bus_field or branch_field, and the other keeps its reset value. The set point in value is used
// here only by the voltage modes.
void CompilePlan::Impl::converterControl(const Vsc& d, arma::uword i, ConverterControlType mode,
                                         const PhysicalDevicePtr& dev, double value, Int64Vector& bus_field,
                                         Int64Vector& branch_field) {
    const Shared& tab = tables();
    const bool voltage = mode == ConverterControlType::Vm_dc || mode == ConverterControlType::Vm_ac;
    if (dev && dev->device_type != DeviceType::BusDevice) {
        // The control stays on the converter itself, as a flow control that names no device.
        findings_.at(d.name).add_warning("the formulation does not allow for VSC remote control yet", d.name,
                                         dev->name, std::string(), "Vsc");
        branch_field(i) = static_cast<arma::sword>(i);
    } else if (dev) {
        if (bus_ids_.empty()) {
            // Made at the first control that names a device: most converters name none.
            bus_ids_.reserve(nc_.bus_data.idtag.size());
            // The map gives the bus row for an idtag and lasts until start() clears it, so later
            // steps reuse it. emplace() keeps the first entry, so of two buses with the same idtag
            // the earlier row is found.
            for (std::size_t b = 0; b < nc_.bus_data.idtag.size(); ++b) {
                bus_ids_.emplace(nc_.bus_data.idtag[b], static_cast<arma::sword>(b));
            }
        }
        const auto it = bus_ids_.find(dev->idtag);
        if (it == bus_ids_.end()) {
            // The fixed text first, as callers match it; then which converter and which bus, so that the study that
            // stops says where to look.
            throw std::out_of_range("invalid unordered_map<K, T> key: converter " + d.name +
                                    " controls bus " + (dev->name.empty() ? dev->idtag : dev->name) +
                                    ", which is not in the grid");
        }
        bus_field(i) = it->second;
        // A mode that holds no voltage still records the bus it names, but leaves that bus's set
        // point and control flags alone.
        if (voltage) {
            registerConverterVoltageControl(it->second, nc_.bus_data.names[it->second], value);
        }
    } else if (voltage) {
        // With no device named, the converter holds one of its own ends. This relies on
        // planConverters() having put the DC side first when the two buses differ in kind.
        const arma::sword b = mode == ConverterControlType::Vm_dc ? tab.vsc_from[i] : tab.vsc_to[i];
        bus_field(i) = b;
        // The name is read before the callee can check the row, hence the guard against indexing
        // with -1.
        registerConverterVoltageControl(b, b >= 0 ? nc_.bus_data.names[b] : std::string(), value);
    } else {
        branch_field(i) = static_cast<arma::sword>(i);
    }
}

// Structure pass of the converters; it must run before converters(), which takes its bus rows from
// the tables written here.
void CompilePlan::Impl::planConverters() {
    Shared& tab = own();
    if (grid_->vscs.empty()) {
        return;
    }
    VscData& vd = nc_.vsc_data;
    // This list is shared with planHvdcLinks(), so each pass empties it before collecting its own
    // rows.
    connected_links_.clear();
    tab.vsc_from.assign(grid_->vscs.size(), -1);
    tab.vsc_to.assign(grid_->vscs.size(), -1);
    tab.vsc_one_kind.assign(grid_->vscs.size(), 0);
    for (arma::uword i = 0; i < grid_->vscs.size(); ++i) {
        const Vsc& d = *grid_->vscs[i];
        putText(vd.names[i], d.name);
        putText(vd.idtag[i], d.idtag);
        vd.mttf(i) = d.mttf;
        vd.mttr(i) = d.mttr;
        arma::sword f = busOf(d.bus_from);
        arma::sword t = busOf(d.bus_to);
        if (f >= 0 && t >= 0) {
            // An archive stores the buses as written, without the side checks of the converter's constructor: the
            // DC side goes first here as there. A converter between two buses of one kind, which the constructor
            // refuses, stays as given and is named at every step.
            const bool from_dc = d.bus_from->is_dc;
            if (from_dc == d.bus_to->is_dc) {
                tab.vsc_one_kind[i] = 1;
            } else if (!from_dc) {
                // Only the rows are swapped, not the device's pointers. A converter written from
                // AC bus 4 to DC bus 7 gets vsc_from 7 and vsc_to 4, so Vm_dc then acts on bus 7.
                std::swap(f, t);
            }
        }
        tab.vsc_from[i] = f;
        tab.vsc_to[i] = t;
        // The -1 kept in the tables makes converters() take this row out of service at every step.
        if (f < 0 || t < 0) {
            vd.F(i) = -1;
            vd.T(i) = -1;
            continue;
        }
        connect(vd, i, f, t, connected_links_);
        vd.Kdp(i) = d.kdp;
        vd.alpha1(i) = d.alpha1;
        vd.alpha2(i) = d.alpha2;
        vd.alpha3(i) = d.alpha3;
    }
    buildIncidence(vd, connected_links_, spare_vsc_f_, spare_vsc_t_);
}

void CompilePlan::Impl::converters() {
    const Shared& tab = tables();
    VscData& vd = nc_.vsc_data;
    for (arma::uword i = 0; i < grid_->vscs.size(); ++i) {
        const Vsc& d = *grid_->vscs[i];
        const double rate = d.rate.get(t_);
        vd.rates(i) = rate;
        // Written before the connection check, which must have the last word: a converter that
        // lacks a bus ends up inactive whatever its profile says.
        vd.active(i) = d.active.get(t_) ? 1 : 0;
        vd.contingency_rates(i) = rate * d.contingency_factor.get(t_);
        vd.protection_rates(i) = rate * d.protection_rating_factor.get(t_);
        vd.overload_cost(i) = d.cost.get(t_);
        if (!connectedOrLeftOut(vd, i, tab.vsc_from[i], tab.vsc_to[i], "Vsc", d)) {
            continue;
        }
        // An error is recorded only while the converter is in service, and the row is still filled
        // as usual.
        if (tab.vsc_one_kind[i] != 0 && vd.active(i) != 0) {
            findings_.at(d.name).add_error("Vsc devices must be connected between AC and DC buses.", d.name,
                                           d.bus_from->is_dc ? "both buses DC" : "both buses AC", std::string(),
                                           "Vsc");
        }
        vd.contingency_enabled(i) = d.contingency_enabled.get(t_) ? 1 : 0;
        vd.monitor_loading(i) = d.monitor_loading.get(t_) ? 1 : 0;
        vd.control1[i] = d.control1.get(t_);
        vd.control2[i] = d.control2.get(t_);
        vd.control1_val(i) = d.control1_val.get(t_);
        vd.control2_val(i) = d.control2_val.get(t_);
        converterControl(d, i, vd.control1[i], valueAt(d.control1_dev, t_), vd.control1_val(i), vd.control1_bus_idx,
                         vd.control1_branch_idx);
        converterControl(d, i, vd.control2[i], valueAt(d.control2_dev, t_), vd.control2_val(i), vd.control2_bus_idx,
                         vd.control2_branch_idx);
    }
}

// Returns whether both ends are buses of the grid. If not, it takes the row out of service and
// warns, even for a device its own profile has switched off. It runs at each step because a plan's
// reset restores the active flags from the blank.
bool CompilePlan::Impl::connectedOrLeftOut(BranchParentData& d, arma::uword i, arma::sword f, arma::sword t,
                                           const char* kind, const BranchParent& device) {
    if (f >= 0 && t >= 0) {
        return true;
    }
    d.active(i) = 0;
    d.F(i) = -1;
    d.T(i) = -1;
    warnLeftOut(device.name, kind, device.bus_from, &device.bus_to);
    return false;
}

// Structure pass of the HVDC links. Unlike converters, their ends keep the order given.
void CompilePlan::Impl::planHvdcLinks() {
    Shared& tab = own();
    HvdcData& hd = nc_.hvdc_data;
    connected_links_.clear();
    tab.hvdc_from.assign(grid_->hvdc_lines.size(), -1);
    tab.hvdc_to.assign(grid_->hvdc_lines.size(), -1);
    for (arma::uword i = 0; i < grid_->hvdc_lines.size(); ++i) {
        const HvdcLine& d = *grid_->hvdc_lines[i];
        const arma::sword f = tab.hvdc_from[i] = busOf(d.bus_from);
        const arma::sword t = tab.hvdc_to[i] = busOf(d.bus_to);
        putText(hd.names[i], d.name);
        putText(hd.idtag[i], d.idtag);
        if (f < 0 || t < 0) {
            hd.active(i) = 0;
            hd.F(i) = -1;
            hd.T(i) = -1;
            continue;
        }
        connect(hd, i, f, t, connected_links_);
        hd.dispatchable(i) = d.dispatchable ? 1 : 0;
        hd.control_mode[i] = d.control_mode;
        hd.r(i) = d.r;
        // The bus pointers are followed only after both rows were found.
        hd.Vnf(i) = d.bus_from->Vnom;
        hd.Vnt(i) = d.bus_to->Vnom;
        hd.pf_f(i) = d.pf_f;
        hd.pf_t(i) = d.pf_t;
        // A bus that is not the grid's leaves the end on its own bus (said at each step it is in service).
        hd.control_bus_f(i) = d.control_bus_f ? busOf(d.control_bus_f) : -1;
        // Here -1 means either that no bus was named or that the named one is not in the grid;
        // holdEnd() tells the two apart by the device's own pointer.
        hd.control_bus_t(i) = d.control_bus_t ? busOf(d.control_bus_t) : -1;
    }
    buildIncidence(hd, connected_links_, spare_hvdc_f_, spare_hvdc_t_);
}

// Value pass of the links, run after planHvdcLinks(). A link that is left out gets no ratings or
// set points here.
void CompilePlan::Impl::hvdcLinks() {
    const Shared& tab = tables();
    HvdcData& hd = nc_.hvdc_data;
    const double c = std::cos(1.0471975511965976);
    for (arma::uword i = 0; i < grid_->hvdc_lines.size(); ++i) {
        const HvdcLine& d = *grid_->hvdc_lines[i];
        const arma::sword f = tab.hvdc_from[i];
        const arma::sword t = tab.hvdc_to[i];
        if (!connectedOrLeftOut(hd, i, f, t, "HvdcLine", d)) {
            continue;
        }
        const double rate = d.rate.get(t_);
        hd.rates(i) = rate;
        const bool active = d.active.get(t_);
        hd.active(i) = active ? 1 : 0;
        hd.contingency_rates(i) = rate * d.contingency_factor.get(t_);
        hd.protection_rates(i) = rate * d.protection_rating_factor.get(t_);
        hd.angle_droop(i) = d.angle_droop.get(t_);
        const double P = d.Pset.get(t_);
        hd.Pset(i) = P;
        const double vf = d.Vset_f.get(t_);
        const double vt = d.Vset_t.get(t_);
        hd.Vset_f(i) = vf;
        hd.Vset_t(i) = vt;
        if (active) {
            // The from end registers first, so if both ends hold the same bus with different
            // values, its set point stands and the to end reports the difference.
            holdEnd(d, f, hd.control_bus_f(i), d.control_bus_f, hd.pf_f(i), d.bus_from->name, vf);
            holdEnd(d, t, hd.control_bus_t(i), d.control_bus_t, hd.pf_t(i), d.bus_to->name, vt);
            if (hd.pf_f(i) != 0.0 || hd.pf_t(i) != 0.0) {
                // What a power-factor end gives is fixed like a load's reactive power, not the units' to take.
                double Pf = 0.0;
                double Pt = 0.0;
                double losses = 0.0;
                // Both calls get only the row number, so the step's values must already be stored
                // in hd.
                hd.endPowers(i, hd.zeroAnglePower(i), Pf, Pt, losses);
                // Added, not assigned, since several links may end at one bus; a plan's reset
                // restores q_fixed before the next step.
                nc_.bus_data.q_fixed(f) += hvdcReactiveRatio(hd.pf_f(i)) * Pf;
                nc_.bus_data.q_fixed(t) += hvdcReactiveRatio(hd.pf_t(i)) * Pt;
            }
        }
        hd.Qmin_f(i) = std::tan(d.min_firing_angle_f) * P;
        // The cosine is averaged with c, about 0.5, which keeps the acos argument between -0.25
        // and 0.75. With a maximum angle of 0 and P = 100: (1 + 0.5) / 2 = 0.75, whose acos has a
        // tangent of about 0.882, giving about 88.2. All four limits carry the sign of P and are
        // zero when P is zero.
        hd.Qmax_f(i) = std::tan(std::acos((std::cos(d.max_firing_angle_f) + c) * 0.5)) * P;
        hd.Qmin_t(i) = std::tan(d.min_firing_angle_t) * P;
        hd.Qmax_t(i) = std::tan(std::acos((std::cos(d.max_firing_angle_t) + c) * 0.5)) * P;
    }
}

// Settles what one end of an in-service link does at its bus b: either its power factor sets the
// reactive power, or it registers the voltage v.
void CompilePlan::Impl::holdEnd(const HvdcLine& d, arma::sword b, arma::sword control, const BusPtr& named, double pf,
                                const std::string& device, double v) {
    if (pf != 0.0) {
        return; // it gives its power factor's reactive power and holds no voltage
    }
    if (named && control < 0) {
        warnForeignControl(d, *named, kForeignControlOwnBus);
    }
    // Without a usable control bus, or with remote control switched off, the end holds its own
    // bus. For b = 3 and control = 8, with neither a slack nor held yet, bus 8 becomes PQV and bus
    // 3 P; with the option off, bus 3 becomes PV. The callers pass the end bus's name as device,
    // so conflicts are reported under that name.
    registerVoltageControl(b, control, control >= 0 && control_remote_voltage_, device, v);
}

} // namespace ondrix
