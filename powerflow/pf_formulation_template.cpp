#include "powerflow/pf_formulation_template.h"

#include "powerflow/pf_kernels.h"
#include "powerflow/results_template.h"

#include <cmath>
#include <cstdio>

namespace ondrix {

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
    return {x, 1e20};
}

PfUpdateResult PfFormulationTemplate::update(const RealVector&, double) {
    return {f, get_unknowns(), converged, error};
}

void PfFormulationTemplate::evaluate_into(const RealVector& x, PfEvaluationResult& out) const {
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
    static const SparseMatrix none;
    return none;
}

NewtonSystem PfFormulationTemplate::get_newton_system() {
    const SparseMatrix& J = get_jacobian();
    NewtonSystem s;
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
    std::printf("%s\n", title.c_str());
    const StringList names = get_unknown_names();
    for (arma::uword i = 0; i < names.size(); ++i) {
        std::printf("%s\t%f\n", names[i].c_str(), x(i));
    }
}

void PfFormulationTemplate::print_residuals(const RealVector& fx, const std::string& title) const {
    std::printf("%s\n", title.c_str());
    const StringList names = get_residual_names();
    for (arma::uword i = 0; i < names.size(); ++i) {
        std::printf("%s\t%f\n", names[i].c_str(), fx(i));
    }
}

void PfFormulationTemplate::print_jacobian(const SparseMatrix& J, const std::string& title) const {
    std::printf("%s\n", title.c_str());
    const StringList cols = get_unknown_names();
    const StringList rows = get_residual_names();
    std::printf("\t");
    for (const auto& c : cols) {
        std::printf("%s\t", c.c_str());
    }
    std::printf("\n");
    for (arma::uword i = 0; i < rows.size(); ++i) {
        std::printf("%s\t", rows[i].c_str());
        for (arma::uword j = 0; j < cols.size(); ++j) {
            std::printf("%f\t", static_cast<double>(J(i, j)));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

double PfFormulationTemplate::toc() {
    elapsed = static_cast<double>(monotonicNowNs() - start_time) / 1e9;
    return elapsed;
}

} // namespace ondrix
