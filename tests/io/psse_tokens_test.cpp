#include "io/psse_tokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ondrix {
namespace {

struct SplitCase {
    const char* why;
    std::string line;
    std::vector<std::string> texts; // as split, quotes removed, blanks inside quotes kept
};

TEST(PsseTokens, ListDirectedSplitting) {
    const SplitCase cases[] = {
        {"commas", "1,'BUS 1   ',138.0", {"1", "BUS 1   ", "138.0"}},
        {"blanks and tabs separate", "1  2\t3", {"1", "2", "3"}},
        {"blanks around commas", " 1 ,  2 ,3 ", {"1", "2", "3"}},
        {"two commas give an empty field", "2,'1 ',1,,, 40.000", {"2", "1 ", "1", "", "", "40.000"}},
        {"comma, blanks, comma is one empty field", "1, ,2", {"1", "", "2"}},
        {"leading comma", ",7", {"", "7"}},
        {"trailing comma adds nothing", "1,2,", {"1", "2"}},
        {"quoted comma and slash", "',/,',5", {",/,", "5"}},
        {"double quotes", "\"LINE 1\",1, 20.0", {"LINE 1", "1", "20.0"}},
        {"quoted text then blank", "\"MULTERM_DC_1\" 4, 5, 4", {"MULTERM_DC_1", "4", "5", "4"}},
        {"slash ends the record", "1, 2 / comment, 3", {"1", "2"}},
        {"slash right after a number", "0.90000/x", {"0.90000"}},
        {"comment of a derived file", " 1 /* [STBC   1   ] */", {"1"}},
        {"terminator", "0 / END OF BUS DATA, BEGIN LOAD DATA", {"0"}},
        {"quoted zero", "'0'", {"0"}},
        {"unterminated quote runs to the end", "'abc, d", {"abc, d"}},
        {"empty line", "", {}},
        {"blanks only", "   \t ", {}},
        {"comment only", "/ nothing", {}},
        {"unquoted text", "111, -113,B ,0.1", {"111", "-113", "B", "0.1"}},
    };
    std::vector<PsseToken> tokens;
    for (const SplitCase& c : cases) {
        splitPsseTokens(c.line, tokens);
        std::vector<std::string> got;
        for (const PsseToken& t : tokens)
            got.emplace_back(t.text);
        EXPECT_EQ(got, c.texts) << c.why;
    }
}

TEST(PsseTokens, TextFieldsLoseQuotesAndOuterBlanks) {
    struct Case {
        const char* why;
        std::string line;
        std::string text;
    };
    const Case cases[] = {
        {"trailing blanks", "'BUS 1   '", "BUS 1"},
        {"leading blanks", "' G2'", "G2"},
        {"empty quoted", "''", ""},
        {"doubled single quote", "'O''HARE'", "O'HARE"},
        {"doubled double quote", "\"A \"\"B\"\"\"", "A \"B\""},
        {"non-ASCII bytes kept", "'K\xc3\xb6ln'", "K\xc3\xb6ln"},
    };
    std::vector<PsseToken> tokens;
    for (const Case& c : cases) {
        splitPsseTokens(c.line, tokens);
        ASSERT_EQ(tokens.size(), 1u) << c.why;
        std::string value = "default";
        readPsseText(tokens[0], value);
        EXPECT_EQ(value, c.text) << c.why;
    }
}

TEST(PsseTokens, NumbersReadTheLongestLeadingNumber) {
    struct Case {
        const char* why;
        const char* token;
        double start;
        double asDouble;
        int asInt; // from the same start value
    };
    const Case cases[] = {
        {"empty keeps the default", "", 7.0, 7.0, 7},
        {"blank keeps the default", "  ", 7.0, 7.0, 7},
        {"integer", "42", 0.0, 42.0, 42},
        {"negative", "-3", 0.0, -3.0, -3},
        {"plus sign", "+4", 0.0, 4.0, 4},
        {"real into int truncates", "1.05", 0.0, 1.05, 1},
        {"leading point", ".95", 0.0, 0.95, 0},
        {"negative leading point", "-.1", 0.0, -0.1, 0},
        {"Fortran exponent", "1.00000E-3", 0.0, 0.001, 1},
        {"exponent without point", "33E-3", 0.0, 0.033, 33},
        {"D exponent", "1.5D2", 0.0, 150.0, 1},
        {"lower e and plus", "2.5e+1", 0.0, 25.0, 2},
        {"trailing letters", "12abc", 0.0, 12.0, 12},
        {"dangling exponent", "3E", 0.0, 3.0, 3},
        {"not a number", "abc", 5.0, 0.0, 0},
        {"only a sign", "-", 5.0, 0.0, 0},
        {"int too large", "99999999999", 5.0, 99999999999.0, 0},
        {"blanks around", " 2.5 ", 0.0, 2.5, 2},
    };
    for (const Case& c : cases) {
        double d = c.start;
        readPsseDouble(c.token, d);
        EXPECT_DOUBLE_EQ(d, c.asDouble) << c.why;
        int i = static_cast<int>(c.start);
        readPsseInt(c.token, i);
        EXPECT_EQ(i, c.asInt) << c.why;
    }
}

TEST(PsseTokens, TokenOrderAssignsFieldsByPosition) {
    int i = 0;
    std::string name = "keep";
    double x = 9.0;
    double y = 9.0;
    // The empty third field keeps x; tokens beyond the order are ignored.
    parsePsseLine("12,'N  ',,3.5,99", {&i, &name, &x, &y});
    EXPECT_EQ(i, 12);
    EXPECT_EQ(name, "N");
    EXPECT_DOUBLE_EQ(x, 9.0);
    EXPECT_DOUBLE_EQ(y, 3.5);
}

TEST(PsseTokens, CommentStartsAtTheFirstSlashOutsideQuotes) {
    EXPECT_EQ(psseLineComment("0, 100.0 / PSS/E-30.0, date"), " PSS/E-30.0, date");
    EXPECT_EQ(psseLineComment("'a/b', 1 / c"), " c");
    EXPECT_EQ(psseLineComment("no comment"), "");
}

} // namespace
} // namespace ondrix
