#include "powerflow/zero_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace ondrix {

namespace {

// Below this a block comes from calloc: clearing it is cheaper than a mapping of its own.
constexpr std::size_t kMapFrom = std::size_t(1) << 20;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t roundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

} // namespace

ZeroPages::ZeroPages(std::size_t bytes) {
    allocate(bytes);
}

ZeroPages::ZeroPages(std::size_t bytes, const std::vector<char>& written, std::size_t stretch_bytes) {
    allocate(bytes);
#ifdef __linux__
    if (!map_ || stretch_bytes == 0 || bytes < kHugePage) {
        return;
    }
    // The mapping starts and ends on a huge page. Each huge page of it of which at least half is to be written is
    // advised (the last one too, which may lie partly beyond the block); runs of them in one call.
    auto* base = static_cast<char*>(data_);
    std::size_t run_from = 0;
    std::size_t run_to = 0;
    const auto flush = [&] {
        if (run_to > run_from) {
            madvise(base + run_from, run_to - run_from, MADV_HUGEPAGE); // advice: failure is harmless
        }
        run_from = run_to = 0;
    };
    for (std::size_t c = 0; c < bytes; c += kHugePage) {
        const std::size_t end = std::min(c + kHugePage, bytes);
        std::size_t to_write = 0;
        for (std::size_t s = c / stretch_bytes; s < written.size() && s * stretch_bytes < end; ++s) {
            if (written[s]) {
                to_write += std::min(end, (s + 1) * stretch_bytes) - std::max(c, s * stretch_bytes);
            }
        }
        if (2 * to_write >= kHugePage) {
            if (run_to != c) {
                flush();
                run_from = c;
            }
            run_to = c + kHugePage; // the last one too: the mapping ends on a huge page
        }
    }
    flush();
#else
    (void)written;
    (void)stretch_bytes;
#endif
}

ZeroPages::ZeroPages(const ZeroPages& other) {
    allocate(other.bytes_);
    if (bytes_ != 0) {
        std::memcpy(data_, other.data_, bytes_);
    }
}

ZeroPages::ZeroPages(ZeroPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)),
      map_(std::exchange(other.map_, nullptr)), map_bytes_(std::exchange(other.map_bytes_, 0)) {}

ZeroPages& ZeroPages::operator=(const ZeroPages& other) {
    if (this != &other) {
        ZeroPages copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ZeroPages& ZeroPages::operator=(ZeroPages&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        map_ = std::exchange(other.map_, nullptr);
        map_bytes_ = std::exchange(other.map_bytes_, 0);
    }
    return *this;
}

ZeroPages::~ZeroPages() {
    release();
}

void ZeroPages::allocate(std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
#ifdef __linux__
    if (bytes >= kMapFrom) {
        // A block of a huge page or more starts and ends on one, so that each of its huge pages can be one; the
        // mapping takes one more, and gives back the ends beyond the block. Address space beyond what is written
        // costs nothing.
        const std::size_t length = bytes >= kHugePage ? roundUp(bytes, kHugePage) : roundUp(bytes, kPage);
        const std::size_t padded = bytes >= kHugePage ? length + kHugePage : length;
        void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) {
            throw std::bad_alloc();
        }
        auto* start = static_cast<char*>(raw);
        if (padded != length) {
            const auto at = reinterpret_cast<std::uintptr_t>(raw);
            auto* aligned = start + (roundUp(at, kHugePage) - at);
            if (aligned != start) {
                munmap(start, static_cast<std::size_t>(aligned - start));
            }
            const std::size_t tail = static_cast<std::size_t>(start + padded - (aligned + length));
            if (tail != 0) {
                munmap(aligned + length, tail);
            }
            start = aligned;
        }
        map_ = data_ = start;
        map_bytes_ = length;
        bytes_ = bytes;
        return;
    }
#endif
    data_ = std::calloc(bytes, 1);
    if (!data_) {
        throw std::bad_alloc();
    }
    bytes_ = bytes;
}

void ZeroPages::release() noexcept {
#ifdef __linux__
    if (map_) {
        munmap(map_, map_bytes_);
    } else {
        std::free(data_);
    }
#else
    std::free(data_);
#endif
    data_ = map_ = nullptr;
    bytes_ = map_bytes_ = 0;
}

} // namespace ondrix
