#include "powerflow/merged_branch_flows.h"

#include "core/logger.h"
#include "core/vector_helpers.h"
#include "numerical/numerical_circuit.h"
#include "powerflow/numeric_power_flow_results.h"

#include <cmath>
#include <stdexcept>
#include <complex>
#include <string>
#include <tuple>
#include <vector>

namespace ondrix {

namespace {

using Complex = std::complex<double>;

// A unit's reactive power as the results give it: the split's for a unit that shares its bus's, else the one its
// power factor fixes (as GeneratorData::getPowerInjections).
double unitReactivePower(const GeneratorData& d, arma::uword i, const RealVector& q) {
    if (d.controllable(i) != 0) {
        return i < q.n_elem ? q(i) : 0.0;
    }
    const double pf = d.pf(i);
    const double shifted = pf + 1e-20;
    const double sign = shifted / std::abs(shifted);
    return std::sqrt((1.0 - pf * pf) / (pf * pf + 1e-20)) * (sign * d.p(i));
}

void setFlow(NumericPowerFlowResults& r, const PassiveBranchData& br, arma::uword k, Complex sf, Complex v,
             double Sbase, bool dc) {
    r.Sf(k) = sf;
    r.St(k) = -sf;
    r.losses(k) = 0.0;
    r.loading(k) = divideByReal(sf, br.rates(k) + (dc ? 1e-20 : 1e-9));
    // The current that carries it, in p.u., the same at both ends of a branch without impedance.
    const Complex i = v != 0.0 ? std::conj(sf / Sbase / v) : Complex(0.0, 0.0);
    r.If(k) = i;
    r.It(k) = -i;
}

// R counts the units at their set points: what the solve gave them beyond, the group's active leftover, moves to
// the buses whose units took it (the rule of setMergedBranchFlows). A group whose own bus takes it keeps it there,
// where the tree walk and the loop solve leave what is left over.
void giveOutLeftover(const NumericalCircuit& circuit, IslandBalance balance, const std::vector<char>* shared,
                     ComplexMatrix& R) {
    const MergedBuses& m = circuit.merged_buses;
    const arma::uword nslot = m.buses.size();
    thread_local std::vector<double> installed;  // per slot: of its units in service
    thread_local std::vector<arma::uword> units; // per slot: its units in service
    thread_local std::vector<arma::uword> grids; // per slot: its external grids in service
    installed.assign(nslot, 0.0);
    units.assign(nslot, 0);
    grids.assign(nslot, 0);
    for (const auto& [d, ends] :
         {std::pair<const GeneratorData*, const std::vector<MergedBuses::End>*>{&circuit.generator_data, &m.generators},
          {&circuit.battery_data, &m.batteries}}) {
        for (const MergedBuses::End& e : *ends) {
            if (d->active(e.pos) != 0) {
                installed[e.slot] += d->installed_p(e.pos);
                ++units[e.slot];
            }
        }
    }
    const LoadData& ld = circuit.load_data;
    for (const MergedBuses::End& e : m.loads) {
        if (ld.active(e.pos) != 0 && e.pos < ld.external_grid.n_elem && ld.external_grid(e.pos) != 0) {
            ++grids[e.slot];
        }
    }
    for (std::size_t g = 0; g < m.groups(); ++g) {
        const arma::uword a = m.starts[g];
        const arma::uword b = m.starts[g + 1];
        const arma::uword root = m.roots[g];
        double leftover = 0.0;
        double group_installed = 0.0;
        arma::uword group_units = 0;
        arma::uword group_grids = 0;
        for (arma::uword s = a; s < b; ++s) {
            leftover += R(s).real();
            group_installed += installed[s];
            group_units += units[s];
            group_grids += grids[s];
        }
        // Each bus's part of the leftover: by the installed power of its units, else by their number, else by its
        // external grids; none where the group's own bus takes it.
        const std::vector<double>* by = nullptr;
        const std::vector<arma::uword>* counted = nullptr;
        double total = 0.0;
        const arma::uword rep = circuit.bus_reduction_map(m.buses[a]);
        const bool slack = circuit.bus_data.bus_types(rep) == static_cast<int>(BusMode::Slack);
        const bool shares = shared ? rep < shared->size() && (*shared)[rep] != 0 : balance == IslandBalance::Shared;
        if (shares && group_installed > 0.0) {
            by = &installed;
            total = group_installed;
        } else if (units[root] + grids[root] > 0 || !slack) {
            continue;
        } else if (group_installed > 0.0) {
            by = &installed;
            total = group_installed;
        } else if (group_units > 0) {
            counted = &units;
            total = static_cast<double>(group_units);
        } else if (group_grids > 0) {
            counted = &grids;
            total = static_cast<double>(group_grids);
        } else {
            continue;
        }
        for (arma::uword s = a; s < b; ++s) {
            const double part = by ? (*by)[s] : static_cast<double>((*counted)[s]);
            if (part != 0.0) {
                R(s) -= leftover * (part / total);
            }
        }
    }
}

} // namespace

void setMergedBranchFlows(const NumericalCircuit& circuit, NumericPowerFlowResults& results, HvdcTerminals hvdc,
                          bool dc, IslandBalance balance, Logger* logger, const std::vector<char>* shared) {
    const MergedBuses& m = circuit.merged_buses;
    if (!circuit.is_reduced || m.links.empty()) {
        return;
    }
    const PassiveBranchData& br = circuit.passive_branch_data;
    const arma::uword nbus = circuit.bus_data.nbus;
    const arma::uword nslot = m.buses.size();
    const arma::uword nlink = m.links.size();
    if (results.V.n_elem != nbus || results.Sf.n_elem != br.nelm || results.St.n_elem != br.nelm ||
        results.If.n_elem != br.nelm || results.It.n_elem != br.nelm || results.losses.n_elem != br.nelm ||
        results.loading.n_elem != br.nelm) {
        throw std::logic_error("merged branch flows: answer and circuit of different sizes");
    }
    // The voltage of each slot's bus: its representative's.
    const auto voltageAt = [&](arma::uword slot) { return results.V(circuit.bus_reduction_map(m.buses[slot])); };
    thread_local ComplexMatrix R;
    thread_local ComplexMatrix flows;
    R.zeros(nslot, 1);
    const auto vmAt = [&](arma::uword slot) { return dc ? 1.0 : std::abs(voltageAt(slot)); };

    const LoadData& ld = circuit.load_data;
    for (const MergedBuses::End& e : m.loads) {
        if (ld.active(e.pos) != 0) {
            const Complex vm(vmAt(e.slot), 0.0);
            R(e.slot) -= ld.S(e.pos) + std::conj(ld.I(e.pos) + ld.Y(e.pos) * vm) * vm;
        }
    }
    const auto units = [&](const GeneratorData& d, const std::vector<MergedBuses::End>& ends, const RealVector& q) {
        for (const MergedBuses::End& e : ends) {
            if (d.active(e.pos) != 0) {
                R(e.slot) += Complex(d.p(e.pos), dc ? 0.0 : unitReactivePower(d, e.pos, q));
            }
        }
    };
    units(circuit.generator_data, m.generators, results.gen_q);
    units(circuit.battery_data, m.batteries, results.battery_q);
    const ShuntData& sd = circuit.shunt_data;
    for (const MergedBuses::End& e : m.shunts) {
        if (sd.active(e.pos) == 0) {
            continue;
        }
        const double vm = vmAt(e.slot);
        R(e.slot) -= std::conj(sd.Y(e.pos)) * (vm * vm);
        if (!dc && sd.controllable(e.pos) != 0 && e.pos < results.shunt_q.n_elem) {
            R(e.slot) += Complex(0.0, results.shunt_q(e.pos));
        }
    }
    for (const MergedBuses::End& e : m.branch_from) {
        R(e.slot) -= results.Sf(e.pos);
    }
    for (const MergedBuses::End& e : m.branch_to) {
        R(e.slot) -= results.St(e.pos);
    }
    for (const MergedBuses::End& e : m.vsc_from) {
        R(e.slot) -= e.pos < results.Pf_vsc.n_elem ? results.Pf_vsc(e.pos) : 0.0;
    }
    for (const MergedBuses::End& e : m.vsc_to) {
        R(e.slot) -= e.pos < results.St_vsc.n_elem ? results.St_vsc(e.pos) : Complex(0.0, 0.0);
    }
    const double hvdc_sign = hvdc == HvdcTerminals::Taken ? -1.0 : 1.0;
    const HvdcData& hd = circuit.hvdc_data;
    for (const auto& [ends, P, pf] :
         {std::tuple<const std::vector<MergedBuses::End>*, const ComplexVector*, const RealVector*>{
              &m.hvdc_from, &results.Pf_hvdc, &hd.pf_f},
          {&m.hvdc_to, &results.Pt_hvdc, &hd.pf_t}}) {
        for (const MergedBuses::End& e : *ends) {
            if (e.pos < P->n_elem) {
                const Complex given = hvdc_sign * (*P)(e.pos);
                R(e.slot) += given;
                // An end that holds a power factor gives its reactive power with it.
                const double k = e.pos < pf->n_elem ? hvdcReactiveRatio((*pf)(e.pos)) : 0.0;
                if (k != 0.0) {
                    R(e.slot) += Complex(0.0, k * given.real());
                }
            }
        }
    }
    if (dc) {
        R.set_imag(RealMatrix(nslot, 1, arma::fill::zeros));
    }

    // An island left without an answer (at 0 V) carries nothing.
    for (std::size_t g = 0; g < m.groups(); ++g) {
        if (voltageAt(m.roots[g]) == 0.0) {
            R.rows(m.starts[g], m.starts[g + 1] - 1).zeros();
        }
    }
    giveOutLeftover(circuit, balance, shared, R);
    std::vector<std::vector<arma::uword>> loops;
    carryThroughMergedBranches(m, br.active, R, flows, &loops);
    for (arma::uword l = 0; l < nlink; ++l) {
        const MergedBuses::Link& link = m.links[l];
        setFlow(results, br, link.pos, flows(l, 0), voltageAt(link.from), circuit.Sbase, dc);
    }
    if (logger) {
        for (const std::vector<arma::uword>& loop : loops) {
            std::string names;
            for (const arma::uword l : loop) {
                const arma::uword k = m.links[l].pos;
                names += names.empty() ? "" : ", ";
                names += branchName(br, k);
            }
            logger->add_warning(kMergedLoopMessage, names);
        }
    }
}

IslandBalance islandBalance(const PowerFlowOptions& options, SolverType answered) {
    const bool formulation =
        answered == SolverType::NR || answered == SolverType::PowellDogLeg || answered == SolverType::LM;
    return options.distributed_slack && formulation ? IslandBalance::Shared : IslandBalance::AtSlack;
}

} // namespace ondrix
