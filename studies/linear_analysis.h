#pragma once

#include "core/logger.h"
#include "core/types.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrix {

class NumericalCircuit;

// DC sensitivity factors of a compiled circuit. Each island with one slack bus gets its blocks; the others stay
// zero and are logged. PTDF(m, i): flow change of branch m per unit injected at bus i, taken at the slack bus; with
// distributed slack, taken by all buses of the island in equal shares w = 1/n (the injecting bus included), that is
// PTDF_ref - (PTDF_ref w) 1', so that PTDF P is the flow of injections P whose imbalance the island's buses share.
// LODF(m, k): flow change of branch m per unit of the pre-outage flow of branch k when k trips, the diagonal -1;
// it does not depend on the slack and is the same with or without distributed slack.
//
// In a circuit whose reducible branches (closed switches) merged buses, a merged bus's column is its
// representative's for the other branches, and a merged branch's row is Kirchhoff's current law at its buses as the
// grid numbers them: what a unit injection leaves at each once the other branches have taken theirs (the smallest
// such flows where they close a loop, with a Warning in logger). Its flows so need the injections at the grid's
// buses (dcInjectionsAtGridBuses, NumericalCircuit.get_dc_injections); the outage of a merged branch itself
// changes the merge and has no factors (its LODF column is zero but for the diagonal).
//
// A circuit whose islands with a slack hold a connected branch in service of zero reactance (zeroReactanceBranches:
// X tap = 0; a closed switch, its buses merged, is none) has no factors: its guarded 1/x of 1e20 would swamp the
// other branches at its ends and make every flow of its island wrong, not just its own. The constructor refuses it
// with ZeroReactanceBranches (an std::invalid_argument) before any factor is made, as the DC power flow refuses
// such an island; a study over many steps catches it and fails the step. An island left out for its slack keeps its
// zero factors and its entry.
class LinearAnalysis {
public:
    LinearAnalysis(const NumericalCircuit& nc, bool distributed_slack_, bool correct_values_);

    // PTDF real(Sbus): one flow per branch, in the unit of Sbus. A length other than nbus throws the library's
    // size error.
    RealVector get_flows(const ComplexVector& Sbus) const;
    // One row per time step (steps x buses in, steps x branches out).
    RealMatrix get_flows(const ComplexMatrix& Sbus) const;
    // The flows (MW) that the phase shifts of nc drive with no injection, zero outside the islands with factors:
    // get_flows(dcInjections(nc)) + get_shift_flows(nc) is the DC power flow of nc. nc must have the circuit's
    // numbers of buses and branches (std::invalid_argument otherwise).
    RealVector get_shift_flows(const NumericalCircuit& nc) const;

    RealMatrix PTDF; // nbr x nbus
    RealMatrix LODF; // nbr x nbr
    Logger logger;
    // Per branch: 1 when its island got factors.
    std::vector<char> studied_branches;
    // The islands with one slack whose B matrix could not be factorised (a value that is not finite, or singular),
    // as logger names them: their factors stay zero, which stands for no factors at all.
    StringList unfactorised;
};

// The refusal of LinearAnalysis: "Branch of zero reactance: no linear factors: " and the names of the first few
// such branches, with " and N more" beyond them (what() says it; names() gives that list alone).
class ZeroReactanceBranches : public std::invalid_argument {
public:
    // names: every such branch in branch order (not empty).
    explicit ZeroReactanceBranches(const StringList& names);
    // The first few names and how many more: "L23" or "L1, L2, L3, L4, L5 and 3 more".
    const std::string& names() const { return names_; }

private:
    std::string names_;
};

// The phase shifts of a circuit in the DC model, P_f = b (theta_f - theta_t - tau) on each branch in service of the
// islands with factors (studied, one flag per branch): bus injections Sbase Bf' tau and a branch term -Sbase b tau,
// both in MW, so that the flows of injections P (MW) and the shifts are ptdf (P + bus) + branch.
struct DcShiftTerms {
    RealVector bus;
    RealVector branch;
};
DcShiftTerms dcShiftTerms(const NumericalCircuit& nc, const std::vector<char>& studied);

// The PTDF block of one island: Bf (branches x n) times the angles of a unit injection at each bus, with Bred =
// Bbus(no_slack, no_slack) factorised once and solved blockwise for all buses; with distribute_slack, the slack is
// shared by the island's n buses (the columns of Bf) in equal parts. A matrix that cannot be factorised
// gives zeros and, when failure is given, its reason there (empty on success); a bus whose solve is not finite
// keeps a zero column. The blocks of 32 buses go to workers, each a thread with its own factorisation: workers 0
// takes as many as the solves pay for (one below some millions of factor nonzeros times buses), at most the
// machine's threads, as LinearAnalysis does; another count takes that many, at most one per block. The bits are
// the same for any count.
RealMatrix computePtdf(const SparseMatrix& Bred, const SparseMatrix& Bf, const IndexVector& no_slack,
                       bool distribute_slack, std::string* failure = nullptr, std::uint32_t workers = 0);

// The LODF block of one island from its connectivity and PTDF block. A branch k whose 1 - H(k, k) is within
// threshold of 0 (its outage splits the island) keeps a zero column; the diagonal is -1; with correct_values,
// entries outside [-1.2, 1.2] become 0.
RealMatrix computeLodf(const IntSparseMatrix& Cf, const IntSparseMatrix& Ct, const RealMatrix& ptdf,
                       bool correct_values, double threshold);

} // namespace ondrix
