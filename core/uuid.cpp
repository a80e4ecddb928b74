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
    std::random_device device;
    std::array<std::uint32_t, kSeedWords> words{};
    for (auto& w : words) {
        w = device();
    }
    std::seed_seq seeds(words.begin(), words.end());
    std::mt19937 gen(seeds);

    const std::uint32_t r1 = gen();
    const std::uint32_t r2 = gen();
    const std::uint32_t r3 = gen();
    const std::uint32_t r4 = gen();
    const std::uint32_t r5 = gen();
    const std::uint32_t r6 = gen();
    const std::uint32_t r7 = gen();

    char text[33];
    std::snprintf(text, sizeof(text), "%08x%04x%04x%04x%04x%04x%04x", r1, r2 & 0xFFFFu, (r3 & 0x0FFFu) | 0x4000u,
                  (r4 & 0x3FFFu) | 0x8000u, r5 & 0xFFFFu, r6 & 0xFFFFu, r7 & 0xFFFFu);
    return std::string(text, 32);
}

std::string removeIdtagSeparators(const std::string& text) {
    std::string out = text;
    out.erase(std::remove(out.begin(), out.end(), '_'), out.end());
    out.erase(std::remove(out.begin(), out.end(), '-'), out.end());
    return out;
}

} // namespace ondrix
