#pragma once

#include "core/enums.h"
#include "core/types.h"
#include "numerical/block_reset.h"
#include "numerical/branch_parent_data.h"

#include <cstdint>
#include <vector>

namespace ondrix {

// Q over P at a link end that holds the power factor pf: tan(acos |pf|) with pf's sign; 0 for pf 0 (the end holds
// a voltage) and for |pf| of 1 or more.
double hvdcReactiveRatio(double pf);

// Bus injections, flows and losses of the HVDC links; powers in per unit on Sbase, loading in MW over the rate.
class HvdcInjections {
public:
    RealVector Pbus;
    RealVector Qbus; // what the ends that hold a power factor give; empty when no end in service holds one
    RealVector losses;
    RealVector loading;
    RealVector Pf;
    RealVector Pt;
    std::uint64_t nfree = 0;

    HvdcInjections(std::uint64_t nbus, std::uint64_t nelm)
        : Pbus(nbus, arma::fill::zeros), losses(nelm, arma::fill::zeros), loading(nelm, arma::fill::zeros),
          Pf(nelm, arma::fill::zeros), Pt(nelm, arma::fill::zeros) {}
};

class HvdcData : public BranchParentData {
public:
    IntVector dispatchable;
    RealVector r;    // line resistance, Ohm
    RealVector Pset; // MW, positive from the from side to the to side
    RealVector Pt;
    RealVector Vset_f;      // per unit of Vnf
    RealVector Vset_t;      // per unit of Vnt
    RealVector Vnf;         // kV
    RealVector Vnt;         // kV
    RealVector angle_droop; // MW per degree
    std::vector<HvdcControlType> control_mode;
    RealVector Qmin_f;
    RealVector Qmax_f;
    RealVector Qmin_t;
    RealVector Qmax_t;
    // Each end's power factor (0: the end holds a voltage) and the bus whose voltage it holds when not its own (-1),
    // numbered as the compiled grid's buses.
    RealVector pf_f;
    RealVector pf_t;
    Int64Vector control_bus_f;
    Int64Vector control_bus_t;

    explicit HvdcData(std::uint64_t nelm = 0, std::uint64_t nbus = 0);

    // As constructed for these counts, in the memory the arrays already hold.
    void reset(std::uint64_t nelm, std::uint64_t nbus);

    // Every array has `nelm` entries; std::length_error naming block.field otherwise.
    void checkLengths(const char* block) const;

    HvdcData slice(const IndexVector& element_indices, const IndexVector& bus_indices,
                   const Int64Vector& bus_map) const;
    // The same written into out (not this block) in the memory its arrays hold.
    void sliceInto(const IndexVector& element_indices, const IndexVector& bus_indices, const Int64Vector& bus_map,
                   HvdcData& out) const;

    // Va: bus voltage angles in radians, one per bus; Sbase in MVA.
    HvdcInjections getInjections(double Sbase, const RealVector& Va) const;

    // What link i injects at its from and to bus (MW) and loses, sending P (MW) from its from end: the sending end
    // draws P, the receiving end gets P less the losses at the sending end's set voltage.
    void endPowers(arma::uword i, double P, double& Pf, double& Pt, double& losses) const;

    // The power link i sends at zero angles (MW): Pset, within the rate for a link that follows the angles; 0 for
    // a mode without a power.
    double zeroAnglePower(arma::uword i) const;

private:
    void resetOwn(std::uint64_t nelm, ResetFill fill = ResetFill::Defaults);
};

} // namespace ondrix
