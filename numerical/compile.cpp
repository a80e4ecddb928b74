#include "numerical/compile.h"

#include "core/checked.h"
#include "core/enum_texts.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/int_triplets.h"

#include <cmath>
#include <complex>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrix {

namespace {

template <class List> std::uint64_t sizeOf(const List& list) {
    return static_cast<std::uint64_t>(list.size());
}

// Position of each device of a list, by object.
template <class T> std::unordered_map<const T*, arma::sword> positions(const DeviceList<T>& list) {
    std::unordered_map<const T*, arma::sword> out;
    out.reserve(list.size());
    arma::sword i = 0;
    for (const auto& device : list) {
        out.emplace(device.get(), i++);
    }
    return out;
}

template <class T, class Ptr> arma::sword lookup(const std::unordered_map<const T*, arma::sword>& map, const Ptr& p) {
    if (!p) {
        return -1;
    }
    const auto it = map.find(p.get());
    return it == map.end() ? -1 : it->second;
}

class Compiler {
public:
    Compiler(const MultiCircuit& grid, Logger& logger, std::uint64_t t, bool use_stored_guess,
             bool control_remote_voltage, bool apply_temperature, BranchImpedanceMode tolerance_mode,
             bool control_taps_modules, bool control_taps_phase)
        : grid_(grid), logger_(logger), t_(t), use_stored_guess_(use_stored_guess),
          control_remote_voltage_(control_remote_voltage), apply_temperature_(apply_temperature),
          tolerance_mode_(tolerance_mode), control_taps_modules_(control_taps_modules),
          control_taps_phase_(control_taps_phase),
          nc_(sizeOf(grid.buses),
              sizeOf(grid.dc_lines) + sizeOf(grid.lines) + sizeOf(grid.series_reactances) + sizeOf(grid.switches) +
                  sizeOf(grid.transformers) + sizeOf(grid.upfcs) + sizeOf(grid.windings),
              sizeOf(grid.hvdc_lines), sizeOf(grid.vscs),
              sizeOf(grid.loads) + sizeOf(grid.static_generators) + sizeOf(grid.external_grids) +
                  sizeOf(grid.current_injections),
              sizeOf(grid.generators), sizeOf(grid.batteries), sizeOf(grid.shunts) + sizeOf(grid.controllable_shunts),
              grid.Sbase, t),
          bus_pos_(positions(grid.buses)), marks_(grid.buses.size(), 0) {
        connected_.reserve(nc_.passive_branch_data.nelm);
    }

    NumericalCircuit run() {
        buses();
        loadLike();
        shunts();
        for (arma::uword g = 0; g < grid_.generators.size(); ++g) {
            generator(*grid_.generators[g], nc_.generator_data, g);
        }
        batteries();
        evenOutReactiveShares();
        branches();
        converters();
        hvdcLinks();
        ActiveBranchData& abd = nc_.active_branch_data;
        if (!abd.any_pf_control && nc_.vsc_data.nelm > 0) {
            abd.any_pf_control = true;
        }
        nc_.process_reducible_branches();
        return std::move(nc_);
    }

private:
    arma::sword busOf(const BusPtr& bus) const { return lookup(bus_pos_, bus); }

    // V1: bus a carries a voltage-controlling device with set point v, regulating bus b when remote applies.
    void registerVoltageControl(arma::sword a, arma::sword b, bool remote, const std::string& device, double v) {
        BusData& bd = nc_.bus_data;
        checkSubscript(static_cast<std::size_t>(a), bd.bus_types.n_elem);
        const bool useRemote = remote && b != -1 && b != a;
        if (useRemote && bd.bus_types(b) == static_cast<int>(BusMode::Slack)) {
            // The slack already fixes that voltage: a second controller there would make it a PQV bus.
            logger_.add_warning("Remote voltage control of a slack bus not applied", device, bd.names[b]);
            return;
        }
        if (bd.bus_types(a) != static_cast<int>(BusMode::Slack)) {
            if (useRemote) {
                bd.setBusTypeAt(b, static_cast<int>(BusMode::PQV));
                bd.setBusTypeAt(a, static_cast<int>(BusMode::P));
            } else {
                bd.setBusTypeAt(a, static_cast<int>(BusMode::PV));
            }
        }
        if (use_stored_guess_) {
            return;
        }
        if (marks_[a] != 0) {
            const double vm = std::abs(bd.Vbus(a));
            if (!(vm == v)) {
                logger_.add_error("Different control voltage set points", device, fixedSixDecimals(v),
                                  fixedSixDecimals(vm));
            }
        } else if (useRemote) {
            bd.Vbus(b) = {v, 0.0};
            marks_[b] = 1;
        } else {
            bd.Vbus(a) = {v, 0.0};
            marks_[a] = 1;
        }
    }

    // V2, on the marks as step 8 left them: a converter's control is seen by no other control.
    void registerConverterVoltageControl(arma::sword g, const std::string& device, double v) {
        BusData& bd = nc_.bus_data;
        checkSubscript(static_cast<std::size_t>(g), bd.bus_types.n_elem);
        if (bd.bus_types(g) != static_cast<int>(BusMode::Slack)) {
            bd.is_p_controlled[g] = true;
            bd.is_vm_controlled[g] = true;
        }
        if (use_stored_guess_) {
            return;
        }
        if (marks_[g] == 0) {
            bd.Vbus(g) = {v, 0.0};
        } else if (!(std::abs(bd.Vbus(g)) == v)) {
            logger_.add_error("Different control voltage set points", bd.names[g], fixedSixDecimals(v),
                              fixedSixDecimals(std::abs(bd.Vbus(g))));
        }
    }

    void buses() {
        BusData& bd = nc_.bus_data;
        const auto areas = positions(grid_.areas);
        const auto substations = positions(grid_.substations);
        for (arma::uword i = 0; i < grid_.buses.size(); ++i) {
            const Bus& bus = *grid_.buses[i];
            bd.names[i] = bus.name;
            bd.idtag[i] = bus.idtag;
            bd.Vmin(i) = bus.vmin;
            bd.Vmax(i) = bus.vmax;
            bd.Vnom(i) = bus.Vnom;
            bd.cost_v(i) = bus.Vm_cost;
            bd.Vbus(i) = use_stored_guess_ ? std::polar(bus.Vm0, bus.Va0) : std::complex<double>(1.0, 0.0);
            bd.is_dc(i) = bus.is_dc ? 1 : 0;
            bd.angle_min(i) = bus.angle_min;
            bd.angle_max(i) = bus.angle_max;
            bd.setBusTypeAt(i, static_cast<int>(bus.is_slack ? BusMode::Slack : BusMode::PQ));
            bd.substations(i) = lookup(substations, bus.substation);
            bd.areas(i) = lookup(areas, bus.area);
            bd.active(i) = bus.active.get(t_) ? 1 : 0;
        }
    }

    // The bus of an injection: -1 (and the row stays as constructed, out of service) when it has none or when it
    // is not one of the grid's buses.
    // The fields every injection row shares, once its bus is known.
    template <class Block, class D> static void injectionCommon(Block& blk, arma::uword r, arma::sword b, const D& d) {
        blk.bus_idx(r) = b;
        blk.names[r] = d.name;
        blk.idtag[r] = d.idtag;
        blk.mttf(r) = d.mttf;
        blk.mttr(r) = d.mttr;
    }

    template <class D> arma::sword injectionBus(const D& device, Int64Vector& bus_idx, arma::uword r) const {
        const arma::sword b = device.bus ? busOf(device.bus) : -1;
        if (b < 0) {
            bus_idx(r) = -1;
            logger_.add_warning("Device without a bus left out", device.name, std::string(), std::string(),
                                deviceTypeToString(device.device_type));
        }
        return b;
    }

    void loadLike() {
        LoadData& ld = nc_.load_data;
        BusData& bd = nc_.bus_data;
        arma::uword r = 0;
        for (const auto& p : grid_.loads) {
            const Load& d = *p;
            const arma::sword b = injectionBus(d, ld.bus_idx, r);
            if (b >= 0) {
                injectionCommon(ld, r, b, d);
                const double Q = d.Q.get(t_);
                const double Ii = d.Ii.get(t_);
                const double B = d.B.get(t_);
                ld.S(r) = {d.P.get(t_), Q};
                ld.I(r) = {d.Ir.get(t_), Ii};
                ld.Y(r) = {d.G.get(t_), B};
                const bool active = d.active.get(t_);
                ld.active(r) = active ? 1 : 0;
                ld.cost(r) = d.cost.get(t_);
                if (active) {
                    bd.q_fixed(b) -= Q;
                    bd.ii_fixed(b) -= Ii;
                    bd.b_fixed(b) -= B;
                }
            }
            ++r;
        }
        // Generation is stored with a load's sign (negated), matching the positive injection in q_fixed.
        for (const auto& p : grid_.static_generators) {
            const StaticGenerator& d = *p;
            const arma::sword b = injectionBus(d, ld.bus_idx, r);
            if (b >= 0) {
                ld.bus_idx(r) = b;
                ld.names[r] = d.name;
                ld.idtag[r] = d.idtag;
                const double Q = d.Q.get(t_);
                ld.S(r) = -std::complex<double>(d.P.get(t_), Q);
                const bool active = d.active.get(t_);
                ld.active(r) = active ? 1 : 0;
                ld.cost(r) = d.cost.get(t_);
                if (active) {
                    bd.q_fixed(b) += Q;
                }
            }
            ++r;
        }
        for (const auto& p : grid_.external_grids) {
            const ExternalGrid& d = *p;
            const arma::sword b = injectionBus(d, ld.bus_idx, r);
            if (b >= 0) {
                ld.bus_idx(r) = b;
                ld.names[r] = d.name;
                ld.idtag[r] = d.idtag;
                const bool active = d.active.get(t_);
                // An external grid out of service controls nothing.
                if (active && d.mode == ExternalGridMode::VD) {
                    bd.setBusTypeAt(b, static_cast<int>(BusMode::Slack));
                } else if (active && d.mode == ExternalGridMode::PV) {
                    registerVoltageControl(b, -1, false, d.bus->name, d.Vm.get(t_));
                }
                const double Q = d.Q.get(t_);
                ld.S(r) -= std::complex<double>(d.P.get(t_), Q);
                ld.active(r) = active ? 1 : 0;
                if (active) {
                    bd.q_fixed(b) += Q;
                }
            }
            ++r;
        }
        for (const auto& p : grid_.current_injections) {
            const CurrentInjection& d = *p;
            const arma::sword b = injectionBus(d, ld.bus_idx, r);
            if (b >= 0) {
                injectionCommon(ld, r, b, d);
                const double Ii = d.Ii.get(t_);
                ld.I(r) = -std::complex<double>(d.Ir.get(t_), Ii);
                const bool active = d.active.get(t_);
                ld.active(r) = active ? 1 : 0;
                ld.cost(r) = d.cost.get(t_);
                if (active) {
                    bd.ii_fixed(b) += Ii;
                }
            }
            ++r;
        }
    }

    void shunts() {
        ShuntData& sd = nc_.shunt_data;
        BusData& bd = nc_.bus_data;
        arma::uword r = 0;
        for (const auto& p : grid_.shunts) {
            const Shunt& d = *p;
            const arma::sword b = injectionBus(d, sd.bus_idx, r);
            if (b >= 0) {
                injectionCommon(sd, r, b, d);
                const bool active = d.active.get(t_);
                sd.active(r) = active ? 1 : 0;
                const double B = d.B.get(t_);
                sd.Y(r) = {d.G.get(t_), B};
                if (active) {
                    bd.b_fixed(b) += B;
                }
            }
            ++r;
        }
        for (const auto& p : grid_.controllable_shunts) {
            const ControllableShunt& d = *p;
            const arma::sword b = injectionBus(d, sd.bus_idx, r);
            if (b >= 0) {
                injectionCommon(sd, r, b, d);
                sd.controllable(r) = d.is_controlled ? 1 : 0;
                const double vset = d.vset.get(t_);
                sd.vset(r) = vset;
                const double B = d.B.get(t_);
                // B(t) is already in the bus admittance: the regulating range is what the steps add to it or take
                // from it, at the voltage the shunt holds. Without steps the range is the wide default.
                const double reach = d.b_steps.empty() ? 0.0 : B;
                const double v2 = d.b_steps.empty() ? 1.0 : vset * vset;
                sd.qmin(r) = (d.get_bmin() - reach) * v2;
                sd.qmax(r) = (d.get_bmax() - reach) * v2;
                sd.Y(r) = {d.G.get(t_), B};
                const bool active = d.active.get(t_);
                sd.active(r) = active ? 1 : 0;
                sd.cost(r) = d.cost.get(t_);
                if (d.is_controlled && active) {
                    const BusPtr control = d.control_bus.get(t_);
                    const arma::sword c = busOf(control);
                    sd.controllable_bus_idx(r) = c;
                    registerVoltageControl(b, c, control && control_remote_voltage_, d.bus->name, vset);
                }
                if (active) {
                    if (d.is_controlled) {
                        bd.q_shared_total(b) += B;
                        sd.q_share(r) = B;
                    } else {
                        bd.b_fixed(b) += B;
                    }
                }
            }
            ++r;
        }
    }

    void generator(const Generator& d, GeneratorData& gd, arma::uword g) {
        BusData& bd = nc_.bus_data;
        const arma::sword b = injectionBus(d, gd.bus_idx, g);
        if (b < 0) {
            return;
        }
        gd.bus_idx(g) = b;
        gd.names[g] = d.name;
        gd.idtag[g] = d.idtag;
        gd.mttf(g) = d.mttf;
        gd.mttr(g) = d.mttr;
        gd.controllable(g) = d.is_controlled ? 1 : 0;
        gd.installed_p(g) = d.Snom;
        gd.r0(g) = d.R0;
        gd.r1(g) = d.R1;
        gd.r2(g) = d.R2;
        gd.x0(g) = d.X0;
        gd.x1(g) = d.X1;
        gd.x2(g) = d.X2;
        gd.availability(g) = 1.0;
        gd.ramp_up(g) = d.RampUp;
        gd.ramp_down(g) = d.RampDown;
        gd.min_time_up(g) = d.MinTimeUp;
        gd.min_time_down(g) = d.MinTimeDown;
        gd.dispatchable(g) = d.enabled_dispatch ? 1 : 0;
        gd.pmax(g) = d.Pmax.get(t_);
        gd.pmin(g) = d.Pmin.get(t_);
        gd.snom(g) = d.Snom;
        bd.installed_power(b) += d.Snom;

        const double P = d.P.get(t_);
        const bool active = d.active.get(t_);
        gd.p(g) = P;
        gd.active(g) = active ? 1 : 0;
        gd.pf(g) = d.Pf.get(t_);
        const double vset = d.Vset.get(t_);
        gd.v(g) = vset;
        gd.cost_0(g) = d.Cost0.get(t_);
        gd.cost_1(g) = d.cost.get(t_);
        gd.cost_2(g) = d.Cost2.get(t_);

        if (active) {
            if (d.srap_enabled.get(t_) && P > 0.0) {
                bd.srap_available_power(b) += P;
            }
            if (d.is_controlled) {
                const BusPtr control = d.control_bus.get(t_);
                const arma::sword c = busOf(control);
                gd.controllable_bus_idx(g) = c;
                registerVoltageControl(b, c, control && control_remote_voltage_, d.bus->name, vset);
            }
        }
        if (d.use_reactive_power_curve) {
            const auto [qmin, qmax] = d.q_curve.get_q_limits(P);
            gd.qmin(g) = qmin;
            gd.qmax(g) = qmax;
        } else {
            gd.qmin(g) = d.qmin_set.get(t_);
            gd.qmax(g) = d.qmax_set.get(t_);
        }
        if (active) {
            if (d.is_controlled) {
                gd.q_share(g) = gd.p(g);
                bd.addQSharedTotalAt(b, gd.p(g));
            } else {
                const double pf = gd.pf(g);
                const double s = (pf + 1e-20) / std::abs(pf + 1e-20);
                bd.addQFixedAt(b, gd.p(g) * s * std::sqrt((1.0 - pf * pf) / (pf * pf + 1e-20)));
            }
        }
    }

    void batteries() {
        BatteryData& bt = nc_.battery_data;
        for (arma::uword i = 0; i < grid_.batteries.size(); ++i) {
            const Battery& d = *grid_.batteries[i];
            generator(d, bt, i);
            bt.enom(i) = d.Enom;
            bt.e_min(i) = d.Enom * d.min_soc;
            bt.e_max(i) = d.Enom * d.max_soc;
            bt.min_soc(i) = d.min_soc;
            bt.max_soc(i) = d.max_soc;
            bt.soc_0(i) = d.soc_0;
            bt.discharge_efficiency(i) = d.discharge_efficiency;
            bt.charge_efficiency(i) = d.charge_efficiency;
            bt.efficiency(i) = (d.discharge_efficiency + d.charge_efficiency) * 0.5;
        }
    }

    // The reactive power of a bus is split among its voltage-controlling devices by their P. Where those weights sum
    // to 0 (synchronous condensers, units at P = 0) the split falls back to Snom, or to equal parts when a sharing
    // device has no Snom, so that the devices still carry the bus's reactive power.
    void evenOutReactiveShares() {
        BusData& bd = nc_.bus_data;
        GeneratorData& gd = nc_.generator_data;
        BatteryData& bt = nc_.battery_data;
        ShuntData& sd = nc_.shunt_data;
        const arma::uword nbus = bd.nbus;
        std::vector<arma::uword> count(nbus, 0);
        std::vector<bool> all_snom(nbus, true);
        const auto sharing = [](const GeneratorData& d, arma::uword i) {
            return d.active(i) != 0 && d.controllable(i) != 0 && d.bus_idx(i) >= 0;
        };
        const auto shuntSharing = [&sd](arma::uword i) {
            return sd.active(i) != 0 && sd.controllable(i) != 0 && sd.bus_idx(i) >= 0;
        };
        bool any = false;
        const auto tally = [&](const GeneratorData& d) {
            for (arma::uword i = 0; i < d.nelm; ++i) {
                if (sharing(d, i)) {
                    const auto b = static_cast<arma::uword>(d.bus_idx(i));
                    ++count[b];
                    all_snom[b] = all_snom[b] && d.snom(i) > 0.0;
                    any = any || bd.q_shared_total(b) == 0.0;
                }
            }
        };
        tally(gd);
        tally(bt);
        for (arma::uword i = 0; i < sd.nelm; ++i) {
            if (shuntSharing(i)) {
                const auto b = static_cast<arma::uword>(sd.bus_idx(i));
                ++count[b];
                all_snom[b] = false;
                any = any || bd.q_shared_total(b) == 0.0;
            }
        }
        if (!any) {
            return;
        }
        std::vector<bool> redo(nbus, false);
        for (arma::uword b = 0; b < nbus; ++b) {
            if (count[b] > 0 && bd.q_shared_total(b) == 0.0) {
                redo[b] = true;
            }
        }
        const auto spread = [&](GeneratorData& d) {
            for (arma::uword i = 0; i < d.nelm; ++i) {
                if (sharing(d, i) && redo[static_cast<arma::uword>(d.bus_idx(i))]) {
                    const auto b = static_cast<arma::uword>(d.bus_idx(i));
                    d.q_share(i) = all_snom[b] ? d.snom(i) : 1.0;
                    bd.q_shared_total(b) += d.q_share(i);
                }
            }
        };
        spread(gd);
        spread(bt);
        for (arma::uword i = 0; i < sd.nelm; ++i) {
            if (shuntSharing(i) && redo[static_cast<arma::uword>(sd.bus_idx(i))]) {
                const auto b = static_cast<arma::uword>(sd.bus_idx(i));
                sd.q_share(i) = 1.0;
                bd.q_shared_total(b) += 1.0;
            }
        }
    }

    double tolerated(double R, double tolerance) const {
        switch (tolerance_mode_) {
        case BranchImpedanceMode::Upper:
            return R * (1.0 + tolerance / 100.0);
        case BranchImpedanceMode::Lower:
            return R * (1.0 - tolerance / 100.0);
        default:
            return R;
        }
    }

    // The common part of every branch kind; false when an end is missing or not one of the grid's buses.
    bool branchCommon(const BranchParent& d, arma::uword k) {
        PassiveBranchData& br = nc_.passive_branch_data;
        const arma::sword f = busOf(d.bus_from);
        const arma::sword t = busOf(d.bus_to);
        if (f < 0 || t < 0) {
            br.active(k) = 0;
            return false;
        }
        br.names[k] = d.name;
        br.idtag[k] = d.idtag;
        br.mttf(k) = d.mttf;
        br.mttr(k) = d.mttr;
        const double rate = d.rate.get(t_);
        br.rates(k) = rate;
        br.active(k) = d.active.get(t_) ? 1 : 0;
        br.reducible[k] = d.reducible;
        br.contingency_rates(k) = rate * d.contingency_factor.get(t_);
        br.protection_rates(k) = rate * d.protection_rating_factor.get(t_);
        br.overload_cost(k) = d.cost.get(t_);
        // F, T and original_idx as setBranchConnection writes them; the two incidence matrices are built in one
        // pass at the end, since inserting entry by entry costs a tree node each.
        br.F(k) = f;
        br.T(k) = t;
        br.original_idx(k) = k;
        connected_.push_back(k);
        br.contingency_enabled(k) = d.contingency_enabled.get(t_) ? 1 : 0;
        br.monitor_loading(k) = d.monitor_loading.get(t_) ? 1 : 0;
        const auto [vf, vt] = d.get_virtual_taps();
        br.virtual_tap_f(k) = vf;
        br.virtual_tap_t(k) = vt;
        return true;
    }

    void branchControls(const ControllableBranchParent& d, arma::uword k) {
        ActiveBranchData& ab = nc_.active_branch_data;
        BusData& bd = nc_.bus_data;
        if (control_taps_phase_) {
            ab.tap_phase_control_mode[k] = d.tap_phase_control_mode.get(t_);
        }
        if (control_taps_modules_) {
            ab.tap_module_control_mode[k] = d.tap_module_control_mode.get(t_);
            BusPtr controlled = d.regulation_bus;
            if (!controlled) {
                controlled = d.bus_from;
                if (ab.tap_module_control_mode[k] == TapModuleControl::Vm) {
                    logger_.add_warning("Unspecified regulation bus", deviceTypeToString(d.device_type), d.name);
                }
            }
            ab.tap_controlled_buses(k) = busOf(controlled);
        }
        const double vset = d.vset.get(t_);
        ab.Pset(k) = d.Pset.get(t_) / nc_.Sbase;
        ab.Qset(k) = d.Qset.get(t_) / nc_.Sbase;
        ab.vset(k) = vset;
        ab.is_controlled(k) = 1;
        ab.tap_module(k) = d.tap_module.get(t_);
        ab.tap_module_min(k) = d.tap_module_min;
        ab.tap_module_max(k) = d.tap_module_max;
        ab.tap_angle(k) = d.tap_phase.get(t_);
        ab.tap_angle_min(k) = d.tap_phase_min;
        ab.tap_angle_max(k) = d.tap_phase_max;
        if (ab.tap_module_control_mode[k] != TapModuleControl::fixed ||
            ab.tap_phase_control_mode[k] != TapPhaseControl::fixed) {
            ab.any_pf_control = true;
        }
        if (!use_stored_guess_ && ab.tap_module_control_mode[k] == TapModuleControl::Vm) {
            ab.any_pf_control = true;
            const arma::sword c = ab.tap_controlled_buses(k);
            if (c < 0) {
                return; // the controlled bus is not in the grid: nothing to write a voltage into
            }
            if (marks_[c] != 0) {
                if (bd.Vbus(c) != std::complex<double>(vset, 0.0)) {
                    logger_.add_error("Different control voltage set points", bd.names[c], fixedSixDecimals(vset),
                                      fixedSixDecimals(std::abs(bd.Vbus(c))));
                }
            } else if (vset > 0.0) {
                bd.Vbus(c) = {vset, 0.0};
            } else {
                logger_.add_warning("Branch control voltage out of bounds", deviceTypeToString(d.device_type), d.name,
                                    fixedSixDecimals(vset));
            }
        }
    }

    void transformerLike(const Transformer2W& d, arma::uword k) {
        PassiveBranchData& br = nc_.passive_branch_data;
        const bool connected = branchCommon(d, k);
        branchControls(d, k);
        if (!connected) {
            return;
        }
        const double R = apply_temperature_ ? d.get_r_corrected(t_) : d.R;
        br.R(k) = tolerated(R, d.tolerance);
        br.X(k) = d.X;
        br.G(k) = d.G;
        br.B(k) = d.B;
        br.R0(k) = d.R0;
        br.X0(k) = d.X0;
        br.G0(k) = d.G0;
        br.B0(k) = d.B0;
        br.R2(k) = d.R2;
        br.X2(k) = d.X2;
        br.G2(k) = d.G2;
        br.B2(k) = d.B2;
        br.conn[k] = d.conn;
        nc_.active_branch_data.tap_module_tables.map[k] = &d.tap_changer.get_m_array();
        nc_.active_branch_data.tap_angle_tables.map[k] = &d.tap_changer.get_tau_array();
    }

    void branches() {
        PassiveBranchData& br = nc_.passive_branch_data;
        arma::uword k = 0;
        for (const auto& p : grid_.lines) {
            const Line& d = *p;
            if (branchCommon(d, k)) {
                const double R = apply_temperature_ ? d.R * ((d.temp_oper.get(t_) - d.temp_base) * d.alpha + 1.0) : d.R;
                br.R(k) = tolerated(R, d.tolerance);
                br.X(k) = d.X;
                br.B(k) = d.B;
                br.R0(k) = d.R0;
                br.X0(k) = d.X0;
                br.B0(k) = d.B0;
                br.R2(k) = d.R2;
                br.X2(k) = d.X2;
                br.B2(k) = d.B2;
            }
            ++k;
        }
        for (const auto& p : grid_.dc_lines) {
            const DcLine& d = *p;
            if (branchCommon(d, k)) {
                br.R(k) = tolerated(apply_temperature_ ? d.get_r_corrected(t_) : d.R, d.tolerance);
            }
            ++k;
        }
        for (const auto& p : grid_.transformers) {
            transformerLike(*p, k++);
        }
        for (const auto& p : grid_.windings) {
            transformerLike(*p, k++);
        }
        for (const auto& p : grid_.upfcs) {
            branchCommon(*p, k++);
        }
        for (const auto& p : grid_.series_reactances) {
            const SeriesReactance& d = *p;
            if (branchCommon(d, k)) {
                const double R = apply_temperature_ ? d.get_r_corrected(t_) : d.R;
                br.R(k) = tolerated(R, d.tolerance);
                br.X(k) = d.X;
                br.R0(k) = d.R0;
                br.X0(k) = d.X0;
                br.R2(k) = d.R2;
                br.X2(k) = d.X2;
            }
            ++k;
        }
        for (const auto& p : grid_.switches) {
            if (branchCommon(*p, k)) {
                br.reducible[k] = true;
            }
            ++k;
        }
        br.C_branch_bus_f = incidence(br.F, br.nbus);
        br.C_branch_bus_t = incidence(br.T, br.nbus);
    }

    // One entry of 1 at (k, ends[k]) for every connected branch k.
    IntSparseMatrix incidence(const Int64Vector& ends, arma::uword nbus) const {
        IntTriplets triplets;
        triplets.reserve(connected_.size());
        for (const arma::uword k : connected_) {
            triplets.add(k, static_cast<arma::uword>(ends(k)), 1);
        }
        return triplets.build(ends.n_elem, nbus);
    }

    // One converter control: the bus or converter whose quantity it acts on.
    void converterControl(const Vsc& d, arma::uword i, ConverterControlType mode, const PhysicalDevicePtr& dev,
                          double value, Int64Vector& bus_field, Int64Vector& branch_field,
                          const std::unordered_map<std::string, arma::sword>& bus_ids) {
        const bool voltage = mode == ConverterControlType::Vm_dc || mode == ConverterControlType::Vm_ac;
        if (dev && dev->device_type != DeviceType::BusDevice) {
            std::cerr << "the formulation does not allow for VSC remote control yet\n";
            branch_field(i) = static_cast<arma::sword>(i);
        } else if (dev) {
            const auto it = bus_ids.find(dev->idtag);
            if (it == bus_ids.end()) {
                throw std::out_of_range("invalid unordered_map<K, T> key");
            }
            bus_field(i) = it->second;
            if (voltage) {
                registerConverterVoltageControl(it->second, nc_.bus_data.names[it->second], value);
            }
        } else if (voltage) {
            const arma::sword b = busOf(mode == ConverterControlType::Vm_dc ? d.bus_from : d.bus_to);
            bus_field(i) = b;
            registerConverterVoltageControl(b, b >= 0 ? nc_.bus_data.names[b] : std::string(), value);
        } else {
            branch_field(i) = static_cast<arma::sword>(i);
        }
    }

    void converters() {
        if (grid_.vscs.empty()) {
            return;
        }
        VscData& vd = nc_.vsc_data;
        std::unordered_map<std::string, arma::sword> bus_ids;
        bus_ids.reserve(nc_.bus_data.idtag.size());
        for (std::size_t i = 0; i < nc_.bus_data.idtag.size(); ++i) {
            bus_ids.emplace(nc_.bus_data.idtag[i], static_cast<arma::sword>(i));
        }
        for (arma::uword i = 0; i < grid_.vscs.size(); ++i) {
            const Vsc& d = *grid_.vscs[i];
            vd.names[i] = d.name;
            vd.idtag[i] = d.idtag;
            vd.mttf(i) = d.mttf;
            vd.mttr(i) = d.mttr;
            const double rate = d.rate.get(t_);
            vd.rates(i) = rate;
            vd.active(i) = d.active.get(t_) ? 1 : 0;
            vd.contingency_rates(i) = rate * d.contingency_factor.get(t_);
            vd.protection_rates(i) = rate * d.protection_rating_factor.get(t_);
            vd.overload_cost(i) = d.cost.get(t_);
            if (!connectedOrLeftOut(vd, i, busOf(d.bus_from), busOf(d.bus_to), "Vsc", d.name)) {
                continue;
            }
            vd.setBranchConnection(i, static_cast<std::uint64_t>(busOf(d.bus_from)),
                                   static_cast<std::uint64_t>(busOf(d.bus_to)));
            vd.contingency_enabled(i) = d.contingency_enabled.get(t_) ? 1 : 0;
            vd.monitor_loading(i) = d.monitor_loading.get(t_) ? 1 : 0;
            vd.control1[i] = d.control1.get(t_);
            vd.control2[i] = d.control2.get(t_);
            vd.control1_val(i) = d.control1_val.get(t_);
            vd.control2_val(i) = d.control2_val.get(t_);
            converterControl(d, i, vd.control1[i], d.control1_dev.get(t_), vd.control1_val(i), vd.control1_bus_idx,
                             vd.control1_branch_idx, bus_ids);
            converterControl(d, i, vd.control2[i], d.control2_dev.get(t_), vd.control2_val(i), vd.control2_bus_idx,
                             vd.control2_branch_idx, bus_ids);
            vd.Kdp(i) = d.kdp;
            vd.alpha1(i) = d.alpha1;
            vd.alpha2(i) = d.alpha2;
            vd.alpha3(i) = d.alpha3;
        }
    }

    // A converter or link whose bus did not resolve (an archive reference to nothing) is left out of the circuit:
    // its row stays out of service with no end bus (-1), so no island takes it and no matrix has its entry.
    bool connectedOrLeftOut(BranchParentData& d, arma::uword i, arma::sword f, arma::sword t, const char* kind,
                            const std::string& name) {
        if (f >= 0 && t >= 0) {
            return true;
        }
        d.active(i) = 0;
        d.F(i) = -1;
        d.T(i) = -1;
        logger_.add_warning("Device without a bus left out", name, std::string(), std::string(), kind);
        return false;
    }

    void hvdcLinks() {
        HvdcData& hd = nc_.hvdc_data;
        const double c = std::cos(1.0471975511965976);
        for (arma::uword i = 0; i < grid_.hvdc_lines.size(); ++i) {
            const HvdcLine& d = *grid_.hvdc_lines[i];
            const arma::sword f = busOf(d.bus_from);
            const arma::sword t = busOf(d.bus_to);
            hd.names[i] = d.name;
            hd.idtag[i] = d.idtag;
            if (!connectedOrLeftOut(hd, i, f, t, "HvdcLine", d.name)) {
                continue;
            }
            hd.setBranchConnection(i, static_cast<std::uint64_t>(f), static_cast<std::uint64_t>(t));
            hd.dispatchable(i) = d.dispatchable ? 1 : 0;
            hd.names[i] = d.name;
            hd.idtag[i] = d.idtag;
            const double rate = d.rate.get(t_);
            hd.rates(i) = rate;
            const bool active = d.active.get(t_);
            hd.active(i) = active ? 1 : 0;
            hd.contingency_rates(i) = rate * d.contingency_factor.get(t_);
            hd.protection_rates(i) = rate * d.protection_rating_factor.get(t_);
            hd.angle_droop(i) = d.angle_droop.get(t_);
            hd.control_mode[i] = d.control_mode;
            const double P = d.Pset.get(t_);
            hd.Pset(i) = P;
            hd.r(i) = d.r;
            const double vf = d.Vset_f.get(t_);
            const double vt = d.Vset_t.get(t_);
            hd.Vset_f(i) = vf;
            hd.Vset_t(i) = vt;
            if (active) {
                registerVoltageControl(f, -1, true, d.bus_from->name, vf);
                registerVoltageControl(t, -1, true, d.bus_to->name, vt);
            }
            hd.Vnf(i) = d.bus_from->Vnom;
            hd.Vnt(i) = d.bus_to->Vnom;
            hd.Qmin_f(i) = std::tan(d.min_firing_angle_f) * P;
            hd.Qmax_f(i) = std::tan(std::acos((std::cos(d.max_firing_angle_f) + c) * 0.5)) * P;
            hd.Qmin_t(i) = std::tan(d.min_firing_angle_t) * P;
            hd.Qmax_t(i) = std::tan(std::acos((std::cos(d.max_firing_angle_t) + c) * 0.5)) * P;
        }
    }

    const MultiCircuit& grid_;
    Logger& logger_;
    std::uint64_t t_;
    bool use_stored_guess_;
    bool control_remote_voltage_;
    bool apply_temperature_;
    BranchImpedanceMode tolerance_mode_;
    bool control_taps_modules_;
    bool control_taps_phase_;
    NumericalCircuit nc_;
    std::unordered_map<const Bus*, arma::sword> bus_pos_;
    std::vector<arma::uword> connected_; // branch rows with both buses
    std::vector<char> marks_;            // a voltage-controlling device has written its set point into the bus's Vbus
};

} // namespace

NumericalCircuit compile(const MultiCircuit& grid, Logger& logger, std::uint64_t t_idx, bool use_stored_guess,
                         bool control_remote_voltage, bool apply_temperature, BranchImpedanceMode branch_tolerance_mode,
                         bool control_taps_modules, bool control_taps_phase) {
    // Every profile has one value per time step: a later index would fail deep inside, on whichever device comes
    // first, with a text that names neither.
    if (t_idx >= grid.time_array.size()) {
        throw std::out_of_range("Index out of range for time steps: time index " + std::to_string(t_idx) + " with " +
                                std::to_string(grid.time_array.size()) + " time steps");
    }
    Compiler compiler(grid, logger, t_idx, use_stored_guess, control_remote_voltage, apply_temperature,
                      branch_tolerance_mode, control_taps_modules, control_taps_phase);
    return compiler.run();
}

} // namespace ondrix
