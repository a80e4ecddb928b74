#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ondrix {

// One field of a record line, as PSS/E's list-directed reading sees it. The view points into the line.
struct PsseToken {
    std::string_view text; // without its quotes
    bool quoted = false;
    char quote = 0;             // the quote character of quoted text, ' or "
    bool doubledQuotes = false; // a quoted text holding '' or "" (one quote character each)
    bool open = false;          // a quote that is not closed on its line: the text runs to the line's end
};

// Splits one record line into its fields: commas or runs of blanks separate fields, two commas in a row give an
// empty field, quoted text (' or ") may hold commas, blanks and slashes, and a '/' outside quotes ends the record. A
// quote left open takes the rest of the line as its text (the token tells it is open).
// The result is written into `tokens` (cleared first) so that a caller can reuse its storage line after line.
void splitPsseTokens(std::string_view line, std::vector<PsseToken>& tokens);

// The part of a line after the first '/' outside quotes (empty when there is none).
std::string_view psseLineComment(std::string_view line);

// How one numeric field was read. A field is read only when the whole token is a number of the forms PSS/E writes
// (sign, digits, a decimal point, an exponent with E or D); an empty field keeps the value, as PSS/E keeps a default.
// An integer field also takes a real whose value is whole ("1.0", "1.", "1E0"), as some writers put integers. A
// limit field (readPsseLimit) also takes Inf or Infinity (any case, signed), which other tools write for an
// unlimited value; anywhere else infinity is refused, and NaN is no number. No writer quotes a number: a quoted
// token in a numeric field is text that a record which lost a field pushed there, and is refused (Quoted).
enum class PsseRead {
    Read,
    Blank,        // empty: the value is kept
    NotANumber,   // "0.O5403", "2x32.4", "nan": the value is kept
    NotAnInteger, // a real that is not whole in an integer field
    OutOfRange,   // a real beyond the range of a double
    BeyondInt,    // an integer beyond 32 bits
    Infinite,     // Inf in a field that is no limit
    Quoted,       // text in quotes, whatever it holds
    OpenQuote,    // a quote not closed on its line, in any field: it took the fields after it
};

// The fault's message text ("Not a number", ...); empty for Read and Blank.
const char* psseReadMessage(PsseRead result);

PsseRead readPsseInt(std::string_view token, int& value);
PsseRead readPsseDouble(std::string_view token, double& value);
// A bound: a reactive or active power limit, a rating, a tap or voltage limit.
PsseRead readPsseLimit(std::string_view token, double& value);
// A text field takes the trimmed text (also when empty); doubled quotes inside quoted text become one. A text that
// is not valid UTF-8 is read as Latin-1, so each byte keeps its letter; the result tells whether it was.
bool readPsseText(const PsseToken& token, std::string& value);

// True when the token holds a number (and nothing else but blanks).
bool isPsseNumber(std::string_view token);
// True when the token holds a number written with a decimal point or an exponent, as writers put reals.
bool isPsseReal(std::string_view token);

// A field reference: into which field a token goes and how it is read.
using PsseType = std::variant<int*, double*, std::string*>;

PsseRead assignPsseToken(const PsseToken& token, const PsseType& field);
// Splits `line` and assigns token i to field i, for as many tokens as there are fields; the first field that cannot
// be read stops the line and is returned (Read when every field was read).
PsseRead parsePsseLine(std::string_view line, const std::vector<PsseType>& order);

// Small text helpers shared by the reader.
std::string_view trimView(std::string_view text);
void trim(std::string& text);
std::string toLower(std::string_view text);
bool contains(std::string_view text, std::string_view part);
std::vector<std::string> splitString(std::string_view text, std::string_view separator);
bool replaceAll(std::string& text, std::string_view from, std::string_view to);

} // namespace ondrix
