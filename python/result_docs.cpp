/*
 * Supplies the documentation text of each power flow result array, looked up by the name of its
 * Python property. The texts sit in a constant table built at compile time, where two macros
 * append the shape and column order shared by many arrays, so that wording is kept in one place.
 * powerFlowResultDoc scans the table and returns a pointer to the stored literal, which lives as
 * long as the program and must not be freed. A name that is not in the table throws, so a new
 * property needs its row here before its text can be asked for.
 */
#include "python/result_docs.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

// Every array has one row per time step of the grid; the rows of steps not studied hold zeros.
#define VZ_SHAPE(columns)                                                                                              \
    "\n\nShape (time steps, " columns "): one row per time step of the grid, zeros in the rows of steps not studied"
// Both macros work by joining adjacent string literals, so their argument must be a literal and
// not a variable. VZ_SHAPE ends without a full stop, which lets a row close it with "." or go on
// with "; columns ..."; this one continues the sentence with the branch order and closes it
// itself, so nothing should follow it.
#define VZ_BRANCHES                                                                                                    \
    VZ_SHAPE("branches")                                                                                               \
    "; branch columns: lines, dc_lines, transformers, windings, upfcs, series_reactances, "                            \
    "switches, in this order."

// Both members point to string literals, so a row owns nothing and the table can be constexpr.
struct ResultDoc {
    const char* property;
    const char* doc;
};

// The order of the rows has no effect on a lookup, but a name must appear once, since the first
// match wins. error_values and converged_values hold one number per time step and write out their
// own shape, as the macros describe arrays with two dimensions. The HVDC rows depend on each
// other's wording: Pf_hvdc sends the reader to S for the two solves, and Pt_hvdc and loading_hvdc
// take their sign from Pf_hvdc.
constexpr ResultDoc kDocs[] = {
    {"voltage", "Bus voltages, complex, p.u. of each bus's nominal voltage; abs() gives the magnitude, numpy.angle() "
                "the angle in radians." VZ_SHAPE("buses") "; columns in the order of grid.buses."},
    {"S", "Power injected into each bus by its devices, complex, MW + j MVAr. The limited-features solve (the default) "
          "counts what the HVDC lines inject at their buses; the complete-features solve (force_generalized, or a grid "
          "whose branches control taps) leaves them out: their powers are in Pf_hvdc and Pt_hvdc. Both keep in S the "
          "reactive power that holds an HVDC line's end, which the lines do not report. A DC power flow gives "
          "its model's active power (the devices at 1 p.u., a slack the island's balance) and no reactive "
          "power." VZ_SHAPE("buses") "."},
    {"Sf", "Power entering each branch at its from bus, complex, MW + j MVAr." VZ_BRANCHES},
    {"St", "Power entering each branch at its to bus, complex, MW + j MVAr." VZ_BRANCHES},
    {"If", "Current entering each branch at its from bus, complex, p.u. (of the base power and the bus's nominal "
           "voltage)." VZ_BRANCHES},
    {"It", "Current entering each branch at its to bus, complex, p.u." VZ_BRANCHES},
    {"tap_module", "Tap module of each branch, p.u. (1 for a branch without a tap)." VZ_BRANCHES},
    {"tap_angle", "Tap phase shift of each branch, radians." VZ_BRANCHES},
    {"loading", "Sf divided by each branch's rate (MVA), complex and without unit: abs() is the loading, 1 the branch "
                "at its rate." VZ_BRANCHES},
    {"losses", "Sf + St, the power each branch consumes, complex, MW + j MVAr." VZ_BRANCHES},
    {"losses_hvdc", "Active power lost in each HVDC line, MW." VZ_SHAPE("HVDC lines") "."},
    {"Pf_hvdc", "Active power of each HVDC line at its from bus, MW. Its sign depends on the solve (see S): the "
                "limited-features solve (the default) gives the power the line injects into the bus, negative while it "
                "sends power to its to bus; the complete-features solve gives the power the line takes from the bus, "
                "positive while it sends." VZ_SHAPE("HVDC lines") "."},
    {"Pt_hvdc", "Active power of each HVDC line at its to bus, MW, with the sign convention of Pf_hvdc: injected "
                "into the bus by the limited-features solve, taken from it by the complete-features "
                "solve." VZ_SHAPE("HVDC lines") "."},
    {"loading_hvdc", "Pf_hvdc divided by each HVDC line's rate (MW), with the sign of Pf_hvdc: -1 or 1 at its "
                     "rate." VZ_SHAPE("HVDC lines") "."},
    {"Pf_vsc", "Active power entering each converter at its DC (from) bus, MW." VZ_SHAPE("VSCs") "."},
    {"St_vsc", "Power entering each converter at its AC (to) bus, complex, MW + j MVAr." VZ_SHAPE("VSCs") "."},
    {"If_vsc", "Current entering each converter at its DC bus, p.u." VZ_SHAPE("VSCs") "."},
    {"It_vsc", "Current entering each converter at its AC bus, complex, p.u." VZ_SHAPE("VSCs") "."},
    {"losses_vsc",
     "Active power lost in each converter (Pf_vsc plus the real part of St_vsc), MW." VZ_SHAPE("VSCs") "."},
    {"loading_vsc", "abs(St_vsc) divided by each converter's rate (MVA), 1 at its rate." VZ_SHAPE("VSCs") "."},
    {"gen_q",
     "Reactive power of each generator, MVAr: its share of what its bus's voltage control needs; 0 in a DC power "
     "flow, which has no reactive power (but on an island that another solver answered where the DC one "
     "failed)." VZ_SHAPE("generators") "; columns in the order of grid.generators."},
    {"battery_q",
     "Reactive power of each battery, MVAr." VZ_SHAPE("batteries") "; columns in the order of grid.batteries."},
    {"shunt_q", "Reactive power of each shunt, MVAr." VZ_SHAPE("shunts") "; columns: grid.shunts, then "
                                                                         "grid.controllable_shunts."},
    {"error_values", "The largest final power mismatch among the islands of each time step, p.u. of the base power."
                     "\n\nShape (time steps,): zero for steps not studied."},
    {"converged_values", "1 for a time step whose every island converged, else 0, int32: an AC answer within the "
                         "tolerance (and, with control_Q, its units within their reactive limits), a DC or LACPF "
                         "answer whose linear system solved.\n\nShape (time steps,): zero for steps not studied."},
};

#undef VZ_BRANCHES
#undef VZ_SHAPE

} // namespace

// The name must be a non-null, null-terminated string and match in full, with its letter case:
// "Sf" finds its own row and not that of "S", and "sf" finds none.
const char* powerFlowResultDoc(const char* property) {
    for (const ResultDoc& d : kDocs) {
        // strcmp compares the characters; == on the two pointers would compare addresses, which
        // may differ for equal texts.
        if (std::strcmp(d.property, property) == 0) {
            return d.doc;
        }
    }
    // A missing row is a mistake in the program rather than in its input, hence logic_error with
    // the name that was asked for.
    throw std::logic_error(std::string("No docstring for the PowerFlowResults property ") + property);
}

} // namespace ondrix
