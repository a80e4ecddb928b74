#include "core/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace ondrix {

namespace {

constexpr std::uint64_t kNoLimit = UINT64_MAX;

// Below this size an array is allocated without asking: a failed allocation is a bad_alloc all the same, and the
// questions read files of /proc and /sys.
constexpr std::uint64_t kAskFromBytes = std::uint64_t{64} << 20;

std::uint64_t pageSize() {
    const long size = sysconf(_SC_PAGE_SIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

// A "<key> <kB> kB" line of /proc/meminfo, in bytes; kNoLimit when the file or the key is not there.
std::uint64_t meminfoBytes(const char* key) {
    std::ifstream in("/proc/meminfo");
    std::string name;
    std::uint64_t kb = 0;
    while (in >> name >> kb) {
        if (name == key) {
            return kb * 1024;
        }
        in.ignore(256, '\n');
    }
    return kNoLimit;
}

// What one resource limit leaves, given what the process uses of it now; kNoLimit when unlimited.
std::uint64_t leftUnder(int resource, std::uint64_t used) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kNoLimit;
    }
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    return cap > used ? cap - used : 0;
}

// A number from a one-value file of the cgroup tree ("max" or missing: kNoLimit).
std::uint64_t cgroupValue(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") {
        return kNoLimit;
    }
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return kNoLimit;
    }
}

// What the memory limits of the process's cgroup and of every cgroup above it leave (cgroup v2, else v1).
std::uint64_t cgroupLeft() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::uint64_t left = kNoLimit;
    while (std::getline(in, line)) {
        // "0::/path" (v2) or "N:memory:/path" (v1).
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        const bool v2 = controllers.empty();
        if (!v2 && controllers.find("memory") == std::string::npos) {
            continue;
        }
        const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        const char* limit_file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        const char* usage_file = v2 ? "/memory.current" : "/memory.usage_in_bytes";
        for (;;) {
            const std::string dir = root + (path == "/" ? "" : path);
            const std::uint64_t limit = cgroupValue(dir + limit_file);
            if (limit != kNoLimit) {
                const std::uint64_t used = cgroupValue(dir + usage_file);
                left = std::min(left, used == kNoLimit ? limit : (limit > used ? limit - used : 0));
            }
            if (path.empty() || path == "/") {
                break;
            }
            const std::size_t cut = path.find_last_of('/');
            path = cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
        }
    }
    return left;
}

std::string gib(double bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f GiB", bytes / static_cast<double>(1ull << 30));
    return text;
}

} // namespace

std::uint64_t physicalMemoryBytes() {
    static const std::uint64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGE_SIZE);
        return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                                          : std::uint64_t{0};
    }();
    return bytes;
}

std::uint64_t obtainableMemoryBytes() {
    // What the process maps and what it holds as data now, from /proc/self/statm (pages).
    std::uint64_t mapped = 0;
    std::uint64_t data = 0;
    {
        std::ifstream in("/proc/self/statm");
        std::uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data_pages = 0;
        if (in >> size >> resident >> shared >> text >> lib >> data_pages) {
            mapped = size * pageSize();
            data = data_pages * pageSize();
        }
    }
    std::uint64_t left = meminfoBytes("MemAvailable:");
    if (left == kNoLimit) {
        left = physicalMemoryBytes() != 0 ? physicalMemoryBytes() : kNoLimit;
    }
    left = std::min(left, leftUnder(RLIMIT_AS, mapped));
    left = std::min(left, leftUnder(RLIMIT_DATA, data));
    return std::min(left, cgroupLeft());
}

void requireFitsInMemory(std::uint64_t count, std::uint64_t item_bits, const char* what) {
    if (item_bits == 0) {
        return;
    }
    // In bits, without overflow: count * item_bits against the asking threshold and what the process can get.
    const auto bytesAtMost = [&](std::uint64_t bytes) {
        const std::uint64_t bits = bytes > UINT64_MAX / 8 ? UINT64_MAX : 8 * bytes;
        return count <= bits / item_bits;
    };
    if (bytesAtMost(kAskFromBytes)) {
        return;
    }
    const std::uint64_t left = obtainableMemoryBytes();
    if (bytesAtMost(left)) {
        return;
    }
    const double asked = static_cast<double>(count) * static_cast<double>(item_bits) / 8.0;
    throw MemoryLimitError(std::string(what) + std::to_string(count) + " (" + gib(asked) + "; the process can get " +
                           gib(static_cast<double>(left)) + ")");
}

} // namespace ondrix
