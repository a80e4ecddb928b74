/*
 * Holds the set points of HVDC links beside the branch data they inherit, and turns them into bus
 * injections. For each link in service, getInjections picks the sent power by control mode,
 * endPowers splits it into the two ends and the loss, and the results are added at the buses.
 * Powers are worked out in MW and leave getInjections in per unit. Resetting, slicing and length
 * checks each run the base class's part first and then that of the arrays declared here.
 */
#include "numerical/hvdc_data.h"

#include "core/number_text.h"
#include "numerical/block_access.h"
#include "numerical/block_lengths.h"
#include "numerical/block_reset.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {
// Degrees per radian: the bus angles come in radians, while angle_droop is in MW per degree.
constexpr double radToDeg = 57.29577951308232;
}

HvdcData::HvdcData(std::uint64_t nelm, std::uint64_t nbus) : BranchParentData(nelm, nbus) {
    resetOwn(nelm);
}

void HvdcData::reset(std::uint64_t nelm, std::uint64_t nbus) {
    BranchParentData::reset(nelm, nbus);
    resetOwn(nelm);
}

// Touches only the arrays this class declares, which lets sliceInto call it after the base class
// has filled its own part of out.
void HvdcData::resetOwn(std::uint64_t n, ResetFill fill) {
    resetArray(dispatchable, n, 0, fill);
    resetArray(r, n, 0.0, fill);
    resetArray(Pset, n, 0.0, fill);
    resetArray(Pt, n, 0.0, fill);
    resetArray(Vset_f, n, 0.0, fill);
    resetArray(Vset_t, n, 0.0, fill);
    resetArray(Vnf, n, 0.0, fill);
    resetArray(Vnt, n, 0.0, fill);
    resetArray(angle_droop, n, 0.0, fill);
    // Together with the zero Pset this makes a fresh link send nothing.
    resetArray(control_mode, n, HvdcControlType::type_1_Pset, fill);
    resetArray(Qmin_f, n, 0.0, fill);
    resetArray(Qmax_f, n, 0.0, fill);
    resetArray(Qmin_t, n, 0.0, fill);
    resetArray(Qmax_t, n, 0.0, fill);
    resetArray(pf_f, n, 0.0, fill);
    resetArray(pf_t, n, 0.0, fill);
    // -1 stands for the end's own bus; 0 would name a real one.
    resetArray(control_bus_f, n, arma::sword{-1}, fill);
    resetArray(control_bus_t, n, arma::sword{-1}, fill);
}

HvdcData HvdcData::slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                         const Int64Vector& bus_map) const {
    HvdcData out;
    sliceInto(element_indices, bus_indices, bus_map, out);
    return out;
}

void HvdcData::sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                         HvdcData& out) const {
    // The base part goes first and sizes its own arrays; a full reset of out after it would wipe
    // the rows just copied.
    BranchParentData::sliceInto(element_indices, bus_indices, bus_map, out);
    out.resetOwn(element_indices.n_elem, ResetFill::SizesOnly);
    const bool all = takesAllInOrder(element_indices, nelm);
    pick(out.dispatchable, dispatchable, element_indices, all);
    pick(out.r, r, element_indices, all);
    pick(out.Pset, Pset, element_indices, all);
    pick(out.Pt, Pt, element_indices, all);
    pick(out.Vset_f, Vset_f, element_indices, all);
    pick(out.Vset_t, Vset_t, element_indices, all);
    pick(out.Vnf, Vnf, element_indices, all);
    pick(out.Vnt, Vnt, element_indices, all);
    pick(out.angle_droop, angle_droop, element_indices, all);
    pick(out.control_mode, control_mode, element_indices, all);
    pick(out.Qmin_f, Qmin_f, element_indices, all);
    pick(out.Qmax_f, Qmax_f, element_indices, all);
    pick(out.Qmin_t, Qmin_t, element_indices, all);
    pick(out.Qmax_t, Qmax_t, element_indices, all);
    pick(out.pf_f, pf_f, element_indices, all);
    pick(out.pf_t, pf_t, element_indices, all);
    // Numbered as the grid the slice is cut from, as the units' control buses are.
    pick(out.control_bus_f, control_bus_f, element_indices, all);
    pick(out.control_bus_t, control_bus_t, element_indices, all);
}

namespace {
// Current in kA at the sending end (MW over kV); a zero voltage product means no loss model, not a division by 0.
double sendingLosses(double P, double r, double vset, double vnom) {
    // Per unit times kV gives kV.
    const double v = vset * vnom;
    if (v == 0.0 || !std::isfinite(v)) {
        return 0.0;
    }
    // P = 100 MW at 200 kV is 0.5 kA, and 2 Ohm then lose 2 * 0.25 = 0.5 MW. The square makes the
    // loss the same for either sign of P.
    const double I = P / v;
    return r * I * I;
}
} // namespace

// A factor of 0.8 gives 0.6 / 0.8 = 0.75 and -0.8 gives -0.75.
double hvdcReactiveRatio(double pf) {
    if (pf == 0.0) {
        return 0.0;
    }
    // Capping at 1 keeps the root's argument from going negative.
    const double a = std::min(std::abs(pf), 1.0);
    return std::copysign(std::sqrt(1.0 - a * a) / a, pf);
}

// Injections are positive into the bus, so the sending end is negative. With a loss of 0.5, P =
// 100 gives Pf = -100 and Pt_ = 99.5; P = -100 gives Pf = 99.5 and Pt_ = -100. The ends sum to
// minus the loss either way, and P = 0 leaves all three at 0.
void HvdcData::endPowers(arma::uword i, double P, double& Pf, double& Pt_, double& losses) const {
    losses = 0.0;
    Pf = 0.0;
    Pt_ = 0.0;
    if (P > 0.0) {
        losses = sendingLosses(P, r(i), Vset_f(i), Vnf(i));
        Pf = -P;
        Pt_ = P - losses;
    } else if (P < 0.0) {
        // For a negative P the to end sends, so its voltages set the current.
        losses = sendingLosses(P, r(i), Vset_t(i), Vnt(i));
        Pf = -P - losses;
        Pt_ = P;
    }
}

double HvdcData::zeroAnglePower(arma::uword i) const {
    const HvdcControlType mode = checkedAt(control_mode, i);
    if (mode == HvdcControlType::type_1_Pset) {
        return Pset(i);
    }
    if (mode == HvdcControlType::type_0_free) {
        // The same limits getInjections applies, with the angle term gone: Pset 120 at a rate of
        // 100 gives 100. A fixed Pset is not limited in either method.
        return std::max(-rates(i), std::min(rates(i), Pset(i)));
    }
    return 0.0;
}

HvdcInjections HvdcData::getInjections(double Sbase, const RealVector& Va) const {
    // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
    if (!(Sbase > 0.0) || !std::isfinite(Sbase)) {
        throw std::invalid_argument("HVDC injections need a positive, finite Sbase: " + shortNumber(Sbase));
    }
    HvdcInjections out(nbus, nelm);
    for (arma::uword i = 0; i < nelm; ++i) {
        // The result arrays start at zero, so a skipped link reads as zero, and its bus positions
        // are not looked at.
        if (active(i) == 0) {
            continue;
        }
        const HvdcControlType mode = checkedAt(control_mode, i);
        double P = 0.0;
        bool known = true;
        if (mode == HvdcControlType::type_1_Pset) {
            P = Pset(i);
        } else if (mode == HvdcControlType::type_0_free) {
            // Only this mode reads Va.
            const double dtheta = Va(checkedPosition(F(i), Va.n_elem)) - Va(checkedPosition(T(i), Va.n_elem));
            // Pset 10, a droop of 5 and 0.1 rad give 10 + 5 * 5.73 = 38.65 MW, which a rate of 30
            // then cuts to 30.
            P = Pset(i) + angle_droop(i) * dtheta * radToDeg;
            ++out.nfree;
            P = std::min(rates(i), P);
            P = std::max(-rates(i), P);
        } else {
            // Other modes have no power known here; their flows and losses stay 0.
            known = false;
        }

        double losses = 0.0;
        double Pf = 0.0;
        double Pt_ = 0.0;
        if (known) {
            endPowers(i, P, Pf, Pt_, losses);
        }
        out.losses(i) = losses;
        out.Pf(i) = Pf;
        out.Pt(i) = Pt_;
        // Needs Pf still in MW, as the rate is. The value is signed, negative when the from end
        // sends; the small term keeps a zero rate from dividing by zero.
        out.loading(i) = Pf / (rates(i) + 1e-20);
        const arma::uword f = checkedPosition(F(i), out.Pbus.n_elem);
        const arma::uword t = checkedPosition(T(i), out.Pbus.n_elem);
        out.Pbus(f) += Pf / Sbase;
        out.Pbus(t) += Pt_ / Sbase;
        // Qbus is allocated by the first link that needs it. If only one end has a factor, the
        // other adds 0 because its ratio is 0.
        if (pf_f(i) != 0.0 || pf_t(i) != 0.0) {
            if (out.Qbus.n_elem == 0) {
                out.Qbus.zeros(nbus);
            }
            out.Qbus(f) += hvdcReactiveRatio(pf_f(i)) * Pf / Sbase;
            out.Qbus(t) += hvdcReactiveRatio(pf_t(i)) * Pt_ / Sbase;
        }
    }
    // Only the per-link arrays are still in MW; the bus sums were divided as they were added.
    out.Pf /= Sbase;
    out.Pt /= Sbase;
    out.losses /= Sbase;
    return out;
}

void HvdcData::checkLengths(const char* block) const {
    BranchParentData::checkLengths(block);
    const BlockLengths check(block, "nelm", nelm);
    check("dispatchable", dispatchable);
    check("r", r);
    check("Pset", Pset);
    check("Pt", Pt);
    check("Vset_f", Vset_f);
    check("Vset_t", Vset_t);
    check("Vnf", Vnf);
    check("Vnt", Vnt);
    check("angle_droop", angle_droop);
    check("control_mode", control_mode);
    check("Qmin_f", Qmin_f);
    check("Qmax_f", Qmax_f);
    check("Qmin_t", Qmin_t);
    check("Qmax_t", Qmax_t);
    check("pf_f", pf_f);
    check("pf_t", pf_t);
    check("control_bus_f", control_bus_f);
    check("control_bus_t", control_bus_t);
}

} // namespace ondrix
