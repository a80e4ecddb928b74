/*
 * Checks how one line of text is cut into tokens and how each token becomes an int, a double, a
 * limit or a string. splitPsseTokens fills a vector whose tokens then go to a reader, either
 * directly or through assignPsseToken, which goes by the type of the target pointer; parsePsseLine
 * covers the whole way from line to targets in one call. The numeric readers report a PsseRead
 * status and leave the target alone when they take no value, so the tests seed targets with a
 * known start value and check status and value together. The tests share no state, and most are
 * tables whose rows run through one loop.
 */
#include "io/psse_tokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ondrix {
namespace {

// One row of the splitting table; why is printed when the row fails, so it should name the rule
// the row covers.
struct SplitCase {
    const char* why;
    std::string line;
    std::vector<std::string> texts; // as split, quotes removed, blanks inside quotes kept
};

// A comma together with the blanks around it is one separator, and a run of blanks alone is one
// too. A further comma makes an empty field: in "2,'1 ',1,,, 40.000" the three commas after the
// second 1 enclose two empty fields, giving six tokens. The two ends of a line differ: ",7" starts
// with an empty field, while "1,2," ends after the 2.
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
    // One vector serves all rows, so splitPsseTokens has to replace what an earlier call left. The
    // empty line, which follows a row with one token, passes only if it does.
    std::vector<PsseToken> tokens;
    for (const SplitCase& c : cases) {
        splitPsseTokens(c.line, tokens);
        std::vector<std::string> got;
        for (const PsseToken& t : tokens)
            got.emplace_back(t.text);
        EXPECT_EQ(got, c.texts) << c.why;
    }
}

// The splitter keeps blanks inside quotes, and readPsseText is what drops the outer ones: 'BUS 1
// ' is split with its three blanks and read as "BUS 1".
TEST(PsseTokens, TextFieldsLoseQuotesAndOuterBlanks) {
    struct Case {
        const char* why;
        std::string line;
        std::string text;
        // Also the expected return value of readPsseText. The choice is made for the text as a
        // whole: the bytes c3 b6 20 e9 hold a good UTF-8 pair, but the lone e9 is not UTF-8, so
        // every byte is converted singly and c3 b6 becomes c3 83 c2 b6.
        bool latin1 = false; // read as Latin-1
    };
    // A hex escape in a C++ literal takes in every hex digit that follows it. A new row with a
    // letter from a to f or a digit right after such a byte needs its literal cut in two there.
    const Case cases[] = {
        {"trailing blanks", "'BUS 1   '", "BUS 1"},
        {"leading blanks", "' G2'", "G2"},
        {"empty quoted", "''", ""},
        {"doubled single quote", "'O''HARE'", "O'HARE"},
        {"doubled double quote", "\"A \"\"B\"\"\"", "A \"B\""},
        {"UTF-8 kept", "'K\xc3\xb6ln'", "K\xc3\xb6ln", false},
        {"a Latin-1 name keeps its letter", "'B\xdcS 1'", "B\xc3\x9cS 1", true},
        {"Latin-1 e acute", "'Caf\xe9 Nord'", "Caf\xc3\xa9 Nord", true},
        {"every byte its letter", "'\xe9\xe8\xff'", "\xc3\xa9\xc3\xa8\xc3\xbf", true},
        {"a C1 byte too, no U+FFFD", "'\x80'", "\xc2\x80", true},
        {"a text not UTF-8 as a whole is Latin-1 throughout", "'\xc3\xb6 \xe9'", "\xc3\x83\xc2\xb6 \xc3\xa9", true},
        {"a cut UTF-8 sequence", "'K\xc3'", "K\xc3\x83", true},
    };
    std::vector<PsseToken> tokens;
    for (const Case& c : cases) {
        splitPsseTokens(c.line, tokens);
        // Stops the test before tokens[0] is used on an empty vector.
        ASSERT_EQ(tokens.size(), 1u) << c.why;
        // Differs from every expected text, so the '' row shows that an empty quoted text is
        // written over the old value, unlike an empty numeric field, which keeps it.
        std::string value = "default";
        EXPECT_EQ(readPsseText(tokens[0], value), c.latin1) << c.why;
        EXPECT_EQ(value, c.text) << c.why;
    }
}

// A field is read only when the whole token is a number of its type; anything else keeps the value and says why.
// An integer field takes a real whose value is whole; infinity is read only in a limit field.
TEST(PsseTokens, NumbersAreReadOnlyAsAWhole) {
    using R = PsseRead;
    const double inf = std::numeric_limits<double>::infinity();
    // Each row sends one token through three readers, because the same token may pass in one and
    // be refused in another: "-Inf" is Infinite for a double, NotANumber for an int and Read as a
    // limit.
    struct Case {
        const char* why;
        const char* token;
        R doubleRead;
        double asDouble; // from the start value 7
        R intRead;
        int asInt;   // from the start value 7
        R limitRead; // in a limit field: as doubleRead unless given
        // Rows whose limit is not read leave this out and so expect the start value back.
        double asLimit = 7.0;
    };
    // Whether a number is whole is judged by what is written, not by the rounded double: "1e-400"
    // reads as 0.0 but is NotAnInteger, while "1.5D2" is 150 and fits an int. Size is judged
    // separately, so "1e400" is OutOfRange as a double and BeyondInt as an int. The smallest int
    // is written as -2147483647 - 1 because 2147483648 itself does not fit a 32-bit int.
    const Case cases[] = {
        {"empty keeps the default", "", R::Blank, 7.0, R::Blank, 7, R::Blank},
        {"blank keeps the default", "  ", R::Blank, 7.0, R::Blank, 7, R::Blank},
        {"integer", "42", R::Read, 42.0, R::Read, 42, R::Read, 42.0},
        {"negative", "-3", R::Read, -3.0, R::Read, -3, R::Read, -3.0},
        {"plus sign", "+4", R::Read, 4.0, R::Read, 4, R::Read, 4.0},
        {"blanks around", " 2.5 ", R::Read, 2.5, R::NotAnInteger, 7, R::Read, 2.5},
        {"a real with a fraction is no integer", "1.05", R::Read, 1.05, R::NotAnInteger, 7, R::Read, 1.05},
        {"nor is one half", "1.5", R::Read, 1.5, R::NotAnInteger, 7, R::Read, 1.5},
        {"a whole real is its integer", "1.0", R::Read, 1.0, R::Read, 1, R::Read, 1.0},
        {"with a trailing point", "1.", R::Read, 1.0, R::Read, 1, R::Read, 1.0},
        {"with an exponent", "1E0", R::Read, 1.0, R::Read, 1, R::Read, 1.0},
        {"negative with zeros", "-2.000", R::Read, -2.0, R::Read, -2, R::Read, -2.0},
        {"a bus type as a real", "3.0", R::Read, 3.0, R::Read, 3, R::Read, 3.0},
        {"negative zero", "-0.0", R::Read, -0.0, R::Read, 0, R::Read, -0.0},
        {"whole through its exponent", "1.5D2", R::Read, 150.0, R::Read, 150, R::Read, 150.0},
        {"lower e and plus", "2.5e+1", R::Read, 25.0, R::Read, 25, R::Read, 25.0},
        {"the largest int as a real", "2147483647.0", R::Read, 2147483647.0, R::Read, 2147483647, R::Read,
         2147483647.0},
        {"the smallest int as a real", "-2.147483648E9", R::Read, -2147483648.0, R::Read, -2147483647 - 1, R::Read,
         -2147483648.0},
        {"a whole real beyond 32 bits", "2147483648.0", R::Read, 2147483648.0, R::BeyondInt, 7, R::Read, 2147483648.0},
        {"just off a whole number", "2147483646.5", R::Read, 2147483646.5, R::NotAnInteger, 7, R::Read, 2147483646.5},
        {"leading point", ".95", R::Read, 0.95, R::NotAnInteger, 7, R::Read, 0.95},
        {"negative leading point", "-.1", R::Read, -0.1, R::NotAnInteger, 7, R::Read, -0.1},
        {"trailing point", "5.", R::Read, 5.0, R::Read, 5, R::Read, 5.0},
        {"Fortran exponent", "1.00000E-3", R::Read, 0.001, R::NotAnInteger, 7, R::Read, 0.001},
        {"exponent without point", "33E-3", R::Read, 0.033, R::NotAnInteger, 7, R::Read, 0.033},
        {"letter O for a zero", "0.O5403", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"letter l for a one", "2l.7", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"a letter inside", "2x32.4", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"trailing letter", "1.0l9", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"a letter after an integer", "1x", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"trailing letters", "12abc", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"dangling exponent", "3E", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"two points", "1.2.3", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"not a number", "abc", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"a bus type letter", "Z", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"only a sign", "-", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"only a point", ".", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"NaN is no number", "nan", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"nor in a limit", "-NaN", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"unlimited as other tools write it", "-Inf", R::Infinite, 7.0, R::NotANumber, 7, R::Read, -inf},
        {"inf", "inf", R::Infinite, 7.0, R::NotANumber, 7, R::Read, inf},
        {"INF", "INF", R::Infinite, 7.0, R::NotANumber, 7, R::Read, inf},
        {"infinity", "+infinity", R::Infinite, 7.0, R::NotANumber, 7, R::Read, inf},
        {"infinite spelled otherwise", "infinite", R::NotANumber, 7.0, R::NotANumber, 7, R::NotANumber},
        {"int beyond 32 bits", "2147483648", R::Read, 2147483648.0, R::BeyondInt, 7, R::Read, 2147483648.0},
        {"the largest int", "2147483647", R::Read, 2147483647.0, R::Read, 2147483647, R::Read, 2147483647.0},
        {"far beyond 64 bits", "99999999999999999999", R::Read, 1e20, R::BeyondInt, 7, R::Read, 1e20},
        {"beyond the range of a double", "1e400", R::OutOfRange, 7.0, R::BeyondInt, 7, R::OutOfRange},
        {"negative beyond the range", "-0.5D+309", R::OutOfRange, 7.0, R::BeyondInt, 7, R::OutOfRange},
        {"below the smallest double is zero", "1e-400", R::Read, 0.0, R::NotAnInteger, 7, R::Read, 0.0},
        {"a small number written long", "0.000001e-320", R::Read, 0.0, R::NotAnInteger, 7, R::Read, 0.0},
    };
    for (const Case& c : cases) {
        // No row reads as 7, so finding 7 afterwards means the reader did not write. A new row
        // should avoid that number.
        double d = 7.0;
        EXPECT_EQ(readPsseDouble(c.token, d), c.doubleRead) << c.why;
        // The comparison is exact, so "33E-3" must give the very double the compiler makes of
        // 0.033, not one close to it.
        EXPECT_EQ(d, c.asDouble) << c.why;
        int i = 7;
        EXPECT_EQ(readPsseInt(c.token, i), c.intRead) << c.why;
        EXPECT_EQ(i, c.asInt) << c.why;
        double l = 7.0;
        EXPECT_EQ(readPsseLimit(c.token, l), c.limitRead) << c.why;
        EXPECT_EQ(l, c.asLimit) << c.why;
    }
}

// The type of each pointer decides how its token is read: 12 goes to the int, 'N  ' to the string
// without its blanks, and 3.5, the fourth token, to y.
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

// No writer quotes a number: quoted text in a numeric field is refused, whatever it holds, and keeps the value; a
// text field takes it. isPsseReal tells the numbers written as reals, which no writer puts in an ID.
TEST(PsseTokens, QuotedTextIsNoNumber) {
    std::vector<PsseToken> tokens;
    splitPsseTokens("'1 ', '', \"2.5\", 3", tokens);
    ASSERT_EQ(tokens.size(), 4u);
    // The first three tokens were quoted. The one at index 1 is empty, yet a numeric target
    // reports Quoted and not Blank, so the quotes count before the content.
    for (size_t k = 0; k < 3; ++k) {
        int i = 7;
        double x = 7.0;
        std::string text = "keep";
        EXPECT_EQ(assignPsseToken(tokens[k], &i), PsseRead::Quoted) << k;
        EXPECT_EQ(assignPsseToken(tokens[k], &x), PsseRead::Quoted) << k;
        EXPECT_EQ(assignPsseToken(tokens[k], &text), PsseRead::Read) << k;
        EXPECT_EQ(i, 7);
        EXPECT_EQ(x, 7.0);
        EXPECT_EQ(text, std::string(trimView(tokens[k].text)));
    }
    // The unquoted 3 from the same line shows that the refusals above come from the quotes alone.
    int i = 7;
    EXPECT_EQ(assignPsseToken(tokens[3], &i), PsseRead::Read);
    EXPECT_EQ(i, 3);
    EXPECT_STREQ(psseReadMessage(PsseRead::Quoted), "Text in quotes where a number is read");

    // A point or an exponent makes a real, provided digits go with it: "1E0" counts, "E1" does
    // not. Outer blanks do not matter.
    for (const char* real : {"0.04699", "1.", ".5", "1E0", "-2.5D3", " 1.0 "})
        EXPECT_TRUE(isPsseReal(real)) << real;
    for (const char* other : {"1", "12", "-3", "B", "1A", "", "E1"})
        EXPECT_FALSE(isPsseReal(other)) << other;
}

// A quote that does not close on its line takes the rest of the line, fields, slashes and all: the token says it is
// open, and no field takes it, text or number. A doubled quote is a quote inside the text, not its end.
TEST(PsseTokens, AQuoteLeftOpenIsToldAndReadByNoField) {
    // In the third row the lone quote comes after six fields, so token 6 holds ",26.0". Only the
    // kind of quote that opened a text can close it, which leaves "mixed', 3 open to its end.
    const struct {
        const char* line;
        size_t token; // the last token, which is the open one when open
        bool open;
    } cases[] = {
        {"2,'1,1,1,1,50.0", 1, true},
        {"2,'1',1,'50.0, 20.0 / comment", 3, true},
        {"152,1,1.0,1.0,0,100.0,',26.0", 6, true},
        {"'O''HARE", 0, true},
        {"'ends in a doubled quote''", 0, true},
        {"'O''HARE', 5", 0, false},
        {"\"A\", 'B'", 1, false},
        {"\"mixed', 3", 0, true},
    };
    std::vector<PsseToken> tokens;
    for (const auto& c : cases) {
        splitPsseTokens(c.line, tokens);
        // Checks every token, so that the fields before an open quote are not marked open as well.
        for (size_t k = 0; k < tokens.size(); ++k)
            EXPECT_EQ(tokens[k].open, c.open && k == c.token) << c.line << " token " << k;
        // Guards the indexing below; a failure here ends the whole test, not just this row.
        ASSERT_LT(c.token, tokens.size()) << c.line;
        if (!c.open)
            continue;
        EXPECT_EQ(c.token + 1, tokens.size()) << c.line << ": the open quote runs to the end";
        int i = 7;
        double x = 7.0;
        std::string text = "keep";
        // An open token also began with a quote, but OpenQuote is reported rather than Quoted, and
        // even the text target, which takes closed quotes, keeps its value.
        EXPECT_EQ(assignPsseToken(tokens[c.token], &i), PsseRead::OpenQuote) << c.line;
        EXPECT_EQ(assignPsseToken(tokens[c.token], &x), PsseRead::OpenQuote) << c.line;
        EXPECT_EQ(assignPsseToken(tokens[c.token], &text), PsseRead::OpenQuote) << c.line;
        EXPECT_EQ(i, 7);
        EXPECT_EQ(x, 7.0);
        EXPECT_EQ(text, "keep");
    }
    // Compares the characters, not the pointers, so rewording the message means changing this line
    // too.
    EXPECT_STREQ(psseReadMessage(PsseRead::OpenQuote), "A quote left open");
}

// The result begins right after the slash, with its leading blank kept, and later slashes belong
// to it, as in PSS/E. The slash in 'a/b' is passed over, and a line without a comment gives an
// empty text.
TEST(PsseTokens, CommentStartsAtTheFirstSlashOutsideQuotes) {
    EXPECT_EQ(psseLineComment("0, 100.0 / PSS/E-30.0, date"), " PSS/E-30.0, date");
    EXPECT_EQ(psseLineComment("'a/b', 1 / c"), " c");
    EXPECT_EQ(psseLineComment("no comment"), "");
}

} // namespace
} // namespace ondrix
