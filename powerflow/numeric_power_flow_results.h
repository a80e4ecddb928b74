#pragma once

#include "core/enums.h"
#include "core/types.h"

#include <cstdint>

namespace ondrix {

// The answer of one solve of one circuit or island: voltages (p.u.), bus powers (MW, MVAr), branch, HVDC and VSC
// quantities, and the solve's error, convergence and timing.
class NumericPowerFlowResults {
public:
    NumericPowerFlowResults(arma::uword nbus, arma::uword nbr, arma::uword nhvdc, arma::uword nvsc);

    // Merges an island's answer: each index vector maps island positions to positions in this circuit.
    void apply_from_island(const NumericPowerFlowResults& island, const IndexVector& bus_idx,
                           const IndexVector& branch_idx, const IndexVector& hvdc_idx, const IndexVector& vsc_idx);

    // The same for an island that is this whole circuit, numbered as it: its vectors are taken over, not copied.
    // false, with nothing taken, when one of them is not as long as the circuit's nbus, nbr, nhvdc or nvsc.
    bool take_whole(NumericPowerFlowResults&& island, arma::uword nbus, arma::uword nbr, arma::uword nhvdc,
                    arma::uword nvsc);

    double toc();

    ComplexVector V;
    ComplexVector S;
    ComplexVector Sf;
    ComplexVector St;
    ComplexVector If;
    ComplexVector It;
    ComplexVector loading;
    ComplexVector losses;
    RealVector tap_module;
    RealVector tap_angle;
    RealVector Pf_vsc;
    ComplexVector St_vsc;
    RealVector If_vsc;
    ComplexVector It_vsc;
    RealVector losses_vsc;
    RealVector loading_vsc;
    ComplexVector Pf_hvdc;
    ComplexVector Pt_hvdc;
    ComplexVector losses_hvdc;
    RealVector loading_hvdc;
    RealVector gen_q;
    RealVector battery_q;
    RealVector shunt_q;
    double error = 0.0;
    bool converged = false;
    std::uint64_t iterations = 0;
    // Newton-Raphson ran all its iterations without converging, none of its stops (stall, divergence, a singular
    // system) ending it: it was still improving when its iteration limit came.
    bool out_of_iterations = false;
    double elapsed = 0.0;
    SolverType method = SolverType::NoSolver;
    std::int64_t start_time = 0;
};

} // namespace ondrix
