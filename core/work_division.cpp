#include "core/work_division.h"

#include <thread>

namespace ondrix {

std::uint32_t threadCountFromHardware(std::uint32_t reported) {
    return reported == 0 ? 8u : reported;
}

std::uint32_t defaultThreadCount() {
    static const std::uint32_t count = threadCountFromHardware(std::thread::hardware_concurrency());
    return count;
}

std::deque<IndexChunk> splitWork(const std::vector<std::uint64_t>& indices, std::int32_t n) {
    const std::uint64_t k = n > 0 ? static_cast<std::uint64_t>(n) : defaultThreadCount();
    const std::uint64_t count = indices.size();
    std::deque<IndexChunk> chunks;

    auto addChunk = [&](std::uint64_t begin, std::uint64_t end) {
        IndexChunk chunk;
        chunk.indices.assign(indices.begin() + static_cast<std::ptrdiff_t>(begin),
                             indices.begin() + static_cast<std::ptrdiff_t>(end));
        chunk.positions.reserve(end - begin);
        for (std::uint64_t p = begin; p < end; ++p) {
            chunk.positions.push_back(p);
        }
        chunks.push_back(std::move(chunk));
    };

    if (k == 1) {
        addChunk(0, count);
        return chunks;
    }
    const std::uint64_t q = count / k;
    if (q == 0) {
        for (std::uint64_t p = 0; p < count; ++p) {
            addChunk(p, p + 1);
        }
        return chunks;
    }
    for (std::uint64_t j = 0; j < k; ++j) {
        addChunk(j * q, j + 1 == k ? count : (j + 1) * q);
    }
    return chunks;
}

} // namespace ondrix
