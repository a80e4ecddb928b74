#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace ondrix {

// One unit of work for a worker thread: time indices and their positions in the list that was split.
struct IndexChunk {
    std::vector<std::uint64_t> indices;
    std::vector<std::uint64_t> positions;
};

// Cuts the indices into min(n, size) chunks of consecutive entries, the last one taking the remainder.
// n of 0 or less means defaultThreadCount(); n of 1 gives one chunk even for an empty list.
std::deque<IndexChunk> splitWork(const std::vector<std::uint64_t>& indices, std::int32_t n);

// The hardware concurrency, or 8 when the platform does not tell; read once per process.
std::uint32_t defaultThreadCount();

// The thread count that a reported hardware concurrency stands for.
std::uint32_t threadCountFromHardware(std::uint32_t reported);

} // namespace ondrix
