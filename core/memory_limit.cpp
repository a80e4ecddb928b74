#include "core/memory_limit.h"

#include <unistd.h>

namespace ondrix {

std::uint64_t physicalMemoryBytes() {
    static const std::uint64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGE_SIZE);
        return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                                          : std::uint64_t{0};
    }();
    return bytes;
}

void requireFitsInMemory(std::uint64_t count, std::uint64_t item_bits, const char* what) {
    const std::uint64_t limit = physicalMemoryBytes();
    if (limit == 0 || item_bits == 0) {
        return;
    }
    // In bits, without overflow: count * item_bits > 8 * limit.
    const std::uint64_t limit_bits = limit > UINT64_MAX / 8 ? UINT64_MAX : 8 * limit;
    if (count > limit_bits / item_bits) {
        throw MemoryLimitError(std::string(what) + std::to_string(count));
    }
}

} // namespace ondrix
