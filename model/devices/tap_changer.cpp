/*
 * Turns a tap position into a voltage step, a phase shift and a module, and keeps these in three
 * tables indexed by position. Construction and initialize check the counts, store the fields, put
 * the tap on neutral and then size and fill the tables. The step table is filled before the other
 * two, since the phase and module formulas read it. Tap moves change only the index, so they need
 * no rebuild. The dictionary pair saves and restores the scalar fields, and the tables are
 * computed again on reading.
 */
#include "model/devices/tap_changer.h"

#include "core/checked.h"
#include "core/correction_notes.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace ondrix {

namespace {

constexpr double kPi = 3.141592653589793;

void checkTotal(int total_positions) {
    if (total_positions < 0) {
        throw std::invalid_argument("Total tap positions must not be negative: " + std::to_string(total_positions));
    }
}

void checkNeutral(int neutral_position) {
    if (neutral_position < 0) {
        throw std::out_of_range("Neutral tap position must not be negative: " + std::to_string(neutral_position));
    }
}

// Positions travel through the dictionary as doubles; they are truncated toward zero, and a value that no int
// can hold is refused rather than cast with undefined behaviour.
int positionFromDict(const std::map<std::string, double>& data, const std::string& key) {
    // The limits lie one beyond the int range because the cast drops the fraction: 2147483647.9
    // still becomes 2147483647, while 2147483648.0 is refused. The finite test comes first since
    // NaN would pass both comparisons.
    const double value = checkedAt(data, key);
    if (!std::isfinite(value) || value <= static_cast<double>(std::numeric_limits<int>::min()) - 1.0 ||
        value >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
        throw std::invalid_argument("Tap changer value out of range at " + key);
    }
    return static_cast<int>(value);
}

} // namespace

TapChanger::TapChanger(int total_positions, int neutral_position, int normal_position, double dV,
                       double asymmetry_angle, TapChangerTypes tc_type) {
    initialize(total_positions, neutral_position, normal_position, dV, asymmetry_angle, tc_type);
}

void TapChanger::initialize(int total_positions_, int neutral_position_, int normal_position_, double dV_,
                            double asymmetry_angle_, TapChangerTypes tc_type_) {
    // Both checks run before the first assignment, so a throw from them leaves an existing changer
    // as it was.
    checkTotal(total_positions_);
    checkNeutral(neutral_position_);
    total_positions = total_positions_;
    neutral_position = neutral_position_;
    normal_position = normal_position_;
    dV = dV_;
    asymmetry_angle = asymmetry_angle_;
    tc_type = tc_type_;
    negative_low = false;
    // Positions count from 0, so a neutral equal to the count is already too high: 5 positions
    // with neutral 7 end up with neutral 4. A count of 0 also lands here and leaves a note, even
    // with neutral 0.
    if (neutral_position >= total_positions) {
        noteCorrection("Neutral position exceeding total positions: " + std::to_string(neutral_position) +
                       " >= " + std::to_string(total_positions));
        // A changer without positions keeps 0 so that no position is ever negative.
        neutral_position = total_positions > 0 ? total_positions - 1 : 0;
    }
    // Taken after the correction, so the tap starts on the corrected neutral.
    tap_position = neutral_position;
    resizeTables();
    computeTables();
}

void TapChanger::set_total_positions(int value) {
    checkTotal(value);
    total_positions = value;
    resizeTables();
    computeTables();
}

void TapChanger::set_neutral_position(int value) {
    checkNeutral(value);
    neutral_position = value;
}

void TapChanger::set_tap_position(int value) {
    if (value < 0) {
        throw std::out_of_range("Tap position must not be negative: " + std::to_string(value));
    }
    // With 5 positions, 4 is the last one accepted and 5 is refused.
    if (value >= total_positions) {
        // The position stays.
        noteCorrection("Max tap changer value exceeded: " + std::to_string(value) + " > " +
                       std::to_string(total_positions));
        return;
    }
    tap_position = value;
}

void TapChanger::checkPosition(int position) const {
    if (position < 0 || position >= total_positions) {
        throw std::out_of_range("Tap position out of range: " + std::to_string(position) + " (positions 0 to " +
                                std::to_string(total_positions - 1) + ")");
    }
}

// Reads the step from dv_array but the angle and type from the fields, so after a change of either
// it can differ from tau_array until the tables are rebuilt. For a step of 0.02, Asymmetrical at
// 90 degrees gives atan(0.02), about 0.019997 rad, and Symmetrical gives 2 * atan(0.01), about
// 0.019999 rad.
double TapChanger::get_tap_phase_2(int position) const {
    checkPosition(position);
    const double du = dv_array[position];
    const double theta = asymmetry_angle * kPi / 180.0;
    switch (tc_type) {
    case TapChangerTypes::Asymmetrical:
        return std::atan(std::sin(theta) * du / (std::cos(theta) * du + 1.0));
    case TapChangerTypes::Symmetrical:
        return 2.0 * std::atan(du * 0.5);
    default:
        return 0.0;
    }
}

// Relies on dv_array in the same way. A step of 0.02 gives 1 / 0.98, about 1.0204, for
// VoltageRegulation, and 1 / sqrt(1.0004), about 0.9998, for Asymmetrical at 90 degrees. The
// remaining types keep 1.
double TapChanger::get_tap_module_2(int position) const {
    checkPosition(position);
    const double du = dv_array[position];
    const double theta = asymmetry_angle * kPi / 180.0;
    switch (tc_type) {
    case TapChangerTypes::VoltageRegulation:
        return 1.0 / (1.0 - du);
    case TapChangerTypes::Asymmetrical: {
        const double re = std::cos(theta) * du + 1.0;
        const double im = std::sin(theta) * du;
        return 1.0 / std::sqrt(re * re + im * im);
    }
    default:
        return 1.0;
    }
}

// Armadillo's set_size leaves the contents unspecified, so computeTables has to follow before
// anything reads the tables.
void TapChanger::resizeTables() {
    const auto n = static_cast<arma::uword>(total_positions);
    dv_array.set_size(n);
    tau_array.set_size(n);
    m_array.set_size(n);
}

void TapChanger::computeTables() {
    // The step table first: the phase and module of a position are read from it.
    for (int i = 0; i < total_positions; ++i) {
        // Five positions around neutral 2 with dV 0.01 give -0.02, -0.01, 0, 0.01 and 0.02.
        dv_array[i] = static_cast<double>(i - neutral_position) * dV;
    }
    for (int i = 0; i < total_positions; ++i) {
        tau_array[i] = get_tap_phase_2(i);
        m_array[i] = get_tap_module_2(i);
    }
}

void TapChanger::tap_up() {
    if (tap_position + 1 < total_positions) {
        ++tap_position;
    }
}

void TapChanger::tap_down() {
    if (tap_position - 1 >= 0) {
        --tap_position;
    }
}

void TapChanger::reset() {
    // Goes back to the neutral position, not to normal_position.
    tap_position = neutral_position;
}

// The tap changer type is not written, so from_dict keeps the type the object already has.
void TapChanger::to_dict(std::map<std::string, double>& data) const {
    data["asymmetry_angle"] = asymmetry_angle;
    data["total_positions"] = static_cast<double>(total_positions);
    data["dV"] = dV;
    data["neutral_position"] = static_cast<double>(neutral_position);
    data["normal_position"] = static_cast<double>(normal_position);
    data["tap_position"] = static_cast<double>(tap_position);
    data["negative_low"] = negative_low ? 1.0 : 0.0;
}

void TapChanger::from_dict(const std::map<std::string, double>& data) {
    asymmetry_angle = checkedAt(data, std::string("asymmetry_angle"));
    // The count comes before the tap position because set_tap_position compares against it. The
    // rebuild done here still uses the old dV and neutral position.
    set_total_positions(positionFromDict(data, "total_positions"));
    dV = checkedAt(data, std::string("dV"));
    set_neutral_position(positionFromDict(data, "neutral_position"));
    normal_position = positionFromDict(data, "normal_position");
    set_tap_position(positionFromDict(data, "tap_position"));
    negative_low = checkedAt(data, std::string("negative_low")) != 0.0;
    // Needed because dV and the neutral position were stored after the rebuild above without
    // refreshing the tables.
    computeTables();
}

void TapChanger::print_details() const {
    std::cout << "TapChanger Details:\n"
              << "Total Positions: " << total_positions << "\n"
              << "Neutral Position: " << neutral_position << "\n"
              << "Tap Position: " << tap_position << "\n"
              << "dV: " << dV << "\n";
}

} // namespace ondrix
