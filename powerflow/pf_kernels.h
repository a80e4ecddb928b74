#pragma once

#include "core/types.h"

#include <complex>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace ondrix {

class NumericalCircuit;
class NumericPowerFlowResults;
class SimulationIndices;

// Power-flow computations shared by the formulations and the non-iterative solvers. Per unit, radians.

// hypot(Re v, Im v) and atan2(Im v, Re v), to the bit; a voltage on the positive real axis (a flat start) without
// either call.
void polarParts(std::complex<double> v, double& vm, double& va);
// std::polar(std::abs(m), std::arg(a)) to the bit: the magnitude of m at the angle of a.
std::complex<double> magnitudeAtAngleOf(std::complex<double> m, std::complex<double> a);

// The angle at which a held voltage stands: arg(v), and 0 on the real axis, where a negative set point keeps its
// sign as the solve holds it.
inline double heldAngleOf(std::complex<double> v) {
    return v.imag() == 0.0 ? 0.0 : std::arg(v);
}

// S0 + conj(I0 + Y0 .* Vm) .* Vm
ComplexVector computeZipPower(const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0,
                              const RealVector& Vm);
// V .* conj(Ybus * V)
ComplexVector computeBusPower(const ComplexSparseMatrix& Ybus, const ComplexVector& V);
// [Re(Scalc - Sbus) at idx_P; Im(Scalc - Sbus) at idx_Q]
RealVector computeMismatch(const ComplexVector& Scalc, const ComplexVector& Sbus, const IndexVector& idx_P,
                           const IndexVector& idx_Q);
// Largest absolute entry, 0 for an empty vector.
double maxAbs(const RealVector& f);

// The same, written into vectors a caller keeps (resized only when their length differs), to the bit what the forms
// above return. Ibus receives Ybus * V.
void polarToComplexInto(const RealVector& Vm, const RealVector& Va, ComplexVector& V);
void computeZipPowerInto(const ComplexVector& S0, const ComplexVector& I0, const ComplexVector& Y0,
                         const RealVector& Vm, ComplexVector& Sbus);
// M * V (any shape).
void sparseTimesInto(const ComplexSparseMatrix& M, const ComplexVector& V, ComplexVector& out);
void computeBusPowerInto(const ComplexSparseMatrix& Ybus, const ComplexVector& V, ComplexVector& Ibus,
                         ComplexVector& S);

// A copy of a complex sparse matrix stored row by row, each row's entries in column order (stored zeros kept). A
// product with it adds each row's terms in the order sparseTimesInto adds them, from the same zero, but in a register
// instead of the result's memory: the same bits, without a read and a write of the result at every term.
struct RowMajorMatrix {
    arma::uword n_rows = 0;
    arma::uword n_cols = 0;
    std::vector<arma::uword> row_ptrs; // n_rows + 1
    std::vector<arma::uword> cols;
    std::vector<std::complex<double>> values;
    // Kept only for a matrix whose values may change in place (refreshable): per entry its place in the values of
    // the matrix copied, and those values in their own order.
    std::vector<arma::uword> slots;
    std::vector<std::complex<double>> copied;

    RowMajorMatrix() = default;
    explicit RowMajorMatrix(const ComplexSparseMatrix& M) { assign(M); }
    // M's entries, in the storage held (reused at the same sizes).
    void assign(const ComplexSparseMatrix& M, bool refreshable = false);
    // The values of M, which has the pattern of the matrix copied (one whose values may have changed in place);
    // only compared while they are the same.
    void assignValues(const ComplexSparseMatrix& M);
    // Row i of M times V.
    std::complex<double> rowTimes(arma::uword i, const std::complex<double>* V) const {
        std::complex<double> sum(0.0, 0.0);
        for (arma::uword k = row_ptrs[i]; k < row_ptrs[i + 1]; ++k) {
            sum += values[k] * V[cols[k]];
        }
        return sum;
    }
};
// M * V to the bit of sparseTimesInto with the matrix M was copied from. Throws std::invalid_argument when V does not
// fit M.
void sparseTimesInto(const RowMajorMatrix& M, const ComplexVector& V, ComplexVector& out);
// Ibus = Ybus V and S = V .* conj(Ibus) in one pass, to the bit of the form above.
void computeBusPowerInto(const RowMajorMatrix& Ybus, const ComplexVector& V, ComplexVector& Ibus, ComplexVector& S);
// Returns maxAbs(f), found on the way.
double computeMismatchInto(const ComplexVector& Scalc, const ComplexVector& Sbus, const IndexVector& idx_P,
                           const IndexVector& idx_Q, RealVector& f);
// maxAbs(computeMismatch(...)) without the vector.
double maxAbsMismatch(const ComplexVector& Scalc, const ComplexVector& Sbus, const IndexVector& idx_P,
                      const IndexVector& idx_Q);

// The constant-current and constant-admittance injections (p.u.) that a solve modelled beside the constant powers,
// and the magnitudes it took them at; any may be null (none modelled). A voltage-controlled bus's active power in
// the results is the specified one of all three: S0 + conj(I0 + Y0 Vm) Vm.
struct ZipInjections {
    const ComplexVector* I0 = nullptr;
    const ComplexVector* Y0 = nullptr;
    const RealVector* Vm = nullptr;
    double activePowerAt(const ComplexVector& S0, arma::uword b) const;
};

// Bus powers (per unit, results S) and branch flows (MW, MVAr) of a voltage vector; results S must hold one entry
// per bus on entry. Ibus: Ybus V when the caller has it (as sparseTimesInto sums it), else null.
void computeBranchResults(NumericPowerFlowResults& results, const NumericalCircuit& circuit, const ComplexVector& Sspec,
                          const ComplexVector& Yshunt_bus, const ComplexVector& V, const RealVector& Vm,
                          const IndexVector& vd, const IndexVector& pv, const ComplexSparseMatrix& Ybus,
                          const ComplexSparseMatrix& Yf, const ComplexSparseMatrix& Yt,
                          const ComplexVector* Ibus = nullptr, const ZipInjections& zip = {});
// The same with row-major copies of Yf and Yt (the same bits): each branch's currents and flows in one pass.
void computeBranchResults(NumericPowerFlowResults& results, const NumericalCircuit& circuit, const ComplexVector& Sspec,
                          const ComplexVector& V, const IndexVector& vd, const IndexVector& pv,
                          const ComplexSparseMatrix& Ybus, const RowMajorMatrix& Yf, const RowMajorMatrix& Yt,
                          const ComplexVector* Ibus, const ZipInjections& zip = {});

// The results' If, It, Sf, St, losses and loading sized for nbr branches, their entries left to be written.
void sizeBranchFlows(NumericPowerFlowResults& results, arma::uword nbr);
// Branch k's flows (MW, MVAr) from its end voltages and its currents results If[k] and It[k] (per unit) into the
// results' Sf, St, losses and loading, each value as the vector expressions Vf % conj(If) * Sbase, Sf + St and
// Sf / (rates + 1e-9) give it: sbase is the complex factor (Sbase, 0) that the library's scalar product takes, and
// the division is its complex one by (rate + 1e-9, 0), to the bit (divideByReal). The complex values by reference:
// passed by value, their two halves went through the stack at every branch, and the load of the pair stalled on
// the stores of its halves.
void branchFlowsAt(NumericPowerFlowResults& results, arma::uword k, const std::complex<double>& vf,
                   const std::complex<double>& vt, const std::complex<double>& sbase, double rate);

// dS/dVa and dS/dVm values, one per stored entry of Ybus in its storage order. The outputs are resized only when
// their length differs, so a caller can keep them across iterations.
void dSbus_dV(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const RealVector& Vm, ComplexVector& dVa,
              ComplexVector& dVm, ComplexVector& Ibus);
std::pair<ComplexVector, ComplexVector> dSbus_dV(const ComplexSparseMatrix& Ybus, const ComplexVector& V,
                                                 const RealVector& Vm);
// The same with the bus currents Ibus = Ybus V at hand (as sparseTimesInto sums them: the same bits). Throws
// std::invalid_argument when a length does not fit Ybus.
void dSbus_dVFromCurrents(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const RealVector& Vm,
                          const ComplexVector& Ibus, ComplexVector& dVa, ComplexVector& dVm);

// The same derivatives written straight into the values of a matrix made of their parts: dest holds, per stored
// entry k of Ybus, the places in out of Re dVa, Im dVa, Re dVm and Im dVm (dest[4k] to dest[4k + 3], -1 for none).
// Where zip[b] is set the diagonal's dVm is less conj(I0[b]) + 2 conj(Y0[b]) Vm[b], the derivative of the bus's
// current and admittance injections. jV: work vector. The values are those of dSbus_dVFromCurrents to the bit.
void busPowerDerivativesInto(const ComplexSparseMatrix& Ybus, const ComplexVector& V, const RealVector& Vm,
                             const ComplexVector& Ibus, const ComplexVector& I0, const ComplexVector& Y0,
                             const std::vector<char>& zip, const std::int32_t* dest, double* out, ComplexVector& jV);

// Which buses are held at a reactive limit, for limits that act both ways: side +1 at Qmax, -1 at Qmin, 0 under
// voltage control (for a plant that holds a remote bus, at the plant's bus); Vset the magnitude each bus returns to
// (its start). returns counts how often a bus went back, so that a bus swinging between its two states ends at its
// limit.
struct QLimitState {
    std::vector<signed char> side;
    std::vector<unsigned char> returns;
    RealVector Vset;
    // The last call left units holding a remote bus past a limit, or due to return, for a later call: the point is
    // no solution before it.
    bool remote_pending = false;
    // The side remote plants were last set to (+1 Qmax, -1 Qmin, 0 none yet).
    signed char last_side = 0;

    QLimitState() = default;
    explicit QLimitState(const RealVector& Vm) : side(Vm.n_elem, 0), returns(Vm.n_elem, 0), Vset(Vm) {}
    bool anyHeld() const;
};

// The reactive limits of the PV buses. The units' reactive power of a bus is Im(Scalc) less its fixed parts: Qconst
// (constant power of loads and of units without reactive control) and Qvar (constant current and admittance at the
// present voltage). A bus whose units pass a limit gets Im(S0) = limit + Qconst and moves from pv to pq (kept
// sorted); a value equal to a limit switches nothing. With a state, limits act both ways: a bus held at its upper
// limit whose voltage has risen above its set point, or at its lower limit with the voltage below it, returns to
// pv with Vm at the set point (a bus returns at most 4 times). Returns the number of buses switched either way.
//
// Units that hold a remote bus (p): regulated_by[a] is the PQV bus that P bus a holds (-1 for none). They are
// judged at a call that switches no PV bus (those switches move what the plants must give), the same way by the
// voltage of the bus they hold: a plant past a limit goes to it (PQ), and so does the bus it held; with a state it
// returns once (P, the held bus PQV at its set point) when the held bus is above its set point at the upper limit
// or below it at the lower one. A call either returns plants or switches plants on one side, so that no switch
// undoes another of the same call: the upper one first, and with a state the side other than the last one set.
// What waits makes state->remote_pending.
arma::uword applyQLimits(SimulationIndices& indices, const ComplexVector& Scalc, ComplexVector& S0,
                         const RealVector& Qmin, const RealVector& Qmax, const RealVector& Qconst,
                         const RealVector& Qvar, QLimitState* state = nullptr, RealVector* Vm = nullptr,
                         const std::vector<long long>& regulated_by = {});

// Reactive power per bus of the units whose reactive power the solution decides (per unit).
RealVector controlledUnitsQ(const NumericalCircuit& nc);

// Installed power per bus (MVA) of the units in service, generators and batteries: the weights of the distributed
// slack. The bus data's installed_power counts every unit the bus has, out of service or not.
RealVector inServiceInstalledPower(const NumericalCircuit& nc);

// The same without a state: limits act one way, remote plants included.
arma::uword applyQLimits(SimulationIndices& indices, const ComplexVector& Scalc, ComplexVector& S0,
                         const RealVector& Qmin, const RealVector& Qmax, const RealVector& Qconst,
                         const RealVector& Qvar, const std::vector<long long>& regulated_by);

// Per bus: the bus its regulating devices hold when that is another bus of this circuit, -1 otherwise.
std::vector<long long> remoteControlBuses(const NumericalCircuit& nc, const IndexVector& origins);

// Pairs each P bus with the PQV bus it regulates: known[a] when that is a PQV bus (the devices' own control bus,
// -1 when unknown; known may be empty), else the unpaired PQV bus it is most strongly joined to in Ybus, or the
// first unpaired one when it touches none. One entry per bus, -1 for buses that are not P.
std::vector<long long> pairRemoteControls(const SimulationIndices& indices, const ComplexSparseMatrix& Ybus,
                                          const std::vector<long long>& known);

// Spreads the slack buses' active power over all buses by installed power; false (S0 untouched) when none.
// installed_power: inServiceInstalledPower of the circuit.
bool distributeSlack(const ComplexVector& Scalc, ComplexVector& S0, const IndexVector& vd,
                     const RealVector& installed_power);

IndexVector joinIndices(std::initializer_list<const IndexVector*> parts);
// joinIndices into a kept vector: its storage reused at the same length.
void joinInto(IndexVector& out, std::initializer_list<const IndexVector*> parts);
RealVector joinVectors(std::initializer_list<const RealVector*> parts);
// Rows A(rows, :) of a complex sparse matrix.
ComplexSparseMatrix sparseRowSubmatrix(const ComplexSparseMatrix& A, const IndexVector& rows);
// out[i] = v[idx[i]]; 0 where idx[i] is negative.
RealVector gatherAtIndices(const RealVector& v, const Int64Vector& idx);
ComplexVector gatherComplexAtIndices(const ComplexVector& v, const Int64Vector& idx);

} // namespace ondrix
