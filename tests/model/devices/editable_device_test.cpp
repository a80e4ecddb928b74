/*
 * Pins down how device identifiers are normalised and where that happens. Text of 32 characters
 * stays as given, other text loses its dashes and underscores only if 32 characters then remain,
 * and empty text is replaced by a new identifier. The tests call normalizeIdtag directly and
 * through the Area constructor, then show that the setter and the copy constructor store the text
 * untouched.
 */
#include "model/devices/editable_device.h"
#include "model/devices/groups.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

namespace ondrix {
namespace {

bool isLowerHex32(const std::string& s) {
    if (s.size() != 32) {
        return false;
    }
    for (const char c : s) {
        // std::isdigit has undefined behaviour for negative char values, hence the cast; uppercase
        // hex digits are refused.
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) {
            return false;
        }
    }
    return true;
}

TEST(NormalizeIdtag, KeepsStripsOrLeaves) {
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    const std::string with_dashes_32 = "0123-5678_abcdef0123456789abcdef"; // 32 with separators
    const std::string uuid = "01234567-89ab-4def-8123-456789abcdef";
    struct Case {
        const char* why;
        std::string given;
        std::string expected;
    };
    // The UUID has 36 characters and 4 dashes, so 32 remain and the stripped form is used. The
    // double-dash case leaves 17 + 16 = 33 and therefore keeps its dashes.
    const Case cases[] = {
        {"32 characters as given", hex32, hex32},
        {"32 characters with separators stay", with_dashes_32, with_dashes_32},
        {"32 characters of any content", std::string(32, 'Z'), std::string(32, 'Z')},
        {"dashed UUID stripped", uuid, "0123456789ab4def8123456789abcdef"},
        {"underscores stripped", std::string(16, 'a') + "_" + std::string(16, 'b'),
         std::string(16, 'a') + std::string(16, 'b')},
        {"31 others stay with separators", std::string(15, 'a') + "-" + std::string(16, 'b'),
         std::string(15, 'a') + "-" + std::string(16, 'b')},
        {"33 others stay with separators", std::string(17, 'a') + "--" + std::string(16, 'b'),
         std::string(17, 'a') + "--" + std::string(16, 'b')},
        {"short text stays", "Contingency1", "Contingency1"},
        {"separators only stay", "-_-", "-_-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(normalizeIdtag(c.given), c.expected);
        // Only the constructor applies the rule.
        Area area("a", c.given, "");
        EXPECT_EQ(area.idtag, c.expected);
    }
}

TEST(NormalizeIdtag, EmptyGetsANewIdentifier) {
    Area first("a", "", "");
    Area second("b", "", "");
    EXPECT_TRUE(isLowerHex32(first.idtag)) << first.idtag;
    EXPECT_TRUE(isLowerHex32(second.idtag)) << second.idtag;
    // Two generated identifiers must differ, or devices could not be told apart by idtag.
    EXPECT_NE(first.idtag, second.idtag);
}

TEST(EditableDevice, SettersAndCopiesStoreAsGiven) {
    Area area("north", "", "N1");
    area.set_idtag("a-b");
    EXPECT_EQ(area.get_idtag(), "a-b");
    area.set_idtag("");
    EXPECT_EQ(area.get_idtag(), "");
    // This text would lose its dash in the constructor, since 16 + 16 characters remain. Seeing
    // the dash in the copy proves that copying does not normalise again.
    area.set_idtag(std::string(16, 'a') + "-" + std::string(16, 'b'));
    const Area copy(area);
    EXPECT_EQ(copy.idtag, std::string(16, 'a') + "-" + std::string(16, 'b'));
    EXPECT_EQ(copy.get_code(), "N1");
    EXPECT_EQ(copy.get_action(), ActionType::NoAction);
    EXPECT_EQ(copy.get_comment(), "");
    std::ostringstream text;
    text << copy;
    EXPECT_EQ(text.str(), "north");
}

} // namespace
} // namespace ondrix
