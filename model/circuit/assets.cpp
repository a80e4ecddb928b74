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

template <class T> void appendDevice(DeviceList<T>& list, const std::shared_ptr<T>& device, const char* name) {
    refuseEmpty(device, name);
    list.push_back(device);
}

template <class T>
void appendTimedDevice(DeviceList<T>& list, const std::shared_ptr<T>& device, const char* name, std::uint64_t nt) {
    refuseEmpty(device, name);
    if (device->nt != nt) {
        throw std::out_of_range("The number of time steps must match the circuit.");
    }
    list.push_back(device);
}

template <class T> void removeDevice(DeviceList<T>& list, const std::shared_ptr<T>& device) {
    const T* target = device.get();
    list.erase(
        std::remove_if(list.begin(), list.end(), [target](const std::shared_ptr<T>& d) { return d.get() == target; }),
        list.end());
}

template <class T> void eraseAt(DeviceList<T>& list, std::uint64_t index, const char* message) {
    if (index >= list.size()) {
        throw std::out_of_range(message);
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

template <class T> void assignList(DeviceList<T>& list, const DeviceList<T>& value, const char* name) {
    if (&list == &value) {
        return;
    }
    for (const auto& device : value) {
        if (!device) {
            throw std::invalid_argument(std::string("A list holding an empty device cannot be assigned to ") + name +
                                        ".");
        }
    }
    list = value;
}

// Numbers every branch of one list after those already counted, in list order.
template <class T> void numberBranches(const DeviceList<T>& list, IdtagIndexMap& map, std::uint64_t& k) {
    for (const auto& branch : list) {
        if (branch) {
            map.try_emplace(branch->idtag, k);
        }
        ++k;
    }
}

} // namespace

Assets::Assets(std::uint64_t nt) : n_time_steps(nt) {
    requireFitsInMemory(nt, 8 * sizeof(std::uint64_t), "The time steps do not fit in memory: ");
    for (std::uint64_t i = 0; i < nt; ++i) {
        time_array.push_back(i * kSecondsPerStep);
    }
}

#define VZ_MOVE_LIST(Class, list, kind, checked, message) , list(std::move(other.list))
#define VZ_CLEAR_LIST(Class, list, kind, checked, message) other.list.clear();
#define VZ_MOVE_ASSIGN_LIST(Class, list, kind, checked, message) list = std::move(other.list);

Assets::Assets(Assets&& other)
    : n_time_steps(other.n_time_steps), time_array(std::move(other.time_array)) VZ_DEVICE_KINDS(VZ_MOVE_LIST) {
    other.time_array.clear();
    VZ_DEVICE_KINDS(VZ_CLEAR_LIST)
}

Assets& Assets::operator=(Assets&& other) {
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

#define VZ_APPEND_false(list, device) appendDevice(list, device, #list)
#define VZ_APPEND_true(list, device) appendTimedDevice(list, device, #list, n_time_steps)
#define VZ_DEFINE_LIST(Class, list, kind, checked, message)                                                            \
    void Assets::add_##kind(const std::shared_ptr<Class>& device) {                                                    \
        VZ_APPEND_##checked(list, device);                                                                             \
    }                                                                                                                  \
    void Assets::delete_##kind(const std::shared_ptr<Class>& device) {                                                 \
        removeDevice(list, device);                                                                                    \
    }                                                                                                                  \
    void Assets::delete_##kind##_at(std::uint64_t index) {                                                             \
        eraseAt(list, index, message);                                                                                 \
    }                                                                                                                  \
    void Assets::set_##list(const DeviceList<Class>& value) {                                                          \
        assignList(list, value, #list);                                                                                \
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
        ++i;
    }
    return map;
}

IdtagIndexMap Assets::get_branches_dict() const {
    IdtagIndexMap map;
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
    VZ_DEVICE_KINDS(VZ_STATS_LINE)
#undef VZ_STATS_LINE
}

} // namespace ondrix
