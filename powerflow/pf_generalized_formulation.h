#pragma once

#include "numerical/admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"
#include "powerflow/formulation_findings.h"
#include "powerflow/pf_formulation_template.h"
#include "powerflow/pf_kernels.h"
#include "powerflow/shared_voltage_control.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ondrix {

// The power flow of one island with device controls. Every bus carries four flags (Vm fixed, Va fixed, P balance,
// Q balance); tap, converter and HVDC controls move unknowns between bus voltages and device quantities.
//   x = [Va(va_unknown); Vm(vm_unknown); Pf_vsc(pf_unk); Pt_vsc(pt_unk); Qt_vsc(qt_unk);
//        Pf_hvdc; Pt_hvdc; Qf_hvdc; Qt_hvdc; m; tau]
//   f = [dP(p_balance); dQ(q_balance); loss_vsc - Pt_vsc - Pf_vsc; loss_hvdc - Pf_hvdc - Pt_hvdc;
//        Pf_hvdc - inj_hvdc; Pf - Pset; Pt - Pset; Qf - Qset; Qt - Qset; Qf_hvdc(held_f); Qt_hvdc(held_t)]
//   loss_vsc = a1 + a2 I + a3 I^2,  I = |Pt + j Qt| / Vm(T)
//   loss_hvdc = r Pf^2 Sbase / (Vm(F)^2 Vnf^2),  inj_hvdc = Pset / Sbase + droop (Va(F) - Va(T)) for free links
// Device flows are drawn from their buses and add to Scalc with the network flows.
class PfGeneralizedFormulation : public PfFormulationTemplate {
    // A circuit handed over as a temporary is kept here; one passed by reference is only read, and must outlive
    // the formulation.
    std::unique_ptr<const NumericalCircuit> owned_circuit_;

public:
    // bus_origins: the bus numbering the branches' controlled buses refer to (the circuit's original_idx when
    // null); a solve of an uncut circuit passes 0..nbus-1. findings (when given, it must outlive the formulation)
    // takes the controls the formulation cannot apply and the tap tables it cannot step in; nothing is printed.
    // indices: the island's index sets as its solve chose them (its slack the bus that solve names), or null for
    // those circuit.get_simulation_indices() gives for Re(S0).
    PfGeneralizedFormulation(const ComplexVector& V0, const ComplexVector& S0, const ComplexVector& I0,
                             const ComplexVector& Y0, const RealVector& Qmin, const RealVector& Qmax,
                             const NumericalCircuit& circuit, const PowerFlowOptions& options,
                             const IndexVector* bus_origins = nullptr, FormulationFindings* findings = nullptr,
                             const SimulationIndices* indices = nullptr);
    PfGeneralizedFormulation(const ComplexVector& V0, const ComplexVector& S0, const ComplexVector& I0,
                             const ComplexVector& Y0, const RealVector& Qmin, const RealVector& Qmax,
                             NumericalCircuit&& circuit, const PowerFlowOptions& options,
                             FormulationFindings* findings = nullptr);

    void set_unknowns(const RealVector& x) override;
    RealVector get_unknowns() const override;
    PfEvaluationResult evaluate(const RealVector& x) const override;
    PfUpdateResult update(const RealVector& x, double control_tolerance) override;
    arma::uword size() const override;
    RealVector get_residuals() override;
    const SparseMatrix& get_jacobian() override;
    // The Jacobian with the entries that are zero now stored: its pattern holds while the index sets do.
    NewtonSystem get_newton_system() override;
    NumericPowerFlowResults get_results(std::uint64_t iterations) const override;
    StringList get_unknown_names() const override;
    StringList get_residual_names() const override;

    ComplexVector S0;
    ComplexVector I0;
    ComplexVector Y0;
    RealVector Qmin;
    RealVector Qmax;
    const NumericalCircuit& nc;
    std::vector<bool> is_vm_controlled;
    std::vector<bool> is_va_controlled;
    std::vector<bool> is_p_controlled;
    std::vector<bool> is_q_controlled;

    IndexVector vm_unknown_buses;
    IndexVector va_unknown_buses;
    IndexVector p_balance_buses;
    IndexVector q_balance_buses;
    IndexVector module_controlled_branches;
    IndexVector angle_controlled_branches;
    IndexVector tap_controlled_branches;
    IndexVector pf_controlled_branches;
    IndexVector pt_controlled_branches;
    IndexVector qf_controlled_branches;
    IndexVector qt_controlled_branches;
    RealVector pf_setpoints;
    RealVector pt_setpoints;
    RealVector qf_setpoints;
    RealVector qt_setpoints;
    IndexVector vsc_pf_unknown;
    IndexVector vsc_pt_unknown;
    IndexVector vsc_qt_unknown;
    IndexVector vsc_pf_controlled;
    IndexVector vsc_pt_controlled;
    IndexVector vsc_qt_controlled;
    RealVector vsc_pf_setpoints; // MW
    RealVector vsc_pt_setpoints; // MW
    RealVector vsc_qt_setpoints; // MVAr
    IndexVector hvdc_free_links;
    // The links whose from (to) end holds a power factor: its reactive flow is Q = k P of its active flow.
    IndexVector hvdc_pf_from;
    IndexVector hvdc_pf_to;

    std::vector<TapModuleControl> tap_module_control_mode;
    std::vector<TapPhaseControl> tap_phase_control_mode;
    RealVector tap_module;
    RealVector tap_angle; // rad
    AdmittanceMatrices admittances;
    SimulationIndices simulation_indices;
    RealVector m;
    RealVector tau;
    RealVector Pf_vsc;
    RealVector Pt_vsc;
    RealVector Qt_vsc;
    RealVector Pf_hvdc;
    RealVector Qf_hvdc;
    RealVector Pt_hvdc;
    RealVector Qt_hvdc;
    // Angle droop of the free links in per unit per radian (the circuit stores MW per degree), 0 for the others.
    RealVector hvdc_droop;
    // k = Q / P of each link's from and to end (hvdcReactiveRatio of its power factor), 0 at an end holding a voltage.
    RealVector hvdc_q_ratio_f;
    RealVector hvdc_q_ratio_t;
    ComplexVector ys;
    ComplexVector Yshunt_bus;
    // Reactive limits, as in the basic formulation: the PV buses of simulation_indices held at a limit become PQ
    // buses (Vm unknown, Q balance), with Qconst the constant reactive power no unit controls.
    RealVector Qconst;
    QLimitState q_limits;

    // The classification; each rewrites its own sets from the working flags and modes.
    void classifyTapControls();
    void classifyVscControls();
    void classifyHvdcLinks();
    void buildBusIndexSets();

private:
    PfGeneralizedFormulation(const ComplexVector& V0, const ComplexVector& S0, const ComplexVector& I0,
                             const ComplexVector& Y0, const RealVector& Qmin, const RealVector& Qmax,
                             std::unique_ptr<const NumericalCircuit> owned, const PowerFlowOptions& options,
                             FormulationFindings* findings);
    void build(const SimulationIndices* indices);
    IndexVector bus_origins_;
    FormulationFindings* findings_;
    void warn(const std::string& msg, const std::string& device, const std::string& value = std::string(),
              const std::string& device_property = std::string());
    // A controlled tap moved to the closest entry of its branch's table; a table found out of order is a finding.
    double closestTap(const RealVector& table, double v, arma::uword branch, const char* table_name);

    // Every unknown of the state, in the order of x.
    struct UnknownRefs {
        RealVector* Va;
        RealVector* Vm;
        RealVector* Pf_vsc;
        RealVector* Pt_vsc;
        RealVector* Qt_vsc;
        RealVector* Pf_hvdc;
        RealVector* Pt_hvdc;
        RealVector* Qf_hvdc;
        RealVector* Qt_hvdc;
        RealVector* m;
        RealVector* tau;
    };
    void writeUnknowns(const RealVector& x, const UnknownRefs& u) const;
    // Residuals at the point u; adm is patched with the point's taps, V and Scalc receive the point's values.
    RealVector computeResiduals(const UnknownRefs& u, AdmittanceMatrices& adm, ComplexVector& Vout,
                                ComplexVector& Sout) const;
    void checkDeviceBuses() const;
    // An HVDC link balances the reactive power at both of its buses with its own flows (classifyHvdcLinks). An end
    // that holds its own bus's voltage leaves pv when nothing there has a reactive limit; one with units stays when
    // reactive limits are held: the bus's reactive power is theirs in the results, so they are judged by it, and at
    // a limit the bus's magnitude becomes free while the link's flow there is held at 0 (held_link_f_,
    // held_link_t_), which keeps the system square. An end that holds another bus leaves p with that bus pqv
    // (known: remoteControlBuses). An end that holds a power factor holds nothing: the units of its bus keep their
    // own.
    void leaveLinkTerminalsToTheLinks(const std::vector<long long>& known);
    // The working bus flags: those of the circuit, the slack buses of simulation_indices, the buses held at a limit.
    void resetBusFlags();
    void applyQLimitFlags();
    // After applyQLimits: the units of a P bus that is not in simulation_indices.p are at a limit.
    void noteReleasedRemotes();
    std::vector<char> started_pv_;
    std::vector<char> link_end_; // per bus: an end of an HVDC link that holds its own bus
    IndexVector held_link_f_;    // the links whose from end, and to end, is a bus held at a reactive limit
    IndexVector held_link_t_;
    // Remote regulation as in the basic formulation: regulated_by_[a] is the bus the units of P bus a hold (-1 for
    // none); remote_released_[a] while they are at a limit (a balances Q, the held bus's Vm is free), with
    // remote_base_q_[a] the Q balance flag a has while they hold the bus.
    std::vector<long long> regulated_by_;
    std::vector<char> remote_released_;
    std::vector<char> remote_base_q_;
    SharedVoltageControl shared_control_; // plants that hold one bus together
    void rebuildTapUnknowns(const RealVector& old_tm, const RealVector& old_ta);

    SparseMatrix assembleJacobian(bool keep_zeros);

    SparseMatrix jacobian_; // the last get_jacobian()
    SparseMatrix newton_;   // the last get_newton_system()
};

} // namespace ondrix
