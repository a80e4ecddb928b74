/*
 * Gives devices their identity and counts identifier changes. Construction normalizes the idtag,
 * while set_idtag stores its text as given and raises a process-wide counter that container
 * indexes compare.
 */
#include "model/devices/editable_device.h"

#include "core/uuid.h"

#include <atomic>

namespace ondrix {

namespace {

std::atomic<std::uint64_t> g_idtag_edits{0};

} // namespace

std::uint64_t idtagEdits() {
    // Relaxed order is enough for a plain count, but it does not make other threads' idtag writes
    // visible.
    return g_idtag_edits.load(std::memory_order_relaxed);
}

std::string normalizeIdtag(const std::string& idtag) {
    constexpr std::size_t kLength = 32;
    if (idtag.size() == kLength) {
        return idtag;
    }
    if (idtag.empty()) {
        return generateUuid();
    }
    std::string stripped = removeIdtagSeparators(idtag);
    // A 36-character identifier with four hyphens becomes 32 characters, while bus_1 keeps its
    // underscore.
    return stripped.size() == kLength ? stripped : idtag;
}

EditableDevice::EditableDevice(std::string name, std::string idtag, std::string code, DeviceType device_type,
                               std::string comment)
    : idtag(normalizeIdtag(idtag)), name(std::move(name)), code(std::move(code)), device_type(device_type),
      comment(std::move(comment)) {}

void EditableDevice::set_idtag(const std::string& value) {
    idtag = value;
    // A direct write to the public idtag field skips this count.
    g_idtag_edits.fetch_add(1, std::memory_order_relaxed);
}

PhysicalDevice::PhysicalDevice(std::string name, std::string idtag, std::string code, DeviceType device_type,
                               std::string comment)
    : EditableDevice(std::move(name), std::move(idtag), std::move(code), device_type, std::move(comment)) {}

} // namespace ondrix
