/*
 * Applies contingency and remedial events to a circuit in place: an event finds its device by
 * idtag, then sets its in-service flag or scales its power. The idtag map gives a position and a
 * kind, and the kind picks the block that apply_event writes. An event can be taken back in two
 * ways: the revert flag computes an inverse from the event's own value, while an EventUndo holds
 * the states found before each change and restore_events writes them back. The map stores
 * positions, so it must be rebuilt when devices are added, removed or reordered.
 */
#include "core/cancellation.h"
#include "model/devices/groups.h"
#include "numerical/numerical_circuit.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrix {

namespace {

// Kinds of the idtag lookup: the block a compiled device lives in.
enum EventKind : std::uint64_t {
    kBus = 0,
    kBranch = 1,
    kHvdc = 2,
    kGenerator = 3,
    kBattery = 4,
    kLoad = 5,
    kShunt = 6,
    kConverter = 7,
    // One past the last real kind: the switches in apply_event have no case for it, so an event
    // with an unknown idtag changes no device.
    kNotFound = 8,
};

// Maps each idtag to its position in the block and its kind, in that order.
void insertAll(std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& lookup, const StringList& idtags,
               std::uint64_t kind, bool safe_points) {
    for (std::size_t i = 0; i < idtags.size(); ++i) {
        if (safe_points) {
            throwIfStopRequested();
        }
        lookup.emplace(idtags[i], std::pair<std::uint64_t, std::uint64_t>{i, kind}); // the first device keeps it
    }
}

void buildLookup(NumericalCircuit& nc, bool safe_points) {
    // The order of the calls decides who owns an idtag found in two blocks, since the first entry
    // stays: one shared by a branch and a bus resolves to the branch, as buses come last.
    auto& lookup = nc.idtag_lookup;
    lookup.clear();
    insertAll(lookup, nc.passive_branch_data.idtag, kBranch, safe_points);
    insertAll(lookup, nc.generator_data.idtag, kGenerator, safe_points);
    insertAll(lookup, nc.hvdc_data.idtag, kHvdc, safe_points);
    insertAll(lookup, nc.battery_data.idtag, kBattery, safe_points);
    insertAll(lookup, nc.shunt_data.idtag, kShunt, safe_points);
    insertAll(lookup, nc.load_data.idtag, kLoad, safe_points);
    insertAll(lookup, nc.vsc_data.idtag, kConverter, safe_points);
    insertAll(lookup, nc.bus_data.idtag, kBus, safe_points);
}

// apply_event casts a kind straight to an EventBlock when it records an undo state, so both
// enumerations must keep the same order.
static_assert(static_cast<std::uint64_t>(EventBlock::Bus) == kBus &&
                  static_cast<std::uint64_t>(EventBlock::Converter) == kConverter,
              "the event blocks are numbered as the lookup's kinds");

// Does nothing when the caller wants no power change or when the device has no bus (a negative
// index).
void addAt(RealVector* dP, arma::sword bus, double x) {
    if (dP != nullptr && bus >= 0) {
        (*dP)(static_cast<arma::uword>(bus)) += x;
    }
}

} // namespace

void NumericalCircuit::build_idtag_lookup() {
    // No safe point: it is also built on first use, while an event's idtag (the host's) is in hand.
    buildLookup(*this, false);
}

void NumericalCircuit::buildIdtagLookupAtSafePoints() {
    try {
        buildLookup(*this, true);
    } catch (...) {
        idtag_lookup.clear(); // a part would pass for the whole at the next event
        throw;
    }
}

// The returned vector holds only the changes made by power scalings; switching a device on or off
// adds nothing to it.
RealVector NumericalCircuit::set_contingencies_status(const DeviceList<Contingency>& contingencies, bool revert) {
    checkBlockLengths();
    RealVector dP(bus_data.nbus, arma::fill::zeros);
    for (const auto& c : contingencies) {
        apply_event(c->device_idtag, c->prop, c->value, revert, &dP);
    }
    return dP;
}

// Adds to dP without zeroing it first, so the caller sets its starting values. restore_events does
// not take these additions back.
void NumericalCircuit::apply_contingencies(const DeviceList<Contingency>& contingencies, EventUndo& undo,
                                           RealVector* dP) {
    checkBlockLengths();
    undo.clear();
    undo.topology_stamp = topology_stamp;
    // Checked before the first event, so a wrong length leaves the devices untouched.
    if (dP != nullptr && dP->n_elem != bus_data.nbus) {
        throw std::invalid_argument("The power change needs one entry per bus: " + std::to_string(dP->n_elem));
    }
    for (const auto& c : contingencies) {
        apply_event(c->device_idtag, c->prop, c->value, false, dP, &undo);
    }
}

// Reads the flag and, for the kinds whose power can be scaled, the value that set_event_state
// writes back. Real powers travel in the complex field with a zero imaginary part.
EventUndo::Change NumericalCircuit::event_state(EventBlock block, arma::uword k) const {
    switch (block) {
    case EventBlock::Bus:
        return {block, k, bus_data.active(k), 0.0};
    case EventBlock::Branch:
        return {block, k, passive_branch_data.active(k), 0.0};
    case EventBlock::Hvdc:
        return {block, k, hvdc_data.active(k), hvdc_data.Pset(k)};
    case EventBlock::Generator:
        return {block, k, generator_data.active(k), generator_data.p(k)};
    case EventBlock::Battery:
        return {block, k, battery_data.active(k), battery_data.p(k)};
    case EventBlock::Load:
        return {block, k, load_data.active(k), load_data.S(k)};
    case EventBlock::Shunt:
        return {block, k, shunt_data.active(k), shunt_data.Y(k)};
    case EventBlock::Converter:
        break;
    }
    return {block, k, vsc_data.active(k), 0.0};
}

void NumericalCircuit::set_event_state(const EventUndo::Change& c) {
    const arma::uword k = c.pos;
    switch (c.block) {
    case EventBlock::Bus:
        bus_data.active(k) = c.active;
        break;
    case EventBlock::Branch:
        passive_branch_data.active(k) = c.active;
        break;
    case EventBlock::Hvdc:
        hvdc_data.active(k) = c.active;
        hvdc_data.Pset(k) = c.value.real();
        break;
    case EventBlock::Generator:
        generator_data.active(k) = c.active;
        generator_data.p(k) = c.value.real();
        break;
    case EventBlock::Battery:
        battery_data.active(k) = c.active;
        battery_data.p(k) = c.value.real();
        break;
    case EventBlock::Load:
        load_data.active(k) = c.active;
        load_data.S(k) = c.value;
        break;
    case EventBlock::Shunt:
        shunt_data.active(k) = c.active;
        shunt_data.Y(k) = c.value;
        break;
    case EventBlock::Converter:
        vsc_data.active(k) = c.active;
        break;
    }
}

void NumericalCircuit::restore_events(EventUndo& undo) {
    // Newest first, so that a device changed twice ends at its earliest state: a generator at 100
    // scaled twice by 50 % leaves records of 100 and 50, and writing 50, then 100, restores it.
    for (auto it = undo.changes.rbegin(); it != undo.changes.rend(); ++it) {
        set_event_state(*it);
    }
    // Each event zeroed the stamp; with the old states back, the stamp taken before the first
    // event holds again.
    topology_stamp = undo.topology_stamp;
    undo.clear();
}

void NumericalCircuit::set_remedial_actions_status(const DeviceList<RemedialAction>& actions, bool revert) {
    checkBlockLengths();
    for (const auto& a : actions) {
        apply_event(a->device_idtag, a->prop, a->value, revert, nullptr);
    }
}

void NumericalCircuit::apply_event(const std::string& device_idtag, ContingencyOperationTypes prop, double value,
                                   bool revert, RealVector* dP, EventUndo* undo) {
    checkBlockLengths();
    topology_stamp = 0; // the event may take a device out of service or put one back
    if (idtag_lookup.empty() && (bus_data.nbus > 0 || passive_branch_data.nelm > 0)) {
        build_idtag_lookup();
    }
    const auto it = idtag_lookup.find(device_idtag);
    const std::uint64_t kind = it == idtag_lookup.end() ? kNotFound : it->second.second;
    // The 0 for an unknown idtag is a placeholder that is never used as an index.
    const arma::uword pos = it == idtag_lookup.end() ? 0 : it->second.first;
    if (kind > kNotFound) {
        throw std::runtime_error("Unhandled struct type");
    }
    // Must come before any write below, since it records the state to return to.
    if (undo != nullptr && kind < kNotFound) {
        undo->changes.push_back(event_state(static_cast<EventBlock>(kind), pos));
    }

    // With value 1 the flag becomes 1, or 0 on revert; with value 0 it becomes 0, or 1 on revert.
    if (prop == ContingencyOperationTypes::Active) {
        // Undoing writes the opposite state, not the state the flag had before.
        const std::int32_t a = (revert ? !(value > 0.0) : (value > 0.0)) ? 1 : 0;
        switch (kind) {
        case kBus:
            bus_data.active(pos) = a;
            break;
        case kBranch:
            passive_branch_data.active(pos) = a;
            break;
        case kHvdc:
            hvdc_data.active(pos) = a;
            break;
        case kGenerator:
            generator_data.active(pos) = a;
            break;
        case kBattery:
            battery_data.active(pos) = a;
            break;
        case kLoad:
            load_data.active(pos) = a;
            break;
        case kShunt:
            shunt_data.active(pos) = a;
            break;
        case kConverter:
            vsc_data.active(pos) = a;
            break;
        default:
            break;
        }
        return;
    }
    if (prop != ContingencyOperationTypes::PowerPercentage) {
        return;
    }

    // A scaling by 0 % cannot be divided out again; undoing it is skipped rather than filling the circuit with
    // infinities (a study reverts on a copy it throws away, or re-applies from the compiled values).
    const double f = value / 100.0;
    if (!std::isfinite(f) || (revert && f == 0.0)) {
        return;
    }
    // Generic because loads and shunts scale a complex value, the other kinds a real one. At 50 %,
    // 80 becomes 40, and reverting divides 40 by 0.5 to give 80 again.
    const auto scaled = [f, revert](auto x) { return revert ? x / f : x * f; };
    switch (kind) {
    case kHvdc: {
        const double old = hvdc_data.Pset(pos);
        const double now = scaled(old);
        hvdc_data.Pset(pos) = now;
        // The link draws its set power at F and delivers it at T, so the two entries cancel: from
        // 100 to 50, F gains 50 and T loses 50.
        addAt(dP, hvdc_data.F(pos), old - now);
        addAt(dP, hvdc_data.T(pos), now - old);
        break;
    }
    case kGenerator: {
        const double old = generator_data.p(pos);
        generator_data.p(pos) = scaled(old);
        addAt(dP, generator_data.bus_idx(pos), generator_data.p(pos) - old);
        break;
    }
    case kBattery: {
        const double old = battery_data.p(pos);
        battery_data.p(pos) = scaled(old);
        addAt(dP, battery_data.bus_idx(pos), battery_data.p(pos) - old);
        break;
    }
    case kLoad: {
        const std::complex<double> old = load_data.S(pos);
        load_data.S(pos) = scaled(old);
        // The whole complex power is scaled, but dP takes just the real part.
        addAt(dP, load_data.bus_idx(pos), load_data.S(pos).real() - old.real());
        break;
    }
    case kShunt: {
        const std::complex<double> old = shunt_data.Y(pos);
        shunt_data.Y(pos) = scaled(old);
        addAt(dP, shunt_data.bus_idx(pos), shunt_data.Y(pos).real() - old.real());
        break;
    }
    // Buses, branches and converters have no power to scale here, so a percentage event leaves
    // them as they are.
    default:
        break;
    }
}

} // namespace ondrix
