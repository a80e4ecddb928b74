#pragma once

#include "core/enums.h"
#include "core/types.h"

#include <map>
#include <string>

namespace ondrix {

// Discrete tap positions of a transformer. The three tables hold one entry per position and are what the
// numerical circuit reads; they are rebuilt whenever the number of positions changes.
class TapChanger {
public:
    // A neutral position not below the count is corrected to the last position, with a correction note (the call
    // does not fail, and has no logger to tell; the Python module warns of it). The readers and the compile never
    // build a changer so.
    TapChanger(int total_positions, int neutral_position, int normal_position, double dV, double asymmetry_angle,
               TapChangerTypes tc_type);

    // Re-initialises exactly as the constructor does, keeping the storage of the tables.
    void initialize(int total_positions, int neutral_position, int normal_position, double dV, double asymmetry_angle,
                    TapChangerTypes tc_type);

    int get_total_positions() const { return total_positions; }
    // Stores the count and rebuilds the tables; the other positions are not checked against it.
    void set_total_positions(int value);

    int get_neutral_position() const { return neutral_position; }
    // Stores the position only; the tables are not rebuilt.
    void set_neutral_position(int value);

    int get_normal_position() const { return normal_position; }
    void set_normal_position(int value) { normal_position = value; }

    int get_tap_position() const { return tap_position; }
    // A position past the last one is not taken (the position stays), with a correction note; a negative one throws.
    void set_tap_position(int value);

    double get_dV() const { return dV; }
    void set_dV(double value) { dV = value; }

    double get_asymmetry_angle() const { return asymmetry_angle; }
    void set_asymmetry_angle(double value) { asymmetry_angle = value; }

    TapChangerTypes get_tc_type() const { return tc_type; }
    void set_tc_type(TapChangerTypes value) { tc_type = value; }

    bool get_negative_low() const { return negative_low; }
    void set_negative_low(bool value) { negative_low = value; }

    const RealVector& get_dv_array() const { return dv_array; }
    const RealVector& get_tau_array() const { return tau_array; }
    const RealVector& get_m_array() const { return m_array; }

    // Tap phase (radians) and tap module of one position; a position outside the tables throws.
    double get_tap_phase_2(int position) const;
    double get_tap_module_2(int position) const;

    void tap_up();
    void tap_down();
    void reset();

    void to_dict(std::map<std::string, double>& data) const;
    // Takes the dict's fields in to_dict's order and stops at a missing or unreadable one. A tap position past the
    // last is not taken, as the setter does not take it.
    void from_dict(const std::map<std::string, double>& data);

    void print_details() const;

private:
    void resizeTables();
    void computeTables();
    void checkPosition(int position) const;

    int total_positions = 0;
    int neutral_position = 0;
    int normal_position = 0;
    int tap_position = 0;
    double dV = 0.0;
    double asymmetry_angle = 0.0;
    TapChangerTypes tc_type = TapChangerTypes::NoRegulation;
    bool negative_low = false;
    RealVector dv_array;
    RealVector tau_array;
    RealVector m_array;
};

} // namespace ondrix
