#include "model/circuit/device_list_index.h"

#include <functional>

namespace ondrix {

namespace {

constexpr std::uint32_t kFreed = 2; // even: never a key

// The key of an idtag; its home slot is taken from the bits above the low one, which every key has set.
std::uint32_t keyOf(const EditableDevice& device) {
    const auto hash = static_cast<std::uint64_t>(std::hash<std::string>{}(device.idtag));
    return static_cast<std::uint32_t>(hash ^ (hash >> 32)) | 1u;
}

} // namespace

bool DeviceListIndex::mayHold(const EditableDevice& device) const {
    if (slots_.empty()) {
        return false;
    }
    const std::uint32_t key = keyOf(device);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (key >> 1) & mask; slots_[i] != 0; i = (i + 1) & mask) {
        if (slots_[i] == key) {
            return true;
        }
    }
    return false;
}

void DeviceListIndex::start(std::size_t list_size) {
    reset();
    grow(list_size);
}

void DeviceListIndex::enter(const EditableDevice& device) {
    if (2 * (taken_ + 1) > slots_.size()) {
        grow(taken_ + 1);
    }
    insert(keyOf(device));
}

void DeviceListIndex::built(std::size_t list_size) {
    size_ = list_size;
    edits_ = idtagEdits();
}

void DeviceListIndex::added(const EditableDevice& device) {
    enter(device);
    ++size_;
}

void DeviceListIndex::removed(const EditableDevice& device, std::size_t times) {
    size_ -= times;
    if (slots_.empty()) {
        return;
    }
    const std::uint32_t key = keyOf(device);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (key >> 1) & mask; times > 0 && slots_[i] != 0; i = (i + 1) & mask) {
        if (slots_[i] == key) {
            slots_[i] = kFreed; // a freed slot keeps the probe chains through it whole
            --times;
        }
    }
}

void DeviceListIndex::reset() {
    slots_.clear();
    taken_ = 0;
    size_ = kUnbuilt;
    edits_ = 0;
}

void DeviceListIndex::insert(std::uint32_t key) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (key >> 1) & mask;
    while (slots_[i] != 0) {
        i = (i + 1) & mask;
    }
    slots_[i] = key;
    ++taken_;
}

// Room for at least `entries` at half load, the keys taken along.
void DeviceListIndex::grow(std::size_t entries) {
    std::size_t capacity = 16;
    while (capacity < 2 * entries) {
        capacity *= 2;
    }
    if (capacity <= slots_.size()) {
        return;
    }
    std::vector<std::uint32_t> old(capacity, 0);
    old.swap(slots_);
    taken_ = 0;
    for (const std::uint32_t key : old) {
        if (key != 0 && key != kFreed) {
            insert(key);
        }
    }
}

} // namespace ondrix
