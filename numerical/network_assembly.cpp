/*
 * Produces the branch ends that the matrix assemblers work on, either from connectivity matrices
 * or from bus positions. Both ways check sizes first and give one bus and one weight per side of a
 * branch, where weight 0 marks a side that is not connected.
 */
#include "numerical/network_assembly.h"

#include "numerical/bounds_checks.h"

#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

// Reads one connectivity matrix into bus and weight per row; a row with two buses is not a branch end.
void readEnds(const IntSparseMatrix& C, std::vector<arma::uword>& bus, std::vector<double>& weight) {
    // Brings pending element writes into the compressed arrays read below.
    C.sync();
    for (arma::uword j = 0; j < C.n_cols; ++j) {
        for (arma::uword p = C.col_ptrs[j]; p < C.col_ptrs[j + 1]; ++p) {
            const arma::uword k = C.row_indices[p];
            if (C.values[p] == 0) {
                continue;
            }
            // A non-zero weight doubles as the mark that row k already has its bus, so the weights
            // must all be 0 on entry.
            if (weight[k] != 0.0) {
                throw std::invalid_argument("Branch connectivity row with more than one bus: " + std::to_string(k));
            }
            bus[k] = j;
            weight[k] = static_cast<double>(C.values[p]);
        }
    }
}

} // namespace

BranchEnds endsFromConnectivity(const IntSparseMatrix& Cf, const IntSparseMatrix& Ct, arma::uword nbr,
                                arma::uword nbus) {
    // The shapes the products diag(y) Cf and Cf' Yf + Ct' Yt + diag(shunt) would need.
    if (Cf.n_rows != nbr) {
        throwIncompatibleDimensions("matrix multiplication", nbr, nbr, Cf.n_rows, Cf.n_cols);
    }
    if (Ct.n_rows != nbr) {
        throwIncompatibleDimensions("matrix multiplication", nbr, nbr, Ct.n_rows, Ct.n_cols);
    }
    if (Cf.n_cols != nbus || Ct.n_cols != nbus) {
        throwIncompatibleDimensions("addition", Cf.n_cols, Cf.n_cols, Ct.n_cols, nbus);
    }
    BranchEnds ends;
    ends.nbus = nbus;
    // Rows that the matrices leave empty keep bus 0 with weight 0; the weight must be tested
    // before the bus is used.
    ends.f.assign(nbr, 0);
    ends.t.assign(nbr, 0);
    ends.wf.assign(nbr, 0.0);
    ends.wt.assign(nbr, 0.0);
    readEnds(Cf, ends.f, ends.wf);
    readEnds(Ct, ends.t, ends.wt);
    return ends;
}

BranchEnds endsFromIndices(arma::uword nbus, const Int64Vector& F, const Int64Vector& T) {
    requireSameLength("element-wise multiplication", F.n_elem, T.n_elem);
    const arma::uword nbr = F.n_elem;
    BranchEnds ends;
    ends.nbus = nbus;
    ends.f.resize(nbr);
    ends.t.resize(nbr);
    ends.wf.assign(nbr, 1.0);
    ends.wt.assign(nbr, 1.0);
    for (arma::uword k = 0; k < nbr; ++k) {
        // Checked while still signed: cast first, a -1 would become a huge unsigned position.
        requireIndex(F[k], nbus);
        requireIndex(T[k], nbus);
        ends.f[k] = static_cast<arma::uword>(F[k]);
        ends.t[k] = static_cast<arma::uword>(T[k]);
    }
    return ends;
}

} // namespace ondrix
