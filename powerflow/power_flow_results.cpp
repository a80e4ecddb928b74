/*
 * Shapes the result table of a power-flow study and fills it one time step at a time. Both
 * constructors go through makeMatrices, which gives each matrix one row per step and one column
 * per element. After that, setAt overwrites a row, while the max and min functions compare a
 * snapshot or linear flows with what the row already holds. A merge therefore depends on its
 * starting row: setAt normally seeds it, and must do so where the rows were left unset at
 * construction.
 */
#include "powerflow/power_flow_results.h"

#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

// The merges write through raw row pointers, so the row is tested before one is taken. The index
// is unsigned: with 24 steps, 23 is the last accepted, and a negative value converted to it is
// rejected as a huge one.
void checkRow(arma::uword t, arma::uword nt) {
    if (t >= nt) {
        throw std::out_of_range("Mat::operator(): index out of bounds");
    }
}

// The merges read a snapshot vector at every column of its matrix; a shorter vector is a caller's fault.
template <class V> void checkWidth(const V& v, arma::uword width, const char* what) {
    // Only a shorter vector is refused. With width 5, a vector of 7 entries passes and the merge
    // reads its first 5.
    if (v.n_elem < width) {
        throw std::invalid_argument(std::string("PowerFlowResults merge: ") + what + " has " +
                                    std::to_string(v.n_elem) + " entries, expected " + std::to_string(width));
    }
}

// The snapshot holds these quantities as complex numbers but the table stores them as real ones,
// so the imaginary parts are dropped. Unlike checkWidth, the length must match exactly, and it is
// tested before anything is written to the row.
void setRealPartRow(RealStepMatrix& m, arma::uword t, const ComplexVector& v) {
    if (v.n_elem != m.n_cols) {
        throw std::logic_error("copy into submatrix: incompatible dimensions: 1x" + std::to_string(m.n_cols) +
                               " and 1x" + std::to_string(v.n_elem));
    }
    double* row = m.rowPtr(t);
    for (arma::uword i = 0; i < v.n_elem; ++i) {
        row[i] = v(i).real();
    }
}

// Values are compared by modulus but replaced whole, so the stored angle belongs to the stored
// magnitude. With 3+4i stored (modulus 5) and -6i incoming (modulus 6), the maximum becomes -6i
// and the minimum stays 3+4i.
template <bool Max> void mergeComplex(ComplexStepMatrix& M, const ComplexVector& v, arma::uword t) {
    std::complex<double>* row = M.rowPtr(t);
    for (arma::uword i = 0; i < M.n_cols; ++i) {
        const double stored = std::abs(row[i]);
        const double incoming = std::abs(v(i));
        // The stored value stays only when strictly more extreme: the snapshot wins ties.
        const bool keep = Max ? stored > incoming : stored < incoming;
        // A comparison with NaN is false, so an incoming NaN replaces the stored value, and a
        // stored NaN gives way to the next snapshot.
        if (!keep) {
            row[i] = v(i);
        }
    }
}

// The comparison is signed: from -5 stored and 2 incoming, the maximum is 2 and the minimum -5.
// The stored value is the first argument of std::max and std::min, so it survives an incoming NaN,
// but a stored NaN stays too.
template <bool Max> void mergeReal(RealStepMatrix& M, const RealVector& v, arma::uword t) {
    double* row = M.rowPtr(t);
    for (arma::uword i = 0; i < M.n_cols; ++i) {
        row[i] = Max ? std::max(row[i], v(i)) : std::min(row[i], v(i));
    }
}

template <bool Max> void mergeRealPart(RealStepMatrix& M, const ComplexVector& v, arma::uword t) {
    double* row = M.rowPtr(t);
    for (arma::uword i = 0; i < M.n_cols; ++i) {
        row[i] = Max ? std::max(row[i], v(i).real()) : std::min(row[i], v(i).real());
    }
}

// The matrices of the table, each made by make(rows, cols) -> StepMatrix of the kind asked.
struct MatrixShapes {
    // Both constructors fill these by position and all share one type, so a changed order here
    // must be repeated there.
    arma::uword nt, nbus, nbr, nhvdc, nvsc, ngen, nbatt, nsh;
};

// The empty matrix handed to make only carries the type wanted, which lets one generic lambda
// build complex and real matrices alike. What make does with the rows is the sole difference
// between the two constructors.
template <class Make> void makeMatrices(PowerFlowResults& r, const MatrixShapes& n, Make make) {
    const auto complex = [&](ComplexStepMatrix& m, arma::uword cols) { m = make(ComplexStepMatrix(), n.nt, cols); };
    const auto real = [&](RealStepMatrix& m, arma::uword cols) { m = make(RealStepMatrix(), n.nt, cols); };
    complex(r.voltage, n.nbus);
    complex(r.S, n.nbus);
    for (ComplexStepMatrix* m : {&r.Sf, &r.St, &r.If, &r.It}) {
        complex(*m, n.nbr);
    }
    real(r.tap_module, n.nbr);
    real(r.tap_angle, n.nbr);
    complex(r.loading, n.nbr);
    complex(r.losses, n.nbr);
    for (RealStepMatrix* m : {&r.losses_hvdc, &r.Pf_hvdc, &r.Pt_hvdc, &r.loading_hvdc}) {
        real(*m, n.nhvdc);
    }
    real(r.Pf_vsc, n.nvsc);
    complex(r.St_vsc, n.nvsc);
    real(r.If_vsc, n.nvsc);
    complex(r.It_vsc, n.nvsc);
    real(r.losses_vsc, n.nvsc);
    real(r.loading_vsc, n.nvsc);
    real(r.gen_q, n.ngen);
    real(r.battery_q, n.nbatt);
    real(r.shunt_q, n.nsh);
    // These two bypass make and start at zero in both constructors. A row thus counts as not
    // converged until setAt says otherwise.
    r.error_values.zeros(n.nt);
    r.converged_values.zeros(n.nt);
}

} // namespace

PowerFlowResults::PowerFlowResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc, arma::uword nvsc,
                                   arma::uword ngen, arma::uword nbatt, arma::uword nsh, const TimeArray& time_array,
                                   const std::optional<ClusteringResults>& clustering_results)
    : ResultsTemplate("Power flow", time_array, StudyResultsType::PowerFlow, clustering_results) {
    makeMatrices(*this, MatrixShapes{time_array.size(), nbus, nbr, nhvdc, nvsc, ngen, nbatt, nsh},
                 [](auto kind, arma::uword rows, arma::uword cols) { return decltype(kind)(rows, cols); });
}

PowerFlowResults::PowerFlowResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc, arma::uword nvsc,
                                   arma::uword ngen, arma::uword nbatt, arma::uword nsh, const TimeArray& time_array,
                                   const std::optional<ClusteringResults>& clustering_results,
                                   const std::vector<char>& rows_written)
    : ResultsTemplate("Power flow", time_array, StudyResultsType::PowerFlow, clustering_results) {
    // The flags reach every matrix, so a flagged row holds no usable value in any of them until
    // setAt has run for that step; merging into it earlier would compare against unset memory.
    makeMatrices(
        *this, MatrixShapes{time_array.size(), nbus, nbr, nhvdc, nvsc, ngen, nbatt, nsh},
        [&](auto kind, arma::uword rows, arma::uword cols) { return decltype(kind)(rows, cols, rows_written); });
}

// Every matrix built by makeMatrices gets its row here, which the constructor with rows_written
// relies on: a matrix added there but not here would keep unset rows.
void PowerFlowResults::setAt(const NumericPowerFlowResults& r, arma::uword t) {
    checkRow(t, error_values.n_elem);
    voltage.setRow(t, r.V);
    S.setRow(t, r.S);
    Sf.setRow(t, r.Sf);
    St.setRow(t, r.St);
    If.setRow(t, r.If);
    It.setRow(t, r.It);
    tap_module.setRow(t, r.tap_module);
    tap_angle.setRow(t, r.tap_angle);
    loading.setRow(t, r.loading);
    losses.setRow(t, r.losses);
    setRealPartRow(losses_hvdc, t, r.losses_hvdc);
    setRealPartRow(Pf_hvdc, t, r.Pf_hvdc);
    setRealPartRow(Pt_hvdc, t, r.Pt_hvdc);
    loading_hvdc.setRow(t, r.loading_hvdc);
    Pf_vsc.setRow(t, r.Pf_vsc);
    St_vsc.setRow(t, r.St_vsc);
    If_vsc.setRow(t, r.If_vsc);
    It_vsc.setRow(t, r.It_vsc);
    losses_vsc.setRow(t, r.losses_vsc);
    loading_vsc.setRow(t, r.loading_vsc);
    gen_q.setRow(t, r.gen_q);
    battery_q.setRow(t, r.battery_q);
    shunt_q.setRow(t, r.shunt_q);
    error_values(t) = r.error;
    converged_values(t) = r.converged ? 1 : 0;
}

// All widths are tested before the first write, so a snapshot refused for its width leaves the row
// as it was. gen_q, battery_q and shunt_q take no part in the merge and keep what the row held.
template <bool Max> void PowerFlowResults::mergeAt(const NumericPowerFlowResults& r, arma::uword t) {
    checkRow(t, error_values.n_elem);
    // One matrix stands for each kind of element, since makeMatrices gives all matrices of a kind
    // the same number of columns.
    checkWidth(r.V, S.n_cols, "V");
    checkWidth(r.S, S.n_cols, "S");
    for (const ComplexVector* v : {&r.Sf, &r.St, &r.If, &r.It, &r.loading, &r.losses}) {
        checkWidth(*v, Sf.n_cols, "a branch vector");
    }
    checkWidth(r.tap_module, Sf.n_cols, "tap_module");
    checkWidth(r.tap_angle, Sf.n_cols, "tap_angle");
    for (const ComplexVector* v : {&r.Pf_hvdc, &r.Pt_hvdc, &r.losses_hvdc}) {
        checkWidth(*v, Pf_hvdc.n_cols, "an HVDC vector");
    }
    checkWidth(r.loading_hvdc, Pf_hvdc.n_cols, "loading_hvdc");
    for (const RealVector* v : {&r.Pf_vsc, &r.If_vsc, &r.losses_vsc, &r.loading_vsc}) {
        checkWidth(*v, Pf_vsc.n_cols, "a VSC vector");
    }
    checkWidth(r.St_vsc, Pf_vsc.n_cols, "St_vsc");
    checkWidth(r.It_vsc, Pf_vsc.n_cols, "It_vsc");

    mergeComplex<Max>(voltage, r.V, t);
    mergeComplex<Max>(S, r.S, t);
    mergeComplex<Max>(Sf, r.Sf, t);
    mergeComplex<Max>(St, r.St, t);
    mergeComplex<Max>(If, r.If, t);
    mergeComplex<Max>(It, r.It, t);
    mergeComplex<Max>(loading, r.loading, t);
    mergeComplex<Max>(losses, r.losses, t);
    mergeComplex<Max>(St_vsc, r.St_vsc, t);
    mergeComplex<Max>(It_vsc, r.It_vsc, t);
    mergeReal<Max>(tap_module, r.tap_module, t);
    mergeReal<Max>(tap_angle, r.tap_angle, t);
    mergeReal<Max>(loading_hvdc, r.loading_hvdc, t);
    mergeReal<Max>(Pf_vsc, r.Pf_vsc, t);
    mergeReal<Max>(If_vsc, r.If_vsc, t);
    mergeReal<Max>(losses_vsc, r.losses_vsc, t);
    mergeReal<Max>(loading_vsc, r.loading_vsc, t);
    mergeRealPart<Max>(Pf_hvdc, r.Pf_hvdc, t);
    mergeRealPart<Max>(Pt_hvdc, r.Pt_hvdc, t);
    mergeRealPart<Max>(losses_hvdc, r.losses_hvdc, t);
    error_values(t) = Max ? std::max(error_values(t), r.error) : std::min(error_values(t), r.error);
    // Convergence is combined with a logical and in both directions: one unconverged snapshot
    // clears the flag for good, and a row still at its initial 0 cannot become 1 through merging.
    converged_values(t) = (converged_values(t) != 0 && r.converged) ? 1 : 0;
}

void PowerFlowResults::setMaxAt(const NumericPowerFlowResults& snapshot, arma::uword t) {
    mergeAt<true>(snapshot, t);
}

// On a row of zeros the minimum of moduli, and of positive real values, stays 0, so the row needs
// a first snapshot from setAt.
void PowerFlowResults::setMinAt(const NumericPowerFlowResults& snapshot, arma::uword t) {
    mergeAt<false>(snapshot, t);
}

// Only Sf, St and loading change; the error and convergence entries of the row are left alone.
template <bool Max> void PowerFlowResults::mergeFlowsAt(const RealVector& Pf, const RealVector& load, arma::uword t) {
    checkRow(t, error_values.n_elem);
    checkWidth(Pf, Sf.n_cols, "Pf");
    checkWidth(load, Sf.n_cols, "loading");
    // Modulus against signed value, as the linear studies expect: a negative flow never raises Sf's maximum.
    const auto replace = [](double stored_modulus, double incoming) {
        // With modulus 80 stored and -100 incoming, the maximum keeps its value and the minimum
        // takes -100. No modulus lies below a negative number, so the minimum takes every negative
        // flow, even -50 after -100. Ties and NaN also take the incoming value.
        return Max ? !(stored_modulus > incoming) : !(stored_modulus < incoming);
    };
    std::complex<double>* sf = Sf.rowPtr(t);
    std::complex<double>* st = St.rowPtr(t);
    std::complex<double>* ld = loading.rowPtr(t);
    for (arma::uword i = 0; i < Sf.n_cols; ++i) {
        if (replace(std::abs(sf[i]), Pf(i))) {
            sf[i] = std::complex<double>(Pf(i), 0.0);
        }
        // The linear flow has no losses, so the other end carries the same power with opposite
        // sign. For Pf = -100 the maximum of Sf is kept while St is compared with +100.
        if (replace(std::abs(st[i]), -Pf(i))) {
            st[i] = std::complex<double>(-Pf(i), 0.0);
        }
        // The loading is compared with its sign as well, so a negative one never raises the
        // maximum.
        if (replace(std::abs(ld[i]), load(i))) {
            ld[i] = std::complex<double>(load(i), 0.0);
        }
    }
}

void PowerFlowResults::setMaxFlowsAt(const RealVector& Pf, const RealVector& load, arma::uword t) {
    mergeFlowsAt<true>(Pf, load, t);
}

void PowerFlowResults::setMinFlowsAt(const RealVector& Pf, const RealVector& load, arma::uword t) {
    mergeFlowsAt<false>(Pf, load, t);
}

} // namespace ondrix
