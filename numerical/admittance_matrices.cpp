/*
 * Builds the AC admittance matrices and keeps them current when taps change. The two compute
 * functions derive the branch primitives, assemble Yf, Yt and Ybus from them and hand everything
 * to the constructor, which looks up once where each branch's entries sit in the stored values.
 * modify_taps then writes through those slots and adds the differences to Ybus, with no search or
 * reassembly. The slots hold only while the sparsity patterns stay as they were at construction,
 * so replacing a matrix by one with another pattern invalidates them.
 */
#include "numerical/admittance_matrices.h"

#include "numerical/bounds_checks.h"
#include "numerical/branch_primitives.h"
#include "numerical/network_assembly.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace ondrix {

namespace {

constexpr arma::uword kNoEntry = AdmittanceMatrices::kNoEntry;

// Moving through a temporary brings the compressed arrays up to date and drops the library's element cache in O(1),
// so that values written through the stored arrays are the matrix's values.
void detachCache(ComplexSparseMatrix& M) {
    ComplexSparseMatrix tmp(std::move(M));
    M = std::move(tmp);
}

// Slot of entry (row, col) in the stored values, by binary search in the column; kNoEntry when not stored.
arma::uword findSlot(const ComplexSparseMatrix& M, arma::uword row, arma::uword col) {
    const arma::uword* first = M.row_indices + M.col_ptrs[col];
    const arma::uword* last = M.row_indices + M.col_ptrs[col + 1];
    // Relies on the row indices rising within a column. With col_ptrs {0, 2, 3} and row_indices
    // {0, 2, 1}, entry (2, 0) is found at slot 1, while (1, 0) also lands on slot 1, sees row 2
    // there and gives kNoEntry.
    const arma::uword* it = std::lower_bound(first, last, row);
    return (it != last && *it == row) ? static_cast<arma::uword>(it - M.row_indices) : kNoEntry;
}

// Storage is by column, so a row's length can't be read off directly; one pass over all entries
// gives every row's count, instead of one scan per branch.
std::vector<arma::uword> rowCounts(const ComplexSparseMatrix& M) {
    std::vector<arma::uword> counts(M.n_rows, 0);
    for (arma::uword p = 0; p < M.n_nonzero; ++p) {
        ++counts[M.row_indices[p]];
    }
    return counts;
}

// Slots of row k in the columns of its from and to bus; every stored entry of the row must be one of them.
void branchSlots(const ComplexSparseMatrix& M, arma::uword rowCount, arma::uword k, arma::uword f, arma::uword t,
                 arma::uword& atF, arma::uword& atT, const char* name) {
    atF = findSlot(M, k, f);
    // For a branch with both ends on one bus the two slots are equal, and modify_taps recognizes
    // such a branch by that equality.
    atT = (t == f) ? atF : findSlot(M, k, t);
    // Counts distinct slots, so a shared slot counts once. If row k has entries in columns 1 and 4
    // but its buses are 1 and 3, found is 1 against a rowCount of 2 and the branch is rejected.
    const arma::uword found = (atF != kNoEntry ? 1 : 0) + (t != f && atT != kNoEntry ? 1 : 0);
    if (found != rowCount) {
        throw std::out_of_range(std::string("Branch entry outside its buses in ") + name + ": " + std::to_string(k));
    }
}

arma::uword requiredSlot(const ComplexSparseMatrix& Ybus, arma::uword row, arma::uword col, arma::uword k) {
    const arma::uword slot = findSlot(Ybus, row, col);
    if (slot == kNoEntry) {
        throw std::out_of_range("Branch entry missing from Ybus: " + std::to_string(k));
    }
    return slot;
}

} // namespace

AdmittanceMatrices::AdmittanceMatrices(ComplexSparseMatrix Ybus_, ComplexSparseMatrix Yf_, ComplexSparseMatrix Yt_,
                                       ComplexVector Yshunt_bus_, ComplexVector ys_, ComplexVector ysh2_,
                                       RealVector vtap_f_, RealVector vtap_t_, ComplexVector yff_, ComplexVector yft_,
                                       ComplexVector ytf_, ComplexVector ytt_, Int64Vector F_, Int64Vector T_)
    : Ybus(std::move(Ybus_)), Yf(std::move(Yf_)), Yt(std::move(Yt_)), Yshunt_bus(std::move(Yshunt_bus_)),
      ys(std::move(ys_)), ysh2(std::move(ysh2_)), yff(std::move(yff_)), yft(std::move(yft_)), ytf(std::move(ytf_)),
      ytt(std::move(ytt_)), vtap_f(std::move(vtap_f_)), vtap_t(std::move(vtap_t_)), F(std::move(F_)), T(std::move(T_)) {
    recordPositions();
}

// Sizes are checked before any slot is looked up, since the loop below indexes the row counts and
// the bus columns directly.
void AdmittanceMatrices::recordPositions() {
    // The lookups read col_ptrs and row_indices directly, so pending element writes must have
    // reached those arrays first.
    detachCache(Ybus);
    detachCache(Yf);
    detachCache(Yt);

    const arma::uword nbus = Ybus.n_cols;
    const arma::uword nbr = F.n_elem;
    if (Ybus.n_rows != nbus) {
        throwIncompatibleDimensions("addition", Ybus.n_rows, Ybus.n_cols, nbus, nbus);
    }
    requireSameLength("addition", nbus, Yshunt_bus.n_elem);
    // One row per branch is required because the row counts are indexed by branch number, and one
    // column per bus because F and T select columns.
    for (const ComplexSparseMatrix* M : {&Yf, &Yt}) {
        if (M->n_rows != nbr || M->n_cols != nbus) {
            throwIncompatibleDimensions("matrix multiplication", nbus, nbr, M->n_rows, M->n_cols);
        }
    }
    requireSameLength("element-wise multiplication", nbr, T.n_elem);
    for (const ComplexVector* v : {&ys, &ysh2, &yff, &yft, &ytf, &ytt}) {
        requireSameLength("element-wise multiplication", nbr, v->n_elem);
    }
    requireSameLength("element-wise multiplication", nbr, vtap_f.n_elem);
    requireSameLength("element-wise multiplication", nbr, vtap_t.n_elem);

    // Filling with kNoEntry first means that branches skipped below, and ends that are not
    // connected, already have the right mark.
    for (IndexVector* v :
         {&idx_ff_Yf, &idx_ft_Yf, &idx_tf_Yt, &idx_tt_Yt, &idx_ff_Ybus, &idx_ft_Ybus, &idx_tf_Ybus, &idx_tt_Ybus}) {
        v->set_size(nbr);
        v->fill(kNoEntry);
    }
    const std::vector<arma::uword> countsYf = rowCounts(Yf);
    const std::vector<arma::uword> countsYt = rowCounts(Yt);
    for (arma::uword k = 0; k < nbr; ++k) {
        // A branch without entries (out of service, or cut off from the island) has nothing to record.
        if (countsYf[k] == 0 && countsYt[k] == 0) {
            continue;
        }
        // F and T are signed, so they are checked before the cast to an unsigned index. Branches
        // without entries were skipped above, so their bus numbers are not checked.
        requireIndex(F[k], nbus);
        requireIndex(T[k], nbus);
        const auto f = static_cast<arma::uword>(F[k]);
        const auto t = static_cast<arma::uword>(T[k]);
        branchSlots(Yf, countsYf[k], k, f, t, idx_ff_Yf[k], idx_ft_Yf[k], "Yf");
        branchSlots(Yt, countsYt[k], k, f, t, idx_tf_Yt[k], idx_tt_Yt[k], "Yt");

        // An end is connected when its column holds the branch; Ybus gets the products of connected ends only.
        const bool fromSide = idx_ff_Yf[k] != kNoEntry || idx_tf_Yt[k] != kNoEntry;
        const bool toSide = idx_ft_Yf[k] != kNoEntry || idx_tt_Yt[k] != kNoEntry;
        // With only the from end connected, just the (F, F) slot is recorded and the other three
        // stay kNoEntry. When F equals T, all four slots are the same diagonal entry.
        if (fromSide) {
            idx_ff_Ybus[k] = requiredSlot(Ybus, f, f, k);
        }
        if (toSide) {
            idx_tt_Ybus[k] = requiredSlot(Ybus, t, t, k);
        }
        if (fromSide && toSide) {
            idx_ft_Ybus[k] = requiredSlot(Ybus, f, t, k);
            idx_tf_Ybus[k] = requiredSlot(Ybus, t, f, k);
        }
    }
}

// Works in three stages: check lengths and indices, bring the stored arrays up to date, then
// rewrite branch by branch. Nothing is modified before the checks have passed.
void AdmittanceMatrices::modify_taps(const IndexVector& idx, const RealVector& tap_module,
                                     const RealVector& tap_angle) {
    requireSameLength("element-wise multiplication", idx.n_elem, tap_module.n_elem);
    requireSameLength("element-wise multiplication", idx.n_elem, tap_angle.n_elem);
    // Every per-branch member read or written below must hold the branch: members may have been replaced.
    arma::uword nbr = yff.n_elem;
    for (const arma::uword n : {yft.n_elem, ytf.n_elem, ytt.n_elem, ys.n_elem, ysh2.n_elem, vtap_f.n_elem,
                                vtap_t.n_elem, idx_ff_Yf.n_elem, idx_ft_Yf.n_elem, idx_tf_Yt.n_elem, idx_tt_Yt.n_elem,
                                idx_ff_Ybus.n_elem, idx_ft_Ybus.n_elem, idx_tf_Ybus.n_elem, idx_tt_Ybus.n_elem}) {
        // The shortest member sets the limit, so an accepted k is valid in all of them.
        nbr = std::min(nbr, n);
    }
    for (const arma::uword k : idx) {
        if (k >= nbr) {
            throwIndexOutOfBounds();
        }
    }
    detachCache(Ybus);
    detachCache(Yf);
    detachCache(Yt);
    // The pointers are taken after the caches are detached, because the moves may change where the
    // values live.
    std::complex<double>* vBus = arma::access::rwp(Ybus.values);
    std::complex<double>* vf = arma::access::rwp(Yf.values);
    std::complex<double>* vt = arma::access::rwp(Yt.values);

    // Writes value into a stored slot and returns the change; an absent slot takes no change.
    const auto replace = [](std::complex<double>* values, arma::uword slot, std::complex<double> value) {
        if (slot == kNoEntry) {
            return std::complex<double>(0.0);
        }
        // The difference is taken from the value in the matrix. A Ybus diagonal of 5 that includes
        // a branch entry of 2 becomes 6 when that entry turns into 3, so the shares of shunts and
        // other branches stay in place.
        const std::complex<double> delta = value - values[slot];
        values[slot] = value;
        return delta;
    };
    const auto add = [vBus](arma::uword slot, std::complex<double> delta) {
        if (slot != kNoEntry) {
            vBus[slot] += delta;
        }
    };

    for (arma::uword i = 0; i < idx.n_elem; ++i) {
        // i runs over the request and k is the branch. If k appears twice, the second pass takes
        // its differences from the values the first one wrote, so the last tap wins and Ybus stays
        // consistent.
        const arma::uword k = idx[i];
        // The primitives are refreshed even for a branch without slots; only the matrix updates
        // are skipped for it.
        tapPrimitives(ys[k], ysh2[k], tap_module[i], tap_angle[i], vtap_f[k], vtap_t[k], yff[k], yft[k], ytf[k],
                      ytt[k]);
        // Two separate writes to the shared slot would keep only the second: with yff = 3 and yft
        // = -1 the slot must hold 2, not -1. The kNoEntry test comes first because two absent
        // slots also compare equal.
        if (idx_ff_Yf[k] != kNoEntry && idx_ff_Yf[k] == idx_ft_Yf[k]) {
            // Both ends on one bus: one entry per matrix holding the sum of the two primitives.
            const std::complex<double> dFrom = replace(vf, idx_ff_Yf[k], yff[k] + yft[k]);
            const std::complex<double> dTo = replace(vt, idx_tf_Yt[k], ytf[k] + ytt[k]);
            add(idx_ff_Ybus[k], dFrom + dTo);
            continue;
        }
        // Each primitive has one slot in Yf or Yt and one in Ybus, and the change made in the
        // first is added to the second.
        add(idx_ff_Ybus[k], replace(vf, idx_ff_Yf[k], yff[k]));
        add(idx_ft_Ybus[k], replace(vf, idx_ft_Yf[k], yft[k]));
        add(idx_tf_Ybus[k], replace(vt, idx_tf_Yt[k], ytf[k]));
        add(idx_tt_Ybus[k], replace(vt, idx_tt_Yt[k], ytt[k]));
    }
}

AdmittanceMatrices computeAdmittances(const RealVector& R, const RealVector& X, const RealVector& G,
                                      const RealVector& B, const RealVector& tap_module, const RealVector& tap_angle,
                                      const RealVector& vtap_f, const RealVector& vtap_t, const IntSparseMatrix& Cf,
                                      const IntSparseMatrix& Ct, const Int64Vector& F, const Int64Vector& T,
                                      const ComplexVector& Yshunt_bus) {
    // Primitives are computed for every branch, connected or not; the connectivity only decides
    // which of them enter the matrices. The bus count is the length of Yshunt_bus.
    BranchPrimitives y = computeBranchPrimitives(R, X, G, B, tap_module, tap_angle, vtap_f, vtap_t);
    const BranchEnds ends = endsFromConnectivity(Cf, Ct, R.n_elem, Yshunt_bus.n_elem);
    // The patterns follow the topology alone (entries whose values cancel are kept), so the slots stay valid.
    ComplexSparseMatrix Yf = assembleBranchRows(ends, y.yff, y.yft, true);
    ComplexSparseMatrix Yt = assembleBranchRows(ends, y.ytf, y.ytt, true);
    ComplexSparseMatrix Ybus = assembleBusMatrix(ends, y.yff, y.yft, y.ytf, y.ytt, &Yshunt_bus, true);
    // The primitives are moved out only now, after all three assemblies have read them, while the
    // shunts and virtual taps are copied from the caller.
    return AdmittanceMatrices(std::move(Ybus), std::move(Yf), std::move(Yt), Yshunt_bus, std::move(y.ys),
                              std::move(y.ysh2), vtap_f, vtap_t, std::move(y.yff), std::move(y.yft), std::move(y.ytf),
                              std::move(y.ytt), F, T);
}

AdmittanceMatrices computeAdmittancesFromIndices(arma::uword nbus, const RealVector& R, const RealVector& X,
                                                 const RealVector& G, const RealVector& B, const RealVector& tap_module,
                                                 const RealVector& tap_angle, const RealVector& vtap_f,
                                                 const RealVector& vtap_t, const Int64Vector& F, const Int64Vector& T,
                                                 const ComplexVector& Yshunt_bus) {
    BranchPrimitives y = computeBranchPrimitives(R, X, G, B, tap_module, tap_angle, vtap_f, vtap_t);
    // R sets the number of branches and nbus is passed in separately, so both are compared with
    // the other inputs before assembly.
    requireSameLength("element-wise multiplication", R.n_elem, F.n_elem);
    requireSameLength("addition", nbus, Yshunt_bus.n_elem);
    const BranchEnds ends = endsFromIndices(nbus, F, T);
    // The last argument is true in all three calls, as in computeAdmittances, so an entry whose
    // value is zero keeps its slot for a later tap change.
    ComplexSparseMatrix Yf = assembleBranchRows(ends, y.yff, y.yft, true);
    ComplexSparseMatrix Yt = assembleBranchRows(ends, y.ytf, y.ytt, true);
    ComplexSparseMatrix Ybus = assembleBusMatrix(ends, y.yff, y.yft, y.ytf, y.ytt, &Yshunt_bus, true);
    return AdmittanceMatrices(std::move(Ybus), std::move(Yf), std::move(Yt), Yshunt_bus, std::move(y.ys),
                              std::move(y.ysh2), vtap_f, vtap_t, std::move(y.yff), std::move(y.yft), std::move(y.ytf),
                              std::move(y.ytt), F, T);
}

} // namespace ondrix
