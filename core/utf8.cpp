/*
 * Checks, repairs and shortens UTF-8 text, built on one step that measures the sequence at a byte
 * position and gives 0 for a bad one. A text is valid when the scan by that step reaches its end;
 * repair keeps the part scanned so far and goes on from there. Excerpts are repaired before they
 * are cut, so the cut can rely on whole sequences.
 */
#include "core/utf8.h"

#include <cstddef>

namespace ondrix {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are none.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    const std::size_t left = text.size() - i;
    const auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0u) == 0x80u; };
    if (b0 < 0x80u) {
        return 1;
    }
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
    if (b0 >= 0xC2u && b0 <= 0xDFu) {
        return left >= 2 && continuation(i + 1) ? 2 : 0;
    }
    if (b0 >= 0xE0u && b0 <= 0xEFu) {
        if (left < 3 || !continuation(i + 1) || !continuation(i + 2)) {
            return 0;
        }
        const unsigned char b1 = byte(i + 1);
        // After 0xE0 a second byte below 0xA0 would encode less than U+0800 (overlong); after 0xED
        // one from 0xA0 up would give a surrogate.
        if ((b0 == 0xE0u && b1 < 0xA0u) || (b0 == 0xEDu && b1 >= 0xA0u)) {
            return 0;
        }
        return 3;
    }
    if (b0 >= 0xF0u && b0 <= 0xF4u) {
        if (left < 4 || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) {
            return 0;
        }
        const unsigned char b1 = byte(i + 1);
        if ((b0 == 0xF0u && b1 < 0x90u) || (b0 == 0xF4u && b1 >= 0x90u)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

// The length of the valid UTF-8 start of text.
std::size_t validUtf8Prefix(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            break;
        }
        i += n;
    }
    return i;
}

} // namespace

bool isValidUtf8(const std::string& text) {
    return validUtf8Prefix(text) == text.size();
}

std::string latin1ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80u) {
            out.push_back(c);
        } else {
            // The top two bits go into the lead byte, the low six into the continuation: 0xE9
            // becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0u | (b >> 6)));
            out.push_back(static_cast<char>(0x80u | (b & 0x3Fu)));
        }
    }
    return out;
}

void makeValidUtf8(std::string& text) {
    // ASCII and valid texts, nearly every text read, cost one scan and no copy.
    std::size_t i = validUtf8Prefix(text);
    if (i == text.size()) {
        return;
    }
    std::string out(text, 0, i);
    while (i < text.size()) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken lead survives:
            // 0xE2 0x41 becomes U+FFFD and "A".
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    text.swap(out);
}

std::string validUtf8(std::string text) {
    makeValidUtf8(text);
    return text;
}

std::string shortText(std::string text, std::size_t max_bytes) {
    makeValidUtf8(text);
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t cut = max_bytes;
    // text[cut] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) {
        --cut;
    }
    text.resize(cut);
    text += "...";
    return text;
}

} // namespace ondrix
