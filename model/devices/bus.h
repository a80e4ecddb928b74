/*
 * Describes the electrical nodes of a grid and the places they belong to. Links run upwards
 * through shared pointers: a bus or a bus bar can hold a voltage level, and a voltage level its
 * substation. None of these types lists what lies below it, so finding the buses of a level means
 * going through the buses. Quantities that change with time are profiles, and plain fields hold
 * one value for all steps.
 */
#pragma once

#include "core/enums.h"
#include "model/devices/editable_device.h"
#include "model/devices/groups.h"
#include "model/devices/profile.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

class VoltageLevel;

// A substation: a place that groups voltage levels, with the weather it sees per time step.
class Substation : public GenericAreaGroup {
public:
    Substation(std::uint64_t nt, std::string name, std::string idtag, std::string code);
    ~Substation() override = default;

    static std::shared_ptr<Substation> makeDefault(std::uint64_t nt, std::string name);

    // The constructor takes none of these links, so code that reads them has to allow for null.
    // Each is set on its own; assigning one does not update the others.
    std::shared_ptr<Area> area;
    std::shared_ptr<Zone> zone;
    std::shared_ptr<Country> country;
    std::shared_ptr<Community> community;
    std::shared_ptr<Region> region;
    std::shared_ptr<Municipality> municipality;
    Profile<double> irradiation;
    Profile<double> temperature;
    Profile<double> wind_speed;
    // A single value for all time steps, unlike the weather profiles above.
    double terrain_roughness = 0.0;
};

// Keeps its substation alive through the shared pointer, while the substation has no pointer back,
// so the two do not form an ownership cycle.
class VoltageLevel : public PhysicalDevice {
public:
    VoltageLevel(std::string name, std::string idtag, std::string code, double Vnom,
                 std::shared_ptr<Substation> substation);
    ~VoltageLevel() override = default;

    static std::shared_ptr<VoltageLevel> makeDefault(std::string name);

    double Vnom;
    std::shared_ptr<Substation> substation;
};

class BusBar : public PhysicalDevice {
public:
    BusBar(std::string name, std::string idtag, std::string code);
    ~BusBar() override = default;

    static std::shared_ptr<BusBar> makeDefault(std::string name);

    // Null after construction, since no constructor argument sets it.
    std::shared_ptr<VoltageLevel> voltage_level;
};

// The electrical node every branch and injection connects to.
class Bus : public PhysicalDevice {
public:
    Bus(std::uint64_t nt, std::string name, std::string idtag, std::string code, double Vnom, double vmin, double vmax,
        double angle_min, double angle_max, double r_fault, double x_fault, double xpos, double ypos, double height,
        double width, bool active_default, bool is_slack, bool is_dc, bool is_internal, std::shared_ptr<Area> area,
        std::shared_ptr<Zone> zone, std::shared_ptr<Substation> substation, std::shared_ptr<VoltageLevel> voltage_level,
        std::shared_ptr<Country> country, double longitude, double latitude, double Vm0, double Va0);
    ~Bus() override = default;

    static std::shared_ptr<Bus> makeDefault(std::uint64_t nt, std::string name);

    // Overwrites every time step, so a pattern of on and off steps is lost.
    void set_active_val(bool value) { active.fill(value); }

    // The starting voltage of a solve: the stored magnitude and angle when asked for, else 1 + 0j.
    std::complex<double> get_voltage_guess(bool use_stored_guess) const;

    std::uint64_t nt;
    Profile<bool> active;
    // A branch takes the ratio of this value at its two ends for its virtual taps, and uses it
    // only when both are positive and differ.
    double Vnom;
    double vmin;
    // Not a constructor argument: a new bus starts with 1 here and with 0 for angle_cost.
    double Vm_cost = 1.0;
    double vmax;
    // Together with Va0, an angle in radians, this is the polar form of the guess that
    // get_voltage_guess returns when asked for the stored one.
    double Vm0;
    double Va0;
    double angle_min;
    double angle_max;
    double angle_cost = 0.0;
    double Qmin_sum = 0.0;
    double Qmax_sum = 0.0;
    double r_fault;
    double x_fault;
    std::shared_ptr<Country> country;
    std::shared_ptr<Area> area;
    std::shared_ptr<Zone> zone;
    std::shared_ptr<Substation> substation;
    std::shared_ptr<VoltageLevel> voltage_level;
    // Only the setter gives the type; a new bus is PQ.
    BusMode type = BusMode::PQ;
    // Separate from type: a bus built with is_slack true still starts as PQ.
    bool is_slack;
    bool is_dc;
    bool is_internal;
    // These four come from the constructor's xpos, ypos, height and width, in that order.
    double x;
    double y;
    double h;
    double w;
    double longitude;
    double latitude;
};

} // namespace ondrix
