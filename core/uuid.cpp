#include "core/uuid.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace ondrix {

namespace {
// Words of the random device fed into the seed sequence: 256 bits, well above the 122 random bits of the
// identifier, so identifiers do not collide in grids of any practical size.
constexpr std::size_t kSeedWords = 8;
} // namespace

std::string generateUuid() {
    // One generator per thread, seeded once: a random device per call costs tens of microseconds, which
    // dominates building grids of 100,000 devices.
    thread_local std::mt19937_64 gen = [] {
        std::random_device device;
        std::array<std::uint32_t, kSeedWords> words{};
        for (auto& w : words) {
            w = device();
        }
        std::seed_seq seeds(words.begin(), words.end());
        return std::mt19937_64(seeds);
    }();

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
