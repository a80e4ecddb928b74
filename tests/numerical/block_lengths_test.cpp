/*
 * Damages one part of a consistent circuit at a time, then runs each listed circuit operation on
 * it and expects std::length_error with a text that names the damaged field. The table of cases
 * and the table of operations are crossed, so a length check left out of one operation shows up as
 * its own failure. A second test calls the check directly on undamaged circuits, so a check that
 * rejects everything would fail too.
 */
#include "numerical/admittance_matrices.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace ondrix {
namespace {

// A circuit with elements in every block, so every field has entries to change.
NumericalCircuit everyKind() {
    // nbus, nbr, nhvdc, nvsc, nload, ngen, nbatt, nshunt, Sbase, t_idx
    return NumericalCircuit(3, 2, 1, 1, 2, 2, 1, 1, 100.0, 0);
}

// The change is applied to a fresh circuit. The expected text is matched as a substring, so it
// pins the field and its wrong size but leaves the rest of the message free.
struct LengthCase {
    const char* why;
    std::function<void(NumericalCircuit&)> change;
    const char* named; // the text the error must contain
};

TEST(BlockLengths, AFieldOfAnotherLengthIsNamedByEveryOperation) {
    // Sizes follow from the circuit of 3 buses and 2 branches: Vmin cut to 2 must be reported as
    // having 2. Raising nbus to 5 leaves the arrays at 3, and idtag is the one reported.
    // ActiveBranchData(3, 3) agrees with itself, so only the comparison between the two branch
    // blocks can reject it.
    const LengthCase cases[] = {
        {"bus array shorter", [](NumericalCircuit& nc) { nc.bus_data.Vmin.resize(2); }, "bus_data.Vmin has 2"},
        {"bus flags longer", [](NumericalCircuit& nc) { nc.bus_data.is_dc.resize(4); }, "bus_data.is_dc has 4"},
        {"bus count alone", [](NumericalCircuit& nc) { nc.bus_data.nbus = 5; },
         "bus_data.idtag has 3 entries, nbus is 5"},
        {"branch base field", [](NumericalCircuit& nc) { nc.passive_branch_data.F.resize(1); },
         "passive_branch_data.F has 1"},
        {"branch texts", [](NumericalCircuit& nc) { nc.passive_branch_data.names.resize(3); },
         "passive_branch_data.names has 3"},
        {"reducible flags", [](NumericalCircuit& nc) { nc.passive_branch_data.reducible.resize(0); },
         "passive_branch_data.reducible has 0"},
        {"connectivity shape", [](NumericalCircuit& nc) { nc.passive_branch_data.C_branch_bus_t.set_size(2, 4); },
         "passive_branch_data.C_branch_bus_t is 2 x 4"},
        {"control modes", [](NumericalCircuit& nc) { nc.active_branch_data.tap_phase_control_mode.pop_back(); },
         "active_branch_data.tap_phase_control_mode has 1"},
        {"active and passive branch counts",
         [](NumericalCircuit& nc) { nc.active_branch_data = ActiveBranchData(3, 3); },
         "active_branch_data.nelm is 3, passive_branch_data.nelm is 2"},
        {"hvdc own field", [](NumericalCircuit& nc) { nc.hvdc_data.Qmax_t.resize(2); }, "hvdc_data.Qmax_t has 2"},
        {"hvdc base field", [](NumericalCircuit& nc) { nc.hvdc_data.active.resize(0); }, "hvdc_data.active has 0"},
        {"converter field", [](NumericalCircuit& nc) { nc.vsc_data.control2.clear(); }, "vsc_data.control2 has 0"},
        {"generator field", [](NumericalCircuit& nc) { nc.generator_data.p.resize(3); }, "generator_data.p has 3"},
        {"battery generator part", [](NumericalCircuit& nc) { nc.battery_data.bus_idx.resize(2); },
         "battery_data.bus_idx has 2"},
        {"battery own field", [](NumericalCircuit& nc) { nc.battery_data.efficiency.resize(0); },
         "battery_data.efficiency has 0"},
        {"load field", [](NumericalCircuit& nc) { nc.load_data.S.resize(1); }, "load_data.S has 1"},
        {"shunt field", [](NumericalCircuit& nc) { nc.shunt_data.vset.resize(2); }, "shunt_data.vset has 2"},
        {"block sized for other buses", [](NumericalCircuit& nc) { nc.load_data.nbus = 4; },
         "load_data.nbus is 4, bus_data.nbus is 3"},
    };
    // The arguments are valid for the undamaged circuit, such as a vector of 3 for 3 buses, so a
    // length error can only come from the damage.
    const std::function<void(NumericalCircuit&)> operations[] = {
        [](NumericalCircuit& nc) { nc.get_power_injections(); },
        [](NumericalCircuit& nc) { nc.get_reactive_power_limits(); },
        [](NumericalCircuit& nc) { nc.get_simulation_indices(RealVector(3, arma::fill::zeros)); },
        [](NumericalCircuit& nc) { nc.get_admittance_matrices(); },
        [](NumericalCircuit& nc) { nc.get_adjacency(true); },
        [](NumericalCircuit& nc) {
            Logger logger;
            nc.split_into_islands(logger, false, true);
        },
        [](NumericalCircuit& nc) { nc.process_reducible_branches(); },
        [](NumericalCircuit& nc) { nc.set_contingencies_status({}, false); },
    };
    for (const LengthCase& c : cases) {
        // The lambdas have no names, so failures print the position in the table, with 0 being
        // get_power_injections.
        for (std::size_t op = 0; op < std::size(operations); ++op) {
            // Built again for each pair, because the operations take a mutable circuit and an
            // earlier change must not carry over.
            NumericalCircuit nc = everyKind();
            c.change(nc);
            try {
                operations[op](nc);
                // ADD_FAILURE does not leave the test, so the remaining pairs still run. An
                // exception of another type is not caught here and ends the test as failed.
                ADD_FAILURE() << c.why << ": operation " << op << " did not throw";
            } catch (const std::length_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos)
                    << c.why << ", operation " << op << ": " << e.what();
            }
        }
    }
}

TEST(BlockLengths, ConsistentCircuitsPass) {
    NumericalCircuit nc = everyKind();
    EXPECT_NO_THROW(nc.checkBlockLengths());
    // Zero elements in each block is a valid circuit: empty arrays match counts of 0.
    EXPECT_NO_THROW(NumericalCircuit(0, 0, 0, 0, 0, 0, 0, 0, 100.0, 0).checkBlockLengths());
}

} // namespace
} // namespace ondrix
