#include "model/circuit/all_devices.h"
#include "model/circuit/multi_circuit.h"
#include "numerical/compile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ondrix {
namespace {

struct Unit {
    double P;
    double Snom;
    bool controlled;
};

// The reactive power of a bus is split among its voltage-controlling units by their active power; where those
// weights sum to 0 the split is by Snom, or in equal parts when a unit has no Snom.
TEST(CompileReactiveShares, WeightsOfEachBus) {
    struct Case {
        std::string why;
        std::vector<Unit> units;
        std::vector<double> share;
        double total;
    };
    const std::vector<Case> cases = {
        {"by active power", {{80, 100, true}, {20, 100, true}}, {80, 20}, 100},
        {"condensers at P = 0: by Snom", {{0, 50, true}, {0, 150, true}}, {50, 150}, 200},
        {"a condenser without Snom: equal parts", {{0, 0, true}, {0, 80, true}}, {1, 1}, 2},
        {"P that cancels: by Snom", {{10, 30, true}, {-10, 10, true}}, {30, 10}, 40},
        {"a unit at a power factor does not share", {{0, 40, true}, {50, 100, false}}, {40, 0}, 40},
        {"no sharing unit: nothing to share", {{50, 100, false}}, {0}, 0},
    };
    for (const Case& c : cases) {
        MultiCircuit grid(1, "g", 100.0, 50.0, "");
        auto slack = Bus::makeDefault(1, "slack");
        slack->is_slack = true;
        auto bus = Bus::makeDefault(1, "b");
        grid.buses.push_back(slack);
        grid.buses.push_back(bus);
        for (const Unit& u : c.units) {
            auto g = Generator::makeDefault(1, "g");
            g->bus = bus;
            g->active.fill(true);
            g->P.fill(u.P);
            g->Vset.fill(1.0);
            g->is_controlled = u.controlled;
            g->Snom = u.Snom;
            g->control_bus.fill(nullptr);
            grid.generators.push_back(g);
        }
        Logger log;
        const NumericalCircuit nc = compile(grid, log, 0);
        for (arma::uword i = 0; i < c.share.size(); ++i) {
            EXPECT_DOUBLE_EQ(nc.generator_data.q_share(i), c.share[i]) << c.why << ", unit " << i;
        }
        EXPECT_DOUBLE_EQ(nc.bus_data.q_shared_total(1), c.total) << c.why;
    }
}

// A plant that regulates a remote bus, whose own units take it over later in the list, shares it with every further
// unit of that plant: the bus types do not depend on the order of the units.
TEST(CompileReactiveShares, ARemoteBusHeldByItsOwnUnitsKeepsItsTypeWhateverTheUnitOrder) {
    struct Placed {
        int at;       // bus of the unit
        int controls; // bus it regulates, -1 for its own
    };
    const auto busTypes = [](const std::vector<Placed>& units) {
        MultiCircuit grid(1, "g", 100.0, 50.0, "");
        std::vector<BusPtr> buses;
        for (const char* name : {"slack", "plant", "held"}) {
            buses.push_back(Bus::makeDefault(1, name));
            grid.buses.push_back(buses.back());
        }
        buses[0]->is_slack = true;
        for (const Placed& u : units) {
            auto g = Generator::makeDefault(1, "g");
            g->bus = buses[u.at];
            g->active.fill(true);
            g->P.fill(10.0);
            g->Vset.fill(1.02);
            g->is_controlled = true;
            g->Snom = 100.0;
            g->control_bus.fill(u.controls < 0 ? nullptr : buses[u.controls]);
            grid.generators.push_back(g);
        }
        Logger log;
        return IntVector(compile(grid, log, 0).bus_data.bus_types);
    };
    const IntVector sorted = busTypes({{1, 2}, {1, 2}, {2, -1}});
    const IntVector interleaved = busTypes({{1, 2}, {2, -1}, {1, 2}});
    EXPECT_EQ(sorted(2), static_cast<int>(BusMode::PV)) << "the held bus's own units hold it";
    EXPECT_EQ(sorted(1), static_cast<int>(BusMode::PQ)) << "the plant shares it";
    EXPECT_TRUE(arma::all(sorted == interleaved));
}

} // namespace
} // namespace ondrix
