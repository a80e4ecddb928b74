/*
 * Edits and queries the device lists of a grid: adds, deletions and replacements, moves of the
 * whole container, and idtag maps built from the lists. The templates hold the logic, and macros
 * run over VZ_DEVICE_KINDS stamp out the members that call them. Beside each list stands an index
 * that spares the adds a full search for duplicates; the edits here keep it in step or reset it,
 * and indexOf rebuilds it after a change made elsewhere.
 */
#include "model/circuit/assets.h"

#include "core/memory_limit.h"
#include "model/circuit/all_devices.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string_view>

namespace ondrix {

namespace {

constexpr std::uint64_t kSecondsPerStep = 3600;

template <class T> void refuseEmpty(const std::shared_ptr<T>& device, const char* list) {
    if (!device) {
        throw std::invalid_argument(std::string("An empty device cannot be added to ") + list + ".");
    }
}

// The index of a list brought up to date: built anew when the list changed in a way it did not see.
template <class T> DeviceListIndex& indexOf(DeviceListIndex& index, const DeviceList<T>& list) {
    // The index is told only the size, so a device appended straight to the list shows up here as
    // a length it does not know.
    if (!index.current(list.size())) {
        index.start(list.size());
        for (const auto& device : list) {
            if (device) { // a hole left by code that appends directly counts as nothing
                index.enter(*device);
            }
        }
        index.built(list.size());
    }
    return index;
}

// A device stands in a list once: a second entry of the same object, or of another with its idtag, would count it
// twice in every study. Only an idtag whose hash the index holds costs a pass over the list.
template <class T>
void refuseDuplicate(DeviceListIndex& index, const DeviceList<T>& list, const T& device, const char* class_name,
                     const char* name) {
    // A yes is not proof, since two idtags can share a hash: then both passes below find nothing
    // and the device is accepted.
    if (!indexOf(index, list).mayHold(device)) {
        return;
    }
    // The object itself is looked for first, because an idtag pass alone would report it as a
    // clash with itself.
    for (const auto& other : list) {
        if (other.get() == &device) {
            throw std::invalid_argument(std::string(class_name) + " '" + device.name + "' is already in the grid's " +
                                        name + ".");
        }
    }
    for (const auto& other : list) {
        if (other && other->idtag == device.idtag) {
            throw std::invalid_argument(std::string(class_name) + " '" + device.name + "' has the idtag of '" +
                                        other->name + "', already in the grid's " + name + ": " + device.idtag);
        }
    }
}

// Both refusals come before the append, so a refused device leaves the list as it was. The
// duplicate test also brings the index up to date, which lets it take in just the one new device
// afterwards.
template <class T>
void appendDevice(DeviceList<T>& list, DeviceListIndex& index, const std::shared_ptr<T>& device, const char* class_name,
                  const char* name) {
    refuseEmpty(device, name);
    refuseDuplicate(index, list, *device, class_name, name);
    list.push_back(device);
    index.added(*device);
}

// Tests for an empty pointer itself because nt is read before appendDevice repeats that test. A
// container of 24 steps refuses a device of 23, even one that is also a duplicate.
template <class T>
void appendTimedDevice(DeviceList<T>& list, DeviceListIndex& index, const std::shared_ptr<T>& device,
                       const char* class_name, const char* name, std::uint64_t nt) {
    refuseEmpty(device, name);
    if (device->nt != nt) {
        throw std::out_of_range("The number of time steps must match the circuit.");
    }
    appendDevice(list, index, device, class_name, name);
}

template <class T> void removeDevice(DeviceList<T>& list, DeviceListIndex& index, const std::shared_ptr<T>& device) {
    const T* target = device.get();
    // Asked before the list shrinks; afterwards the size would no longer be the one the index
    // knows, and a good index would look stale.
    const bool kept = index.current(list.size());
    const auto end =
        std::remove_if(list.begin(), list.end(), [target](const std::shared_ptr<T>& d) { return d.get() == target; });
    // Counted before the erase, which invalidates end. With five entries of which two point to the
    // target, end stands at position 3 and removed is 2.
    const auto removed = static_cast<std::size_t>(list.end() - end);
    list.erase(end, list.end());
    if (kept && removed > 0) {
        index.removed(*target, removed);
    }
}

template <class T>
void eraseAt(DeviceList<T>& list, DeviceListIndex& index, std::uint64_t position, const char* message) {
    if (position >= list.size()) {
        throw std::out_of_range(message);
    }
    const auto at = list.begin() + static_cast<std::ptrdiff_t>(position);
    const std::shared_ptr<T> device = *at; // alive until the index has let go of it
    const bool kept = index.current(list.size());
    list.erase(at);
    if (kept) {
        index.removed(*device, 1);
    }
}

template <class T>
void assignList(DeviceList<T>& list, DeviceListIndex& index, const DeviceList<T>& value, const char* name) {
    if (&list == &value) {
        return;
    }
    // All of value is looked through before anything is assigned, so a refusal leaves the old list
    // and its index untouched.
    for (const auto& device : value) {
        if (!device) {
            throw std::invalid_argument(std::string("A list holding an empty device cannot be assigned to ") + name +
                                        ".");
        }
    }
    list = value;
    // A new list of the same length could not be told from the old one by size, so the index is
    // dropped and built again by the next add.
    index.reset();
}

// Numbers every branch of one list after those already counted, in list order.
template <class T> void numberBranches(const DeviceList<T>& list, IdtagIndexMap& map, std::uint64_t& k) {
    for (const auto& branch : list) {
        // An empty entry gets no key but still uses up a number, so the rows of the branches after
        // it do not shift.
        if (branch) {
            map.try_emplace(branch->idtag, k);
        }
        ++k;
    }
}

} // namespace

Assets::Assets(std::uint64_t nt) : n_time_steps(nt) {
    // Asks for 8 * 8 = 64 bytes per step, though a stamp takes 8, and does so before the loop
    // starts to fill the deque.
    requireFitsInMemory(nt, 8 * sizeof(std::uint64_t), "The time steps do not fit in memory: ");
    for (std::uint64_t i = 0; i < nt; ++i) {
        time_array.push_back(i * kSecondsPerStep);
    }
}

// Begins with a comma because the rows continue the initialiser list after time_array. The indices
// are not moved: the new object starts with fresh ones.
#define VZ_MOVE_LIST(Class, list, kind, checked, message) , list(std::move(other.list))
// A moved-from container is valid but its content is unspecified, so the source is emptied
// explicitly and its index reset with it.
#define VZ_CLEAR_LIST(Class, list, kind, checked, message)                                                             \
    other.list.clear();                                                                                                \
    other.list##_index.reset();
#define VZ_MOVE_ASSIGN_LIST(Class, list, kind, checked, message)                                                       \
    list = std::move(other.list);                                                                                      \
    list##_index.reset();

Assets::Assets(Assets&& other)
    : n_time_steps(other.n_time_steps), time_array(std::move(other.time_array)) VZ_DEVICE_KINDS(VZ_MOVE_LIST) {
    other.time_array.clear();
    VZ_DEVICE_KINDS(VZ_CLEAR_LIST)
}

Assets& Assets::operator=(Assets&& other) {
    // Without this test the clearing below would empty the object's own lists.
    if (this == &other) {
        return *this;
    }
    n_time_steps = other.n_time_steps;
    time_array = std::move(other.time_array);
    other.time_array.clear();
    VZ_DEVICE_KINDS(VZ_MOVE_ASSIGN_LIST)
    VZ_DEVICE_KINDS(VZ_CLEAR_LIST)
    return *this;
}

#undef VZ_MOVE_LIST
#undef VZ_CLEAR_LIST
#undef VZ_MOVE_ASSIGN_LIST

std::vector<std::uint64_t> Assets::get_time_array() const {
    return std::vector<std::uint64_t>(time_array.begin(), time_array.end());
}

// The checked column must read exactly false or true, since it is pasted onto VZ_APPEND_ to choose
// the call. A kind marked false needs no nt member for its add.
#define VZ_APPEND_false(Class, list, device) appendDevice(list, list##_index, device, #Class, #list)
#define VZ_APPEND_true(Class, list, device) appendTimedDevice(list, list##_index, device, #Class, #list, n_time_steps)
#define VZ_DEFINE_LIST(Class, list, kind, checked, message)                                                            \
    void Assets::add_##kind(const std::shared_ptr<Class>& device) {                                                    \
        VZ_APPEND_##checked(Class, list, device);                                                                      \
    }                                                                                                                  \
    void Assets::delete_##kind(const std::shared_ptr<Class>& device) {                                                 \
        removeDevice(list, list##_index, device);                                                                      \
    }                                                                                                                  \
    void Assets::delete_##kind##_at(std::uint64_t index) {                                                             \
        eraseAt(list, list##_index, index, message);                                                                   \
    }                                                                                                                  \
    void Assets::set_##list(const DeviceList<Class>& value) {                                                          \
        assignList(list, list##_index, value, #list);                                                                  \
    }
VZ_DEVICE_KINDS(VZ_DEFINE_LIST)
#undef VZ_DEFINE_LIST
#undef VZ_APPEND_true
#undef VZ_APPEND_false

IdtagIndexMap Assets::get_bus_idx_dict() const {
    IdtagIndexMap map;
    std::uint64_t i = 0;
    for (const auto& bus : buses) {
        if (bus) {
            map.try_emplace(bus->idtag, i);
        }
        // Counted for empty entries too, so the value is the true position: A, empty, B gives A 0
        // and B 2.
        ++i;
    }
    return map;
}

IdtagIndexMap Assets::get_branches_dict() const {
    IdtagIndexMap map;
    // One counter runs through all the lists: after 3 lines and 2 dc_lines the first transformer
    // gets 5. Reordering these calls would change the rows.
    std::uint64_t k = 0;
    numberBranches(lines, map, k);
    numberBranches(dc_lines, map, k);
    numberBranches(transformers, map, k);
    numberBranches(windings, map, k);
    numberBranches(upfcs, map, k);
    numberBranches(series_reactances, map, k);
    numberBranches(switches, map, k);
    return map;
}

IdtagIndexMap Assets::get_generator_bus_idx_dict(const IdtagIndexMap& bus_idx) const {
    IdtagIndexMap map;
    for (const auto& generator : generators) {
        if (!generator || !generator->bus) {
            continue;
        }
        // Looked up by idtag, not by pointer, so a different Bus object with the same idtag
        // matches as well.
        const auto it = bus_idx.find(generator->bus->idtag);
        if (it != bus_idx.end()) {
            map.try_emplace(generator->idtag, it->second);
        }
    }
    return map;
}

ContingencyGroupMap Assets::get_contingency_group_dict() const {
    ContingencyGroupMap map;
    for (const auto& contingency : contingencies) {
        if (contingency && contingency->group) {
            // The first contingency of a group creates its key, so a group without contingencies
            // does not appear. Groups are told apart by idtag alone.
            map[contingency->group->idtag].push_back(contingency);
        }
    }
    return map;
}

void Assets::print_stats() const {
    writeStats(std::cout, nullptr);
}

void Assets::writeStats(std::ostream& out, const std::string* idtag) const {
    out << "Grid stats: \n";
    if (idtag != nullptr) {
        out << "\tidtag: " << *idtag << "\n";
    }
    out << "\ttime steps: " << n_time_steps << "\n";
    // Wires have no line of their own.
#define VZ_STATS_LINE(Class, list, kind, checked, message)                                                             \
    if (!list.empty() && std::string_view(#list) != "wires") {                                                         \
        out << "\t" #list ": " << list.size() << "\n";                                                                 \
    }
    // Lines come in the order of VZ_DEVICE_KINDS; 14 buses print as a tab and "buses: 14".
    VZ_DEVICE_KINDS(VZ_STATS_LINE)
#undef VZ_STATS_LINE
}

} // namespace ondrix
