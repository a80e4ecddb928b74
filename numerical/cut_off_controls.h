#pragma once

#include "core/logger.h"
#include "core/types.h"

#include <deque>
#include <string>
#include <vector>

namespace ondrix {

class NumericalCircuit;

// A voltage control whose device and held bus lie in different AC islands (a bus out of service included): a unit
// behind its step-up transformer when the transformer is out, a converter whose line to the bus it holds is out.
// Neither island can keep it: the held bus has no device left to hold it, the device's bus nothing to hold, and an
// HVDC link between them (which joins the islands of a complete-features solve) carries no reactive power. A
// converter's voltage control (its first or second) of an AC bus, or of a DC bus, is cut off alike.
struct CutOffControl {
    enum class Device { Generator, Battery, Shunt, HvdcFrom, HvdcTo, Converter1, Converter2 };
    Device device;
    arma::uword element; // row in the device's block
    arma::uword bus;     // the device's bus (a converter's of the held bus's kind), in no island when out of service
    arma::uword held;    // the bus it held
    double v;            // its set point (p.u.)
    // Released not because it is cut off but because its bus is to take the balance of an island that nothing
    // else can take (an island of units that all hold other buses).
    bool takes_balance = false;
};

struct CutOffControls {
    std::vector<CutOffControl> controls;
    // Per bus its AC island, -1 for a bus out of service; empty when no device of the circuit holds another bus.
    std::vector<long long> island_of;

    bool empty() const { return controls.empty(); }
};

// Whether a device in service of the circuit holds another bus than its own; converters counted when asked (only the
// complete-features solve reads their controls).
bool holdsRemoteBuses(const NumericalCircuit& nc, bool converters = false);

// The cut-off controls of the circuit: only controls that the compile applied (a device on a P bus that leads the
// hold, or on a PQ bus that shares a bus held by others), with the device's bus or the held bus in service. With
// islands (those of the solve), also the controls of the unit that is to take the balance of an island without a
// slack and without a generator bus to make one, whose units all hold other buses: the unit of most active power,
// which then holds its own bus as the generator bus made slack of such an island would. With converters, also the
// voltage controls of converters (Vm_ac, Va_ac, Vm_dc) whose held bus another island has.
CutOffControls findCutOffControls(const NumericalCircuit& nc, const std::deque<IndexVector>* islands = nullptr,
                                  bool converters = false);

// Makes each cut-off control local, as if its device had named its own bus: the device's bus, when in service,
// holds the device's set point (a PV bus; V and, when given, V0 take that magnitude at their angle), and a held bus
// that no device of its own AC island leads any more is led by one that shares it there (a P bus), else solved as
// its own devices make it (a PQ bus). A converter's control names its own bus instead, which holds the converter's
// set point as the compile would have it; the bus it held keeps only what its bus type and other converters give it.
// One Warning in logger, when given, for each control whose device's bus is in service, naming the device and the
// held bus.
void releaseCutOffControls(NumericalCircuit& nc, const CutOffControls& cut, ComplexVector* V0, Logger* logger);

// What releaseCutOffControls changes in a circuit, kept to put it back (a worker's circuit that serves one
// contingency group after another).
class ControlState {
public:
    explicit ControlState(const NumericalCircuit& nc);
    void restore(NumericalCircuit& nc) const;

private:
    IntVector bus_types_;
    std::vector<bool> p_, q_, vm_, va_;
    ComplexVector Vbus_;
    Int64Vector generators_, batteries_, shunts_, hvdc_f_, hvdc_t_, vsc1_, vsc2_;
};

// The messages of those Warnings: a study names each device once, with the steps or groups where it was released.
inline constexpr const char* kCutOffControlMessage =
    "Control of a bus in another island: the device holds its own bus";
inline constexpr const char* kBalanceControlMessage =
    "Island without a slack: a unit that holds another bus takes the balance and holds its own bus";
std::vector<std::string> releasedControlMessages();

// The device's name and class as the entries give them.
std::string cutOffDeviceName(const NumericalCircuit& nc, const CutOffControl& c);
std::string cutOffDeviceClass(const CutOffControl& c);

} // namespace ondrix
