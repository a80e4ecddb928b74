#include "studies/outage_start.h"

#include "core/cancellation.h"
#include "powerflow/pf_basic_formulation.h"
#include "powerflow/pf_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ondrix {

namespace {

// Below this |det(I - C E_C' Z)| the outages nearly cut the linear model apart: its step is no start to trust.
constexpr double kSmallestDeterminant = 1e-6;
// The largest step taken without the solve's own search on it: far beyond what a grid that the outages leave
// whole needs, well inside what the search would cut.
constexpr double kLargestAngleStep = 0.5; // rad
constexpr double kLargestMagnitudeStep = 0.2;
// The chord steps end at this share of the solve's tolerance, about where the Newton iterations from the base case
// end (their last step squares a mismatch below the tolerance); when the mismatch falls by less than kLeastFall
// in a step or the steps run out first, the solve starts from the Newton step as without them.
constexpr double kChordTarget = 1e-4;
constexpr double kLeastFall = 0.5;
constexpr int kMostChordSteps = 12;
// Updates of up to this many rows (four branches out) are always made: on the small grids where the estimate below
// would refuse them, both costs are too small to matter, and the chord steps that follow spare the solve its
// factorisations.
constexpr arma::uword kAlwaysUpdateRows = 16;

// e^(j d): for the small angle steps of the chord steps by the terms of the series up to d^7, exact in double up
// to 0.02 rad, where a sine and a cosine would cost more than the rest of the step.
std::complex<double> turn(double d) {
    if (!(std::abs(d) <= 0.02)) {
        return std::polar(1.0, d);
    }
    const double d2 = d * d;
    return {1.0 - d2 / 2.0 * (1.0 - d2 / 12.0 * (1.0 - d2 / 30.0)),
            d * (1.0 - d2 / 6.0 * (1.0 - d2 / 20.0 * (1.0 - d2 / 42.0)))};
}

// M = P' L U in place by elimination with partial pivots (pivot[k]: the row swapped into row k); false when |det M|
// is below kSmallestDeterminant. For the few rows of a group, where a library call would cost more than the work.
bool factorSmall(RealMatrix& M, std::vector<arma::uword>& pivot) {
    const arma::uword n = M.n_rows;
    pivot.resize(n);
    double det = 1.0;
    for (arma::uword k = 0; k < n; ++k) {
        arma::uword p = k;
        for (arma::uword i = k + 1; i < n; ++i) {
            if (std::abs(M.at(i, k)) > std::abs(M.at(p, k))) {
                p = i;
            }
        }
        pivot[k] = p;
        if (p != k) {
            M.swap_rows(p, k);
        }
        const double d = M.at(k, k);
        det *= d;
        if (d == 0.0) {
            return false;
        }
        for (arma::uword i = k + 1; i < n; ++i) {
            const double m = (M.at(i, k) /= d);
            for (arma::uword j = k + 1; j < n; ++j) {
                M.at(i, j) -= m * M.at(k, j);
            }
        }
    }
    return std::abs(det) > kSmallestDeterminant;
}

// y = M^-1 y with the factors of factorSmall; false when the solution is not finite.
bool solveSmall(const RealMatrix& LU, const std::vector<arma::uword>& pivot, RealVector& y) {
    const arma::uword n = LU.n_rows;
    // The row swaps first, in their order: the multipliers moved with their rows.
    for (arma::uword k = 0; k < n; ++k) {
        if (pivot[k] != k) {
            std::swap(y[pivot[k]], y[k]);
        }
    }
    for (arma::uword k = 0; k < n; ++k) {
        for (arma::uword i = k + 1; i < n; ++i) {
            y[i] -= LU.at(i, k) * y[k];
        }
    }
    for (arma::uword k = n; k-- > 0;) {
        double v = y[k];
        for (arma::uword j = k + 1; j < n; ++j) {
            v -= LU.at(k, j) * y[j];
        }
        y[k] = v / LU.at(k, k);
    }
    return std::isfinite(arma::accu(y));
}

} // namespace

OutageStartModel::OutageStartModel(const NumericalCircuit& circuit, const AdmittanceMatrices& network_,
                                   const ComplexVector& V_, const ComplexVector& S0, const PowerFlowOptions& options)
    : nbus(circuit.bus_data.nbus), row_p(nbus, -1), row_q(nbus, -1), col_m(nbus, -1), V(V_), network(network_) {
    const auto [Qmax, Qmin] = circuit.get_reactive_power_limits();
    const IndexVector buses = arma::regspace<IndexVector>(0, nbus - 1);
    PfBasicFormulation pf(V, S0, circuit.get_current_injections_pu(), circuit.get_admittance_injections_pu(), Qmin,
                          Qmax, circuit, options, &buses);
    J = pf.get_jacobian();
    idx_dVa = pf.idx_dVa;
    idx_dVm = pf.idx_dVm;
    const arma::uword na = pf.idx_dVa.n_elem;
    const arma::uword np = pf.idx_dP.n_elem;
    for (arma::uword i = 0; i < np; ++i) {
        row_p[pf.idx_dP(i)] = static_cast<long long>(i);
    }
    for (arma::uword i = 0; i < pf.idx_dQ.n_elem; ++i) {
        row_q[pf.idx_dQ(i)] = static_cast<long long>(np + i);
    }
    for (arma::uword j = 0; j < pf.idx_dVm.n_elem; ++j) {
        col_m[pf.idx_dVm(j)] = static_cast<long long>(na + j);
    }
    // The angle columns are the active rows: idx_dP = idx_dVa.
    for (arma::uword j = 0; j < na; ++j) {
        if (row_p[pf.idx_dVa(j)] != static_cast<long long>(j)) {
            J.reset(); // another layout than this model reads: no starts
            return;
        }
    }
    Va = arma::arg(V);
    Vm = arma::abs(V);
    this->S0 = S0;
    I0 = circuit.get_current_injections_pu();
    Y0 = circuit.get_admittance_injections_pu();
    idx_dQ = pf.idx_dQ;
    target = kChordTarget * options.tolerance;
}

OutageStart::OutageStart(const OutageStartModel& model)
    : model_(model), row_local_(model.J.n_rows, -1), col_local_(model.J.n_rows, -1) {
    factored_ = model.J.n_rows > 0 && model.J.n_rows == model.J.n_cols && lu_.factorize(model.J);
    if (factored_) {
        // Flops by the factors' entries (n rows, F entries): a solve multiplies and adds once per entry; a
        // factorisation of a grid's Jacobian takes about F / n times as much (measured with KLU: 7 to 9 solves of a
        // block per factorisation on case118, case300 and case2383wp, where F / n is 7.5 to 10.5; 22 to 50 on
        // case13659pegase and case_ACTIVSg10k, where it is 12 to 14).
        const double F = static_cast<double>(lu_.factorNonzeros());
        const double n = static_cast<double>(model.J.n_rows);
        solve_cost_ = 2.0 * F;
        factor_cost_ = solve_cost_ * F / n;
    }
}

arma::uword OutageStart::localOf(std::vector<long long>& places, std::vector<long long>& local, long long place) {
    long long& at = local[static_cast<std::size_t>(place)];
    if (at < 0) {
        at = static_cast<long long>(places.size());
        places.push_back(place);
    }
    return static_cast<arma::uword>(at);
}

double OutageStart::updateCost(arma::uword nr, arma::uword nc) const {
    const double r = static_cast<double>(nr);
    return r * solve_cost_ + 2.0 * r * r * static_cast<double>(nc) + 2.0 / 3.0 * r * r * r;
}

bool OutageStart::start(const std::vector<arma::uword>& outaged, const std::vector<BusChange>& injected,
                        ComplexVector& V, const ComplexSparseMatrix* outaged_ybus) {
    const OutageStartModel& d = model_;
    const AdmittanceMatrices& net = d.network;
    if (!factored_ || (outaged.empty() && injected.empty())) {
        return false;
    }
    throwIfStopRequested();
    const arma::uword n = d.J.n_rows;
    // Each start leaves the places it marked as it found them.
    struct Unmark {
        OutageStart& self;
        ~Unmark() {
            for (const long long r : self.rows_) {
                self.row_local_[static_cast<std::size_t>(r)] = -1;
            }
            for (const long long c : self.cols_) {
                self.col_local_[static_cast<std::size_t>(c)] = -1;
            }
            for (const long long r : self.injected_rows_) {
                self.row_local_[static_cast<std::size_t>(r)] = -1;
            }
            self.rows_.clear();
            self.cols_.clear();
            self.injected_rows_.clear();
        }
    } unmark{*this};
    rows_.clear();
    cols_.clear();
    injected_rows_.clear();
    // The rows and columns of the outaged branches' end buses: the low-rank update and its dense system.
    for (const arma::uword k : outaged) {
        if (k >= net.F.n_elem || net.F(k) < 0 || net.T(k) < 0 || net.F(k) == net.T(k) ||
            static_cast<arma::uword>(std::max(net.F(k), net.T(k))) >= d.nbus) {
            return false;
        }
        for (const arma::sword bus : {net.F(k), net.T(k)}) {
            const auto b = static_cast<arma::uword>(bus);
            for (const long long r : {d.row_p[b], d.row_q[b]}) {
                if (r >= 0) {
                    localOf(rows_, row_local_, r);
                }
            }
            for (const long long c : {d.row_p[b], d.col_m[b]}) {
                if (c >= 0) {
                    localOf(cols_, col_local_, c);
                }
            }
        }
    }
    const arma::uword nr = rows_.size();
    const arma::uword nc = cols_.size();
    if (nr > kAlwaysUpdateRows && updateCost(nr, nc) > factor_cost_) {
        ++fresh_starts_;
        return false; // the solve's own factorisation costs less than this update
    }
    // An injection change elsewhere only adds to the right-hand side: one solve for all of them, whatever their
    // number. Their rows are marked beyond the update's.
    for (const BusChange& change : injected) {
        if (change.bus >= d.nbus) {
            return false;
        }
        for (const long long r : {d.row_p[change.bus], d.row_q[change.bus]}) {
            if (r >= 0 && row_local_[static_cast<std::size_t>(r)] < 0) {
                row_local_[static_cast<std::size_t>(r)] = static_cast<long long>(nr + injected_rows_.size());
                injected_rows_.push_back(r);
            }
        }
    }
    if (nr == 0 && injected_rows_.empty()) {
        return false; // only slack buses met: nothing moves
    }
    s_.zeros(nr);
    C_.zeros(nr, nc);
    w_.reset();
    if (!injected_rows_.empty()) {
        w_.zeros(n);
    }
    for (const BusChange& change : injected) {
        for (int part = 0; part < 2; ++part) {
            const long long r = part == 0 ? d.row_p[change.bus] : d.row_q[change.bus];
            if (r < 0) {
                continue;
            }
            const double x = part == 0 ? change.S.real() : change.S.imag();
            const auto i = static_cast<arma::uword>(row_local_[static_cast<std::size_t>(r)]);
            if (i < nr) {
                s_(i) += x;
            } else {
                w_(static_cast<arma::uword>(r)) += x;
            }
        }
    }
    const std::complex<double> j(0.0, 1.0);
    for (const arma::uword k : outaged) {
        // The power the branch draws at one end (a) from the other (o), with the end's admittances (own, other),
        // and its derivatives in the end's and the other's angle and magnitude.
        const auto end = [&](arma::uword a, arma::uword o, std::complex<double> own, std::complex<double> other) {
            const std::complex<double> Va = d.V(a);
            const std::complex<double> Vo = d.V(o);
            const std::complex<double> S = Va * std::conj(own * Va + other * Vo);
            const std::complex<double> dS[4] = {
                j * S - j * std::conj(own) * d.Vm(a) * d.Vm(a), // its own angle
                -j * Va * std::conj(other * Vo),                // the other's angle
                S / d.Vm(a) + std::conj(own) * d.Vm(a),         // its own magnitude
                Va * std::conj(other * Vo / d.Vm(o)),           // the other's magnitude
            };
            const long long at[4] = {d.row_p[a], d.row_p[o], d.col_m[a], d.col_m[o]};
            for (int part = 0; part < 2; ++part) {
                const long long r = part == 0 ? d.row_p[a] : d.row_q[a];
                if (r < 0) {
                    continue;
                }
                const arma::uword i = localOf(rows_, row_local_, r);
                s_(i) += part == 0 ? S.real() : S.imag();
                for (int q = 0; q < 4; ++q) {
                    if (at[q] >= 0) {
                        C_(i, localOf(cols_, col_local_, at[q])) += part == 0 ? dS[q].real() : dS[q].imag();
                    }
                }
            }
        };
        const auto f = static_cast<arma::uword>(net.F(k));
        const auto t = static_cast<arma::uword>(net.T(k));
        end(f, t, net.yff(k), net.yft(k));
        end(t, f, net.ytt(k), net.ytf(k));
    }
    // w = J0^-1 E_Ri s_i for the injection rows outside the update.
    if (w_.n_elem > 0 && !lu_.solveInPlace(w_)) {
        return false;
    }
    Z_.zeros(n, nr);
    for (arma::uword i = 0; i < nr; ++i) {
        Z_.at(static_cast<arma::uword>(rows_[i]), i) = 1.0;
    }
    if (nr > 0 && !lu_.solveInPlace(Z_)) {
        return false;
    }
    // M = I - C S with S = E_C' Z, and y = M^-1 (s + C E_C' w).
    M_.eye(nr, nr);
    for (arma::uword b = 0; b < nr; ++b) {
        const double* z = Z_.colptr(b);
        for (arma::uword a = 0; a < nr; ++a) {
            double cs = 0.0;
            for (arma::uword c = 0; c < nc; ++c) {
                cs += C_.at(a, c) * z[cols_[c]];
            }
            M_.at(a, b) -= cs;
        }
    }
    y_ = s_;
    if (w_.n_elem > 0) {
        for (arma::uword a = 0; a < nr; ++a) {
            double cw = 0.0;
            for (arma::uword c = 0; c < nc; ++c) {
                cw += C_.at(a, c) * w_[static_cast<arma::uword>(cols_[c])];
            }
            y_[a] += cw;
        }
    }
    if (nr > 0 && (!factorSmall(M_, pivots_) || !solveSmall(M_, pivots_, y_))) {
        return false;
    }
    // dx = w + Z y, onto the base angles and magnitudes.
    if (w_.n_elem > 0) {
        dx_ = w_;
    } else {
        dx_.zeros(n);
    }
    addZy();
    Va_ = d.Va;
    Vm_ = d.Vm;
    if (!step()) {
        return false;
    }
    // Every bus that moves has an angle column; the slack buses keep their very bits.
    V = d.V;
    for (const arma::uword k : d.idx_dVa) {
        V[k] = std::polar(Vm_[k], Va_[k]);
    }
    if (outaged_ybus && injected.empty()) {
        chord(*outaged_ybus, V);
    }
    return true;
}

void OutageStart::addZy() {
    const arma::uword n = Z_.n_rows;
    double* dx = dx_.memptr();
    for (arma::uword i = 0; i < Z_.n_cols; ++i) {
        const double* z = Z_.colptr(i);
        const double yi = y_[i];
        for (arma::uword c = 0; c < n; ++c) {
            dx[c] += z[c] * yi;
        }
    }
}

bool OutageStart::step() {
    const OutageStartModel& d = model_;
    const arma::uword n = d.J.n_rows;
    const arma::uword na = d.idx_dVa.n_elem;
    const double* dx = dx_.memptr();
    for (arma::uword c = 0; c < n; ++c) {
        if (!(std::abs(dx[c]) <= (c < na ? kLargestAngleStep : kLargestMagnitudeStep))) {
            return false;
        }
    }
    for (arma::uword c = 0; c < na; ++c) {
        Va_[d.idx_dVa[c]] += dx[c];
    }
    for (arma::uword c = na; c < n; ++c) {
        Vm_[d.idx_dVm[c - na]] += dx[c];
    }
    return true;
}

// dx = -(J0 - E_R C E_C')^-1 f = q + Z M^-1 C E_C' q with q = -J0^-1 f, at the residuals f of the outaged grid.
void OutageStart::chord(const ComplexSparseMatrix& Ybus, ComplexVector& V) {
    const OutageStartModel& d = model_;
    const arma::uword n = d.J.n_rows;
    const arma::uword na = d.idx_dVa.n_elem;
    const arma::uword nr = rows_.size();
    const arma::uword nc = cols_.size();
    double last = std::numeric_limits<double>::infinity();
    best_ = V; // the Newton step: where the solve starts unless the chord steps reach the target
    for (int k = 0; k <= kMostChordSteps; ++k) {
        computeZipPowerInto(d.S0, d.I0, d.Y0, Vm_, sbus_);
        computeBusPowerInto(Ybus, V, ibus_, scalc_);
        f_.set_size(n);
        double error = 0.0;
        for (arma::uword c = 0; c < na; ++c) {
            const arma::uword b = d.idx_dVa[c];
            f_[c] = -(scalc_[b].real() - sbus_[b].real());
        }
        for (arma::uword i = 0; i < d.idx_dQ.n_elem; ++i) {
            const arma::uword b = d.idx_dQ[i];
            f_[na + i] = -(scalc_[b].imag() - sbus_[b].imag());
        }
        for (arma::uword c = 0; c < n; ++c) {
            error = std::max(error, std::abs(f_[c]));
        }
        if (error < d.target) {
            return;
        }
        if (!(error < kLeastFall * last) || k == kMostChordSteps || !lu_.solveInPlace(f_)) {
            V = best_;
            return;
        }
        last = error;
        // f_ now holds q; y = M^-1 C E_C' q.
        for (arma::uword a = 0; a < nr; ++a) {
            double cq = 0.0;
            for (arma::uword c = 0; c < nc; ++c) {
                cq += C_.at(a, c) * f_[cols_[c]];
            }
            y_[a] = cq;
        }
        if (!solveSmall(M_, pivots_, y_)) {
            V = best_;
            return;
        }
        dx_ = f_;
        addZy();
        const double* dx = dx_.memptr();
        if (!step()) {
            V = best_;
            return;
        }
        ++chord_steps_;
        for (arma::uword c = 0; c < na; ++c) {
            V[d.idx_dVa[c]] *= turn(dx[c]);
        }
        for (arma::uword c = na; c < n; ++c) {
            const arma::uword b = d.idx_dVm[c - na];
            V[b] *= Vm_[b] / (Vm_[b] - dx[c]);
        }
    }
}

} // namespace ondrix
