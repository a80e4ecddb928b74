#include "numerical/compile_checks.h"

#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/numerical_circuit.h"

#include <cstdio>
#include <string>

namespace ondrix {

namespace {

constexpr double kTapMin = 0.5;
constexpr double kTapMax = 2.0;
constexpr double kSetPointMin = 0.5;
constexpr double kSetPointMax = 1.5;

std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", x);
    return text;
}

std::string nameAt(const StringList& names, arma::uword i) {
    return i < names.size() ? names[i] : std::string();
}

bool within(double x, double lo, double hi) {
    return x >= lo && x <= hi; // NaN is outside
}

void setPoint(Logger& logger, const std::string& device, const char* property, double v) {
    if (!within(v, kSetPointMin, kSetPointMax)) {
        logger.add_warning("Voltage set point outside 0.5 .. 1.5 p.u.", device, number(v), "0.5 .. 1.5", std::string(),
                           std::string(), property);
    }
}

// Units of a generator block (generators, batteries): limits and set points of those in service.
template <class Units> void units(const Units& d, Logger& logger) {
    for (arma::uword g = 0; g < d.active.n_elem; ++g) {
        if (d.active(g) == 0 || d.bus_idx(g) < 0) {
            continue;
        }
        if (!(d.qmin(g) <= d.qmax(g))) {
            logger.add_warning("Qmin above Qmax", nameAt(d.names, g), number(d.qmin(g)), number(d.qmax(g)),
                               std::string(), std::string(), "Qmin");
        }
        if (d.controllable(g) != 0) {
            setPoint(logger, nameAt(d.names, g), "Vset", d.v(g));
        }
    }
}

bool controlsVoltage(ConverterControlType c) {
    return c == ConverterControlType::Vm_ac || c == ConverterControlType::Vm_dc;
}

} // namespace

void warnImplausibleDeviceData(const MultiCircuit& grid, const NumericalCircuit& nc, std::uint64_t t, Logger& logger) {
    const PassiveBranchData& br = nc.passive_branch_data;
    const ActiveBranchData& ab = nc.active_branch_data;
    // Transformer and winding rows follow the lines and DC lines.
    const arma::uword first = grid.lines.size() + grid.dc_lines.size();
    const arma::uword last = first + grid.transformers.size() + grid.windings.size();
    for (arma::uword k = first; k < last && k < br.nelm; ++k) {
        if (br.active(k) == 0 || br.F(k) < 0 || br.T(k) < 0) {
            continue;
        }
        for (const auto& [tap, property] : {std::pair<double, const char*>{br.virtual_tap_f(k), "virtual_tap_f"},
                                            std::pair<double, const char*>{br.virtual_tap_t(k), "virtual_tap_t"}}) {
            if (!within(tap, kTapMin, kTapMax)) {
                logger.add_warning("Virtual tap outside 0.5 .. 2: HV or LV far from the nominal voltage of the bus",
                                   nameAt(br.names, k), number(tap), "0.5 .. 2", std::string(), std::string(),
                                   property);
            }
        }
    }
    // UPFC rows follow the windings. The series converter's active flow is a control of the generalized
    // formulation (unless the phase controls are off); the shunt converter is not modelled.
    const arma::uword upfc_end = last + grid.upfcs.size();
    for (arma::uword k = last; k < upfc_end && k < br.nelm; ++k) {
        if (br.active(k) == 0 || br.F(k) < 0 || br.T(k) < 0) {
            continue;
        }
        const bool p_held =
            k < ab.tap_phase_control_mode.size() && ab.tap_phase_control_mode[k] != TapPhaseControl::fixed;
        logger.add_warning("UPFC controls not applied", nameAt(br.names, k), p_held ? "Qset, Vsh" : "Pset, Qset, Vsh");
    }
    units(nc.generator_data, logger);
    units(nc.battery_data, logger);
    const ShuntData& sd = nc.shunt_data;
    for (arma::uword r = 0; r < sd.active.n_elem; ++r) {
        if (sd.active(r) != 0 && sd.controllable(r) != 0 && sd.bus_idx(r) >= 0) {
            setPoint(logger, nameAt(sd.names, r), "vset", sd.vset(r));
        }
    }
    for (const auto& eg : grid.external_grids) {
        if (eg->bus && eg->mode == ExternalGridMode::PV && eg->active.get(t)) {
            setPoint(logger, eg->name, "Vm", eg->Vm.get(t));
        }
    }
    // A branch set point of 0 or less has its own Warning ("Branch control voltage out of bounds") and is not used.
    for (arma::uword k = 0; k < br.nelm && k < ab.tap_module_control_mode.size(); ++k) {
        if (br.active(k) != 0 && ab.tap_module_control_mode[k] == TapModuleControl::Vm && ab.vset(k) > 0.0) {
            setPoint(logger, nameAt(br.names, k), "vset", ab.vset(k));
        }
    }
    const HvdcData& hv = nc.hvdc_data;
    for (arma::uword i = 0; i < hv.nelm; ++i) {
        if (hv.active(i) != 0) {
            setPoint(logger, nameAt(hv.names, i), "Vset_f", hv.Vset_f(i));
            setPoint(logger, nameAt(hv.names, i), "Vset_t", hv.Vset_t(i));
        }
    }
    const VscData& vsc = nc.vsc_data;
    for (arma::uword i = 0; i < vsc.nelm; ++i) {
        if (vsc.active(i) == 0) {
            continue;
        }
        if (i < vsc.control1.size() && controlsVoltage(vsc.control1[i])) {
            setPoint(logger, nameAt(vsc.names, i), "control1_val", vsc.control1_val(i));
        }
        if (i < vsc.control2.size() && controlsVoltage(vsc.control2[i])) {
            setPoint(logger, nameAt(vsc.names, i), "control2_val", vsc.control2_val(i));
        }
    }
}

} // namespace ondrix
