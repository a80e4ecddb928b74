/*
 * Pins the checked container accesses and checkedStoul to exact results: which exception type and
 * text a bad subscript, key or number gives, and what a good one returns. Failures run from one
 * table of deferred calls. Hits are checked by writing through the returned element and reading
 * the container itself, and numbers by value and count of characters read.
 */
#include "core/checked.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrix {
namespace {

// Both exceptions derive from std::logic_error and neither from the other, so each case has to say
// which one it expects.
enum class Kind { OutOfRange, InvalidArgument };

struct ThrowCase {
    const char* name;
    std::function<void()> call;
    Kind kind;
    const char* text;
};

TEST(CheckedAccess, FailuresCarryTheirTypeAndText) {
    std::vector<double> v{1.0, 2.0};
    const std::vector<double> cv{1.0};
    std::vector<bool> b{true};
    const std::vector<bool> cb;
    std::map<std::string, int> m{{"a", 1}};
    const std::map<int, int> cm;
    std::unordered_map<std::string, int> u{{"a", 1}};
    const std::unordered_map<int, int> cu;

    // The lambdas capture the containers above by reference, so those must outlive this table.
    // Nothing is accessed until the loop calls them.
    const ThrowCase cases[] = {
        {"vector one past the end", [&] { checkedAt(v, 2); }, Kind::OutOfRange, "invalid vector subscript"},
        {"const vector", [&] { checkedAt(cv, 5); }, Kind::OutOfRange, "invalid vector subscript"},
        {"bare index check", [] { checkSubscript(0, 0); }, Kind::OutOfRange, "invalid vector subscript"},
        {"vector<bool>", [&] { checkedAt(b, 1); }, Kind::OutOfRange, "invalid vector<bool> subscript"},
        {"const vector<bool>", [&] { checkedAt(cb, 0); }, Kind::OutOfRange, "invalid vector<bool> subscript"},
        {"map", [&] { checkedAt(m, "b"); }, Kind::OutOfRange, "invalid map<K, T> key"},
        {"const map", [&] { checkedAt(cm, 3); }, Kind::OutOfRange, "invalid map<K, T> key"},
        {"unordered_map", [&] { checkedAt(u, "b"); }, Kind::OutOfRange, "invalid unordered_map<K, T> key"},
        {"const unordered_map", [&] { checkedAt(cu, 1); }, Kind::OutOfRange, "invalid unordered_map<K, T> key"},
        {"stoul no digits", [] { checkedStoul("abc"); }, Kind::InvalidArgument, "invalid stoul argument"},
        {"stoul empty", [] { checkedStoul(""); }, Kind::InvalidArgument, "invalid stoul argument"},
        {"stoul sign only", [] { checkedStoul(" -"); }, Kind::InvalidArgument, "invalid stoul argument"},
        {"stoul two signs", [] { checkedStoul("+-1"); }, Kind::InvalidArgument, "invalid stoul argument"},
        {"stoul 2^32", [] { checkedStoul("4294967296"); }, Kind::OutOfRange, "stoul argument out of range"},
        {"stoul -2^32", [] { checkedStoul("-4294967296"); }, Kind::OutOfRange, "stoul argument out of range"},
        {"stoul far beyond 64 bits", [] { checkedStoul("123456789012345678901234567890"); }, Kind::OutOfRange,
         "stoul argument out of range"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const std::out_of_range& e) {
            // A case that throws the other type still lands in a handler, and this comparison
            // reports it by name.
            EXPECT_EQ(c.kind, Kind::OutOfRange) << c.name;
            EXPECT_STREQ(e.what(), c.text) << c.name;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.kind, Kind::InvalidArgument) << c.name;
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}

TEST(CheckedAccess, HitsReturnTheStoredElement) {
    std::vector<double> v{1.0, 2.0};
    checkedAt(v, 1) = 5.0;
    EXPECT_EQ(v[1], 5.0);
    std::vector<bool> b{false, false};
    // Elements of vector<bool> are bits reached through a proxy, so this shows that the assignment
    // gets to the container and not to a copy.
    checkedAt(b, 1) = true;
    EXPECT_TRUE(b[1]);
    // The cast picks the const overload, which the non-const b would not choose.
    EXPECT_FALSE(checkedAt(static_cast<const std::vector<bool>&>(b), 0));
    std::map<std::string, int> m{{"a", 1}};
    checkedAt(m, "a") = 7;
    EXPECT_EQ(m.at("a"), 7);
    std::unordered_map<std::string, int> u{{"k", 3}};
    EXPECT_EQ(checkedAt(u, "k"), 3);
}

TEST(CheckedStoul, ValuesAndCharactersRead) {
    struct Case {
        const char* text;
        std::uint32_t value;
        // Characters read from the start of the text, blanks and sign included: "  +7" gives 4.
        std::size_t pos;
        const char* why;
    };
    // Negative texts wrap modulo 2^32, as strtoul does on a 32-bit unsigned long.
    const Case cases[] = {
        {"0", 0u, 1, "zero"},
        {"12", 12u, 2, "plain number"},
        {"  +7", 7u, 4, "blanks and plus sign"},
        {"\t\n42x", 42u, 4, "reading stops at a letter"},
        {"3.5", 3u, 1, "reading stops at the point"},
        {"007", 7u, 3, "leading zeros"},
        {"4294967295", 4294967295u, 10, "largest 32-bit value"},
        {"-1", 4294967295u, 2, "minus one wraps"},
        {"-4294967295", 1u, 11, "most negative accepted magnitude"},
        {"000000000000004294967295", 4294967295u, 24, "long run of zeros is no overflow"},
    };
    for (const auto& c : cases) {
        // Every case expects at least 1, so a position left unwritten fails.
        std::size_t pos = 0;
        EXPECT_EQ(checkedStoul(c.text, &pos), c.value) << c.why;
        EXPECT_EQ(pos, c.pos) << c.why;
    }
}

} // namespace
} // namespace ondrix
