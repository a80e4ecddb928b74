#pragma once

#include "numerical/admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"
#include "powerflow/pf_formulation_template.h"
#include "powerflow/pf_kernels.h"
#include "powerflow/shared_voltage_control.h"
#include "powerflow/solver_workspace.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ondrix {

// The classic polar power flow of one island.
//   unknowns  x = [Va(idx_dVa); Vm(idx_dVm)],  idx_dVa = pv, pq, pqv, p   idx_dVm = pq, p
//   residuals f = [Re(Scalc - Sbus)(idx_dP); Im(Scalc - Sbus)(idx_dQ)],  idx_dP = idx_dVa   idx_dQ = pq, pqv
//   Scalc = V .* conj(Ybus V),  Sbus = S0 + conj(I0 + Y0 .* Vm) .* Vm
//   J = d(Scalc - Sbus)/d(Va, Vm): dSbus_dV of the network, less dSbus/dVm = conj(I0) + 2 conj(Y0) Vm
// Between iterations two controls may act: reactive limits (a PV bus whose units pass a limit becomes PQ at that
// limit, and returns to PV when its voltage crosses its set point the wrong way; the index lists are rebuilt, so x
// and f change length) and distributed slack.
class PfBasicFormulation : public PfFormulationTemplate {
    // A circuit handed over as a temporary is kept here; one passed by reference is only read, and must outlive
    // the formulation.
    std::unique_ptr<const NumericalCircuit> owned_circuit_;

    // Work vectors of evaluate(), sized on first use. sbus and ibus serve the residuals too. holds: v, ibus and s
    // are the state at vm, va, as the last evaluate() left them; an update to the very same voltages (the line
    // search's accepted trial) takes them instead of computing them again.
    struct EvaluationWork {
        RealVector va;
        RealVector vm;
        ComplexVector v;
        ComplexVector sbus;
        ComplexVector ibus;
        ComplexVector s;
        bool holds = false;
    };

    // The work arrays, kept by the thread from one formulation to the next so that a repeated solve allocates
    // them once. Each is written in full (or, the Jacobian, compared in full) before it is read: what an earlier
    // formulation left in them never shows.
    struct Work {
        EvaluationWork work_;
        // Work arrays of the Jacobian, sized once per pattern.
        std::vector<long long> posP_;
        std::vector<long long> posQ_;
        std::vector<long long> diag_pos_;                 // slot of (b, b) in Ybus's values, -1 when not stored
        std::weak_ptr<const AdmittanceMatrices> diag_of_; // the network model diag_pos_ and shared_rows_ are of
        // Ybus, Yf and Yt row by row, for their products with V: those of a study's share (null outside one, and for
        // a lent model), else copies of the work's own, of own_rows_of_.
        std::shared_ptr<const SolverWorkspace::NetworkRows> shared_rows_;
        SolverWorkspace::NetworkRows own_rows_;
        std::weak_ptr<const AdmittanceMatrices> own_rows_of_;
        ComplexVector dVa_;
        ComplexVector dVm_;
        ComplexVector Ibus_;
        // Every entry the Jacobian can have, column by column in row order: its row, the Ybus slot it is derived
        // from and whether it is the imaginary (Q) part. Built when the index lists change; entries that are exactly
        // zero at the present state are not stored.
        std::vector<arma::uword> jac_cand_ptr_;
        std::vector<arma::uword> jac_cand_row_;
        std::vector<arma::uword> jac_cand_slot_;
        std::vector<char> jac_cand_imag_;
        std::vector<double> jac_cand_val_;
        SparseMatrix jac_;
        // The Newton matrix: per bus its place among the angle columns and active rows, and among the magnitude
        // columns and reactive rows (-1 when it has none), fixed at construction.
        std::vector<long long> fixed_a_;
        std::vector<long long> fixed_m_;
        std::vector<char> newton_pv_; // per bus: PV at construction, so held until it switches
        // The lists the arrays above were laid out from (valid when layout_kept_), so that a layout from the same
        // ones (the next formulation of a study) is not made again.
        bool layout_kept_ = false;
        bool layout_switchable_ = false;
        arma::uword layout_nm_ = 0;
        IndexVector layout_dva_, layout_dvm_, layout_dq_, layout_pv_;
        IndexVector newton_rows_;
        IndexVector newton_cols_;
        // Per stored entry: the Ybus slot it comes from (-1: a held diagonal that Ybus does not store) and whether
        // it is the imaginary part (shared with the kept pattern), and where its value comes from: 2 slot + imag in
        // the derivatives read as pairs of doubles, -1 zero (a held row or column), -2 one (a held diagonal). The
        // latter is dropped once newton_dest_ holds the places (read only without them).
        std::shared_ptr<const SolverWorkspace::NewtonSources> newton_sources_;
        std::vector<long long> newton_source_;
        // The same read the other way, made with newton_source_: per Ybus slot the places of its derivatives' parts
        // (see busPowerDerivativesInto; empty when the matrix is too large for them), and the places that hold no
        // derivative with their values (0 or 1).
        std::vector<std::int32_t> newton_dest_;
        std::vector<arma::uword> newton_fixed_at_;
        std::vector<double> newton_fixed_value_;
        std::vector<char> zip_bus_; // per bus: a magnitude unknown, whose diagonal takes the injections' derivative
        ComplexVector jv_;
        std::vector<long long> newton_row_bus_; // per row of the Newton matrix: its bus, and whether it is reactive
        std::vector<char> newton_row_q_;
        std::vector<long long> newton_col_bus_; // per column: its bus when it is a magnitude column, else -1
        SparseMatrix newton_;
        // The thread's kept Newton pattern (its id, 0 for none) that newton_'s pattern and newton_sources_ hold:
        // the next formulation of the same network and bus types finds them in place. And the pattern and lists the
        // last placement of the entries read (newton_source_, newton_rows_, newton_cols_ and newton_col_bus_ are what
        // it made of them), so that a placement from the same ones is skipped.
        std::uint64_t newton_from_ = 0;
        std::uint64_t placed_from_ = 0;
        std::uint64_t layout_ = 0; // of the last placement (a new one per placement on the thread), 0 for none
        std::vector<char> placed_pv_;
        IndexVector placed_dp_, placed_dq_, placed_dva_, placed_dvm_;
        // The storage of the public vectors below, which refer to it.
        ComplexVector s0;
        ComplexVector i0;
        ComplexVector y0;
        RealVector qmin;
        RealVector qmax;
        RealVector qconst;
        IndexVector idx_dva;
        IndexVector idx_dvm;
        IndexVector idx_dp;
        IndexVector idx_dq;
        QLimitState q_limits;
        SimulationIndices simulation_indices;
    };
    static SolverWorkspace::Kept<Work>& keptWork();
    SolverWorkspace::Kept<Work>::Lease kept_;
    Work& w_;

public:
    // bus_origins: the bus numbering the devices' control buses refer to (the circuit's original_idx when null);
    // a solve of an uncut circuit passes 0..nbus-1. indices: the index sets the caller's island solve chose for the
    // circuit (one type per bus), or null for those circuit.get_simulation_indices() gives for Re(S0).
    PfBasicFormulation(const ComplexVector& V0, const ComplexVector& S0, const ComplexVector& I0,
                       const ComplexVector& Y0, const RealVector& Qmin, const RealVector& Qmax,
                       const NumericalCircuit& circuit, const PowerFlowOptions& options,
                       const IndexVector* bus_origins = nullptr, const SimulationIndices* indices = nullptr);
    PfBasicFormulation(const ComplexVector& V0, const ComplexVector& S0, const ComplexVector& I0,
                       const ComplexVector& Y0, const RealVector& Qmin, const RealVector& Qmax,
                       NumericalCircuit&& circuit, const PowerFlowOptions& options);

    void set_unknowns(const RealVector& x) override;
    RealVector get_unknowns() const override;
    PfEvaluationResult evaluate(const RealVector& x) const override;
    PfUpdateResult update(const RealVector& x, double control_tolerance) override;
    void evaluate_into(const RealVector& x, PfEvaluationResult& out) const override;
    void update_into(const RealVector& x, double control_tolerance, PfUpdateResult& out) override;
    arma::uword size() const override;
    RealVector get_residuals() override;
    const SparseMatrix& get_jacobian() override;
    // The Jacobian in one pattern for the whole solve: the buses' rows and columns in the order of the first index
    // lists, and with reactive limits on the PV buses' magnitude columns and reactive rows after them, held as
    // identity rows while the bus is PV.
    NewtonSystem get_newton_system() override;
    NewtonSystem get_newton_layout() override;
    NumericPowerFlowResults get_results(std::uint64_t iterations) const override;
    // Ybus V as the formulation holds it for the present state, when that state's voltages are V to the bit (the
    // answer's, to judge it without another product); null otherwise.
    const ComplexVector* busCurrentsAt(const ComplexVector& V) const;
    StringList get_unknown_names() const override;
    StringList get_residual_names() const override;

    // Held in the thread's kept work arrays (see Work): they are the formulation's alone while it lives.
    ComplexVector& S0;
    ComplexVector& I0;
    ComplexVector& Y0;
    RealVector& Qmin;
    RealVector& Qmax;
    const NumericalCircuit& nc;

private:
    // The network model, shared with the thread's workspace, which hands it out again while the network is the
    // same (time steps, repeated calls).
    std::shared_ptr<const AdmittanceMatrices> network_;

public:
    const AdmittanceMatrices& admittances;
    SimulationIndices& simulation_indices;
    IndexVector& idx_dVa;
    IndexVector& idx_dVm;
    IndexVector& idx_dP;
    IndexVector& idx_dQ;
    // Constant-power reactive injection per bus that no unit controls (loads, units at a fixed power factor).
    RealVector& Qconst;
    // The PV buses held at a reactive limit, and the set points they return to.
    QLimitState& q_limits;

private:
    PfBasicFormulation(const ComplexVector& V0, const ComplexVector& S0, const ComplexVector& I0,
                       const ComplexVector& Y0, const RealVector& Qmin, const RealVector& Qmax,
                       std::unique_ptr<const NumericalCircuit> owned, const PowerFlowOptions& options);
    void setInputs(const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0, const RealVector& Qmin,
                   const RealVector& Qmax);
    void build(const IndexVector* bus_origins, const SimulationIndices* indices);
    void buildIndexLists();
    void buildJacobianPattern();
    void computeDerivatives();
    void buildNewtonLayout();
    void buildNewtonPattern();
    void buildNewtonPatternAnew();
    void placeNewtonEntries();
    void placeNewtonDestinations();

    const SolverWorkspace::NetworkRows* rows_ = nullptr; // the work's shared_rows_ or own_rows_
    std::vector<long long> regulated_by_;                // per bus: the PQV bus a P bus holds, -1 for none
    SharedVoltageControl shared_control_;                // plants that hold one bus together
    bool jac_pattern_stale_ = true;
    arma::uword fixed_na_ = 0;
    arma::uword fixed_nm_ = 0;
    bool newton_switchable_ = false; // some rows and columns may be held: the places go with the system
    bool newton_pattern_stale_ = true;
    bool newton_places_stale_ = true;
    // The work's ibus holds Ybus V of the present V (update() and get_residuals() leave it so, evaluate() not): the
    // Jacobian and the results take it instead of a product of their own.
    mutable bool ibus_of_V_ = false;
};

} // namespace ondrix
