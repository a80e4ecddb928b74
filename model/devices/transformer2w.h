#pragma once

#include "model/devices/branch_parent.h"
#include "model/devices/associations.h"
#include "model/devices/line_templates.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace ondrix {

// The virtual taps of a transformer of rated voltages HV and LV between buses of nominal voltages vf and vt, as
// Transformer2W::get_virtual_taps gives them.
std::pair<double, double> transformerVirtualTaps(double HV, double LV, double vf, double vt);

// A two-winding transformer. Its rated voltages HV and LV are matched to the two buses by closeness of nominal
// voltage, so the high-voltage winding may sit on either side.
class Transformer2W : public ControllableBranchParent {
public:
    Transformer2W(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus_from,
                  BusPtr bus_to, double HV, double LV, double nominal_power, double copper_losses, double iron_losses,
                  double no_load_current, double short_circuit_voltage, bool active, double rate, double r, double x,
                  double g, double b, double tap_module, double tap_module_max, double tap_module_min, double tap_phase,
                  double tap_phase_max, double tap_phase_min, double tolerance, double cost, double mttf, double mttr,
                  double vset, double Pset, double Qset, double temp_base, double temp_oper, double alpha,
                  TapModuleControl tap_module_control_mode, TapPhaseControl tap_phase_control_mode,
                  double contingency_factor, double protection_rating_factor, bool contingency_enabled,
                  bool monitor_loading, double r0, double x0, double g0, double b0, double r2, double x2, double g2,
                  double b2, WindingsConnection conn, double capex, double opex, BuildStatus build_status,
                  int tc_total_positions, int tc_neutral_position, int tc_normal_position, double tc_dV,
                  double tc_asymmetry_angle, TapChangerTypes tc_type);

    static std::shared_ptr<Transformer2W> makeDefault(std::uint64_t nt, std::string name);

    // A zero argument takes the higher (HV) or lower (LV) nominal voltage of the two buses, or 1 without both buses.
    void set_hv_and_lv(double HV, double LV);

    // Rated voltages of the from and to sides; (1, 1) without both buses.
    std::pair<double, double> get_from_to_nominal_voltages() const;

    // Rated voltage of each side over its bus's nominal voltage; 1 where a bus is missing or has no nominal voltage.
    std::pair<double, double> get_virtual_taps() const override;

    const std::shared_ptr<TransformerType>& get_template() const { return template_; }
    void set_template(std::shared_ptr<TransformerType> value) { template_ = std::move(value); }

    double HV;
    double LV;
    double nominal_power;
    double copper_losses;
    double iron_losses;
    double no_load_current;
    double short_circuit_voltage;
    WindingsConnection conn;
    // The field is called template in Python; the word is reserved in C++.
    std::shared_ptr<TransformerType> template_;
    Associations possible_transformer_types;

protected:
    // True when the HV winding faces the to bus (its nominal voltage is at least as close to HV).
    bool hvOnToSide() const;
};

} // namespace ondrix
