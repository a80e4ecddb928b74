/*
 * Fills the derivative of the generalized residual vector by its unknowns as triplets, then builds
 * a sparse matrix. Two prefix sums, one over the residual blocks and one over the unknown blocks,
 * give each block its first row and column, and position maps turn bus, converter and branch
 * numbers into offsets inside a block, negative where the quantity is not in the set. The values
 * come from V, Vm, the device flows and admittances held as members, so get_residuals() has to run
 * after set_unknowns() and before either getter. The block order has to stay that of
 * computeResiduals() and writeUnknowns().
 */
#include "core/vector_helpers.h"
#include "powerflow/pf_generalized_derivatives.h"
#include "powerflow/pf_generalized_formulation.h"
#include "powerflow/pf_kernels.h"

#include <cmath>

namespace ondrix {

// Block rows: dP, dQ, converter loss, link loss, link injection, Pf, Pt, Qf, Qt, link power factor at the from end,
// at the to end, held link Qf, held link Qt.
// Block columns: Va, Vm, Pf_vsc, Pt_vsc, Qt_vsc, Pf_hvdc, Pt_hvdc, Qf_hvdc, Qt_hvdc, m, tau.
const SparseMatrix& PfGeneralizedFormulation::get_jacobian() {
    // The result lives in a member, so the returned reference shows new values after the next call
    // and dies with the formulation.
    jacobian_ = assembleJacobian(false);
    return jacobian_;
}

// Hands out a pointer to newton_, not a copy: the next call overwrites the matrix behind a
// NewtonSystem still in use. It has its own member so that a get_jacobian() in between leaves it
// alone.
NewtonSystem PfGeneralizedFormulation::get_newton_system() {
    newton_ = assembleJacobian(true);
    NewtonSystem s;
    s.A = &newton_;
    s.rows = newton_.n_rows;
    s.cols = newton_.n_cols;
    return s;
}

SparseMatrix PfGeneralizedFormulation::assembleJacobian(bool keep_zeros) {
    const arma::uword nbus = nc.bus_data.nbus;
    const arma::uword nbr = nc.passive_branch_data.nelm;
    const VscData& vd = nc.vsc_data;
    const HvdcData& hd = nc.hvdc_data;
    const arma::uword nvsc = vd.nelm;
    const arma::uword nhvdc = hd.nelm;

    arma::uword col[12];
    // col[c] is the first column of block c and col[11] the total. With 3 unknown angles and 2
    // unknown magnitudes col[1] = 3 and col[2] = 5; an empty set gives a block of width 0, so no
    // later code needs a special case for it.
    col[0] = 0;
    const arma::uword widths[11] = {va_unknown_buses.n_elem,
                                    vm_unknown_buses.n_elem,
                                    vsc_pf_unknown.n_elem,
                                    vsc_pt_unknown.n_elem,
                                    vsc_qt_unknown.n_elem,
                                    nhvdc,
                                    nhvdc,
                                    nhvdc,
                                    nhvdc,
                                    module_controlled_branches.n_elem,
                                    angle_controlled_branches.n_elem};
    for (int c = 0; c < 11; ++c) {
        col[c + 1] = col[c] + widths[c];
    }
    arma::uword row[14];
    row[0] = 0;
    const arma::uword heights[13] = {p_balance_buses.n_elem,
                                     q_balance_buses.n_elem,
                                     nvsc,
                                     nhvdc,
                                     nhvdc,
                                     pf_controlled_branches.n_elem,
                                     pt_controlled_branches.n_elem,
                                     qf_controlled_branches.n_elem,
                                     qt_controlled_branches.n_elem,
                                     hvdc_pf_from.n_elem,
                                     hvdc_pf_to.n_elem,
                                     held_link_f_.n_elem,
                                     held_link_t_.n_elem};
    for (int r = 0; r < 13; ++r) {
        row[r + 1] = row[r] + heights[r];
    }

    const std::vector<long long> posP = positionMap(nbus, p_balance_buses);
    const std::vector<long long> posQ = positionMap(nbus, q_balance_buses);
    const std::vector<long long> posVa = positionMap(nbus, va_unknown_buses);
    const std::vector<long long> posVm = positionMap(nbus, vm_unknown_buses);

    JacobianTriplets J;
    J.keep_zeros = keep_zeros;
    // Only a reservation: a low guess costs a reallocation, not entries.
    const arma::uword guess = 4 * admittances.Ybus.n_nonzero + 8 * (nbr + nvsc + nhvdc);
    J.rows.reserve(guess);
    J.cols.reserve(guess);
    J.values.reserve(guess);

    // Voltage blocks on the pattern of Ybus.
    const ComplexSparseMatrix& Y = admittances.Ybus;
    // dVa and dVm are read by k, the storage position in Y, so they go with this Ybus and its
    // pattern alone.
    const auto [dVa, dVm] = dSbus_dV(Y, V, Vm);
    for (arma::uword c = 0; c < Y.n_cols; ++c) {
        const long long ca = posVa[c];
        const long long cm = posVm[c];
        for (arma::uword k = Y.col_ptrs[c]; k < Y.col_ptrs[c + 1]; ++k) {
            const arma::uword b = Y.row_indices[k];
            if (posP[b] >= 0) {
                if (ca >= 0) {
                    J.add(row[0] + posP[b], col[0] + ca, dVa(k).real());
                }
                if (cm >= 0) {
                    J.add(row[0] + posP[b], col[1] + cm, dVm(k).real());
                }
            }
            if (posQ[b] >= 0) {
                if (ca >= 0) {
                    J.add(row[1] + posQ[b], col[0] + ca, dVa(k).imag());
                }
                if (cm >= 0) {
                    J.add(row[1] + posQ[b], col[1] + cm, dVm(k).imag());
                }
            }
        }
    }
    // The specified power moves with Vm through its current and admittance parts.
    for (const arma::uword b : vm_unknown_buses) {
        // Derivative of S0 + conj(I0) Vm + conj(Y0) Vm^2, entered with a minus because the
        // residual subtracts the specified power. With I0 = 0, Y0 = 0.1 - 0.2j and Vm = 1, d = 0.2
        // + 0.4j, so -0.2 goes to the P row and -0.4 to the Q row. These land on the diagonal
        // places the Ybus loop also writes, so the triplets must be summed, not replaced.
        const std::complex<double> d = std::conj(I0(b)) + 2.0 * std::conj(Y0(b)) * Vm(b);
        if (posP[b] >= 0) {
            J.add(row[0] + posP[b], col[1] + posVm[b], -d.real());
        }
        if (posQ[b] >= 0) {
            J.add(row[1] + posQ[b], col[1] + posVm[b], -d.imag());
        }
    }

    const AdmittanceMatrices& a = admittances;
    const BranchDerivativeData br{nc.passive_branch_data.F,     nc.passive_branch_data.T, a.yff, a.yft, a.ytf, a.ytt,
                                  nc.passive_branch_data.active};

    // Tap columns of the bus balances.
    dSbus_dm(J, {row[0], col[9], Part::Real}, posP, module_controlled_branches, m, br, V);
    dSbus_dm(J, {row[1], col[9], Part::Imag}, posQ, module_controlled_branches, m, br, V);
    dSbus_dtau(J, {row[0], col[10], Part::Real}, posP, angle_controlled_branches, br, V);
    dSbus_dtau(J, {row[1], col[10], Part::Imag}, posQ, angle_controlled_branches, br, V);

    // Device flows in the bus balances.
    const IndexVector links = indexRange(nhvdc);
    // computeResiduals() adds each device flow to its bus with a plus sign. A converter has
    // reactive power at its T bus only, hence no Q block for vd.F.
    incidenceBlock(J, row[0], col[2], posP, vsc_pf_unknown, vd.F);
    incidenceBlock(J, row[0], col[3], posP, vsc_pt_unknown, vd.T);
    incidenceBlock(J, row[1], col[4], posQ, vsc_qt_unknown, vd.T);
    incidenceBlock(J, row[0], col[5], posP, links, hd.F);
    incidenceBlock(J, row[0], col[6], posP, links, hd.T);
    incidenceBlock(J, row[1], col[7], posQ, links, hd.F);
    incidenceBlock(J, row[1], col[8], posQ, links, hd.T);

    // Converter losses: a1 + a2 I + a3 I^2 - Pt - Pf with I = S / Vm_t, S = |Pt + j Qt|.
    {
        const std::vector<long long> pf_pos = positionMap(nvsc, vsc_pf_unknown);
        const std::vector<long long> pt_pos = positionMap(nvsc, vsc_pt_unknown);
        const std::vector<long long> qt_pos = positionMap(nvsc, vsc_qt_unknown);
        for (arma::uword c = 0; c < nvsc; ++c) {
            const auto t = static_cast<arma::uword>(vd.T(c));
            const double pt = Pt_vsc(c);
            const double qt = Qt_vsc(c);
            const double vmt = Vm(t);
            const double S = std::sqrt(pt * pt + qt * qt);
            const double a2 = vd.alpha2(c);
            const double a3 = vd.alpha3(c);
            const arma::uword r = row[2] + c;
            if (posVm[t] >= 0) {
                // With a2 = 0.01, a3 = 0.02, S = 0.5 and Vm = 1 this is -(0.01 + 0.005) = -0.015:
                // a higher voltage lowers the current and so the loss.
                J.add(r, col[1] + posVm[t], -(2.0 * a3 * S * S / (vmt * vmt * vmt) + a2 * S / (vmt * vmt)));
            }
            if (pf_pos[c] >= 0) {
                J.add(r, col[2] + pf_pos[c], -1.0);
            }
            // dS/dPt = Pt / S; the guard keeps a converter at zero flow finite.
            const double Sg = std::sqrt(pt * pt + qt * qt + 1e-20);
            // For Pt = 0.3, Qt = 0.4, Vm = 1, a2 = 0.01 and a3 = 0.02: 0.006 + 0.012 - 1 = -0.982.
            // At zero flow the first two terms vanish and -1 remains.
            if (pt_pos[c] >= 0) {
                J.add(r, col[3] + pt_pos[c], a2 * pt / (vmt * Sg) + 2.0 * a3 * pt / (vmt * vmt) - 1.0);
            }
            if (qt_pos[c] >= 0) {
                // No -1 here, since Qt enters the loss equation only through the current; the same
                // numbers give 0.008 + 0.016 = 0.024. At zero flow the entry is 0, one of those
                // that only keep_zeros retains.
                J.add(r, col[4] + qt_pos[c], a2 * qt / (vmt * Sg) + 2.0 * a3 * qt / (vmt * vmt));
            }
        }
    }

    // Link losses r Pf^2 Sbase / (Vm_f^2 Vnf^2) - Pf - Pt, and injections Pf - Pset - droop (Va_f - Va_t).
    for (arma::uword l = 0; l < nhvdc; ++l) {
        const auto f = static_cast<arma::uword>(hd.F(l));
        const auto t = static_cast<arma::uword>(hd.T(l));
        const double pf = Pf_hvdc(l);
        const double vmf = Vm(f);
        // The link resistance in per unit: r = 2, Sbase = 100 and Vnf = 200 give k = 0.005. At Pf
        // = 0.5 and Vm = 1 the entries below are then -0.0025 for Vm and 0.005 - 1 = -0.995 for
        // Pf.
        const double k = hd.r(l) * nc.Sbase / (hd.Vnf(l) * hd.Vnf(l));
        if (posVm[f] >= 0) {
            J.add(row[3] + l, col[1] + posVm[f], -2.0 * k * pf * pf / (vmf * vmf * vmf));
        }
        J.add(row[3] + l, col[5] + l, 2.0 * k * pf / (vmf * vmf) - 1.0);
        J.add(row[3] + l, col[6] + l, -1.0);
        if (posVa[f] >= 0) {
            // The residual is Pf minus the injection, so the from angle takes -droop and the to
            // angle +droop. A link without droop has zeros here, and its row then fixes Pf alone.
            J.add(row[4] + l, col[0] + posVa[f], -hvdc_droop(l));
        }
        if (posVa[t] >= 0) {
            J.add(row[4] + l, col[0] + posVa[t], hvdc_droop(l));
        }
        J.add(row[4] + l, col[5] + l, 1.0);
    }

    // Controlled branch flows.
    const IndexVector* flow_sets[4] = {&pf_controlled_branches, &pt_controlled_branches, &qf_controlled_branches,
                                       &qt_controlled_branches};
    // s runs over Pf, Pt, Qf, Qt in the order of rows 5 to 8: the first two take the real part,
    // the even ones the from end. For s = 2 that is row[7], the imaginary part and the from end.
    for (int s = 0; s < 4; ++s) {
        const IndexVector& set = *flow_sets[s];
        if (set.n_elem == 0) {
            continue;
        }
        const arma::uword r0 = row[5 + s];
        const Part part = s < 2 ? Part::Real : Part::Imag;
        const bool from = s % 2 == 0;
        // The voltage columns are filled by going through the set, with posVa and posVm finding
        // the column; the tap columns by going through the tap-controlled branches, with pos
        // finding the row. A tap thus also reaches a row of its own branch when the flow is
        // controlled.
        const std::vector<long long> pos = positionMap(nbr, set);
        if (from) {
            dSf_dVa(J, {r0, col[0], part}, set, posVa, br, V);
            dSf_dVm(J, {r0, col[1], part}, set, posVm, br, V, Vm);
            dSf_dm(J, {r0, col[9], part}, pos, module_controlled_branches, m, br, V);
            dSf_dtau(J, {r0, col[10], part}, pos, angle_controlled_branches, br, V);
        } else {
            dSt_dVa(J, {r0, col[0], part}, set, posVa, br, V);
            dSt_dVm(J, {r0, col[1], part}, set, posVm, br, V, Vm);
            dSt_dm(J, {r0, col[9], part}, pos, module_controlled_branches, m, br, V);
            dSt_dtau(J, {r0, col[10], part}, pos, angle_controlled_branches, br, V);
        }
    }
    // Power-factor ends: Q - k P.
    for (arma::uword i = 0; i < hvdc_pf_from.n_elem; ++i) {
        const arma::uword l = hvdc_pf_from(i);
        // All links have all four flows as unknowns, so the link number l is itself the offset in
        // the column block, while the row goes by position i in the list.
        J.add(row[9] + i, col[5] + l, -hvdc_q_ratio_f(l));
        J.add(row[9] + i, col[7] + l, 1.0);
    }
    for (arma::uword i = 0; i < hvdc_pf_to.n_elem; ++i) {
        const arma::uword l = hvdc_pf_to(i);
        J.add(row[10] + i, col[6] + l, -hvdc_q_ratio_t(l));
        J.add(row[10] + i, col[8] + l, 1.0);
    }
    // Link flows held at 0 where the units of the end are at a limit.
    for (arma::uword i = 0; i < held_link_f_.n_elem; ++i) {
        J.add(row[11] + i, col[7] + held_link_f_(i), 1.0);
    }
    for (arma::uword i = 0; i < held_link_t_.n_elem; ++i) {
        J.add(row[12] + i, col[8] + held_link_t_(i), 1.0);
    }
    // The totals are passed explicitly so that a trailing row or column without entries still
    // counts. A square system needs row[13] to equal col[11]; nothing here checks it.
    return J.build(row[13], col[11]);
}

} // namespace ondrix
