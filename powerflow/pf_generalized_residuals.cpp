/*
 * Evaluates the power balances, device equations and flow controls of the generalized formulation,
 * steps its discrete controls and turns the solved state into results. One layout of x is shared
 * by writeUnknowns(), get_unknowns(), size() and the unknown names, and one layout of f by
 * computeResiduals() and the residual names; the Jacobian relies on both. A solver step goes
 * through update(), which stores x, refreshes V, Scalc and the admittances through
 * get_residuals(), and near a solution applies limits that may change the index sets and so the
 * length of x. evaluate() runs the same equations on copies.
 */
#include "core/vector_helpers.h"
#include "powerflow/pf_generalized_formulation.h"
#include "powerflow/pf_kernels.h"

#include <cmath>
#include <string>

namespace ondrix {

namespace {

// Sf = Vf conj(yff Vf + yft Vt), with Vf conj(Vf) written as Vm^2, in per unit. Tap positions
// enter only through yff and yft, so these must already hold the taps of the point being
// evaluated.
std::complex<double> branchPowerFrom(arma::uword k, const RealVector& Vm, const ComplexVector& V,
                                     const ComplexVector& yff, const ComplexVector& yft, const Int64Vector& F,
                                     const Int64Vector& T) {
    const auto f = static_cast<arma::uword>(F(k));
    const auto t = static_cast<arma::uword>(T(k));
    return Vm(f) * Vm(f) * std::conj(yff(k)) + V(f) * std::conj(yft(k) * V(t));
}

// The mirror of branchPowerFrom: the power entering the branch at its T bus, so that the two
// results sum to the branch's losses.
std::complex<double> branchPowerTo(arma::uword k, const RealVector& Vm, const ComplexVector& V,
                                   const ComplexVector& ytf, const ComplexVector& ytt, const Int64Vector& F,
                                   const Int64Vector& T) {
    const auto f = static_cast<arma::uword>(F(k));
    const auto t = static_cast<arma::uword>(T(k));
    return Vm(t) * Vm(t) * std::conj(ytt(k)) + V(t) * std::conj(ytf(k) * V(f));
}

} // namespace

// Overwrites just the listed entries, so a known angle, magnitude or converter flow keeps the
// value it had. The targets come in as pointers, which lets a const method serve both the members
// and the local copies of evaluate(). x must hold size() entries in exactly this order.
void PfGeneralizedFormulation::writeUnknowns(const RealVector& x, const UnknownRefs& u) const {
    arma::uword a = 0;
    for (const arma::uword b : va_unknown_buses) {
        (*u.Va)(b) = x(a++);
    }
    for (const arma::uword b : vm_unknown_buses) {
        (*u.Vm)(b) = x(a++);
    }
    for (const arma::uword j : vsc_pf_unknown) {
        (*u.Pf_vsc)(j) = x(a++);
    }
    for (const arma::uword j : vsc_pt_unknown) {
        (*u.Pt_vsc)(j) = x(a++);
    }
    for (const arma::uword j : vsc_qt_unknown) {
        (*u.Qt_vsc)(j) = x(a++);
    }
    for (RealVector* v : {u.Pf_hvdc, u.Pt_hvdc, u.Qf_hvdc, u.Qt_hvdc}) {
        for (arma::uword l = 0; l < v->n_elem; ++l) {
            (*v)(l) = x(a++);
        }
    }
    // m and tau are compact: entry k belongs to the k-th listed branch, not to branch k. Their
    // lengths must match the two tap lists, or x is read past its end or left partly unread.
    for (arma::uword k = 0; k < u.m->n_elem; ++k) {
        (*u.m)(k) = x(a++);
    }
    for (arma::uword k = 0; k < u.tau->n_elem; ++k) {
        (*u.tau)(k) = x(a++);
    }
}

// Stores the unknowns alone. V, Scalc and the admittances still belong to the previous point until
// get_residuals() runs.
void PfGeneralizedFormulation::set_unknowns(const RealVector& x) {
    writeUnknowns(x, {&Va, &Vm, &Pf_vsc, &Pt_vsc, &Qt_vsc, &Pf_hvdc, &Pt_hvdc, &Qf_hvdc, &Qt_hvdc, &m, &tau});
}

// The inverse of writeUnknowns(): a change of order in one has to be made in the other.
RealVector PfGeneralizedFormulation::get_unknowns() const {
    RealVector x(size());
    arma::uword a = 0;
    for (const arma::uword b : va_unknown_buses) {
        x(a++) = Va(b);
    }
    for (const arma::uword b : vm_unknown_buses) {
        x(a++) = Vm(b);
    }
    for (const arma::uword j : vsc_pf_unknown) {
        x(a++) = Pf_vsc(j);
    }
    for (const arma::uword j : vsc_pt_unknown) {
        x(a++) = Pt_vsc(j);
    }
    for (const arma::uword j : vsc_qt_unknown) {
        x(a++) = Qt_vsc(j);
    }
    for (const RealVector* v : {&Pf_hvdc, &Pt_hvdc, &Qf_hvdc, &Qt_hvdc}) {
        for (arma::uword l = 0; l < v->n_elem; ++l) {
            x(a++) = (*v)(l);
        }
    }
    for (arma::uword k = 0; k < m.n_elem; ++k) {
        x(a++) = m(k);
    }
    for (arma::uword k = 0; k < tau.n_elem; ++k) {
        x(a++) = tau(k);
    }
    return x;
}

// Links count four unknowns each whatever their control, so 2 links add 8. The value changes
// whenever update() switches a bus or releases a tap.
arma::uword PfGeneralizedFormulation::size() const {
    return va_unknown_buses.n_elem + vm_unknown_buses.n_elem + vsc_pf_unknown.n_elem + vsc_pt_unknown.n_elem +
           vsc_qt_unknown.n_elem + 4 * nc.hvdc_data.nelm + module_controlled_branches.n_elem +
           angle_controlled_branches.n_elem;
}

// The order inside matters: the taps go into adm before Ybus is used, and the device flows are
// added to Sout before the balances read it. Sout therefore leaves with network and device flows
// together.
RealVector PfGeneralizedFormulation::computeResiduals(const UnknownRefs& u, AdmittanceMatrices& adm,
                                                      ComplexVector& Vout, ComplexVector& Sout) const {
    const RealVector& vm = *u.Vm;
    const RealVector& va = *u.Va;
    // Starts from the taps of all branches and lays the unknown ones over them, so a branch that
    // controls only its module keeps its angle. A branch in the module or angle list has to be in
    // tap_controlled_branches too, or its unknown would not act on the network.
    if (tap_controlled_branches.n_elem > 0) {
        RealVector tm = tap_module;
        RealVector ta = tap_angle;
        tm.elem(module_controlled_branches) = *u.m;
        ta.elem(angle_controlled_branches) = *u.tau;
        adm.modify_taps(tap_controlled_branches, tm.elem(tap_controlled_branches), ta.elem(tap_controlled_branches));
    }
    Vout = polarToComplex(vm, va);
    const ComplexVector Sbus = computeZipPower(S0, I0, Y0, vm);
    Sout = computeBusPower(adm.Ybus, Vout);

    const VscData& vd = nc.vsc_data;
    const HvdcData& hd = nc.hvdc_data;
    const arma::uword nvsc = vd.nelm;
    const arma::uword nhvdc = hd.nelm;
    const arma::uword np = p_balance_buses.n_elem;
    const arma::uword nq = q_balance_buses.n_elem;
    RealVector res(np + nq + nvsc + 2 * nhvdc + pf_controlled_branches.n_elem + pt_controlled_branches.n_elem +
                   qf_controlled_branches.n_elem + qt_controlled_branches.n_elem + hvdc_pf_from.n_elem +
                   hvdc_pf_to.n_elem + held_link_f_.n_elem + held_link_t_.n_elem);
    const arma::uword off_vsc = np + nq;
    const arma::uword off_loss = off_vsc + nvsc;
    const arma::uword off_inj = off_loss + nhvdc;
    // Blocks up to the link injections are written at computed offsets because the device loops
    // fill them before the balances; from here on the blocks are appended in turn, in the order of
    // the Jacobian's rows.
    arma::uword a = off_inj + nhvdc;

    for (arma::uword j = 0; j < nvsc; ++j) {
        const auto f = static_cast<arma::uword>(vd.F(j));
        const auto t = static_cast<arma::uword>(vd.T(j));
        const double pt = (*u.Pt_vsc)(j);
        const double qt = (*u.Qt_vsc)(j);
        const double pf = (*u.Pf_vsc)(j);
        // Example: Pt = 0.3, Qt = 0.4 and Vm = 1 give I = 0.5; with a1 = 0.001, a2 = 0.01 and a3 =
        // 0.02 the loss is 0.011, and the residual is zero at Pf = -0.289. Both flows are drawn
        // from their buses, so their sum is the loss.
        const double I = std::sqrt(pt * pt + qt * qt) / vm(t);
        res(off_vsc + j) = vd.alpha1(j) + vd.alpha2(j) * I + vd.alpha3(j) * I * I - pt - pf;
        Sout(f) += pf;
        Sout(t) += std::complex<double>(pt, qt);
    }
    for (arma::uword l = 0; l < nhvdc; ++l) {
        const auto f = static_cast<arma::uword>(hd.F(l));
        const auto t = static_cast<arma::uword>(hd.T(l));
        const double pf = (*u.Pf_hvdc)(l);
        const double ipu = pf / vm(f);
        // Vnf^2 / Sbase is the base impedance: r = 2, Vnf = 200 and Sbase = 100 give 2 / 400 =
        // 0.005. With Pf = 0.5 at Vm = 1 the loss is 0.00125, which is met by Pt = -0.49875.
        res(off_loss + l) = hd.r(l) * ipu * ipu / (hd.Vnf(l) * hd.Vnf(l) / nc.Sbase) - pf - (*u.Pt_hvdc)(l);
        // Pset is in MW and the droop in per unit per radian: Pset = 50, Sbase = 100, droop 2 and
        // an angle difference of 0.1 ask for 0.5 + 0.2 = 0.7. With droop 0 the link simply holds
        // Pset.
        const double inj = hd.Pset(l) / nc.Sbase + hvdc_droop(l) * (va(f) - va(t));
        res(off_inj + l) = pf - inj;
        Sout(f) += std::complex<double>(pf, (*u.Qf_hvdc)(l));
        Sout(t) += std::complex<double>((*u.Pt_hvdc)(l), (*u.Qt_hvdc)(l));
    }
    // Calculated minus specified power: a positive residual means that more leaves the bus than is
    // specified for it.
    for (arma::uword i = 0; i < np; ++i) {
        const arma::uword b = p_balance_buses(i);
        res(i) = Sout(b).real() - Sbus(b).real();
    }
    for (arma::uword i = 0; i < nq; ++i) {
        const arma::uword b = q_balance_buses(i);
        res(np + i) = Sout(b).imag() - Sbus(b).imag();
    }
    const Int64Vector& F = nc.passive_branch_data.F;
    const Int64Vector& T = nc.passive_branch_data.T;
    // The set points go by position in the list, not by branch number, and are compared with a
    // per-unit flow without any scaling, so list and set points must be built together.
    for (arma::uword i = 0; i < pf_controlled_branches.n_elem; ++i) {
        res(a++) =
            branchPowerFrom(pf_controlled_branches(i), vm, Vout, adm.yff, adm.yft, F, T).real() - pf_setpoints(i);
    }
    for (arma::uword i = 0; i < pt_controlled_branches.n_elem; ++i) {
        res(a++) = branchPowerTo(pt_controlled_branches(i), vm, Vout, adm.ytf, adm.ytt, F, T).real() - pt_setpoints(i);
    }
    for (arma::uword i = 0; i < qf_controlled_branches.n_elem; ++i) {
        res(a++) =
            branchPowerFrom(qf_controlled_branches(i), vm, Vout, adm.yff, adm.yft, F, T).imag() - qf_setpoints(i);
    }
    for (arma::uword i = 0; i < qt_controlled_branches.n_elem; ++i) {
        res(a++) = branchPowerTo(qt_controlled_branches(i), vm, Vout, adm.ytf, adm.ytt, F, T).imag() - qt_setpoints(i);
    }
    // A power-factor end: taken or given, its reactive flow is k times its active one.
    for (const arma::uword l : hvdc_pf_from) {
        res(a++) = (*u.Qf_hvdc)(l) - hvdc_q_ratio_f(l) * (*u.Pf_hvdc)(l);
    }
    for (const arma::uword l : hvdc_pf_to) {
        res(a++) = (*u.Qt_hvdc)(l) - hvdc_q_ratio_t(l) * (*u.Pt_hvdc)(l);
    }
    // The residual is the flow itself, so the solution drives it to 0. These two blocks come last,
    // as in the Jacobian.
    for (const arma::uword l : held_link_f_) {
        res(a++) = (*u.Qf_hvdc)(l);
    }
    for (const arma::uword l : held_link_t_) {
        res(a++) = (*u.Qt_hvdc)(l);
    }
    return res;
}

// Judges a trial point without touching the state: the unknowns and the admittances are copied,
// because computeResiduals() writes taps into the matrices it gets. The copy of the admittances is
// made even when no tap is controlled.
PfEvaluationResult PfGeneralizedFormulation::evaluate(const RealVector& x) const {
    RealVector va = Va, vm = Vm, pfv = Pf_vsc, ptv = Pt_vsc, qtv = Qt_vsc;
    RealVector pfh = Pf_hvdc, pth = Pt_hvdc, qfh = Qf_hvdc, qth = Qt_hvdc, mm = m, tt = tau;
    const UnknownRefs u{&va, &vm, &pfv, &ptv, &qtv, &pfh, &pth, &qfh, &qth, &mm, &tt};
    writeUnknowns(x, u);
    AdmittanceMatrices adm = admittances;
    ComplexVector v, s;
    return {x, maxAbs(computeResiduals(u, adm, v, s))};
}

// Unlike evaluate(), this passes the members themselves, so V, Scalc, f and the taps inside
// admittances all move to the present unknowns. The Jacobian and the results read them afterwards.
RealVector PfGeneralizedFormulation::get_residuals() {
    const UnknownRefs u{&Va, &Vm, &Pf_vsc, &Pt_vsc, &Qt_vsc, &Pf_hvdc, &Pt_hvdc, &Qf_hvdc, &Qt_hvdc, &m, &tau};
    f = computeResiduals(u, admittances, V, Scalc);
    return f;
}

// The arguments hold one tap per branch, not per listed branch, and the lists must already be
// reclassified. If branches 4 and 7 had m = (1.02, 0.95) and 4 is released, the list is {7} and m
// becomes (0.95).
void PfGeneralizedFormulation::rebuildTapUnknowns(const RealVector& old_tm, const RealVector& old_ta) {
    // The lists come back from the modes; each listed branch takes the value it had, whether it was free
    // before or gains its freedom now (a second branch on a bus that a released one held), so that m and tau
    // always have one entry per listed branch.
    m = old_tm.elem(module_controlled_branches);
    tau = old_ta.elem(angle_controlled_branches);
}

double PfGeneralizedFormulation::closestTap(const RealVector& table, double v, arma::uword branch,
                                            const char* table_name) {
    bool increasing = true;
    // increasing is set by the call. The warning below changes nothing in the value handed back,
    // and it is raised at each call that meets such a table.
    const double closest = findClosestValue(table, v, increasing);
    if (!increasing) {
        // The tap then takes any value between its limits, as without the option.
        warn("The array must be monotonically increasing",
             branch < nc.passive_branch_data.names.size() ? nc.passive_branch_data.names[branch] : std::string(),
             std::string(), table_name);
    }
    return closest;
}

// Takes a step and then lets the controls react to it. The caller must go on from the returned x
// rather than its own, since a control change can alter its values and its length.
PfUpdateResult PfGeneralizedFormulation::update(const RealVector& x, double control_tolerance) {
    RealVector x_out = x;
    set_unknowns(x);
    get_residuals();
    error = maxAbs(f);

    // Controls act only near a solution, as flows far from one say little about limits. With
    // control_tolerance = 1e-4 the error has to be below 0.01, and below control_error_threshold
    // as well.
    if (error < 100.0 * control_tolerance && error < control_error_threshold) {
        // Plants sharing a bus take their shares first; the limits then judge each leader by its group's range.
        bool changed = !shared_control_.empty() &&
                       shareHeldVoltages(shared_control_, simulation_indices, Scalc, S0, I0, Y0, Vm, Qmin, Qmax, Qconst,
                                         options.control_Q, 0.1 * options.tolerance) > 0;
        const bool judged = options.control_Q && !shared_control_.empty();
        // Held buses count here because they have left the lists: without anyHeld() a system whose
        // last PV bus is at its limit could not get it back.
        if (options.control_Q &&
            (simulation_indices.pv.n_elem > 0 || simulation_indices.p.n_elem > 0 || q_limits.anyHeld())) {
            // The part of the specified reactive power that moves with voltage, without the
            // constant S0. With I0 = 0, Y0 = 0.1j and Vm = 0.9 it is -0.1 * 0.81 = -0.081.
            RealVector Qvar = RealVector(arma::imag(computeZipPower(S0, I0, Y0, Vm))) - RealVector(arma::imag(S0));
            // Scalc holds the links' flows at their ends; the units' reactive power, which the results give them,
            // is the network's alone.
            const HvdcData& hd = nc.hvdc_data;
            for (arma::uword l = 0; l < hd.nelm; ++l) {
                Qvar(static_cast<arma::uword>(hd.F(l))) += Qf_hvdc(l);
                Qvar(static_cast<arma::uword>(hd.T(l))) += Qt_hvdc(l);
            }
            if (applyQLimits(simulation_indices, Scalc, S0, judged ? shared_control_.Qmin : Qmin,
                             judged ? shared_control_.Qmax : Qmax, Qconst, Qvar, &q_limits, &Vm, regulated_by_) > 0) {
                // Switched buses trade their Vm unknown for a Q balance, or back at their set point.
                V = polarToComplex(Vm, Va);
                // The flags have to be settled before buildBusIndexSets() makes the lists from
                // them. A PV bus that becomes PQ adds one Vm unknown and one Q balance, so the
                // system stays square but grows.
                noteReleasedRemotes();
                applyQLimitFlags();
                buildBusIndexSets();
                changed = true;
            }
        }
        if (options.distributed_slack) {
            // The call stands left of the || so that it still runs when an earlier control has
            // already set changed.
            changed = distributeSlack(Scalc, S0, simulation_indices.vd, inServiceInstalledPower(nc)) || changed;
        }
        const ActiveBranchData& ab = nc.active_branch_data;
        bool released = false;
        // The taps of all branches as they are now, by branch number. They are taken before any
        // reclassification, since m and tau can be matched to branches only through the lists that
        // are still in place.
        RealVector tm = tap_module;
        RealVector ta = tap_angle;
        tm.elem(module_controlled_branches) = m;
        ta.elem(angle_controlled_branches) = tau;
        if (options.control_taps_modules) {
            for (arma::uword i = 0; i < module_controlled_branches.n_elem; ++i) {
                const arma::uword b = module_controlled_branches(i);
                double v = m(i);
                const bool below = v < ab.tap_module_min(b);
                const bool above = !below && v > ab.tap_module_max(b);
                // An unknown outside its range stops at the limit and gives up control: m = 1.13
                // with a maximum of 1.1 becomes 1.1. The mode change takes the branch off the list
                // at the next classification, and tap_module(b) keeps the value, because
                // computeResiduals() starts from it for taps that are not unknowns.
                if (below || above) {
                    v = below ? ab.tap_module_min(b) : ab.tap_module_max(b);
                    tap_module_control_mode[b] = TapModuleControl::fixed;
                    tap_module(b) = v;
                    released = true;
                } else if (options.orthogonalize_controls) {
                    const auto it = ab.tap_module_tables.map.find(b);
                    if (it != ab.tap_module_tables.map.end() && it->second != nullptr) {
                        v = closestTap(*it->second, v, b, "m_array");
                    }
                }
                m(i) = v;
                tm(b) = v;
            }
        }
        // The same for the phase, in radians: tau = 0.6 with a maximum of 0.5 stops at 0.5. A
        // branch may lose one control here and keep the other.
        if (options.control_taps_phase) {
            for (arma::uword i = 0; i < angle_controlled_branches.n_elem; ++i) {
                const arma::uword b = angle_controlled_branches(i);
                double v = tau(i);
                const bool below = v < ab.tap_angle_min(b);
                const bool above = !below && v > ab.tap_angle_max(b);
                if (below || above) {
                    v = below ? ab.tap_angle_min(b) : ab.tap_angle_max(b);
                    tap_phase_control_mode[b] = TapPhaseControl::fixed;
                    tap_angle(b) = v;
                    released = true;
                } else if (options.orthogonalize_controls) {
                    const auto it = ab.tap_angle_tables.map.find(b);
                    if (it != ab.tap_angle_tables.map.end() && it->second != nullptr) {
                        v = closestTap(*it->second, v, b, "tau_array");
                    }
                }
                tau(i) = v;
                ta(b) = v;
            }
        }
        if (released) {
            // Copied first, because classifyTapControls() rewrites the list and the released
            // branches could not be found afterwards.
            const IndexVector old_taps = tap_controlled_branches;
            // The classification works on the flags, so they go back to their starting state
            // before the device passes, and the bus lists follow only when all three are done. The
            // tap vectors come last, as they need the new lists.
            resetBusFlags();
            classifyTapControls();
            classifyVscControls();
            classifyHvdcLinks();
            buildBusIndexSets();
            rebuildTapUnknowns(tm, ta);
            // Released branches leave the tap list: set their clamped taps in the matrices once here.
            const IndexVector gone = IndexVector(arma::unique(old_taps));
            if (gone.n_elem > 0) {
                // Covers all branches that were listed before, including those still controlled,
                // which simply get their present taps again. Without it a released branch would
                // stay in the matrices at the value beyond its limit, since computeResiduals()
                // patches only listed branches.
                admittances.modify_taps(gone, tm.elem(gone), ta.elem(gone));
            }
            changed = true;
        }
        // The sets, set points or specified powers differ now, so x is read anew and f and the
        // error are those of the changed system. control_changes counts such rounds, not the
        // single controls moved.
        if (changed) {
            ++control_changes;
            x_out = get_unknowns();
            get_residuals();
            error = maxAbs(f);
        }
    }
    // Uses the error after the control changes, so a switch that disturbs the balance takes
    // convergence back. A pending remote control also blocks it, however small the error.
    converged = error < options.tolerance && !q_limits.remote_pending;
    return {f, x_out, converged, error};
}

// Reads V, the admittances and the device flows as the last get_residuals() left them, and turns
// per-unit powers into MW and MVAr with Sbase. Scalc is not used: the bus powers are summed anew
// from branches, shunts and devices.
NumericPowerFlowResults PfGeneralizedFormulation::get_results(std::uint64_t iterations) const {
    const arma::uword nbus = nc.bus_data.nbus;
    const PassiveBranchData& pb = nc.passive_branch_data;
    const arma::uword nbr = pb.nelm;
    const VscData& vd = nc.vsc_data;
    const HvdcData& hd = nc.hvdc_data;
    // The bus and branch vectors are written whole below: zeroing them first would be a pass over them for nothing.
    NumericPowerFlowResults r(0, 0, hd.nelm, vd.nelm);
    const double Sb = nc.Sbase;
    r.V = V;
    r.S.zeros(nbus);
    sizeBranchFlows(r, nbr);
    // One pass over the branches, from the end voltages and the per-branch admittances of the present taps: the
    // currents (none through a branch out of service), the flows into the branch's own entries, and both ends' flows
    // into the bus powers in branch order. A branch end without a bus sees 0 V.
    const AdmittanceMatrices& y = admittances;
    const std::complex<double> zero(0.0, 0.0);
    const std::complex<double> sbase(Sb, 0.0);
    for (arma::uword k = 0; k < nbr; ++k) {
        const arma::sword f = pb.F(k);
        const arma::sword t = pb.T(k);
        const std::complex<double> vf = f >= 0 ? V(static_cast<arma::uword>(f)) : zero;
        const std::complex<double> vt = t >= 0 ? V(static_cast<arma::uword>(t)) : zero;
        if (pb.active(k) == 0) {
            r.If[k] = zero;
            r.It[k] = zero;
        } else {
            r.If[k] = y.yff(k) * vf + y.yft(k) * vt;
            r.It[k] = y.ytf(k) * vf + y.ytt(k) * vt;
        }
        branchFlowsAt(r, k, vf, vt, sbase, pb.rates(k));
        // A branch with a bus at only one end still gets its own currents and flows above, but
        // adds to no bus power.
        if (f >= 0 && t >= 0) {
            r.S(f) += r.Sf[k];
            r.S(t) += r.St[k];
        }
    }
    // The stored taps first, then the unknown ones over them: m and tau go by list position and
    // have to be spread back to branch numbers.
    r.tap_module = tap_module;
    r.tap_angle = tap_angle;
    for (arma::uword i = 0; i < module_controlled_branches.n_elem; ++i) {
        r.tap_module(module_controlled_branches(i)) = m(i);
    }
    for (arma::uword i = 0; i < angle_controlled_branches.n_elem; ++i) {
        r.tap_angle(angle_controlled_branches(i)) = tau(i);
    }
    // The bus shunts draw their part too: S is the net injection of the bus's devices, as in the basic formulation.
    for (arma::uword b = 0; b < nbus && b < Yshunt_bus.n_elem; ++b) {
        // std::norm is the squared magnitude. A shunt of 0.05j at 1.1 per unit with Sbase = 100
        // adds -0.05j * 1.21 * 100 = -6.05j, which means that it supplies 6.05 MVAr. The second
        // loop bound allows a shunt vector shorter than the bus list.
        r.S(b) += std::conj(Yshunt_bus(b)) * (std::norm(V(b)) * Sb);
    }
    r.Pf_vsc = Pf_vsc * Sb;
    r.St_vsc.set_size(vd.nelm);
    r.If_vsc.set_size(vd.nelm);
    r.It_vsc.set_size(vd.nelm);
    r.loading_vsc.set_size(vd.nelm);
    for (arma::uword j = 0; j < vd.nelm; ++j) {
        const auto f = static_cast<arma::uword>(vd.F(j));
        const auto t = static_cast<arma::uword>(vd.T(j));
        const std::complex<double> st(Pt_vsc(j), Qt_vsc(j));
        r.St_vsc(j) = st * Sb;
        // The converter currents stay in per unit, and they divide by the voltage magnitude,
        // without its angle.
        r.If_vsc(j) = Pf_vsc(j) / Vm(f);
        r.It_vsc(j) = st / Vm(t);
        // The small term avoids dividing by zero for a converter without a rating, whose loading
        // then comes out huge unless its flow is 0. A flow of 30 + 40j at a rate of 100 gives 0.5.
        r.loading_vsc(j) = std::abs(r.St_vsc(j)) / (vd.rates(j) + 1e-20);
        r.S(f) += r.Pf_vsc(j);
        r.S(t) += r.St_vsc(j);
    }
    // Both powers are drawn from their buses, so the sum is what the converter consumes: -28.9 +
    // 30 = 1.1 MW.
    r.losses_vsc = r.Pf_vsc + RealVector(arma::real(r.St_vsc));
    r.Pf_hvdc.set_size(hd.nelm);
    r.Pt_hvdc.set_size(hd.nelm);
    r.loading_hvdc.set_size(hd.nelm);
    // A link's reactive flows are no quantity of the link: nothing ties them to its active power, and at a terminal
    // whose units hold the voltage they only stand for what those units give beyond their set points. The links give
    // their active power alone, so each terminal's reactive power stays in S, the solved voltages' Im(V conj(Ybus V)),
    // for its voltage-holding units to take, as in the limited features solve.
    for (arma::uword l = 0; l < hd.nelm; ++l) {
        r.Pf_hvdc(l) = std::complex<double>(Pf_hvdc(l) * Sb, 0.0);
        r.Pt_hvdc(l) = std::complex<double>(Pt_hvdc(l) * Sb, 0.0);
        // Signed, unlike the converter loading: -50 MW at a rate of 100 gives -0.5.
        r.loading_hvdc(l) = r.Pf_hvdc(l).real() / (hd.rates(l) + 1e-9);
        r.S(hd.F(l)) += r.Pf_hvdc(l);
        r.S(hd.T(l)) += r.Pt_hvdc(l);
    }
    r.losses_hvdc = r.Pf_hvdc + r.Pt_hvdc;
    r.converged = converged;
    r.error = error;
    r.iterations = iterations;
    return r;
}

// One name per entry of x, in the same order. The number is that of the bus, device or branch and
// not the position in x: if only bus 7 has an unknown angle, the first name is dVa_7.
StringList PfGeneralizedFormulation::get_unknown_names() const {
    StringList names;
    names.reserve(size());
    const auto add = [&names](const char* prefix, const IndexVector& idx) {
        for (const arma::uword i : idx) {
            names.push_back(prefix + std::to_string(i));
        }
    };
    const IndexVector links = indexRange(nc.hvdc_data.nelm);
    add("dVa_", va_unknown_buses);
    add("dVm_", vm_unknown_buses);
    add("dPf_vsc_", vsc_pf_unknown);
    add("dPt_vsc_", vsc_pt_unknown);
    add("dQt_vsc_", vsc_qt_unknown);
    add("dPf_hvdc_", links);
    add("dPt_hvdc_", links);
    add("dQf_hvdc_", links);
    add("dQt_hvdc_", links);
    add("dm_", module_controlled_branches);
    add("dtau_", angle_controlled_branches);
    return names;
}

// One name per residual, in the order of computeResiduals(). A block added there needs its line
// here at the same place, or the later names label the wrong rows.
StringList PfGeneralizedFormulation::get_residual_names() const {
    StringList names;
    const auto add = [&names](const char* prefix, const IndexVector& idx) {
        for (const arma::uword i : idx) {
            names.push_back(prefix + std::to_string(i));
        }
    };
    const IndexVector links = indexRange(nc.hvdc_data.nelm);
    add("dP_", p_balance_buses);
    add("dQ_", q_balance_buses);
    add("dloss_vsc_", indexRange(nc.vsc_data.nelm));
    add("dloss_hvdc_", links);
    add("dinj_hvdc_", links);
    add("dPf_", pf_controlled_branches);
    add("dPt_", pt_controlled_branches);
    add("dQf_", qf_controlled_branches);
    add("dQt_", qt_controlled_branches);
    add("dpf_f_hvdc_", hvdc_pf_from);
    add("dpf_t_hvdc_", hvdc_pf_to);
    add("dQf_hvdc_held_", held_link_f_);
    add("dQt_hvdc_held_", held_link_t_);
    return names;
}

} // namespace ondrix
