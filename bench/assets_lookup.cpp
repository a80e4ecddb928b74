// Adds 100,000 buses to a grid and to the identifier index, then looks every one up by idtag.
#include "core/logger.h"
#include "model/circuit/assets_lookup.h"
#include "model/circuit/multi_circuit.h"
#include "model/devices/bus.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace ondrix;

namespace {

// Times five stages over the same set of buses: making them, adding them to the grid, indexing
// them, looking them up and building the grid's bus index map. Each stage restarts the clock and
// leaves its result for a later one, so their order matters. The exit code also makes the run a
// check: it is 0 only when every idtag was found and nothing was logged.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    constexpr std::uint64_t kBuses = 100000;
    constexpr std::uint64_t kSteps = 1;
    MultiCircuit grid(kSteps, "bench", 100.0, 50.0, "");
    AssetsLookup lookup;
    Logger logger;

    // Making the devices (each draws a fresh identifier) is timed apart from the container's work.
    auto start = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Bus>> made;
    // Reserved up front so that regrowing the vector does not count towards the making time.
    made.reserve(kBuses);
    for (std::uint64_t i = 0; i < kBuses; ++i) {
        made.push_back(Bus::makeDefault(kSteps, "Bus" + std::to_string(i + 1)));
    }
    const double makeBuses = secondsSince(start);

    start = std::chrono::steady_clock::now();
    for (const auto& bus : made) {
        grid.add_bus(bus);
    }
    const double addGrid = secondsSince(start);

    start = std::chrono::steady_clock::now();
    for (const auto& bus : grid.buses) {
        lookup.add_bus(bus, logger);
    }
    const double addLookup = secondsSince(start);

    // The idtags are copied out before the clock starts, so the lookup loop does not also pay for
    // reaching into each device.
    std::vector<std::string> idtags;
    idtags.reserve(kBuses);
    for (const auto& bus : grid.buses) {
        idtags.push_back(bus->idtag);
    }
    start = std::chrono::steady_clock::now();
    std::uint64_t found = 0;
    for (const auto& idtag : idtags) {
        // Counting the hits uses every result, and the total is compared with kBuses at the end.
        found += lookup.get_bus(idtag, logger) != nullptr ? 1 : 0;
    }
    const double lookUp = secondsSince(start);

    start = std::chrono::steady_clock::now();
    const auto busIdx = grid.get_bus_idx_dict();
    const double indexMap = secondsSince(start);

    std::printf("buses: %llu, found: %llu, log entries: %zu\n", static_cast<unsigned long long>(kBuses),
                static_cast<unsigned long long>(found), logger.entries.size());
    std::printf("make buses:      %.4f s\n", makeBuses);
    std::printf("add to grid:     %.4f s\n", addGrid);
    std::printf("add to lookup:   %.4f s\n", addLookup);
    std::printf("look up all:     %.4f s\n", lookUp);
    std::printf("bus index map:   %.4f s (%zu entries)\n", indexMap, busIdx.size());
    // Leaves out making the buses and the index map, which have their own lines above.
    std::printf("add and look up: %.4f s\n", addGrid + addLookup + lookUp);
    return found == kBuses && logger.entries.empty() ? 0 : 1;
}
