#pragma once

#include "model/devices/editable_device.h"
#include "model/devices/winding.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A three-winding transformer: not a branch itself, but a star-point bus and three windings from it to the three
// terminal buses. The pairwise impedances (measured between two terminals with the third open) are kept here; the
// windings carry their star equivalent and the ratings.
class Transformer3W : public PhysicalDevice {
public:
    // Without bus0 a new star-point bus named after the transformer is made.
    Transformer3W(std::uint64_t nt, std::string idtag, std::string code, std::string name, BusPtr bus0, BusPtr bus1,
                  BusPtr bus2, BusPtr bus3, std::string w1_idtag, std::string w2_idtag, std::string w3_idtag, double V1,
                  double V2, double V3, bool active, double r12, double r23, double r31, double x12, double x23,
                  double x31, double rate12, double rate23, double rate31, double x, double y);

    static std::shared_ptr<Transformer3W> makeDefault(std::uint64_t nt);
    static std::shared_ptr<Transformer3W> makeDefault(std::uint64_t nt, std::string name);

    // Gives the windings the star equivalent of R12 ... X31 (z1 = (z12 + z31 - z23) / 2 and its siblings) and the
    // rates rate1 ... rate3 (a rate of 0 or less leaves the winding's rate as it is). Called by the constructor;
    // call it again after changing the pairwise values.
    void apply_star_equivalent();

    std::uint64_t nt;
    BusPtr bus0;
    BusPtr bus1;
    BusPtr bus2;
    BusPtr bus3;
    std::shared_ptr<Winding> winding1;
    std::shared_ptr<Winding> winding2;
    std::shared_ptr<Winding> winding3;
    bool active;
    double V1;
    double V2;
    double V3;
    double R12;
    double R23;
    double R31;
    double X12;
    double X23;
    double X31;
    double rate1;
    double rate2;
    double rate3;
    double x;
    double y;
};

} // namespace ondrix
