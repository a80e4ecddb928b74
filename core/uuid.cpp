#include "core/uuid.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <random>

namespace ondrix {

namespace {
// Words of the random device fed into the seed sequence: 256 bits, well above the 122 random bits of the
// identifier, so identifiers do not collide in grids of any practical size.
constexpr std::size_t kSeedWords = 8;

// Bumped in every child of a fork: a child inherits its parent's generator state word for word, so without a
// reseed two processes forked from one (Python's multiprocessing does this) would draw the same identifiers.
std::atomic<std::uint64_t> forkGeneration{0};

void onForkChild() {
    forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

const int forkHandlerRegistered = pthread_atfork(nullptr, nullptr, onForkChild);

std::mt19937_64 freshGenerator() {
    std::random_device device;
    std::array<std::uint32_t, kSeedWords> words{};
    for (auto& w : words) {
        w = device();
    }
    std::seed_seq seeds(words.begin(), words.end());
    return std::mt19937_64(seeds);
}
} // namespace

std::string generateUuid() {
    // One generator per thread, seeded once: a random device per call costs tens of microseconds, which
    // dominates building grids of 100,000 devices. Reseeded in a forked child.
    (void)forkHandlerRegistered;
    thread_local std::mt19937_64 gen = freshGenerator();
    thread_local std::uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
    const std::uint64_t now = forkGeneration.load(std::memory_order_relaxed);
    if (generation != now) {
        gen = freshGenerator();
        generation = now;
    }

    const std::uint64_t hi = gen();
    const std::uint64_t lo = gen();
    const auto r1 = static_cast<std::uint32_t>(hi >> 32);
    const auto r2 = static_cast<std::uint32_t>(hi >> 16) & 0xFFFFu;
    const auto r3 = static_cast<std::uint32_t>(hi) & 0xFFFFu;
    const auto r4 = static_cast<std::uint32_t>(lo >> 48) & 0xFFFFu;
    const auto r5 = static_cast<std::uint32_t>(lo >> 32) & 0xFFFFu;
    const auto r6 = static_cast<std::uint32_t>(lo);

    char text[33];
    std::snprintf(text, sizeof(text), "%08x%04x%04x%04x%04x%08x", r1, r2, (r3 & 0x0FFFu) | 0x4000u,
                  (r4 & 0x3FFFu) | 0x8000u, r5, r6);
    return std::string(text, 32);
}

std::string removeIdtagSeparators(const std::string& text) {
    std::string out = text;
    out.erase(std::remove(out.begin(), out.end(), '_'), out.end());
    out.erase(std::remove(out.begin(), out.end(), '-'), out.end());
    return out;
}

} // namespace ondrix
