/*
 * Turns device references held as idtag text into shared pointers while a grid is read. Each add
 * files a device in the map of its kind through registerDevice, and each single-kind get asks that
 * one map through findDevice, so a device must be added before a reference to it can resolve. The
 * two searches over several kinds try one map after another with findIn and log a single miss at
 * the end instead of one per map.
 */
#include "model/circuit/assets_lookup.h"

#include "model/circuit/all_devices.h"

namespace ondrix {

namespace {

// Compared exactly: "none" or an empty text is looked up like any other idtag and logged if it is
// missing.
const std::string kNoDevice = "None";

template <class T>
void registerDevice(std::unordered_map<std::string, std::shared_ptr<T>>& map, const std::shared_ptr<T>& device,
                    const char* list, Logger& logger) {
    if (!device) {
        logger.add_error("Empty device not registered", list);
        return;
    }
    // try_emplace leaves a taken key's entry alone, so the second of two devices with idtag "a" is
    // logged and not stored, while references to "a" keep resolving to the first.
    const auto inserted = map.try_emplace(device->idtag, device);
    if (!inserted.second) {
        logger.add_error("UUID existing already", device->name, device->idtag);
    }
}

template <class T>
std::shared_ptr<T> findDevice(const std::unordered_map<std::string, std::shared_ptr<T>>& map, const std::string& idtag,
                              const char* list, Logger& logger) {
    if (idtag == kNoDevice) {
        return nullptr;
    }
    const auto it = map.find(idtag);
    if (it != map.end()) {
        return it->second;
    }
    logger.add_error("UUID not found", list, idtag);
    return nullptr;
}

// The first map holding the idtag, without logging; false when none does.
template <class Base, class T>
bool findIn(const std::unordered_map<std::string, std::shared_ptr<T>>& map, const std::string& idtag,
            std::shared_ptr<Base>& found) {
    const auto it = map.find(idtag);
    if (it == map.end()) {
        return false;
    }
    // Converts to the base pointer and shares ownership, which needs the complete device classes
    // from all_devices.h.
    found = it->second;
    return true;
}

} // namespace

#define VZ_DEFINE_ADD(Class, list, kind, checked, message)                                                             \
    void AssetsLookup::add_##kind(const std::shared_ptr<Class>& device, Logger& logger) {                              \
        registerDevice(list, device, #list, logger);                                                                   \
    }
VZ_DEVICE_KINDS(VZ_DEFINE_ADD)
#undef VZ_DEFINE_ADD

#define VZ_DEFINE_GET(Class, list, kind)                                                                               \
    std::shared_ptr<Class> AssetsLookup::get_##kind(const std::string& idtag, Logger& logger) const {                  \
        return findDevice(list, idtag, #list, logger);                                                                 \
    }
VZ_LOOKUP_KINDS(VZ_DEFINE_GET)
#undef VZ_DEFINE_GET

std::shared_ptr<BranchParent> AssetsLookup::get_branch(const std::string& idtag, Logger& logger) const {
    std::shared_ptr<BranchParent> found;
    // The || chain stops at the first hit, so an idtag held by both lines and windings gives the
    // line. "None" also takes this exit, with found still empty and nothing logged.
    if (idtag == kNoDevice || findIn(lines, idtag, found) || findIn(transformers, idtag, found) ||
        findIn(windings, idtag, found) || findIn(dc_lines, idtag, found) || findIn(series_reactances, idtag, found) ||
        findIn(hvdc_lines, idtag, found) || findIn(vscs, idtag, found) || findIn(upfcs, idtag, found)) {
        return found;
    }
    logger.add_error("UUID not found", "BranchParent", idtag);
    return nullptr;
}

std::shared_ptr<PhysicalDevice> AssetsLookup::get_physical_device(const std::string& idtag, Logger& logger) const {
    std::shared_ptr<PhysicalDevice> found;
    if (idtag == kNoDevice || findIn(buses, idtag, found) || findIn(lines, idtag, found) ||
        findIn(transformers, idtag, found) || findIn(windings, idtag, found) ||
        findIn(series_reactances, idtag, found)) {
        return found;
    }
    logger.add_error("UUID not found", "physical_device", idtag);
    return nullptr;
}

} // namespace ondrix
