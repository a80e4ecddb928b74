/*
 * Ties the data blocks of a circuit to one bus count and one power base, and derives the per-bus
 * quantities from them. Every derived quantity first checks that the blocks agree in length and
 * bus count, then sums the devices in service at their buses, with loads counted negative. The
 * per-unit forms divide those sums by Sbase, which is why construction and reset refuse a base
 * that is not positive and finite.
 */
#include "numerical/numerical_circuit.h"

#include "core/number_text.h"
#include "core/vector_helpers.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"
#include "numerical/bus_sums.h"

#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>
#include <string>
#include <utility>

namespace ondrix {

namespace {
// Returns the value so that it can also serve inside an initializer list. The negated comparison
// rejects NaN as well, for which Sbase <= 0 would be false.
double checkedSbase(double Sbase) {
    if (!(Sbase > 0.0) || !std::isfinite(Sbase)) {
        throw std::invalid_argument("NumericalCircuit: Sbase must be a positive, finite number: " + shortNumber(Sbase));
    }
    return Sbase;
}

// L(x): a load array of the active loads summed at their buses.
ComplexVector loadSum(const LoadData& loads, const ComplexVector& x) {
    // Inactive rows are zeroed before the sum, so a load out of service adds nothing whatever its
    // array holds.
    return accumulateAtBuses(loads.nbus, loads.bus_idx, zeroInactive(x, loads.active));
}
// v / (Sbase, 0) as the library's complex division gives it, in place.
ComplexVector perUnit(ComplexVector v, double Sbase) {
    // v is taken by value, so a temporary sum passed in is divided in its own memory and returned
    // without a second vector.
    for (std::complex<double>& z : v) {
        z = divideByReal(z, Sbase);
    }
    return v;
}

// -v in v's own memory: the negation of an expression would fill a vector of its own.
ComplexVector negated(ComplexVector v) {
    for (std::complex<double>& z : v) {
        z = -z;
    }
    return v;
}

} // namespace

NumericalCircuit::NumericalCircuit(std::uint64_t nbus, std::uint64_t nbr, std::uint64_t nhvdc, std::uint64_t nvsc,
                                   std::uint64_t nload, std::uint64_t ngen, std::uint64_t nbatt, std::uint64_t nshunt,
                                   double Sbase, std::uint64_t t_idx)
    : bus_data(nbus), active_branch_data(nbr, nbus), passive_branch_data(nbr, nbus), hvdc_data(nhvdc, nbus),
      vsc_data(nvsc, nbus), generator_data(ngen, nbus), battery_data(nbatt, nbus), load_data(nload, nbus),
      shunt_data(nshunt, nbus) {
    // The blocks exist by now, and the bus count of the map is read from bus_data.
    resetOwn(Sbase, t_idx);
}

void NumericalCircuit::reset(std::uint64_t nbus, std::uint64_t nbr, std::uint64_t nhvdc, std::uint64_t nvsc,
                             std::uint64_t nload, std::uint64_t ngen, std::uint64_t nbatt, std::uint64_t nshunt,
                             double Sbase, std::uint64_t t_idx) {
    // A bad base throws while the old circuit is still whole; the check repeated in resetOwn would
    // come after the blocks have changed.
    checkedSbase(Sbase); // before any change
    bus_data.reset(nbus);
    active_branch_data.reset(nbr, nbus);
    passive_branch_data.reset(nbr, nbus);
    hvdc_data.reset(nhvdc, nbus);
    vsc_data.reset(nvsc, nbus);
    generator_data.reset(ngen, nbus);
    battery_data.reset(nbatt, nbus);
    load_data.reset(nload, nbus);
    shunt_data.reset(nshunt, nbus);
    resetOwn(Sbase, t_idx);
}

void NumericalCircuit::resetOwn(double Sbase_, std::uint64_t t_idx_) {
    // Requires bus_data to be sized already, since its nbus sets the length of the reduction map.
    resetAllButBlocks(bus_data.nbus, Sbase_, t_idx_);
}

// Takes the bus count from the caller and reads nothing from the blocks. Whatever a former circuit
// left behind, such as its merge record, lookup and stamp, must be dropped here, or a reused
// object would carry it into the next circuit.
void NumericalCircuit::resetAllButBlocks(std::uint64_t nbus, double Sbase_, std::uint64_t t_idx_) {
    Sbase = checkedSbase(Sbase_);
    t_idx = t_idx_;
    resetArray(bus_reduction_map, nbus, arma::uword{0});
    is_reduced = false;
    merged_buses.clear();
    idtag_lookup.clear();
    topology_stamp = 0;
}

// Takes over finished blocks without comparing their lengths; checkBlockLengths does that when a
// quantity is asked for. The map's size is read through this->bus_data because the parameter of
// the same name has been moved from, and so bus_data must be initialized before the map.
NumericalCircuit::NumericalCircuit(double Sbase, std::uint64_t t_idx, BusData bus_data,
                                   ActiveBranchData active_branch_data, PassiveBranchData passive_branch_data,
                                   HvdcData hvdc_data, VscData vsc_data, GeneratorData generator_data,
                                   BatteryData battery_data, LoadData load_data, ShuntData shunt_data)
    : Sbase(checkedSbase(Sbase)), t_idx(t_idx), bus_data(std::move(bus_data)),
      active_branch_data(std::move(active_branch_data)), passive_branch_data(std::move(passive_branch_data)),
      hvdc_data(std::move(hvdc_data)), vsc_data(std::move(vsc_data)), generator_data(std::move(generator_data)),
      battery_data(std::move(battery_data)), load_data(std::move(load_data)), shunt_data(std::move(shunt_data)),
      bus_reduction_map(this->bus_data.nbus, arma::fill::zeros) {}

// Throws std::length_error at the first mismatch. The order matters: each block is first checked
// against its own count, and only then are the counts compared with each other.
void NumericalCircuit::checkBlockLengths() const {
    bus_data.checkLengths("bus_data");
    active_branch_data.checkLengths("active_branch_data");
    passive_branch_data.checkLengths("passive_branch_data");
    hvdc_data.checkLengths("hvdc_data");
    vsc_data.checkLengths("vsc_data");
    generator_data.checkLengths("generator_data");
    battery_data.checkLengths("battery_data");
    load_data.checkLengths("load_data");
    shunt_data.checkLengths("shunt_data");
    // The passive and active branch blocks describe the same branches, position for position.
    if (active_branch_data.nelm != passive_branch_data.nelm) {
        throw std::length_error("Branch count does not match between the branch blocks: active_branch_data.nelm is " +
                                std::to_string(active_branch_data.nelm) + ", passive_branch_data.nelm is " +
                                std::to_string(passive_branch_data.nelm));
    }
    // The names travel with the counts so that the error can say which block disagrees.
    const std::pair<const char*, std::uint64_t> busCounts[] = {{"active_branch_data", active_branch_data.nbus},
                                                               {"passive_branch_data", passive_branch_data.nbus},
                                                               {"hvdc_data", hvdc_data.nbus},
                                                               {"vsc_data", vsc_data.nbus},
                                                               {"generator_data", generator_data.nbus},
                                                               {"battery_data", battery_data.nbus},
                                                               {"load_data", load_data.nbus},
                                                               {"shunt_data", shunt_data.nbus}};
    for (const auto& [block, nbus] : busCounts) {
        if (nbus != bus_data.nbus) {
            throw std::length_error(std::string("Bus count does not match the circuit's: ") + block + ".nbus is " +
                                    std::to_string(nbus) + ", bus_data.nbus is " + std::to_string(bus_data.nbus));
        }
    }
    const BlockLengths busMap("circuit", "bus_data.nbus", bus_data.nbus);
    busMap("bus_reduction_map", bus_reduction_map);
}

// Net power entering each bus in MW and MVAr: a load of 10 + j2 with 15 injected by a generator at
// the same bus gives 5 - j2. Several devices at one bus add up.
ComplexVector NumericalCircuit::get_power_injections() const {
    checkBlockLengths();
    ComplexVector S = negated(loadSum(load_data, load_data.S));
    S += accumulateAtBuses(generator_data.nbus, generator_data.bus_idx, generator_data.getPowerInjections());
    S += accumulateAtBuses(battery_data.nbus, battery_data.bus_idx, battery_data.getPowerInjections());
    return S;
}

ComplexVector NumericalCircuit::get_current_injections() const {
    checkBlockLengths();
    return negated(loadSum(load_data, load_data.I));
}

ComplexVector NumericalCircuit::get_admittance_injections() const {
    checkBlockLengths();
    return negated(loadSum(load_data, load_data.Y));
}

ComplexVector NumericalCircuit::get_power_injections_pu() const {
    // A bus injecting 50 MW on a base of 100 gives 0.5.
    return perUnit(get_power_injections(), Sbase);
}

ComplexVector NumericalCircuit::get_current_injections_pu() const {
    return perUnit(get_current_injections(), Sbase);
}

ComplexVector NumericalCircuit::get_admittance_injections_pu() const {
    return perUnit(get_admittance_injections(), Sbase);
}

ComplexVector NumericalCircuit::get_yshunt_bus_pu() const {
    checkBlockLengths();
    // Not negated, unlike the load admittances: the bus sums are taken as the shunt block gives
    // them.
    return perUnit(shunt_data.getYshuntBus(), Sbase);
}

// Sums the reactive ranges of the devices that can hold a voltage at each bus and returns the pair
// (Qmax, Qmin) in per unit. Two active controllable generators with ranges -10..20 and -5..30 on a
// base of 100 give 0.5 and -0.15.
std::pair<RealVector, RealVector> NumericalCircuit::get_reactive_power_limits() const {
    checkBlockLengths();
    const arma::uword nbus = bus_data.nbus;
    for (const std::uint64_t n : {generator_data.nbus, battery_data.nbus, shunt_data.nbus, hvdc_data.nbus}) {
        if (n != nbus) {
            throw std::logic_error("Reactive limits: a data block is sized for another number of buses: " +
                                   std::to_string(n));
        }
    }
    RealVector Qmax(nbus, arma::fill::zeros);
    RealVector Qmin(nbus, arma::fill::zeros);
    // Buses with at least one in-service device that holds a voltage within a reactive range.
    std::vector<char> bearing(nbus, 0);
    // Shared by all device kinds. A negative bus means the device is on no bus of this circuit and
    // is passed over; a bus beyond the last one throws, before anything is written.
    const auto add = [&](arma::sword b, double qmin, double qmax) {
        if (b < 0) {
            return;
        }
        const auto i = static_cast<arma::uword>(b);
        if (i >= nbus) {
            throw std::out_of_range("Reactive limits: device bus index out of range: " + std::to_string(i));
        }
        Qmax(i) += qmax;
        Qmin(i) += qmin;
        // Marked apart from the sums, because a sum of 0 cannot tell a bus with a zero range from
        // a bus with no device.
        bearing[i] = 1;
    };
    // Batteries go through the same rule as generators: a unit counts only when it is both active
    // and controllable.
    const auto units = [&](const GeneratorData& d) {
        for (arma::uword k = 0; k < d.nelm; ++k) {
            if (d.active(k) != 0 && d.controllable(k) != 0) {
                add(d.bus_idx(k), d.qmin(k), d.qmax(k));
            }
        }
    };
    units(generator_data);
    units(battery_data);
    for (arma::uword k = 0; k < shunt_data.nelm; ++k) {
        if (shunt_data.active(k) != 0 && shunt_data.controllable(k) != 0) {
            add(shunt_data.bus_idx(k), shunt_data.qmin(k), shunt_data.qmax(k));
        }
    }
    // An end that gives its power factor's reactive power holds no voltage.
    for (arma::uword k = 0; k < hvdc_data.nelm; ++k) {
        if (hvdc_data.active(k) != 0) {
            // The two ends are judged separately, so one link may add a range at its from bus and
            // none at its to bus.
            if (hvdc_data.pf_f(k) == 0.0) {
                add(static_cast<arma::sword>(hvdc_data.F(k)), hvdc_data.Qmin_f(k), hvdc_data.Qmax_f(k));
            }
            if (hvdc_data.pf_t(k) == 0.0) {
                add(static_cast<arma::sword>(hvdc_data.T(k)), hvdc_data.Qmin_t(k), hvdc_data.Qmax_t(k));
            }
        }
    }
    // Only a bus without such a device is unlimited: units declaring QT = QB = 0 have no reactive range.
    for (arma::uword b = 0; b < nbus; ++b) {
        if (bearing[b] == 0) {
            Qmax(b) = 1e20;
            Qmin(b) = -1e20;
        }
    }
    // The unlimited bounds are divided too: on a base of 100 they come out as 1e18 and -1e18, so
    // callers should not test for exactly 1e20.
    return {Qmax / Sbase, Qmin / Sbase};
}

} // namespace ondrix
