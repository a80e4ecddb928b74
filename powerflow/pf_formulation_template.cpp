/*
 * Gives every virtual of the formulation interface a neutral default, and prints unknowns,
 * residuals and the Jacobian as text. The defaults are layered: evaluate_into() and update_into()
 * go through evaluate() and update(), and get_newton_system() wraps get_jacobian(), so a derived
 * class that overrides just the simpler form gets the other one working too. The print methods ask
 * the virtual name getters for labels and hand them to free functions, which cut names and data to
 * the shorter of the two.
 */
#include "powerflow/pf_formulation_template.h"

#include "powerflow/pf_kernels.h"
#include "powerflow/results_template.h"
#include "powerflow/verbose_print.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ondrix {

// Vm and Va are derived from V0 bus by bus, so the three agree from the start. Scalc starts at
// zero and f stays empty.
PfFormulationTemplate::PfFormulationTemplate(const ComplexVector& V0, const PowerFlowOptions& options)
    : V(V0), Vm(V0.n_elem), Va(V0.n_elem), Scalc(V0.n_elem, arma::fill::zeros), options(options) {
    for (arma::uword i = 0; i < V0.n_elem; ++i) {
        polarParts(V0(i), Vm(i), Va(i));
    }
}

void PfFormulationTemplate::set_unknowns(const RealVector&) {}

RealVector PfFormulationTemplate::get_unknowns() const {
    return RealVector();
}

PfEvaluationResult PfFormulationTemplate::evaluate(const RealVector& x) const {
    // No residual is computed: the error of 1e20 is above any ordinary tolerance, so x never
    // passes as a solution.
    return {x, 1e20};
}

PfUpdateResult PfFormulationTemplate::update(const RealVector&, double) {
    return {f, get_unknowns(), converged, error};
}

void PfFormulationTemplate::evaluate_into(const RealVector& x, PfEvaluationResult& out) const {
    // evaluate() builds its whole result before out is assigned, which is why x may be a reference
    // to out.x.
    out = evaluate(x);
}

void PfFormulationTemplate::update_into(const RealVector& x, double control_tolerance, PfUpdateResult& out) {
    out = update(x, control_tolerance);
}

arma::uword PfFormulationTemplate::size() const {
    return 0;
}

RealVector PfFormulationTemplate::get_residuals() {
    return f;
}

const SparseMatrix& PfFormulationTemplate::get_jacobian() {
    // Static because the caller receives a reference that must outlive the call; all formulations
    // without a Jacobian share this empty matrix.
    static const SparseMatrix none;
    return none;
}

NewtonSystem PfFormulationTemplate::get_newton_system() {
    const SparseMatrix& J = get_jacobian();
    NewtonSystem s;
    // Borrowed, not copied: the system is usable while the formulation lives and shows the values
    // of its latest get_jacobian().
    s.A = &J;
    s.rows = J.n_rows;
    s.cols = J.n_cols;
    return s;
}

NewtonSystem PfFormulationTemplate::get_newton_layout() {
    return NewtonSystem();
}

NumericPowerFlowResults PfFormulationTemplate::get_results(std::uint64_t) const {
    return NumericPowerFlowResults(0, 0, 0, 0);
}

StringList PfFormulationTemplate::get_unknown_names() const {
    return {};
}

StringList PfFormulationTemplate::get_residual_names() const {
    return {};
}

void PfFormulationTemplate::print_unknowns(const RealVector& x, const std::string& title) const {
    printNamedValues(get_unknown_names(), x, title);
}

void PfFormulationTemplate::print_residuals(const RealVector& fx, const std::string& title) const {
    printNamedValues(get_residual_names(), fx, title);
}

void PfFormulationTemplate::print_jacobian(const SparseMatrix& J, const std::string& title) const {
    printJacobianTable(J, get_residual_names(), get_unknown_names(), title);
}

namespace {

// Silent when the sizes agree. Three names for five values print "(3 names for 5 values: the first
// 3 shown)".
void noteSizes(std::size_t names, arma::uword values, const char* what) {
    if (names != values) {
        std::printf("(%zu %s for %llu %s: the first %llu shown)\n", names, names == 1 ? "name" : "names",
                    static_cast<unsigned long long>(values), what,
                    static_cast<unsigned long long>(std::min<arma::uword>(names, values)));
    }
}

} // namespace

void printNamedValues(const StringList& names, const RealVector& values, const std::string& title) {
    std::printf("%s\n", title.c_str());
    noteSizes(names.size(), values.n_elem, "values");
    const arma::uword n = std::min<arma::uword>(names.size(), values.n_elem);
    for (arma::uword i = 0; i < n; ++i) {
        std::printf("%s\t%f\n", names[i].c_str(), values(i));
    }
}

void printJacobianTable(const SparseMatrix& J, const StringList& rows, const StringList& cols,
                        const std::string& title) {
    std::printf("%s\n", title.c_str());
    noteSizes(rows.size(), J.n_rows, "rows");
    noteSizes(cols.size(), J.n_cols, "columns");
    const arma::uword nr = std::min<arma::uword>(rows.size(), J.n_rows);
    const arma::uword nc = std::min<arma::uword>(cols.size(), J.n_cols);
    // Chosen from nr and nc, already cut to the names at hand, because the part's rows and columns
    // index the name lists below.
    const PrintedPart part = printedPart(nr, nc);
    if (!part.whole) {
        std::printf("%s\n", partNote(nr, nc, part).c_str());
    }
    std::printf("\t");
    for (arma::uword j = 0; j < part.cols; ++j) {
        std::printf("%s\t", cols[j].c_str());
    }
    std::printf("\n");
    // A dense copy of the printed corner alone.
    const SparseMatrix corner = part.rows > 0 && part.cols > 0
                                    ? SparseMatrix(J.submat(0, 0, part.rows - 1, part.cols - 1))
                                    : SparseMatrix(part.rows, part.cols);
    // The empty case above is kept apart because part.rows - 1 would wrap around at zero in
    // unsigned arithmetic. In the dense copy an entry that is not stored prints as 0.
    const RealMatrix dense(corner);
    for (arma::uword i = 0; i < part.rows; ++i) {
        std::printf("%s\t", rows[i].c_str());
        for (arma::uword j = 0; j < part.cols; ++j) {
            std::printf("%f\t", dense(i, j));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

// start_time must come from the same monotonic clock. A difference of 1500000000 ns gives 1.5.
double PfFormulationTemplate::toc() {
    elapsed = static_cast<double>(monotonicNowNs() - start_time) / 1e9;
    return elapsed;
}

} // namespace ondrix
