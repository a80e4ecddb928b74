#include "model/circuit/device_list_index.h"

namespace ondrix {

namespace {

template <class Map, class Key> void discount(Map& map, const Key& key, std::size_t times) {
    const auto it = map.find(key);
    if (it == map.end()) {
        return;
    }
    if (it->second <= times) {
        map.erase(it);
    } else {
        it->second -= static_cast<std::uint32_t>(times);
    }
}

} // namespace

DeviceListIndex::Found DeviceListIndex::find(const EditableDevice& device) const {
    if (objects_.count(&device) != 0) {
        return Found::SameObject;
    }
    return idtags_.count(device.idtag) != 0 ? Found::SameIdtag : Found::None;
}

void DeviceListIndex::start(std::size_t list_size) {
    reset();
    objects_.reserve(list_size);
    idtags_.reserve(list_size);
}

void DeviceListIndex::enter(const EditableDevice& device) {
    ++objects_[&device];
    ++idtags_[device.idtag];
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
    discount(objects_, &device, times);
    discount(idtags_, device.idtag, times);
    size_ -= times;
}

void DeviceListIndex::reset() {
    objects_.clear();
    idtags_.clear();
    size_ = kUnbuilt;
    edits_ = 0;
}

} // namespace ondrix
