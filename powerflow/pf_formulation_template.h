#pragma once

#include "core/types.h"
#include "powerflow/numeric_power_flow_results.h"
#include "powerflow/power_flow_options.h"

#include <cstdint>
#include <string>

namespace ondrix {

// Answer of evaluate(): the evaluated unknowns and the largest absolute residual there.
struct PfEvaluationResult {
    RealVector x;
    double error = 0.0;
};

// Answer of update(): residuals after the update, the unknowns now held (their count may change when a control
// switches bus types), convergence and error.
struct PfUpdateResult {
    RealVector f;
    RealVector x;
    bool converged = false;
    double error = 0.0;
};

// The Newton system as the solvers factorise it: the Jacobian at the present state in a sparsity pattern that holds
// for the whole solve, so that the sparse LU analyses it once. Entries that are zero at the present state are stored
// as zeros, and the rows and columns that a control may add later (the magnitude of a PV bus that reaches a reactive
// limit) are there from the start, held as identity rows until then: A y = b with b = rhs at rows and 0 elsewhere
// gives y = 0 at the held places and the Jacobian's solution at cols.
struct NewtonSystem {
    const SparseMatrix* A = nullptr;
    arma::uword rows = 0; // of get_jacobian()
    arma::uword cols = 0;
    const IndexVector* row_places = nullptr; // place in A of each residual; nullptr: A is the Jacobian's own layout
    const IndexVector* col_places = nullptr; // place in A of each unknown
    // Two systems of the same non-zero layout differ in their values only: the same network model, pattern and
    // places; a layout is never reused in the process. 0: not known.
    std::uint64_t layout = 0;
};

// One island's power flow as f(x) = 0 with its Jacobian: the interface the iterative solvers drive.
class PfFormulationTemplate {
public:
    PfFormulationTemplate(const ComplexVector& V0, const PowerFlowOptions& options);
    virtual ~PfFormulationTemplate() = default;

    virtual void set_unknowns(const RealVector& x);
    virtual RealVector get_unknowns() const;
    // Residual error at x without changing the state.
    virtual PfEvaluationResult evaluate(const RealVector& x) const;
    virtual PfUpdateResult update(const RealVector& x, double control_tolerance);
    // The same, written into a result the caller keeps, so that an iteration reuses its vectors; out may hold x.
    // By default from the forms above.
    virtual void evaluate_into(const RealVector& x, PfEvaluationResult& out) const;
    virtual void update_into(const RealVector& x, double control_tolerance, PfUpdateResult& out);
    virtual arma::uword size() const;
    virtual RealVector get_residuals();
    // The Jacobian at the present state. The formulation owns it and rewrites it at the next call (in place while
    // its pattern holds, so an iteration allocates nothing); copy it to keep it.
    virtual const SparseMatrix& get_jacobian();
    // The Jacobian as NewtonSystem: by default get_jacobian() itself.
    virtual NewtonSystem get_newton_system();
    // The system get_newton_system() would give, without its values (those of A are not the present state's): for
    // a solver that steps with factors it holds of a system of the same layout. By default none (A null).
    virtual NewtonSystem get_newton_layout();
    virtual NumericPowerFlowResults get_results(std::uint64_t iterations) const;
    virtual StringList get_unknown_names() const;
    virtual StringList get_residual_names() const;
    // Verbose prints, to standard output. They never fail on a vector or matrix whose size differs from the names
    // (a control may have changed the unknowns since it was made): what has no name or no value is left out, and a
    // line says so. A Jacobian of more than kWholeRows rows or columns shows its size and its first rows only.
    virtual void print_unknowns(const RealVector& x, const std::string& title) const;
    virtual void print_residuals(const RealVector& f, const std::string& title) const;
    virtual void print_jacobian(const SparseMatrix& J, const std::string& title) const;

    // Seconds since start_time, kept in elapsed.
    double toc();

    ComplexVector V;
    RealVector Vm;
    RealVector Va;
    ComplexVector Scalc;
    RealVector f;
    double error = 0.0;
    bool converged = false;
    double control_error_threshold = 0.01;
    // Bumped by update() each time a control changed the problem (bus types, taps, the slack's share): the
    // mismatch is then measured against a new target.
    std::uint64_t control_changes = 0;
    PowerFlowOptions options;
    double elapsed = 0.0;
    std::int64_t start_time = 0;

protected:
    PfFormulationTemplate(const PfFormulationTemplate&) = default;
    PfFormulationTemplate& operator=(const PfFormulationTemplate&) = default;
};

// The name-value lines of print_unknowns and print_residuals for names taken earlier.
void printNamedValues(const StringList& names, const RealVector& values, const std::string& title);
// The table of print_jacobian for row and column names taken when J was made.
void printJacobianTable(const SparseMatrix& J, const StringList& rows, const StringList& cols,
                        const std::string& title);

} // namespace ondrix
