#include "numerical/compile_checks.h"

#include "core/enum_texts.h"
#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/bus_sets.h"
#include "numerical/numerical_circuit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// A set point that is not finite has its Error (reportNonFiniteValues).
void setPoint(CompileFindings& findings, const std::string& device, const char* property, double v) {
    if (std::isfinite(v) && !within(v, kSetPointMin, kSetPointMax)) {
        findings.at(device).add_warning("Voltage set point outside 0.5 .. 1.5 p.u.", device, number(v), "0.5 .. 1.5",
                                        std::string(), std::string(), property);
    }
}

// Units of a generator block (generators, batteries): limits and set points of those in service.
template <class Units> void units(const Units& d, CompileFindings& findings) {
    for (arma::uword g = 0; g < d.active.n_elem; ++g) {
        if (d.active(g) == 0 || d.bus_idx(g) < 0) {
            continue;
        }
        if (d.qmin(g) > d.qmax(g)) { // a NaN limit has its Error
            findings.at(nameAt(d.names, g))
                .add_warning("Qmin above Qmax", nameAt(d.names, g), number(d.qmin(g)), number(d.qmax(g)), std::string(),
                             std::string(), "Qmin");
        }
        if (d.controllable(g) != 0) {
            setPoint(findings, nameAt(d.names, g), "Vset", d.v(g));
        }
    }
}

bool controlsVoltage(ConverterControlType c) {
    return c == ConverterControlType::Vm_ac || c == ConverterControlType::Vm_dc;
}

} // namespace

void warnImplausibleDeviceData(const MultiCircuit& grid, const NumericalCircuit& nc, std::uint64_t t,
                               CompileFindings& findings) {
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
                findings.at(nameAt(br.names, k))
                    .add_warning("Virtual tap outside 0.5 .. 2: HV or LV far from the nominal voltage of the bus",
                                 nameAt(br.names, k), number(tap), "0.5 .. 2", std::string(), std::string(), property);
            }
        }
    }
    // UPFC rows follow the windings: each one in service is its series impedance, its set points not held.
    const arma::uword upfc_end = last + grid.upfcs.size();
    for (arma::uword k = last; k < upfc_end && k < br.nelm; ++k) {
        if (br.active(k) != 0 && br.F(k) >= 0 && br.T(k) >= 0) {
            findings.at(nameAt(br.names, k))
                .add_warning("UPFC controls not applied", nameAt(br.names, k), "Pset, Qset, Vsh");
        }
    }
    units(nc.generator_data, findings);
    units(nc.battery_data, findings);
    const ShuntData& sd = nc.shunt_data;
    for (arma::uword r = 0; r < sd.active.n_elem; ++r) {
        if (sd.active(r) != 0 && sd.controllable(r) != 0 && sd.bus_idx(r) >= 0) {
            setPoint(findings, nameAt(sd.names, r), "vset", sd.vset(r));
        }
    }
    for (const auto& eg : grid.external_grids) {
        if (eg->bus && eg->mode == ExternalGridMode::PV && eg->active.get(t)) {
            setPoint(findings, eg->name, "Vm", eg->Vm.get(t));
        }
    }
    // A branch set point of 0 or less has its own Warning ("Branch control voltage out of bounds") and is not used.
    for (arma::uword k = 0; k < br.nelm && k < ab.tap_module_control_mode.size(); ++k) {
        if (br.active(k) != 0 && ab.tap_module_control_mode[k] == TapModuleControl::Vm && ab.vset(k) > 0.0) {
            setPoint(findings, nameAt(br.names, k), "vset", ab.vset(k));
        }
    }
    const HvdcData& hv = nc.hvdc_data;
    for (arma::uword i = 0; i < hv.nelm; ++i) {
        if (hv.active(i) != 0) {
            setPoint(findings, nameAt(hv.names, i), "Vset_f", hv.Vset_f(i));
            setPoint(findings, nameAt(hv.names, i), "Vset_t", hv.Vset_t(i));
        }
    }
    const VscData& vsc = nc.vsc_data;
    for (arma::uword i = 0; i < vsc.nelm; ++i) {
        if (vsc.active(i) == 0) {
            continue;
        }
        if (i < vsc.control1.size() && controlsVoltage(vsc.control1[i])) {
            setPoint(findings, nameAt(vsc.names, i), "control1_val", vsc.control1_val(i));
        }
        if (i < vsc.control2.size() && controlsVoltage(vsc.control2[i])) {
            setPoint(findings, nameAt(vsc.names, i), "control2_val", vsc.control2_val(i));
        }
    }
}

namespace {

// What the setters and readers take for a rate that is not positive.
constexpr double kNoLimit = 9999.0;
constexpr const char* kNotFinite = "Value not finite";
constexpr const char* kRateNotNumber = "Rate not a number: taken as no limit (9999)";
constexpr const char* kRateNotPositive = "Rate not positive: taken as no limit (9999)";

// The scans of whole arrays look at the bits of each double in 32-bit words, without an early exit: so the compiler
// vectorises them with the base instruction set (a floating-point comparison may trap, which keeps it scalar, and
// 64-bit integer comparisons have no vector form there). The rows are visited one by one only when a scan finds
// one, so that a sound grid costs a read of its arrays.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr std::size_t kHighWord = 0;
constexpr std::size_t kLowWord = 4;
#else
constexpr std::size_t kHighWord = 4;
constexpr std::size_t kLowWord = 0;
#endif
constexpr std::uint32_t kExponent = 0x7ff00000U;

std::uint32_t wordAt(const unsigned char* bytes, std::size_t offset) {
    std::uint32_t w;
    std::memcpy(&w, bytes + offset, sizeof w);
    return w;
}

// Whether one of the n doubles is NaN or infinite: its exponent bits all set.
unsigned notFinite(const double* x, arma::uword n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(x);
    std::uint32_t bad = 0;
    for (arma::uword i = 0; i < n; ++i) {
        bad |= static_cast<std::uint32_t>((wordAt(bytes, i * 8 + kHighWord) & kExponent) == kExponent);
    }
    return bad;
}

unsigned notFinite(const RealVector& v, arma::uword from = 0, arma::uword to = ~arma::uword{0}) {
    to = std::min(to, v.n_elem);
    return from < to ? notFinite(v.memptr() + from, to - from) : 0;
}

unsigned notFinite(const ComplexVector& v) {
    return notFinite(reinterpret_cast<const double*>(v.memptr()), 2 * v.n_elem);
}

// Whether one of the values is NaN: its exponent bits all set and its fraction not 0.
unsigned anyNan(const RealVector& v) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(v.memptr());
    std::uint32_t bad = 0;
    for (arma::uword i = 0; i < v.n_elem; ++i) {
        const std::uint32_t high = wordAt(bytes, i * 8 + kHighWord) & 0x7fffffffU;
        const std::uint32_t low = wordAt(bytes, i * 8 + kLowWord);
        bad |= static_cast<std::uint32_t>(high > kExponent) |
               (static_cast<std::uint32_t>(high == kExponent) & static_cast<std::uint32_t>(low != 0));
    }
    return bad;
}

// Whether a rate is not above 0: negative (its sign bit; -0 and a negative NaN included), +0 or a NaN. +inf and the
// least positive numbers are above 0. Rows left out of the circuit (an end not in the grid) hold 0 and are found
// too: the rows are then visited and skip them.
unsigned rateToMend(const RealVector& rates) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(rates.memptr());
    const auto e = static_cast<std::int32_t>(kExponent);
    std::uint32_t bad = 0;
    for (arma::uword i = 0; i < rates.n_elem; ++i) {
        const auto high = static_cast<std::int32_t>(wordAt(bytes, i * 8 + kHighWord));
        const std::uint32_t low = wordAt(bytes, i * 8 + kLowWord);
        bad |= static_cast<std::uint32_t>(high < 0) |
               (static_cast<std::uint32_t>(high == 0) & static_cast<std::uint32_t>(low == 0)) |
               static_cast<std::uint32_t>(high > e) |
               (static_cast<std::uint32_t>(high == e) & static_cast<std::uint32_t>(low != 0));
    }
    return bad;
}

// NaN of either sign reads "nan".
std::string valueText(double x) {
    return x != x ? std::string("nan") : number(x);
}

// The Error of a value v that is not finite, naming the device, its kind (devices of several kinds may share a
// name, as a load and a unit of a PSS/E bus do) and the property.
void checkValue(CompileFindings& findings, const EditableDevice& d, const char* property, double v) {
    if (!std::isfinite(v)) {
        findings.at(d.name).add_error(kNotFinite, d.name, valueText(v), "finite", deviceTypeToString(d.device_type),
                                      std::string(), property);
    }
}

// A rate not above 0 of row k (of device d) becomes no limit; findings, when given, name it.
void mendRate(const BranchParent& d, BranchParentData& block, arma::uword k, std::uint64_t t,
              CompileFindings* findings) {
    const double rate = block.rates(k);
    if (findings != nullptr) {
        const std::string kind = deviceTypeToString(d.device_type);
        if (rate != rate) {
            findings->at(d.name).add_error(kRateNotNumber, d.name, "nan", "above 0", kind, std::string(), "rate");
        } else {
            findings->at(d.name).add_warning(kRateNotPositive, d.name, number(rate), "above 0", kind, std::string(),
                                             "rate");
        }
    }
    block.rates(k) = kNoLimit;
    block.contingency_rates(k) = kNoLimit * d.contingency_factor.get(t);
    block.protection_rates(k) = kNoLimit * d.protection_rating_factor.get(t);
}

// A contingency rate not above 0 of branch row k (its contingency_factor NaN or not positive, which the setter
// refuses) becomes no limit: the PTDF study measures the groups' flows against it. findings, when given, name the
// factor.
void mendContingencyRate(const BranchParent& d, BranchParentData& block, arma::uword k, std::uint64_t t,
                         CompileFindings* findings) {
    if (findings != nullptr) {
        const std::string kind = deviceTypeToString(d.device_type);
        const double factor = d.contingency_factor.get(t);
        if (factor != factor) {
            findings->at(d.name).add_error(kRateNotNumber, d.name, "nan", "above 0", kind, std::string(),
                                           "contingency_factor");
        } else {
            findings->at(d.name).add_warning(kRateNotPositive, d.name, valueText(factor), "above 0", kind,
                                             std::string(), "contingency_factor");
        }
    }
    block.contingency_rates(k) = kNoLimit;
}

// The device of row k of a block whose rows follow the lists in order; null past their end.
template <class... Lists> const EditableDevice* rowDevice(arma::uword k, const Lists&... lists) {
    const EditableDevice* found = nullptr;
    const auto in = [&k, &found](const auto& list) {
        if (found == nullptr && k < list.size()) {
            found = list[k].get();
        } else if (found == nullptr) {
            k -= list.size();
        }
    };
    (in(lists), ...);
    return found;
}

// What made a resistance that is not finite: the branch's R, else its tolerance, else its temperature.
template <class D> const char* resistanceSource(const D& d) {
    return !std::isfinite(d.R) ? "R" : !std::isfinite(d.tolerance) ? "tolerance" : "temp_oper";
}

// The device of branch row k (rows in the order lines, DC lines, transformers, windings, UPFCs, series reactances,
// switches), with what made its resistance and whether it has tap controls.
struct BranchRow {
    const BranchParent* device = nullptr;
    const char* resistance = "R";
    bool controlled = false;
};

BranchRow branchAt(const MultiCircuit& grid, arma::uword k) {
    BranchRow row;
    const auto in = [&k, &row](const auto& list, bool controlled, auto source) {
        if (row.device != nullptr) {
            return;
        }
        if (k < list.size()) {
            row.device = list[k].get();
            row.resistance = source(*list[k]);
            row.controlled = controlled;
        } else {
            k -= list.size();
        }
    };
    const auto own = [](const auto& d) { return resistanceSource(d); };
    const auto fixedR = [](const auto&) { return "R"; };
    in(grid.lines, false, own);
    in(grid.dc_lines, false, own);
    in(grid.transformers, true, own);
    in(grid.windings, true, own);
    in(grid.upfcs, false, fixedR);
    in(grid.series_reactances, false, own);
    in(grid.switches, false, fixedR);
    return row;
}

void branchValues(const MultiCircuit& grid, NumericalCircuit& nc, std::uint64_t t, CompileFindings& findings,
                  std::vector<arma::uword>& mended, KnownFinite known) {
    PassiveBranchData& br = nc.passive_branch_data;
    const ActiveBranchData& ab = nc.active_branch_data;
    // Only transformers and windings (their rows follow the lines and DC lines) have a G and tap controls, and no
    // kind after them a B: the other rows hold the block's defaults there.
    const arma::uword first = grid.lines.size() + grid.dc_lines.size();
    const arma::uword last = first + grid.transformers.size() + grid.windings.size();
    unsigned values = notFinite(ab.tap_module, first, last) | notFinite(ab.tap_angle, first, last) |
                      notFinite(ab.vset, first, last) | notFinite(ab.Pset, first, last) |
                      notFinite(ab.Qset, first, last);
    if (!known.branch_resistances) {
        values |= notFinite(br.R);
    }
    if (!known.branch_admittances) {
        values |= notFinite(br.X) | notFinite(br.B, 0, last) | notFinite(br.G, first, last);
    }
    const unsigned rates = rateToMend(br.rates) | rateToMend(br.contingency_rates);
    if ((values | rates) == 0) {
        return;
    }
    for (arma::uword k = 0; k < br.nelm; ++k) {
        const bool in_service = br.active(k) != 0;
        const bool mend = rates != 0 && !(br.rates(k) > 0.0 && br.contingency_rates(k) > 0.0);
        const bool look = values != 0 && in_service;
        if ((!mend && !look) || br.F(k) < 0 || br.T(k) < 0) {
            continue;
        }
        const BranchRow row = branchAt(grid, k);
        if (row.device == nullptr) {
            continue;
        }
        const BranchParent& d = *row.device;
        if (mend) {
            if (!(br.rates(k) > 0.0)) {
                mendRate(d, br, k, t, in_service ? &findings : nullptr);
            }
            // Checked after the rate: a rate taken as no limit gives its contingency rate again.
            if (!(br.contingency_rates(k) > 0.0)) {
                mendContingencyRate(d, br, k, t, in_service ? &findings : nullptr);
            }
            mended.push_back(k);
        }
        if (!look) {
            continue;
        }
        if (!std::isfinite(br.R(k))) {
            checkValue(findings, d, row.resistance, br.R(k));
        }
        checkValue(findings, d, "X", br.X(k));
        checkValue(findings, d, "G", br.G(k));
        checkValue(findings, d, "B", br.B(k));
        if (!row.controlled) {
            continue;
        }
        checkValue(findings, d, "tap_module", ab.tap_module(k));
        checkValue(findings, d, "tap_phase", ab.tap_angle(k));
        // A set point counts where a control holds it.
        const TapModuleControl module =
            k < ab.tap_module_control_mode.size() ? ab.tap_module_control_mode[k] : TapModuleControl::fixed;
        const TapPhaseControl phase =
            k < ab.tap_phase_control_mode.size() ? ab.tap_phase_control_mode[k] : TapPhaseControl::fixed;
        if (module == TapModuleControl::Vm) {
            checkValue(findings, d, "vset", ab.vset(k));
        } else if (module != TapModuleControl::fixed) {
            checkValue(findings, d, "Qset", ab.Qset(k));
        }
        if (phase != TapPhaseControl::fixed) {
            checkValue(findings, d, "Pset", ab.Pset(k));
        }
    }
}

// Rows past the loads hold generation, stored negated: the value named is the device's.
void loadValues(const MultiCircuit& grid, const LoadData& ld, CompileFindings& findings) {
    if ((notFinite(ld.S) | notFinite(ld.I) | notFinite(ld.Y)) == 0) {
        return;
    }
    const arma::uword generation = grid.loads.size();
    for (arma::uword r = 0; r < ld.nelm; ++r) {
        if (ld.active(r) == 0 || ld.bus_idx(r) < 0) {
            continue;
        }
        const EditableDevice* d =
            rowDevice(r, grid.loads, grid.static_generators, grid.external_grids, grid.current_injections);
        if (d == nullptr) {
            continue;
        }
        const double sign = r < generation ? 1.0 : -1.0;
        checkValue(findings, *d, "P", sign * ld.S(r).real());
        checkValue(findings, *d, "Q", sign * ld.S(r).imag());
        checkValue(findings, *d, "Ir", sign * ld.I(r).real());
        checkValue(findings, *d, "Ii", sign * ld.I(r).imag());
        checkValue(findings, *d, "G", ld.Y(r).real());
        checkValue(findings, *d, "B", ld.Y(r).imag());
    }
}

void shuntValues(const MultiCircuit& grid, const ShuntData& sd, CompileFindings& findings) {
    if ((notFinite(sd.Y) | notFinite(sd.vset)) == 0) {
        return;
    }
    for (arma::uword r = 0; r < sd.nelm; ++r) {
        if (sd.active(r) == 0 || sd.bus_idx(r) < 0) {
            continue;
        }
        const EditableDevice* d = rowDevice(r, grid.shunts, grid.controllable_shunts);
        if (d == nullptr) {
            continue;
        }
        checkValue(findings, *d, "G", sd.Y(r).real());
        checkValue(findings, *d, "B", sd.Y(r).imag());
        if (sd.controllable(r) != 0) {
            checkValue(findings, *d, "vset", sd.vset(r));
        }
    }
}

// A unit's Vset counts when it controls its voltage, else its power factor; its reactive limits may be infinite (no
// limit), and follow from its P on a capability curve.
template <class Units, class Devices>
void unitValues(const Units& u, const Devices& devices, CompileFindings& findings) {
    if ((notFinite(u.p) | notFinite(u.v) | notFinite(u.pf) | anyNan(u.qmin) | anyNan(u.qmax)) == 0) {
        return;
    }
    for (arma::uword g = 0; g < u.active.n_elem && g < devices.size(); ++g) {
        if (u.active(g) == 0 || u.bus_idx(g) < 0) {
            continue;
        }
        const auto& d = *devices[g];
        checkValue(findings, d, "P", u.p(g));
        if (u.controllable(g) != 0) {
            checkValue(findings, d, "Vset", u.v(g));
        } else {
            checkValue(findings, d, "Pf", u.pf(g));
        }
        if (std::isfinite(u.p(g))) {
            for (const auto& [q, property] : {std::pair<double, const char*>{u.qmin(g), "qmin_set"},
                                              std::pair<double, const char*>{u.qmax(g), "qmax_set"}}) {
                if (q != q) {
                    checkValue(findings, d, d.use_reactive_power_curve ? "q_curve" : property, q);
                }
            }
        }
    }
}

void hvdcValues(const MultiCircuit& grid, HvdcData& hd, std::uint64_t t, CompileFindings& findings) {
    const unsigned values =
        notFinite(hd.Pset) | notFinite(hd.Vset_f) | notFinite(hd.Vset_t) | notFinite(hd.angle_droop) | notFinite(hd.r);
    const unsigned rates = rateToMend(hd.rates);
    if ((values | rates) == 0) {
        return;
    }
    for (arma::uword i = 0; i < hd.nelm && i < grid.hvdc_lines.size(); ++i) {
        if (hd.F(i) < 0 || hd.T(i) < 0) {
            continue;
        }
        const HvdcLine& d = *grid.hvdc_lines[i];
        const bool in_service = hd.active(i) != 0;
        if (!(hd.rates(i) > 0.0)) {
            mendRate(d, hd, i, t, in_service ? &findings : nullptr);
        }
        if (values == 0 || !in_service) {
            continue;
        }
        checkValue(findings, d, "Pset", hd.Pset(i));
        checkValue(findings, d, "Vset_f", hd.Vset_f(i));
        checkValue(findings, d, "Vset_t", hd.Vset_t(i));
        checkValue(findings, d, "angle_droop", hd.angle_droop(i));
        checkValue(findings, d, "r", hd.r(i));
    }
}

void converterValues(const MultiCircuit& grid, VscData& vd, std::uint64_t t, CompileFindings& findings) {
    const unsigned values = notFinite(vd.control1_val) | notFinite(vd.control2_val) | notFinite(vd.alpha1) |
                            notFinite(vd.alpha2) | notFinite(vd.alpha3);
    const unsigned rates = rateToMend(vd.rates);
    if ((values | rates) == 0) {
        return;
    }
    for (arma::uword i = 0; i < vd.nelm && i < grid.vscs.size(); ++i) {
        if (vd.F(i) < 0 || vd.T(i) < 0) {
            continue;
        }
        const Vsc& d = *grid.vscs[i];
        const bool in_service = vd.active(i) != 0;
        if (!(vd.rates(i) > 0.0)) {
            mendRate(d, vd, i, t, in_service ? &findings : nullptr);
        }
        if (values == 0 || !in_service) {
            continue;
        }
        checkValue(findings, d, "control1_val", vd.control1_val(i));
        checkValue(findings, d, "control2_val", vd.control2_val(i));
        checkValue(findings, d, "alpha1", vd.alpha1(i));
        checkValue(findings, d, "alpha2", vd.alpha2(i));
        checkValue(findings, d, "alpha3", vd.alpha3(i));
    }
}

} // namespace

void reportNotFinite(CompileFindings& findings, const EditableDevice& d, const char* property, double v) {
    checkValue(findings, d, property, v);
}

void reportNonFiniteValues(const MultiCircuit& grid, NumericalCircuit& nc, std::uint64_t t, CompileFindings& findings,
                           std::vector<arma::uword>& mended, KnownFinite known) {
    branchValues(grid, nc, t, findings, mended, known);
    loadValues(grid, nc.load_data, findings);
    for (const auto& eg : grid.external_grids) {
        if (eg->bus && eg->mode == ExternalGridMode::PV && eg->active.get(t)) {
            checkValue(findings, *eg, "Vm", eg->Vm.get(t));
        }
    }
    shuntValues(grid, nc.shunt_data, findings);
    unitValues(nc.generator_data, grid.generators, findings);
    unitValues(nc.battery_data, grid.batteries, findings);
    hvdcValues(grid, nc.hvdc_data, t, findings);
    converterValues(grid, nc.vsc_data, t, findings);
}

KnownFinite knownFinite(const NumericalCircuit& nc, bool resistances_fixed) {
    const PassiveBranchData& br = nc.passive_branch_data;
    KnownFinite known;
    known.branch_resistances = resistances_fixed && notFinite(br.R) == 0;
    known.branch_admittances = (notFinite(br.X) | notFinite(br.G) | notFinite(br.B)) == 0;
    return known;
}

namespace {

// At most this many names in one entry, then ", ...".
constexpr std::size_t kNamesShown = 5;

void appendName(std::string& list, std::size_t& count, const std::string& name) {
    if (count < kNamesShown) {
        list += (count == 0 ? "" : ", ") + name;
    } else if (count == kNamesShown) {
        list += ", ...";
    }
    ++count;
}

bool controlsPower(ConverterControlType c) {
    return c == ConverterControlType::P_dc || c == ConverterControlType::P_ac;
}

} // namespace

void reportDcNetworksWithoutReference(const NumericalCircuit& nc, CompileFindings& findings) {
    const VscData& vsc = nc.vsc_data;
    const BusData& bd = nc.bus_data;
    const arma::uword nbus = bd.nbus;
    if (vsc.nelm == 0 || bd.is_dc.n_elem != nbus || bd.bus_types.n_elem != nbus || bd.active.n_elem != nbus) {
        return;
    }
    const auto dcBus = [&](arma::sword b) {
        return b >= 0 && static_cast<arma::uword>(b) < nbus && bd.is_dc(b) != 0 && bd.active(b) != 0;
    };
    // The DC networks: DC buses joined by branches. The work arrays are kept by the thread: every step of a study
    // with converters runs this.
    thread_local std::vector<arma::uword> roots;
    thread_local std::vector<char> state; // per network root: 1 reached by a converter, 2 held
    BusSets sets(roots, nbus);
    const auto find = [&sets](arma::sword b) { return sets.find(static_cast<arma::uword>(b)); };
    const PassiveBranchData& br = nc.passive_branch_data;
    for (arma::uword k = 0; k < br.nelm && k < br.active.n_elem; ++k) {
        if (br.active(k) != 0 && dcBus(br.F(k)) && dcBus(br.T(k))) {
            sets.join(static_cast<arma::uword>(br.F(k)), static_cast<arma::uword>(br.T(k)));
        }
    }
    state.assign(nbus, 0);
    for (arma::uword b = 0; b < nbus; ++b) {
        if (dcBus(static_cast<arma::sword>(b)) && bd.bus_types(b) == static_cast<int>(BusMode::Slack)) {
            state[sets.find(b)] = 2;
        }
    }
    for (arma::uword i = 0; i < vsc.nelm; ++i) {
        if (i >= vsc.active.n_elem || vsc.active(i) == 0 || !dcBus(vsc.F(i)) || i >= vsc.control1.size() ||
            i >= vsc.control2.size()) {
            continue;
        }
        const arma::uword net = find(vsc.F(i));
        const ConverterControlType c1 = vsc.control1[i];
        const ConverterControlType c2 = vsc.control2[i];
        // A DC bus of another network (or out of service) is one the solve leaves: the converter holds its own.
        const auto holds = [&](ConverterControlType c, arma::sword b) {
            return c == ConverterControlType::Vm_dc && b >= 0 && static_cast<arma::uword>(b) < nbus && bd.is_dc(b) != 0;
        };
        const bool held = c1 != c2 && !controlsPower(c1) && !controlsPower(c2) &&
                          (holds(c1, vsc.control1_bus_idx(i)) || holds(c2, vsc.control2_bus_idx(i)));
        state[net] = held ? 2 : std::max<char>(state[net], 1);
    }
    for (arma::uword net = 0; net < nbus; ++net) {
        if (state[net] != 1) {
            continue;
        }
        std::string buses, converters;
        std::size_t nb = 0, nv = 0;
        for (arma::uword b = 0; b < nbus; ++b) {
            if (dcBus(static_cast<arma::sword>(b)) && sets.find(b) == net) {
                appendName(buses, nb, nameAt(bd.names, b));
            }
        }
        for (arma::uword i = 0; i < vsc.nelm && i < vsc.active.n_elem; ++i) {
            if (vsc.active(i) != 0 && dcBus(vsc.F(i)) && find(vsc.F(i)) == net) {
                appendName(converters, nv, nameAt(vsc.names, i));
            }
        }
        findings.at(buses).add_error("DC network without a voltage reference", buses, converters,
                         "a converter holding Vm_dc with its active power free");
    }
}

namespace {

// Visits the profiles that compile reads, device by device in compile order, until found() says stop.
class ShortProfile {
public:
    explicit ShortProfile(std::uint64_t t) : t_(t) {}

    template <class T> void check(const EditableDevice& d, const char* property, const Profile<T>& p) {
        if (found_.empty() && !p.is_sparse() && p.size() <= t_) {
            found_ = d.name + "." + property + " has " + std::to_string(p.size()) + " values";
        }
    }
    void injection(const InjectionParent& d) {
        check(d, "active", d.active);
        check(d, "cost", d.cost);
    }
    void load(const LoadParent& d) {
        injection(d);
        check(d, "P", d.P);
        check(d, "Q", d.Q);
    }
    void shunt(const ShuntParent& d) {
        injection(d);
        check(d, "G", d.G);
        check(d, "B", d.B);
    }
    void unit(const Generator& d) {
        injection(d);
        check(d, "P", d.P);
        check(d, "Pmin", d.Pmin);
        check(d, "Pmax", d.Pmax);
        check(d, "srap_enabled", d.srap_enabled);
        check(d, "control_bus", d.control_bus);
        check(d, "Pf", d.Pf);
        check(d, "Vset", d.Vset);
        check(d, "Cost0", d.Cost0);
        check(d, "Cost2", d.Cost2);
        check(d, "qmin_set", d.qmin_set);
        check(d, "qmax_set", d.qmax_set);
    }
    void branch(const BranchParent& d) {
        check(d, "active", d.active);
        check(d, "rate", d.rate);
        check(d, "contingency_factor", d.contingency_factor);
        check(d, "protection_rating_factor", d.protection_rating_factor);
        check(d, "cost", d.cost);
        check(d, "contingency_enabled", d.contingency_enabled);
        check(d, "monitor_loading", d.monitor_loading);
    }
    void controlled(const ControllableBranchParent& d) {
        branch(d);
        check(d, "temp_oper", d.temp_oper);
        check(d, "tap_module", d.tap_module);
        check(d, "tap_phase", d.tap_phase);
        check(d, "tap_module_control_mode", d.tap_module_control_mode);
        check(d, "tap_phase_control_mode", d.tap_phase_control_mode);
        check(d, "Pset", d.Pset);
        check(d, "Qset", d.Qset);
        check(d, "vset", d.vset);
    }

    const std::string& found() const { return found_; }

private:
    std::uint64_t t_;
    std::string found_;
};

} // namespace

std::string shortProfileAt(const MultiCircuit& grid, std::uint64_t t) {
    ShortProfile s(t);
    for (const auto& d : grid.buses) {
        s.check(*d, "active", d->active);
    }
    for (const auto& d : grid.loads) {
        s.load(*d);
        s.check(*d, "Ir", d->Ir);
        s.check(*d, "Ii", d->Ii);
        s.check(*d, "G", d->G);
        s.check(*d, "B", d->B);
    }
    for (const auto& d : grid.static_generators) {
        s.load(*d);
    }
    for (const auto& d : grid.external_grids) {
        s.load(*d);
        s.check(*d, "Vm", d->Vm);
    }
    for (const auto& d : grid.current_injections) {
        s.injection(*d);
        s.check(*d, "Ir", d->Ir);
        s.check(*d, "Ii", d->Ii);
    }
    for (const auto& d : grid.shunts) {
        s.shunt(*d);
    }
    for (const auto& d : grid.controllable_shunts) {
        s.shunt(*d);
        s.check(*d, "vset", d->vset);
        s.check(*d, "control_bus", d->control_bus);
    }
    for (const auto& d : grid.generators) {
        s.unit(*d);
    }
    for (const auto& d : grid.batteries) {
        s.unit(*d);
    }
    for (const auto& d : grid.lines) {
        s.branch(*d);
        s.check(*d, "temp_oper", d->temp_oper);
    }
    for (const auto& d : grid.dc_lines) {
        s.branch(*d);
        s.check(*d, "temp_oper", d->temp_oper);
    }
    for (const auto& d : grid.transformers) {
        s.controlled(*d);
    }
    for (const auto& d : grid.windings) {
        s.controlled(*d);
    }
    for (const auto& d : grid.upfcs) {
        s.branch(*d);
    }
    for (const auto& d : grid.series_reactances) {
        s.branch(*d);
        s.check(*d, "temp_oper", d->temp_oper);
    }
    for (const auto& d : grid.switches) {
        s.branch(*d);
    }
    for (const auto& d : grid.vscs) {
        s.branch(*d);
        s.check(*d, "control1", d->control1);
        s.check(*d, "control2", d->control2);
        s.check(*d, "control1_val", d->control1_val);
        s.check(*d, "control2_val", d->control2_val);
        s.check(*d, "control1_dev", d->control1_dev);
        s.check(*d, "control2_dev", d->control2_dev);
    }
    for (const auto& d : grid.hvdc_lines) {
        s.branch(*d);
        s.check(*d, "Pset", d->Pset);
        s.check(*d, "Vset_f", d->Vset_f);
        s.check(*d, "Vset_t", d->Vset_t);
        s.check(*d, "angle_droop", d->angle_droop);
    }
    return s.found();
}

} // namespace ondrix
