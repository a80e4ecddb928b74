#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrix {
namespace {

// An excerpt goes into messages and exception texts that Python decodes as UTF-8: it must never end inside a
// character, and it must say when it was cut.
TEST(ShortText, CutAtACharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"abc", 3, "abc", "as long as allowed: kept whole"},
        {"abcd", 3, "abc...", "one byte too long"},
        {"", 0, "", "empty"},
        {"a" + euro + "b", 2, "a...", "the cut would split the euro sign: it goes whole"},
        {"a" + euro + "b", 4, "a" + euro + "...", "the cut falls right after the euro sign"},
        {"\xFF\xFF", 3, "\xEF\xBF\xBD...", "bad bytes become U+FFFD first, then the cut"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortText(c.text, c.max_bytes), c.expected) << c.why;
    }
}

} // namespace
} // namespace ondrix
