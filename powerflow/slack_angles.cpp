/*
 * Puts an island's start voltages at the angles its slack buses hold and returns nothing when no
 * voltage would change. The first AC slack in indices.vd is the reference: its held angle and the
 * start's shape give one turn, applied to the AC buses that are not slack. Slacks are then set one
 * by one at their own angles. Magnitudes stay as they were but for rounding, and DC buses are left
 * alone.
 */
#include "powerflow/slack_angles.h"

#include "core/logger.h"
#include "core/number_text.h"
#include "numerical/numerical_circuit.h"
#include "numerical/simulation_indices.h"
#include "powerflow/pf_kernels.h"
#include "powerflow/snapshot_power_flow.h"

#include <cmath>
#include <string>
#include <vector>

namespace ondrix {

namespace {

// The names and angles (degrees) of the slack buses of an island whose slacks hold different angles, the first
// ones of them listed.
void tellSlackAngles(const BusData& bd, const std::vector<arma::uword>& slacks, const std::vector<double>& angles,
                     Logger& logger) {
    constexpr std::size_t kListed = 10;
    std::string buses;
    std::string values;
    for (std::size_t i = 0; i < slacks.size() && i < kListed; ++i) {
        buses += (i == 0 ? "" : ", ") + busName(bd, slacks[i]);
        values += (i == 0 ? "" : ", ") + shortNumber(angles[i] * 180.0 / M_PI);
    }
    // With 12 slacks, ten are named and both texts end in ", and 2 more", so names and angles stay
    // paired.
    if (slacks.size() > kListed) {
        const std::string more = ", and " + std::to_string(slacks.size() - kListed) + " more";
        buses += more;
        values += more;
    }
    logger.add_info(kSlackAnglesMessage, buses, values, std::string(), "Bus");
}

} // namespace

std::optional<ComplexVector> heldAngleStart(const NumericalCircuit& island, const SimulationIndices& indices,
                                            const ComplexVector& V0, Logger& logger) {
    // Slacks at one angle and other magnitudes give back that angle but for the last bits of its arctangent.
    constexpr double kSameAngle = 1e-12;
    const BusData& bd = island.bus_data;
    const arma::uword nbus = std::min<arma::uword>(V0.n_elem, indices.types.size());
    if (bd.bus_types.n_elem < nbus || bd.is_dc.n_elem < nbus) {
        return std::nullopt; // the solve meets what is wrong with the island
    }
    const auto ac = [&bd](arma::uword b) { return bd.is_dc(b) == 0; };
    const auto own = [&bd](arma::uword b) { return bd.bus_types(b) == static_cast<int>(BusMode::Slack); };
    // A bus that is slack only in the indices, not in the circuit's bus types, holds 0 whatever
    // its start says.
    const auto held = [&](arma::uword b) { return own(b) ? heldAngleOf(V0(b)) : 0.0; };
    long long ref = -1;
    bool differ = false;
    for (const arma::uword b : indices.vd) {
        if (b >= nbus || !ac(b)) {
            continue;
        }
        if (ref < 0) {
            ref = static_cast<long long>(b);
        } else if (own(b) && std::abs(held(b) - held(static_cast<arma::uword>(ref))) > kSameAngle) {
            differ = true;
        }
    }
    if (ref < 0) {
        return std::nullopt;
    }
    const auto r = static_cast<arma::uword>(ref);
    if (differ) {
        std::vector<arma::uword> slacks;
        std::vector<double> angles;
        for (const arma::uword b : indices.vd) {
            if (b < nbus && ac(b) && own(b)) {
                slacks.push_back(b);
                angles.push_back(held(b));
            }
        }
        tellSlackAngles(bd, slacks, angles, logger);
    }
    const auto slack = [&indices](arma::uword b) {
        return indices.types[b] == static_cast<std::int32_t>(BusMode::Slack);
    };
    // One AC bus off the real axis ends the scan: the start is then not flat and its angles carry
    // information.
    bool flat = true;
    bool others = false;
    for (arma::uword b = 0; b < nbus && flat; ++b) {
        if (!slack(b) && ac(b)) {
            others = true;
            flat = V0(b).imag() == 0.0;
        }
    }
    // Flat start, slack held at 30 degrees: the others turn by 30. Otherwise a circuit slack gives
    // 0, while a bus made slack that starts at 5 gives -5, taking a neighbour from 3 to -2.
    const double turn = flat ? held(r) : held(r) - heldAngleOf(V0(r));
    bool moved = turn != 0.0 && others;
    for (const arma::uword b : indices.vd) {
        // The exact comparison is sound: for a circuit slack both sides are the same computation,
        // so only a bus made slack can differ.
        moved = moved || (b < nbus && ac(b) && heldAngleOf(V0(b)) != held(b));
    }
    if (!moved) {
        return std::nullopt;
    }
    ComplexVector V = V0;
    if (turn != 0.0) {
        const double c = std::cos(turn);
        const double s = std::sin(turn);
        for (arma::uword b = 0; b < nbus; ++b) {
            if (!slack(b) && ac(b)) {
                const std::complex<double> v = V0(b);
                // Multiplying by cos + j sin of the turn keeps angle differences between these
                // buses.
                V(b) = {v.real() * c - v.imag() * s, v.real() * s + v.imag() * c};
            }
        }
    }
    for (const arma::uword b : indices.vd) {
        if (b < nbus && ac(b) && heldAngleOf(V0(b)) != held(b)) {
            const double m = std::abs(V0(b));
            const double a = held(b);
            V(b) = {m * std::cos(a), m * std::sin(a)};
        }
    }
    return V;
}

} // namespace ondrix
