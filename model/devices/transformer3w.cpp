/*
 * Models a three-winding transformer as three windings that meet in a star-point bus. The
 * constructor first settles the star bus, then creates the windings from it to the terminals, and
 * last converts the pairwise impedances into one series value per winding. Later edits of the
 * pairwise fields reach the windings only through another call of the conversion.
 */
#include "model/devices/transformer3w.h"

#include "model/devices/bus.h"

#include <utility>

namespace ondrix {

Transformer3W::Transformer3W(std::uint64_t nt, std::string idtag, std::string code, std::string name, BusPtr bus0,
                             BusPtr bus1, BusPtr bus2, BusPtr bus3, std::string w1_idtag, std::string w2_idtag,
                             std::string w3_idtag, double V1, double V2, double V3, bool active, double r12, double r23,
                             double r31, double x12, double x23, double x31, double rate12, double rate23,
                             double rate31, double x, double y)
    : PhysicalDevice(std::move(name), std::move(idtag), std::move(code), DeviceType::Transformer3WDevice, ""), nt(nt),
      bus1(std::move(bus1)), bus2(std::move(bus2)), bus3(std::move(bus3)), active(active), V1(V1), V2(V2), V3(V3),
      R12(r12), R23(r23), R31(r31), X12(x12), X23(x23), X31(x31), rate1(rate12), rate2(rate23), rate3(rate31), x(x),
      y(y) {
    // The parameters have been moved from in the initializer list, and bus0 has the same name as
    // its member, so the body reads the stored fields through this.
    if (bus0) {
        this->bus0 = std::move(bus0);
    } else {
        this->bus0 = std::make_shared<Bus>(nt, this->name + "_bus", "", "", 1.0, 0.9, 1.1, -6.28, 6.28, 0.0, 0.0, 0.0,
                                           0.0, 0.0, 0.0, true, false, false, false, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, 0.0, 0.0, 1.0, 0.0);
    }
    // The star bus is the from side of each winding and the terminal the to side.
    winding1 = Winding::makeStarWinding(nt, this->bus0, this->bus1, this->name + "_W1", std::move(w1_idtag), V1);
    winding2 = Winding::makeStarWinding(nt, this->bus0, this->bus2, this->name + "_W2", std::move(w2_idtag), V2);
    winding3 = Winding::makeStarWinding(nt, this->bus0, this->bus3, this->name + "_W3", std::move(w3_idtag), V3);
    apply_star_equivalent();
}

// With R12 0.03, R23 0.05 and R31 0.04 the branches become 0.01, 0.02 and 0.03, which add up to
// the pairs again. A branch turns negative when one pair exceeds the sum of the other two.
void Transformer3W::apply_star_equivalent() {
    // Each pairwise value is the sum of two star branches: z12 = z1 + z2, z23 = z2 + z3, z31 = z3 + z1.
    const double r[3] = {0.5 * (R12 + R31 - R23), 0.5 * (R12 + R23 - R31), 0.5 * (R23 + R31 - R12)};
    const double x[3] = {0.5 * (X12 + X31 - X23), 0.5 * (X12 + X23 - X31), 0.5 * (X23 + X31 - X12)};
    // The rates are not converted: rate1, given as rate12, goes to winding 1 as it is, and
    // likewise for the others.
    const double rate[3] = {rate1, rate2, rate3};
    Winding* w[3] = {winding1.get(), winding2.get(), winding3.get()};
    for (int i = 0; i < 3; ++i) {
        // The winding pointers are public and may have been cleared, in which case that branch is
        // skipped.
        if (!w[i]) {
            continue;
        }
        w[i]->R = r[i];
        w[i]->X = x[i];
        if (rate[i] > 0.0) {
            w[i]->rate.fill(rate[i]);
        }
    }
}

std::shared_ptr<Transformer3W> Transformer3W::makeDefault(std::uint64_t nt) {
    return makeDefault(nt, "Branch");
}

// The zero impedances overwrite the 1e-20 that makeStarWinding sets, while the zero rates leave
// its rate of 1.0 in place.
std::shared_ptr<Transformer3W> Transformer3W::makeDefault(std::uint64_t nt, std::string name) {
    return std::make_shared<Transformer3W>(nt, "", "", std::move(name), nullptr, nullptr, nullptr, nullptr, "", "", "",
                                           10.0, 10.0, 10.0, true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                                           0.0);
}

} // namespace ondrix
