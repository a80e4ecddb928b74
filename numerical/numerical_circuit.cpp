#include "numerical/numerical_circuit.h"

#include "numerical/block_lengths.h"
#include "numerical/bus_sums.h"

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <utility>

namespace ondrix {

namespace {
double checkedSbase(double Sbase) {
    if (!(Sbase > 0.0) || !std::isfinite(Sbase)) {
        throw std::invalid_argument("NumericalCircuit: Sbase must be a positive, finite number: " +
                                    std::to_string(Sbase));
    }
    return Sbase;
}

// L(x): a load array of the active loads summed at their buses.
ComplexVector loadSum(const LoadData& loads, const ComplexVector& x) {
    return accumulateAtBuses(loads.nbus, loads.bus_idx, zeroInactive(x, loads.active));
}
} // namespace

NumericalCircuit::NumericalCircuit(std::uint64_t nbus, std::uint64_t nbr, std::uint64_t nhvdc, std::uint64_t nvsc,
                                   std::uint64_t nload, std::uint64_t ngen, std::uint64_t nbatt, std::uint64_t nshunt,
                                   double Sbase, std::uint64_t t_idx)
    : Sbase(checkedSbase(Sbase)), t_idx(t_idx), bus_data(nbus), active_branch_data(nbr, nbus),
      passive_branch_data(nbr, nbus), hvdc_data(nhvdc, nbus), vsc_data(nvsc, nbus), generator_data(ngen, nbus),
      battery_data(nbatt, nbus), load_data(nload, nbus), shunt_data(nshunt, nbus),
      bus_reduction_map(nbus, arma::fill::zeros) {}

NumericalCircuit::NumericalCircuit(double Sbase, std::uint64_t t_idx, BusData bus_data,
                                   ActiveBranchData active_branch_data, PassiveBranchData passive_branch_data,
                                   HvdcData hvdc_data, VscData vsc_data, GeneratorData generator_data,
                                   BatteryData battery_data, LoadData load_data, ShuntData shunt_data)
    : Sbase(checkedSbase(Sbase)), t_idx(t_idx), bus_data(std::move(bus_data)),
      active_branch_data(std::move(active_branch_data)), passive_branch_data(std::move(passive_branch_data)),
      hvdc_data(std::move(hvdc_data)), vsc_data(std::move(vsc_data)), generator_data(std::move(generator_data)),
      battery_data(std::move(battery_data)), load_data(std::move(load_data)), shunt_data(std::move(shunt_data)),
      bus_reduction_map(this->bus_data.nbus, arma::fill::zeros) {}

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

ComplexVector NumericalCircuit::get_power_injections() const {
    checkBlockLengths();
    ComplexVector S = -loadSum(load_data, load_data.S);
    S += accumulateAtBuses(generator_data.nbus, generator_data.bus_idx, generator_data.getPowerInjections());
    S += accumulateAtBuses(battery_data.nbus, battery_data.bus_idx, battery_data.getPowerInjections());
    return S;
}

ComplexVector NumericalCircuit::get_current_injections() const {
    checkBlockLengths();
    return -loadSum(load_data, load_data.I);
}

ComplexVector NumericalCircuit::get_admittance_injections() const {
    checkBlockLengths();
    return -loadSum(load_data, load_data.Y);
}

ComplexVector NumericalCircuit::get_power_injections_pu() const {
    return get_power_injections() / std::complex<double>(Sbase, 0.0);
}

ComplexVector NumericalCircuit::get_current_injections_pu() const {
    return get_current_injections() / std::complex<double>(Sbase, 0.0);
}

ComplexVector NumericalCircuit::get_admittance_injections_pu() const {
    return get_admittance_injections() / std::complex<double>(Sbase, 0.0);
}

ComplexVector NumericalCircuit::get_yshunt_bus_pu() const {
    checkBlockLengths();
    return shunt_data.getYshuntBus() / std::complex<double>(Sbase, 0.0);
}

std::pair<RealVector, RealVector> NumericalCircuit::get_reactive_power_limits() const {
    checkBlockLengths();
    RealVector Qmax = accumulateAtBuses(generator_data.nbus, generator_data.bus_idx, generator_data.qmax);
    RealVector Qmin = accumulateAtBuses(generator_data.nbus, generator_data.bus_idx, generator_data.qmin);
    if (battery_data.nelm > 0) {
        Qmax += accumulateAtBuses(battery_data.nbus, battery_data.bus_idx, battery_data.qmax);
        Qmin += accumulateAtBuses(battery_data.nbus, battery_data.bus_idx, battery_data.qmin);
    }
    if (shunt_data.nelm > 0) {
        Qmax += accumulateAtBuses(shunt_data.nbus, shunt_data.bus_idx, shunt_data.qmax);
        Qmin += accumulateAtBuses(shunt_data.nbus, shunt_data.bus_idx, shunt_data.qmin);
    }
    if (hvdc_data.nelm > 0) {
        Qmax += accumulateAtBuses(hvdc_data.nbus, hvdc_data.T, hvdc_data.Qmax_t) +
                accumulateAtBuses(hvdc_data.nbus, hvdc_data.F, hvdc_data.Qmax_f);
        Qmin += accumulateAtBuses(hvdc_data.nbus, hvdc_data.T, hvdc_data.Qmin_t) +
                accumulateAtBuses(hvdc_data.nbus, hvdc_data.F, hvdc_data.Qmin_f);
    }
    for (arma::uword b = 0; b < bus_data.nbus; ++b) {
        if (Qmax(b) == 0.0) {
            Qmax(b) = 1e20;
        }
        if (Qmin(b) == 0.0) {
            Qmin(b) = -1e20;
        }
    }
    return {Qmax / Sbase, Qmin / Sbase};
}

} // namespace ondrix
