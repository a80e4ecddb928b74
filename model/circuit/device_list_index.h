#pragma once

#include "model/devices/editable_device.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ondrix {

// The idtags of one device list, so that an add can refuse a device already there (the same object, or another with
// its idtag) without a pass over the list: it keeps the hashes of the idtags in an open-addressing table, and only
// an add whose hash it holds looks through the list. The adds and deletes keep it; a list it has not seen change
// (appended to directly by the readers and the create operations) shows another length, an idtag set since shows
// in idtagEdits(), and an assigned list resets it: it is then built again, at the next add that asks.
class DeviceListIndex {
public:
    DeviceListIndex() = default;
    // A copy of a container holds the same devices in the same lists, so the index holds for it too.
    DeviceListIndex(const DeviceListIndex&) = default;
    DeviceListIndex& operator=(const DeviceListIndex&) = default;
    // A moved-from container's lists are emptied: its index starts over, and so does the target's.
    DeviceListIndex(DeviceListIndex&&) noexcept : DeviceListIndex() {}
    DeviceListIndex& operator=(DeviceListIndex&&) noexcept {
        reset();
        return *this;
    }

    // Whether the index still describes a list of that many entries as it is.
    bool current(std::size_t list_size) const { return size_ == list_size && edits_ == idtagEdits(); }
    // Whether a device of the list may have this device's idtag (its hash is there); false: none has. The index
    // must be current.
    bool mayHold(const EditableDevice& device) const;

    // Building anew: start(), then enter() each entry of the list, then built(its size).
    void start(std::size_t list_size);
    void enter(const EditableDevice& device);
    void built(std::size_t list_size);

    // After device was appended to a list the index was current for.
    void added(const EditableDevice& device);
    // After `times` entries of device were erased from a list the index was current for.
    void removed(const EditableDevice& device, std::size_t times);
    void reset();

private:
    static constexpr std::size_t kUnbuilt = std::numeric_limits<std::size_t>::max();

    void insert(std::uint32_t key);
    void grow(std::size_t entries);

    // 32 bits of the idtags' hashes with the low bit set (0 marks a free slot, 2 one freed by a delete), at most
    // half the slots used; an idtag that stands more than once in an assigned list takes a slot per entry. Half
    // the memory of whole hashes, and so half the fresh pages a growing table touches, for a false hit (a pass over
    // the list that finds nothing) once in some hundred thousand adds to a list of ten thousand.
    std::vector<std::uint32_t> slots_;
    std::size_t taken_ = 0;
    std::size_t size_ = kUnbuilt;
    std::uint64_t edits_ = 0;
};

} // namespace ondrix
