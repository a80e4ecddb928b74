/*
 * Fills the bus, load, shunt, generator and battery rows of nc_ in two passes. The plan methods
 * give each device a row and a bus and write what holds over the study; the step methods read what
 * moves at t_, add the devices in service to the shared bus sums (q_fixed, ii_fixed, b_fixed,
 * q_shared_total) and register their voltage controls. A single compile, where planning_ is false,
 * does part of the step's work while planning. evenOutReactiveShares has to follow the generators,
 * batteries and shunts, since it reads the finished q_shared_total.
 */
#include "numerical/compile_plan_impl.h"

#include "core/enum_texts.h"
#include "core/unlogged_warnings.h"

#include <cmath>

namespace ondrix {

using namespace compile_parts;

// In a single compile this already does the work of generators(). Running that for the same step
// as well would add the units' reactive power and shares to the bus sums twice.
void CompilePlan::Impl::planGenerators() {
    Shared& tab = own();
    for (arma::uword g = 0; g < grid_->generators.size(); ++g) {
        const Generator& d = *grid_->generators[g];
        planGenerator(d, nc_.generator_data, g, tab.generator_bus, generator_memo_[g], tab.generator_fixed[g],
                      tab.generator_series);
        if (!planning_) {
            // A single compile reads the step's values while the unit is at hand (its plan has no series).
            generator(d, nc_.generator_data, g, tab.generator_bus[g], generator_control_[g], tab.generator_fixed[g]);
        }
    }
}

void CompilePlan::Impl::generators() {
    const Shared& tab = tables();
    // The moving values go into the rows first, because a unit with fixed state takes its P, Pf
    // and Vset from its row and not from its profiles.
    unitSeries(nc_.generator_data, tab.generator_series);
    for (arma::uword g = 0; g < grid_->generators.size(); ++g) {
        generator(*grid_->generators[g], nc_.generator_data, g, tab.generator_bus[g], generator_control_[g],
                  tab.generator_fixed[g]);
    }
}

// Writes the bus rows and sets each bus to Slack or PQ from its own flag. External grids and
// voltage-controlling devices change or register on top of that later, so the buses have to be
// planned before the devices' step work.
void CompilePlan::Impl::planBuses() {
    Shared& tab = own();
    BusData& bd = nc_.bus_data;
    Positions<Area>& areas = area_pos_;
    Positions<Substation>& substations = substation_pos_;
    // The position tables are filled before the loop, whose lookups turn each bus's area and
    // substation into an index.
    areas.assign(grid_->areas);
    substations.assign(grid_->substations);
    for (arma::uword i = 0; i < grid_->buses.size(); ++i) {
        const Bus& bus = *grid_->buses[i];
        putText(bd.names[i], bus.name);
        putText(bd.idtag[i], bus.idtag);
        bd.Vmin(i) = bus.vmin;
        bd.Vmax(i) = bus.vmax;
        bd.Vnom(i) = bus.Vnom;
        bd.cost_v(i) = bus.Vm_cost;
        // A stored guess: its magnitude now, its angle when the step ends (storedAngles).
        bd.Vbus(i) = {use_stored_guess_ ? bus.Vm0 : 1.0, 0.0};
        bd.is_dc(i) = bus.is_dc ? 1 : 0;
        bd.angle_min(i) = bus.angle_min;
        bd.angle_max(i) = bus.angle_max;
        bd.setBusTypeAt(i, static_cast<int>(bus.is_slack ? BusMode::Slack : BusMode::PQ));
        bd.substations(i) = lookup(substations, bus.substation);
        bd.areas(i) = lookup(areas, bus.area);
        if (fixed(bus.active)) {
            bd.active(i) = bus.active.get(0) ? 1 : 0;
        } else if (!planning_) {
            bd.active(i) = bus.active.get(t_) ? 1 : 0; // a single compile reads the step while the bus is at hand
        } else {
            tab.varying_buses.push_back(i);
        }
        if (planning_ && use_stored_guess_) {
            // A unit phasor with the stored angle in radians, so that Va0 = 0 gives 1 + 0j. One is
            // pushed for every bus, which keeps the list's index equal to the bus row.
            tab.stored_turns.push_back(std::polar(1.0, bus.Va0));
        }
    }
}

// Buses whose state holds had it written by planBuses; only those it listed as varying are read
// again.
void CompilePlan::Impl::buses() {
    const Shared& tab = tables();
    BusData& bd = nc_.bus_data;
    for (const arma::uword i : tab.varying_buses) {
        bd.active(i) = grid_->buses[i]->active.get(t_) ? 1 : 0;
    }
}

// Loads, static generators, external grids and current injections share one table, in that order,
// with r running on across the four lists. loadLike walks them in the same order, so r advances
// even for a device without a bus; otherwise the later rows would shift against their devices.
void CompilePlan::Impl::planLoadLike() {
    Shared& tab = own();
    LoadData& ld = nc_.load_data;
    tab.load_bus.assign(ld.nelm, -1);
    arma::uword r = 0;
    // The codes in load_fixed are: 0, read the profiles at the step; 1, everything stands in the
    // row; 2, a single compile has already read and summed the load; 3, only P and Q move.
    tab.load_fixed.assign(ld.nelm, 0);
    tab.load_powers.clear();
    // Rows whose profiles hold over the study get their values here; a step then reads them back from the
    // row to add them to the bus sums, as it would have read them from the profiles.
    for (const auto& p : grid_->loads) {
        const Load& d = *p;
        const arma::sword b = tab.load_bus[r] = planInjectionBus(d, ld, r, load_memo_[r]);
        if (b >= 0) {
            injectionCommon(ld, r, b, d);
            if (!planning_) {
                // A single compile reads the step's values while the load is at hand (2: done).
                loadValues(d, r, b);
                tab.load_fixed[r] = 2;
            } else if (fixed(d.P) && fixed(d.Q) && fixed(d.Ir) && fixed(d.Ii) && fixed(d.G) && fixed(d.B) &&
                       fixed(d.active) && fixed(d.cost)) {
                tab.load_fixed[r] = 1;
                ld.S(r) = {d.P.get(0), d.Q.get(0)};
                ld.I(r) = {d.Ir.get(0), d.Ii.get(0)};
                ld.Y(r) = {d.G.get(0), d.B.get(0)};
                ld.active(r) = d.active.get(0) ? 1 : 0;
                ld.cost(r) = d.cost.get(0);
            } else if (fixed(d.Ir) && fixed(d.Ii) && fixed(d.G) && fixed(d.B) && fixed(d.active) && fixed(d.cost)) {
                // The usual profile grid: the powers move, the rest holds.
                tab.load_fixed[r] = 3;
                ld.I(r) = {d.Ir.get(0), d.Ii.get(0)};
                ld.Y(r) = {d.G.get(0), d.B.get(0)};
                ld.active(r) = d.active.get(0) ? 1 : 0;
                ld.cost(r) = d.cost.get(0);
                // Loads take the first rows of the table, so r stays below the number of loads.
                // The resize does its work at the first such load and changes nothing at later
                // ones; other loads leave their slots unused.
                tab.load_powers.resize(grid_->loads.size());
                tab.load_powers[r] = {series(d.P), series(d.Q)};
            }
        }
        ++r;
    }
    for (const auto& p : grid_->static_generators) {
        const StaticGenerator& d = *p;
        const arma::sword b = tab.load_bus[r] = planInjectionBus(d, ld, r, load_memo_[r]);
        if (b >= 0) {
            ld.bus_idx(r) = b;
            putText(ld.names[r], d.name);
            putText(ld.idtag[r], d.idtag);
            if (fixed(d.P) && fixed(d.Q) && fixed(d.active) && fixed(d.cost)) {
                tab.load_fixed[r] = 1;
                // Generation is a negative load: P = 10 and Q = 3 are stored as -10 - 3j, and
                // loadLike turns the sign back when it adds to q_fixed.
                ld.S(r) = -std::complex<double>(d.P.get(0), d.Q.get(0));
                ld.active(r) = d.active.get(0) ? 1 : 0;
                ld.cost(r) = d.cost.get(0);
            }
        }
        ++r;
    }
    for (const auto& p : grid_->external_grids) {
        const arma::sword b = tab.load_bus[r] = planInjectionBus(*p, ld, r, load_memo_[r]);
        if (b >= 0) {
            ld.bus_idx(r) = b;
            putText(ld.names[r], p->name);
            putText(ld.idtag[r], p->idtag);
            ld.external_grid(r) = 1;
        }
        ++r;
    }
    for (const auto& p : grid_->current_injections) {
        const arma::sword b = tab.load_bus[r] = planInjectionBus(*p, ld, r, load_memo_[r]);
        if (b >= 0) {
            injectionCommon(ld, r, b, *p);
        }
        ++r;
    }
}

// Reads one load's profiles at t_ into its row. The bus sums count injection as positive, so
// consumption is subtracted: Q = 5 lowers q_fixed by 5. A load out of service keeps its values in
// the row but leaves the sums alone. b must be a valid bus index.
void CompilePlan::Impl::loadValues(const Load& d, arma::uword r, arma::sword b) {
    LoadData& ld = nc_.load_data;
    BusData& bd = nc_.bus_data;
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

void CompilePlan::Impl::loadLike() {
    const Shared& tab = tables();
    LoadData& ld = nc_.load_data;
    BusData& bd = nc_.bus_data;
    arma::uword r = 0;
    for (const auto& p : grid_->loads) {
        const Load& d = *p;
        const arma::sword b = tab.load_bus[r];
        if (tab.load_fixed[r] == 1) {
            if (injectionKept(d, b) && ld.active(r) != 0) {
                bd.q_fixed(b) -= ld.S(r).imag();
                bd.ii_fixed(b) -= ld.I(r).imag();
                bd.b_fixed(b) -= ld.Y(r).imag();
            }
        } else if (tab.load_fixed[r] == 3) {
            if (injectionKept(d, b)) {
                // As loadValues with the held values from the row.
                const double Q = valueOf(tab.load_powers[r].second);
                ld.S(r) = {valueOf(tab.load_powers[r].first), Q};
                if (ld.active(r) != 0) {
                    bd.q_fixed(b) -= Q;
                    bd.ii_fixed(b) -= ld.I(r).imag();
                    bd.b_fixed(b) -= ld.Y(r).imag();
                }
            }
        } else if (tab.load_fixed[r] == 0 && injectionKept(d, b)) {
            // Reached for code 0 alone. A row with code 2 matches none of the branches, since
            // planLoadLike has already put it into the sums and a second pass would count it
            // double.
            loadValues(d, r, b);
        }
        ++r;
    }
    // Generation is stored with a load's sign (negated), matching the positive injection in q_fixed.
    for (const auto& p : grid_->static_generators) {
        const StaticGenerator& d = *p;
        const arma::sword b = tab.load_bus[r];
        if (tab.load_fixed[r] == 1) {
            if (injectionKept(d, b) && ld.active(r) != 0) {
                // The row holds -Q, so the minus restores the generator's Q: a stored imaginary
                // part of -3 adds 3 to q_fixed.
                bd.q_fixed(b) += -ld.S(r).imag();
            }
        } else if (injectionKept(d, b)) {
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
    for (const auto& p : grid_->external_grids) {
        const ExternalGrid& d = *p;
        const arma::sword b = tab.load_bus[r];
        if (injectionKept(d, b)) {
            const bool active = d.active.get(t_);
            // An external grid out of service controls nothing.
            if (active && d.mode == ExternalGridMode::VD) {
                // This overrides the type planBuses gave the bus. The held angle is noted apart
                // from the type, as it comes from the grid's own profile at this step.
                bd.setBusTypeAt(b, static_cast<int>(BusMode::Slack));
                noteGridAngle(b, d.Va.get(t_));
            } else if (active && d.mode == ExternalGridMode::PV) {
                // The -1 and false say that no other bus is controlled: the grid's set point
                // applies where it is connected.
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
    for (const auto& p : grid_->current_injections) {
        const CurrentInjection& d = *p;
        const arma::sword b = tab.load_bus[r];
        if (injectionKept(d, b)) {
            const double Ii = d.Ii.get(t_);
            // Stored with a load's sign like the static generators, while ii_fixed takes Ii as a
            // positive injection.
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

// Shunts come first and controllable shunts after them in one table, the order in which shunts()
// walks it again. Rows without a bus keep -1 and are still counted, so that rows and devices stay
// aligned.
void CompilePlan::Impl::planShunts() {
    Shared& tab = own();
    ShuntData& sd = nc_.shunt_data;
    tab.shunt_bus.assign(sd.nelm, -1);
    shunt_control_.assign(sd.nelm, RememberedBus{});
    arma::uword r = 0;
    for (const auto& p : grid_->shunts) {
        const arma::sword b = tab.shunt_bus[r] = planInjectionBus(*p, sd, r, shunt_memo_[r]);
        if (b >= 0) {
            injectionCommon(sd, r, b, *p);
        }
        ++r;
    }
    for (const auto& p : grid_->controllable_shunts) {
        const arma::sword b = tab.shunt_bus[r] = planInjectionBus(*p, sd, r, shunt_memo_[r]);
        if (b >= 0) {
            injectionCommon(sd, r, b, *p);
            sd.controllable(r) = p->is_controlled ? 1 : 0;
        }
        ++r;
    }
}

void CompilePlan::Impl::shunts() {
    const Shared& tab = tables();
    ShuntData& sd = nc_.shunt_data;
    BusData& bd = nc_.bus_data;
    arma::uword r = 0;
    for (const auto& p : grid_->shunts) {
        const Shunt& d = *p;
        const arma::sword b = tab.shunt_bus[r];
        if (injectionKept(d, b)) {
            const bool active = d.active.get(t_);
            sd.active(r) = active ? 1 : 0;
            const double B = d.B.get(t_);
            sd.Y(r) = {d.G.get(t_), B};
            if (active) {
                // A shunt's B counts as positive in b_fixed, the opposite of a load's B, which is
                // subtracted.
                bd.b_fixed(b) += B;
            }
        }
        ++r;
    }
    for (const auto& p : grid_->controllable_shunts) {
        const ControllableShunt& d = *p;
        const arma::sword b = tab.shunt_bus[r];
        if (injectionKept(d, b)) {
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
            // Control is registered only while the shunt is in service, so one switched off does
            // not hold a voltage.
            if (d.is_controlled && active) {
                const BusPtr& control = valueAt(d.control_bus, t_);
                const arma::sword c = busOf(control, shunt_control_[r]);
                // A control bus is set but has no index in this grid: that is warned of, and the
                // negative index goes on into the row and the registration. An unset control bus
                // gives no warning.
                if (control && c < 0) {
                    warnForeignControl(d, *control, kForeignControlOwnBus);
                }
                sd.controllable_bus_idx(r) = c;
                registerVoltageControl(b, c, control && control_remote_voltage_, d.bus->name, vset);
            }
            if (active) {
                // A controlled shunt's B is a weight for sharing the bus's reactive power and goes
                // to q_shared_total. An uncontrolled one is a constant susceptance in b_fixed.
                // Adding it to both would count it twice.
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

// Plans one row for a generator or a battery, whose data extend the generator's. Beyond the static
// fields it decides how the steps treat the unit: with fixed_unit.fixed left at 0, generator()
// reads its profiles at every step; with 1, it works from the row, which series_out keeps up to
// date.
void CompilePlan::Impl::planGenerator(const Generator& d, GeneratorData& gd, arma::uword g,
                                      std::vector<arma::sword>& buses, RememberedBus& bus_memo, FixedUnit& fixed_unit,
                                      std::vector<UnitSeries>& series_out) {
    BusData& bd = nc_.bus_data;
    const arma::sword b = buses[g] = planInjectionBus(d, gd, g, bus_memo);
    // Without a bus the row keeps its initial values and fixed_unit stays unfixed; the step passes
    // the same negative bus to injectionKept before it touches the row.
    if (b < 0) {
        return;
    }
    gd.bus_idx(g) = b;
    putText(gd.names[g], d.name);
    putText(gd.idtag[g], d.idtag);
    gd.mttf(g) = d.mttf;
    gd.mttr(g) = d.mttr;
    gd.controllable(g) = d.is_controlled ? 1 : 0;
    gd.installed_p(g) = d.Snom;
    gd.rmpct(g) = d.rmpct;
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
    gd.snom(g) = d.Snom;
    // Counts the unit's Snom whether or not it is in service at a step.
    bd.installed_power(b) += d.Snom;
    // A unit whose state, reserve flag and controlled bus hold over the study gets here the values of the
    // profiles that hold too; a step reads the others into its row and applies its controls and shares from the
    // row.
    if (!(fixed(d.active) && fixed(d.srap_enabled) && fixed(d.control_bus))) {
        return;
    }
    fixed_unit.fixed = 1;
    // Sends each profile one of two ways: a value that holds goes straight into the row, a moving
    // one becomes an entry with row and field that unitSeries writes at each step.
    const auto take = [&](const Profile<double>& profile, UnitField field, double& value) {
        if (fixed(profile)) {
            value = profile.get(0);
        } else {
            series_out.push_back({g, field, series(profile)});
        }
    };
    take(d.Pmax, UnitField::Pmax, gd.pmax(g));
    take(d.Pmin, UnitField::Pmin, gd.pmin(g));
    take(d.P, UnitField::P, gd.p(g));
    gd.active(g) = d.active.get(0) ? 1 : 0;
    take(d.Pf, UnitField::Pf, gd.pf(g));
    take(d.Vset, UnitField::Vset, gd.v(g));
    take(d.Cost0, UnitField::Cost0, gd.cost_0(g));
    take(d.cost, UnitField::Cost1, gd.cost_1(g));
    take(d.Cost2, UnitField::Cost2, gd.cost_2(g));
    fixed_unit.srap = d.srap_enabled.get(0) ? 1 : 0;
    // The control bus is resolved once, as its profile holds. has_control is kept beside the index
    // to tell a control bus that is not in the grid (1 with a negative index) from none at all
    // (0).
    const BusPtr& control = valueAt(d.control_bus, 0);
    fixed_unit.has_control = control ? 1 : 0;
    fixed_unit.control = busOf(control);
    if (!d.use_reactive_power_curve) {
        take(d.qmin_set, UnitField::Qmin, gd.qmin(g));
        take(d.qmax_set, UnitField::Qmax, gd.qmax(g));
    } else if (fixed(d.P)) {
        // P holds, so its limits on the curve hold too and are worked out once. This reads
        // gd.p(g), which take has written above.
        const auto [qmin, qmax] = d.q_curve.get_q_limits(gd.p(g));
        gd.qmin(g) = qmin;
        gd.qmax(g) = qmax;
    } else {
        // P moves, so the limits have to be read off the curve at each step, after unitSeries has
        // written the new P.
        fixed_unit.curve = 1;
    }
}

// Writes the moving values of the units with fixed state into their rows. It must run before
// generator() in a step, or the limits, shares and set points would be worked out from the
// previous step's values.
void CompilePlan::Impl::unitSeries(GeneratorData& gd, const std::vector<UnitSeries>& list) const {
    for (const UnitSeries& s : list) {
        const double v = valueOf(s.series);
        switch (s.field) {
        case UnitField::Pmax:
            gd.pmax(s.row) = v;
            break;
        case UnitField::Pmin:
            gd.pmin(s.row) = v;
            break;
        case UnitField::P:
            gd.p(s.row) = v;
            break;
        case UnitField::Pf:
            gd.pf(s.row) = v;
            break;
        case UnitField::Vset:
            gd.v(s.row) = v;
            break;
        case UnitField::Cost0:
            gd.cost_0(s.row) = v;
            break;
        case UnitField::Cost1:
            gd.cost_1(s.row) = v;
            break;
        case UnitField::Cost2:
            gd.cost_2(s.row) = v;
            break;
        case UnitField::Qmin:
            gd.qmin(s.row) = v;
            break;
        case UnitField::Qmax:
            gd.qmax(s.row) = v;
            break;
        }
    }
}

// Applies one unit to the step. A unit with fixed state goes by its row through fixedUnit; any
// other has its profiles read here. Both ways end in the same effects on the buses: reserve power,
// voltage control and reactive share.
void CompilePlan::Impl::generator(const Generator& d, GeneratorData& gd, arma::uword g, arma::sword b,
                                  RememberedBus& control_memo, const FixedUnit& fixed_unit) {
    BusData& bd = nc_.bus_data;
    if (!injectionKept(d, b)) {
        return;
    }
    if (fixed_unit.fixed != 0) {
        if (fixed_unit.curve != 0) {
            const auto [qmin, qmax] = d.q_curve.get_q_limits(gd.p(g));
            gd.qmin(g) = qmin;
            gd.qmax(g) = qmax;
        }
        fixedUnit(d, gd, g, b, fixed_unit);
        return;
    }
    gd.pmax(g) = d.Pmax.get(t_);
    gd.pmin(g) = d.Pmin.get(t_);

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
        // Only a unit that is producing offers power to reduce, so a charging battery with P below
        // 0 adds nothing.
        if (d.srap_enabled.get(t_) && P > 0.0) {
            bd.srap_available_power(b) += P;
        }
        if (d.is_controlled) {
            const BusPtr& control = valueAt(d.control_bus, t_);
            const arma::sword c = busOf(control, control_memo);
            if (control && c < 0) {
                warnForeignControl(d, *control, kForeignControlOwnBus);
            }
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
        // reactiveShare reads P and Pf from the row, so it comes after both have been written.
        reactiveShare(gd, g, b, d.is_controlled);
    }
}

// A controlling unit's reactive power is left to the solve and it registers P as its weight in the
// bus's sharing; with P = 0 the weight is 0, which evenOutReactiveShares may replace. Any other
// unit injects the fixed Q that follows from its P and power factor.
void CompilePlan::Impl::reactiveShare(GeneratorData& gd, arma::uword g, arma::sword b, bool controlled) {
    BusData& bd = nc_.bus_data;
    if (controlled) {
        gd.q_share(g) = gd.p(g);
        bd.addQSharedTotalAt(b, gd.p(g));
    } else {
        const double pf = gd.pf(g);
        // The sign of pf becomes the sign of Q, and the root is the tangent of the power-factor
        // angle: P = 100 with pf = 0.8 gives sqrt(0.36 / 0.64) = 0.75 and Q = 75, with pf = -0.8
        // it gives -75. The 1e-20 keeps pf = 0 from dividing by zero.
        const double s = (pf + 1e-20) / std::abs(pf + 1e-20);
        bd.addQFixedAt(b, gd.p(g) * s * std::sqrt((1.0 - pf * pf) / (pf * pf + 1e-20)));
    }
}

// Does for a unit with fixed state what generator() does from profiles, reading state, P and set
// point from the row. It relies on planGenerator and, for moving values, unitSeries having filled
// that row.
void CompilePlan::Impl::fixedUnit(const Generator& d, GeneratorData& gd, arma::uword g, arma::sword b,
                                  const FixedUnit& u) {
    BusData& bd = nc_.bus_data;
    const bool active = gd.active(g) != 0;
    const bool controlled = gd.controllable(g) != 0;
    const double P = gd.p(g);
    if (active) {
        if (u.srap != 0 && P > 0.0) {
            bd.srap_available_power(b) += P;
        }
        if (controlled) {
            if (u.has_control != 0 && u.control < 0) {
                // Step 0 stands for every step here, because a unit gets this far only when its
                // control_bus profile holds. has_control ensures that the pointer dereferenced is
                // not null.
                warnForeignControl(d, *valueAt(d.control_bus, 0), kForeignControlOwnBus);
            }
            gd.controllable_bus_idx(g) = u.control;
            registerVoltageControl(b, u.control, u.has_control != 0 && control_remote_voltage_, bd.names[b], gd.v(g));
        }
        reactiveShare(gd, g, b, controlled);
    }
}

// Batteries pass through the same planning as generators, with their own bus, control and series
// tables, so that equal row numbers of the two kinds do not collide. Their energy data follow from
// fields without profiles and are written once.
void CompilePlan::Impl::planBatteries() {
    Shared& tab = own();
    BatteryData& bt = nc_.battery_data;
    tab.battery_bus.assign(grid_->batteries.size(), 0);
    battery_control_.assign(grid_->batteries.size(), RememberedBus{});
    tab.battery_fixed.assign(grid_->batteries.size(), FixedUnit{});
    for (arma::uword i = 0; i < grid_->batteries.size(); ++i) {
        const Battery& d = *grid_->batteries[i];
        planGenerator(d, bt, i, tab.battery_bus, battery_memo_[i], tab.battery_fixed[i], tab.battery_series);
        bt.enom(i) = d.Enom;
        // States of charge are fractions of Enom: with Enom = 100, min_soc = 0.2 and max_soc = 0.9
        // the energy stays between 20 and 90.
        bt.e_min(i) = d.Enom * d.min_soc;
        bt.e_max(i) = d.Enom * d.max_soc;
        bt.min_soc(i) = d.min_soc;
        bt.max_soc(i) = d.max_soc;
        bt.soc_0(i) = d.soc_0;
        bt.discharge_efficiency(i) = d.discharge_efficiency;
        bt.charge_efficiency(i) = d.charge_efficiency;
        // The plain mean of both directions: 0.95 and 0.85 give 0.9.
        bt.efficiency(i) = (d.discharge_efficiency + d.charge_efficiency) * 0.5;
        if (!planning_) {
            generator(d, bt, i, tab.battery_bus[i], battery_control_[i], tab.battery_fixed[i]);
        }
    }
}

void CompilePlan::Impl::batteries() {
    const Shared& tab = tables();
    unitSeries(nc_.battery_data, tab.battery_series);
    for (arma::uword i = 0; i < grid_->batteries.size(); ++i) {
        generator(*grid_->batteries[i], nc_.battery_data, i, tab.battery_bus[i], battery_control_[i],
                  tab.battery_fixed[i]);
    }
}

// Gives new weights to the buses whose sharing devices sum to exactly zero, as when all their
// units stand at P = 0: dividing by that total would be impossible. Units with Snom 100 and 50
// then get weights 100 and 50 and a total of 150. If a sharing unit there has no positive Snom, or
// a shunt shares too, every device weighs 1. Buses with another total keep their weights.
void CompilePlan::Impl::evenOutReactiveShares() {
    BusData& bd = nc_.bus_data;
    GeneratorData& gd = nc_.generator_data;
    BatteryData& bt = nc_.battery_data;
    ShuntData& sd = nc_.shunt_data;
    const arma::uword nbus = bd.nbus;
    std::vector<arma::uword>& count = share_count_;
    std::vector<char>& all_snom = share_all_snom_;
    // The work arrays are members reused between steps, so what the last step left has to be
    // cleared. They are indexed by bus row.
    std::fill(count.begin(), count.end(), 0);
    std::fill(all_snom.begin(), all_snom.end(), 1);
    const auto sharing = [](const GeneratorData& d, arma::uword i) {
        // The same condition picks devices in the tally and in the spread, so both passes see the
        // same set. The bus check also guards the cast to an unsigned index.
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
                // Once 0 it stays 0: a single unit without a positive Snom turns the whole bus to
                // equal weights.
                all_snom[b] = all_snom[b] != 0 && d.snom(i) > 0.0 ? 1 : 0;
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
            // A shunt has no Snom to compare with the machines', so its presence rules out
            // weighting by rating.
            all_snom[b] = 0;
            any = any || bd.q_shared_total(b) == 0.0;
        }
    }
    // Usually no bus needs new weights, and the second pass is skipped.
    if (!any) {
        return;
    }
    std::vector<char>& redo = share_redo_;
    for (arma::uword b = 0; b < nbus; ++b) {
        // Decided for all buses before spreading starts. The first new weight makes a bus's total
        // nonzero, so testing the total inside the loops would pass over its remaining devices.
        redo[b] = count[b] > 0 && bd.q_shared_total(b) == 0.0 ? 1 : 0;
    }
    const auto spread = [&](GeneratorData& d) {
        for (arma::uword i = 0; i < d.nelm; ++i) {
            if (sharing(d, i) && redo[static_cast<arma::uword>(d.bus_idx(i))] != 0) {
                const auto b = static_cast<arma::uword>(d.bus_idx(i));
                // Replaces the old weight, while the total grows from zero. Weights of 50 and -50
                // that cancelled out are thus overwritten and leave no remainder in the sum.
                d.q_share(i) = all_snom[b] != 0 ? d.snom(i) : 1.0;
                bd.q_shared_total(b) += d.q_share(i);
            }
        }
    };
    spread(gd);
    spread(bt);
    for (arma::uword i = 0; i < sd.nelm; ++i) {
        if (shuntSharing(i) && redo[static_cast<arma::uword>(sd.bus_idx(i))] != 0) {
            const auto b = static_cast<arma::uword>(sd.bus_idx(i));
            sd.q_share(i) = 1.0;
            bd.q_shared_total(b) += 1.0;
        }
    }
}

} // namespace ondrix
