#pragma once

#include "core/enums.h"
#include "model/devices/editable_device.h"
#include "model/devices/tap_changer.h"

#include <complex>
#include <memory>
#include <string>

namespace ondrix {

// A line template's values for one line: impedances and susceptances in per unit, the rating in MVA.
struct PerUnitValues {
    double R;
    double X;
    double B;
    double R0;
    double X0;
    double B0;
    double rate;
};

// Per-unit values of a line of `length` km built from per-km sequence data (Ohm/km, uS/km) at `Vnom` kV on a base
// of `Sbase` MVA, each rounded to six decimals; the rating is sqrt(3) Vnom Imax. `owner` names the template in the
// error thrown for a base that is not positive.
PerUnitValues lineTemplatePerUnit(const std::string& owner, double Imax, double Vnom, double R, double X, double B,
                                  double R0, double X0, double B0, double Sbase, double length);

// A line template given by its sequence data per km.
class SequenceLineType : public EditableDevice {
public:
    SequenceLineType(std::string name, std::string idtag, double Imax, double Vnom, double R, double X, double B,
                     double R0, double X0, double B0);
    ~SequenceLineType() override = default;

    static std::shared_ptr<SequenceLineType> makeDefault(std::string name);

    PerUnitValues get_values(double Sbase, double length) const;

    double Imax; // kA
    double Vnom; // kV
    double R;    // Ohm/km
    double X;    // Ohm/km
    double B;    // uS/km
    double R0;   // Ohm/km
    double X0;   // Ohm/km
    double B0;   // uS/km
};

// A cable template given by its sequence data per km.
class UndergroundLineType : public EditableDevice {
public:
    UndergroundLineType(std::string name, std::string idtag, double Imax, double Vnom, double R, double X, double B,
                        double R0, double X0, double B0);
    ~UndergroundLineType() override = default;

    static std::shared_ptr<UndergroundLineType> makeDefault(std::string name);

    PerUnitValues get_values(double Sbase, double length) const;
    std::complex<double> z_series() const { return {R, X}; }
    std::complex<double> y_shunt() const { return {0.0, B}; }

    // Moves per-unit values from one base power to another: impedances scale with Sbase_new / Sbase_old,
    // susceptances with its inverse.
    void change_base(double Sbase_old, double Sbase_new);

    double Imax; // kA
    double Vnom; // kV
    double R;    // Ohm/km
    double X;    // Ohm/km
    double B;    // uS/km
    double R0;   // Ohm/km
    double X0;   // Ohm/km
    double B0;   // uS/km
};

// A transformer template. Its values are kept for exchange only; its tap changer always has five positions.
class TransformerType : public EditableDevice {
public:
    TransformerType(double HV, double LV, double nominal_power, double copper_losses, double iron_losses,
                    double no_load_current, double short_circuit_voltage, double gr_hv1, double gx_hv1,
                    int tc_total_positions, int tc_neutral_position, int tc_normal_position, double dV,
                    double asymmetry_angle, TapChangerTypes tc_type, std::string name, std::string idtag);
    ~TransformerType() override = default;

    static std::shared_ptr<TransformerType> makeDefault();

    double HV;
    double LV;
    double nominal_power;
    double copper_losses;
    double iron_losses;
    double no_load_current;
    double short_circuit_voltage;
    double gr_hv1;
    double gx_hv1;
    TapChanger tap_changer;
};

} // namespace ondrix
