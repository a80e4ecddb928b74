#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace ondrix {

// A std::bad_alloc (Python's MemoryError) that says what did not fit.
class MemoryLimitError : public std::bad_alloc {
public:
    explicit MemoryLimitError(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// The machine's physical memory in bytes, 0 when the system does not tell.
std::uint64_t physicalMemoryBytes();

// What the process can still get, in bytes, as far as the system tells: the least of the memory available
// (MemAvailable, else the physical memory), what its address-space and data limits leave (RLIMIT_AS, RLIMIT_DATA)
// and what the memory limits of its cgroup and those above leave. UINT64_MAX when nothing is known. Read afresh
// at each call (files of /proc and /sys).
std::uint64_t obtainableMemoryBytes();

// Refuses, before any of it is allocated, an array of count items of item_bits bits each that exceeds what the
// process can get: such a size would fill the memory for a long while (most of it is written as it is made) and
// fail all the same. Arrays below 64 MiB are let through unasked. Throws MemoryLimitError with the text what
// followed by count and the two sizes.
void requireFitsInMemory(std::uint64_t count, std::uint64_t item_bits, const char* what);

} // namespace ondrix
