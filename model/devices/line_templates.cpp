/*
 * Turns per-km line data into per-unit values and builds the line, cable and transformer
 * templates. Both get_values methods hand their fields to lineTemplatePerUnit, which checks the
 * bases, scales by length and rounds, so the two template kinds convert identically. They leave
 * the template unchanged, whereas change_base rewrites its fields in place.
 */
#include "model/devices/line_templates.h"

#include <cmath>
#include <stdexcept>

namespace ondrix {

namespace {

double round6(double v) {
    return std::round(v * 1e6) / 1e6;
}

} // namespace

PerUnitValues lineTemplatePerUnit(const std::string& owner, double Imax, double Vnom, double R, double X, double B,
                                  double R0, double X0, double B0, double Sbase, double length) {
    // A bus or template without a nominal voltage would otherwise give infinite per-unit values silently.
    if (!(Vnom > 0.0)) {
        throw std::invalid_argument("Nominal voltage must be positive at " + owner);
    }
    // The negated comparison also rejects NaN, which a plain Sbase <= 0.0 test would let through.
    if (!(Sbase > 0.0)) {
        throw std::invalid_argument("Base power must be positive at " + owner);
    }
    // kV squared over MVA gives ohms directly: 132 kV on 100 MVA is 17424 / 100 = 174.24 ohm.
    const double Zbase = Vnom * Vnom / Sbase;
    const double Ybase = 1.0 / Zbase;
    // Susceptances are given in uS/km: 1e-6 turns them into S/km before dividing by the base admittance.
    constexpr double kMicro = 1e-6;
    PerUnitValues pu{};
    // With that 174.24 ohm base, 10 km at 0.1 ohm/km gives 1 / 174.24, stored as 0.005739.
    pu.R = round6(length * R / Zbase);
    pu.X = round6(length * X / Zbase);
    // On the same base, 3 uS/km over 10 km is 3e-5 S; dividing by 1 / 174.24 gives 0.005227.
    pu.B = round6(B * kMicro * length / Ybase);
    pu.R0 = round6(length * R0 / Zbase);
    pu.X0 = round6(length * X0 / Zbase);
    pu.B0 = round6(B0 * kMicro * length / Ybase);
    // The factor is sqrt(3), and kV times kA yields MVA: 132 kV and 0.5 kA give about 114.3. The
    // rating depends on neither length nor Sbase and is not rounded.
    pu.rate = 1.7320508075688772 * Vnom * Imax;
    return pu;
}

SequenceLineType::SequenceLineType(std::string name, std::string idtag, double Imax, double Vnom, double R, double X,
                                   double B, double R0, double X0, double B0)
    : EditableDevice(std::move(name), std::move(idtag), std::string(), DeviceType::SequenceLineDevice, std::string()),
      Imax(Imax), Vnom(Vnom), R(R), X(X), B(B), R0(R0), X0(X0), B0(B0) {}

// Vnom starts at 1.0 rather than zero, so get_values accepts a default template when Sbase is
// positive and returns zero impedances with a rating of about 1.732.
std::shared_ptr<SequenceLineType> SequenceLineType::makeDefault(std::string name) {
    return std::make_shared<SequenceLineType>(std::move(name), "", 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

PerUnitValues SequenceLineType::get_values(double Sbase, double length) const {
    return lineTemplatePerUnit(name, Imax, Vnom, R, X, B, R0, X0, B0, Sbase, length);
}

UndergroundLineType::UndergroundLineType(std::string name, std::string idtag, double Imax, double Vnom, double R,
                                         double X, double B, double R0, double X0, double B0)
    : EditableDevice(std::move(name), std::move(idtag), std::string(), DeviceType::UnderGroundLineDevice,
                     std::string()),
      Imax(Imax), Vnom(Vnom), R(R), X(X), B(B), R0(R0), X0(X0), B0(B0) {}

std::shared_ptr<UndergroundLineType> UndergroundLineType::makeDefault(std::string name) {
    return std::make_shared<UndergroundLineType>(std::move(name), "", 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

PerUnitValues UndergroundLineType::get_values(double Sbase, double length) const {
    return lineTemplatePerUnit(name, Imax, Vnom, R, X, B, R0, X0, B0, Sbase, length);
}

void UndergroundLineType::change_base(double Sbase_old, double Sbase_new) {
    // Both powers are checked before any field is touched, so a rejected call leaves the template
    // as it was. Zero, negative and NaN bases are all refused.
    if (!(Sbase_old > 0.0) || !(Sbase_new > 0.0)) {
        throw std::invalid_argument("Base power must be positive at " + name);
    }
    // z = Z Sbase / V^2 grows with the base power; y = Y V^2 / Sbase shrinks with it.
    const double f = Sbase_new / Sbase_old;
    R *= f;
    X *= f;
    R0 *= f;
    X0 *= f;
    B /= f;
    B0 /= f;
}

// Of the tap changer's settings, only dV and asymmetry_angle come from the caller; 5, 2, 0 and
// NoRegulation are the same for every instance.
TransformerType::TransformerType(double HV, double LV, double nominal_power, double copper_losses, double iron_losses,
                                 double no_load_current, double short_circuit_voltage, double gr_hv1, double gx_hv1,
                                 int /*tc_total_positions*/, int /*tc_neutral_position*/, int /*tc_normal_position*/,
                                 double dV, double asymmetry_angle, TapChangerTypes /*tc_type*/, std::string name,
                                 std::string idtag)
    : EditableDevice(std::move(name), std::move(idtag), std::string(), DeviceType::TransformerTypeDevice,
                     std::string()),
      HV(HV), LV(LV), nominal_power(nominal_power), copper_losses(copper_losses), iron_losses(iron_losses),
      no_load_current(no_load_current), short_circuit_voltage(short_circuit_voltage), gr_hv1(gr_hv1), gx_hv1(gx_hv1),
      tap_changer(5, 2, 0, dV, asymmetry_angle, TapChangerTypes::NoRegulation) {}

std::shared_ptr<TransformerType> TransformerType::makeDefault() {
    return std::make_shared<TransformerType>(0.0, 0.0, 0.001, 0.0, 0.0, 0.0, 0.0, 0.5, 0.5, 5, 2, 0, 0.01, 90.0,
                                             TapChangerTypes::NoRegulation, "TransformerType", "");
}

} // namespace ondrix
