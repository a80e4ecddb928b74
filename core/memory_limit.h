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

// Refuses, before any of it is allocated, an array of count items of item_bits bits each that exceeds the machine's
// physical memory: such a size would fill the memory for a long while (most of it is written as it is made) and
// fail all the same. Throws MemoryLimitError with the text what followed by count.
void requireFitsInMemory(std::uint64_t count, std::uint64_t item_bits, const char* what);

} // namespace ondrix
