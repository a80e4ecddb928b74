/*
 * Base classes for devices connected at one bus, split by what they carry: generation with its
 * limits, load as P and Q, or shunt values. Quantities that can vary in time are profiles built
 * for nt steps, while reliability and investment figures are single numbers. The set_..._val
 * methods pass one value to a whole profile; use the profile member itself to work on single
 * steps.
 */
#pragma once

#include "core/enums.h"
#include "model/devices/associations.h"
#include "model/devices/editable_device.h"
#include "model/devices/profile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ondrix {

// A forward declaration suffices for the shared pointer below and avoids including groups.h; code
// that looks inside the facility must include that header.
class Facility;

// Everything attached to one bus. Injections are built without a bus; it is set afterwards.
class InjectionParent : public PhysicalDevice {
public:
    InjectionParent(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus, bool active,
                    double cost, double mttf, double mttr, double capex, double opex, BuildStatus build_status,
                    DeviceType device_type);
    ~InjectionParent() override = default;

    void set_active_val(bool value) { active.fill(value); }
    void set_cost_val(double value) { cost.fill(value); }

    // The step count the profiles were built with. Assigning a new number here does not resize
    // them.
    std::uint64_t nt;
    BusPtr bus;
    Profile<bool> active;
    double mttf;
    double mttr;
    Profile<double> cost;
    double capex;
    double opex;
    BuildStatus build_status;
    // Null until assigned, since no constructor takes it.
    std::shared_ptr<Facility> facility;
    Associations technologies;
};

class GeneratorParent : public InjectionParent {
public:
    GeneratorParent(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus,
                    BusPtr control_bus, bool active, double P, double Pmin, double Pmax, double cost, double mttf,
                    double mttr, double capex, double opex, bool srap_enabled, BuildStatus build_status,
                    DeviceType device_type);
    ~GeneratorParent() override = default;

    void set_control_bus_val(const BusPtr& value) { control_bus.fill(value); }
    void set_P_val(double value) { P.fill(value); }
    void set_Pmin_val(double value) { Pmin.fill(value); }
    void set_Pmax_val(double value) { Pmax.fill(value); }
    void set_srap_enabled_val(bool value) { srap_enabled.fill(value); }
    // The index goes straight to the profile, so the valid range for t is whatever the profile
    // accepts.
    double get_P_at(std::uint64_t t) const { return P.get(t); }
    double get_Pmin_at(std::uint64_t t) const { return Pmin.get(t); }
    double get_Pmax_at(std::uint64_t t) const { return Pmax.get(t); }

    // The bus whose voltage is regulated, kept apart from the bus the device is connected to.
    // Generator starts it as null.
    Profile<BusPtr> control_bus;
    Profile<double> P;
    Profile<double> Pmin;
    Profile<double> Pmax;
    Profile<bool> srap_enabled;
};

// Also the base of ExternalGrid, so a field added here reaches devices other than plain loads.
class LoadParent : public InjectionParent {
public:
    LoadParent(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus, bool active,
               double P, double Q, double cost, double mttf, double mttr, double capex, double opex,
               BuildStatus build_status, DeviceType device_type);
    ~LoadParent() override = default;

    void set_P_val(double value) { P.fill(value); }
    void set_Q_val(double value) { Q.fill(value); }

    Profile<double> P;
    Profile<double> Q;
};

class ShuntParent : public InjectionParent {
public:
    ShuntParent(std::uint64_t nt, std::string name, std::string idtag, std::string code, BusPtr bus, bool active,
                double G, double B, double G0, double B0, double cost, double mttf, double mttr, double capex,
                double opex, BuildStatus build_status, DeviceType device_type);
    ~ShuntParent() override = default;

    void set_G_val(double value) { G.fill(value); }
    void set_B_val(double value) { B.fill(value); }
    void set_G0_val(double value) { G0.fill(value); }
    void set_B0_val(double value) { B0.fill(value); }

    Profile<double> G;
    Profile<double> B;
    Profile<double> G0;
    Profile<double> B0;
};

} // namespace ondrix
