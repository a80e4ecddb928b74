#include "io/psse_tokens.h"

#include "core/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace ondrix {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

size_t skipBlanks(std::string_view line, size_t pos) {
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    return pos;
}

// The parts of a token that is one number as a whole: [sign] digits [. digits] [(E|e|D|d) [sign] digits], with at
// least one mantissa digit. False for anything else.
struct NumberParts {
    size_t intBegin = 0; // first digit of the integer part
    size_t intEnd = 0;   // end of the integer part
    size_t fracEnd = 0;  // end of the mantissa
    bool hasPoint = false;
    bool hasExponent = false;
};

bool splitNumber(std::string_view t, NumberParts& p) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    p.intBegin = i;
    size_t mantissaDigits = 0;
    while (i < t.size() && isDigit(t[i])) {
        ++i;
        ++mantissaDigits;
    }
    p.intEnd = i;
    if (i < t.size() && t[i] == '.') {
        p.hasPoint = true;
        ++i;
        while (i < t.size() && isDigit(t[i])) {
            ++i;
            ++mantissaDigits;
        }
    }
    p.fracEnd = i;
    if (mantissaDigits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
        p.hasExponent = true;
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < t.size() && isDigit(t[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    return i == t.size();
}

// Whether a number that from_chars finds out of range is too large (not too small): the decimal order of its first
// significant digit, from the digits and the exponent, is positive.
bool overflows(std::string_view t, const NumberParts& p) {
    long long order = 0;
    size_t first = p.intBegin;
    while (first < p.fracEnd && (t[first] == '0' || t[first] == '.'))
        ++first;
    if (first == p.fracEnd)
        return false; // all zeros
    order = first < p.intEnd ? static_cast<long long>(p.intEnd - first) : -static_cast<long long>(first - p.intEnd);
    if (p.hasExponent) {
        size_t e = p.fracEnd + 1;
        const bool negative = t[e] == '-';
        if (t[e] == '+' || t[e] == '-')
            ++e;
        long long exponent = 0;
        for (; e < t.size() && exponent < 100000; ++e)
            exponent = exponent * 10 + (t[e] - '0');
        order += negative ? -exponent : exponent;
    }
    return order > 0;
}

} // namespace

std::string_view trimView(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

void splitPsseTokens(std::string_view line, std::vector<PsseToken>& tokens) {
    tokens.clear();
    const size_t n = line.size();
    size_t pos = skipBlanks(line, 0);
    while (pos < n) {
        const char c = line[pos];
        if (c == ',') {
            // A comma at the start of a field closes an empty field.
            tokens.push_back(PsseToken{});
            pos = skipBlanks(line, pos + 1);
            continue;
        }
        if (c == '/')
            break;
        PsseToken token;
        if (c == '\'' || c == '"') {
            token.quoted = true;
            token.quote = c;
            const size_t begin = pos + 1;
            size_t end = begin;
            while (true) {
                const size_t close = line.find(c, end);
                if (close == std::string_view::npos) {
                    // Unterminated text runs to the end of the line.
                    token.open = true;
                    end = n;
                    pos = n;
                    break;
                }
                if (close + 1 < n && line[close + 1] == c) {
                    token.doubledQuotes = true;
                    end = close + 2;
                    continue;
                }
                end = close;
                pos = close + 1;
                break;
            }
            token.text = line.substr(begin, end - begin);
        } else {
            const size_t begin = pos;
            while (pos < n && line[pos] != ',' && line[pos] != '/' && !isBlank(line[pos]))
                ++pos;
            token.text = line.substr(begin, pos - begin);
        }
        tokens.push_back(token);
        pos = skipBlanks(line, pos);
        if (pos < n && line[pos] == ',')
            pos = skipBlanks(line, pos + 1);
    }
}

std::string_view psseLineComment(std::string_view line) {
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '/') {
            return line.substr(i + 1);
        }
    }
    return {};
}

const char* psseReadMessage(PsseRead result) {
    switch (result) {
    case PsseRead::NotANumber:
        return "Not a number";
    case PsseRead::NotAnInteger:
        return "Not an integer";
    case PsseRead::OutOfRange:
        return "Number out of range";
    case PsseRead::BeyondInt:
        return "Integer beyond 32 bits";
    case PsseRead::Infinite:
        return "Infinite value in a field that is no limit";
    case PsseRead::Quoted:
        return "Text in quotes where a number is read";
    case PsseRead::OpenQuote:
        return "A quote left open";
    default:
        return "";
    }
}

namespace {

// A real as a whole token. Inf and Infinity are read only when `limit`; `underflow` tells a number below the
// smallest double, read as zero.
PsseRead readReal(std::string_view t, const NumberParts& p, bool isNumber, bool limit, double& value, bool& underflow) {
    underflow = false;
    if (!isNumber) {
        // Other tools write an unlimited value as Inf (MATPOWER's reactive limits, for one).
        const size_t sign = t[0] == '+' || t[0] == '-' ? 1 : 0;
        const std::string word = toLower(t.substr(sign));
        if (word != "inf" && word != "infinity")
            return PsseRead::NotANumber;
        if (!limit)
            return PsseRead::Infinite;
        value = t[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return PsseRead::Read;
    }
    // from_chars takes no '+' and no Fortran 'D' exponent: copy the number into a small buffer and fix both. A
    // longer token (hundreds of digits) is copied whole into a text of its own.
    char small[64];
    std::string large;
    char* buf = small;
    if (t.size() > sizeof(small)) {
        large.resize(t.size());
        buf = &large[0];
    }
    size_t k = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (i == 0 && c == '+')
            continue;
        buf[k++] = (c == 'd' || c == 'D') ? 'e' : c;
    }
    double v = 0.0;
    const auto res = std::from_chars(buf, buf + k, v);
    if (res.ec == std::errc::result_out_of_range) {
        if (overflows(t, p))
            return PsseRead::OutOfRange;
        v = buf[0] == '-' ? -0.0 : 0.0; // below the smallest double: as good as zero
        underflow = true;
    } else if (res.ec != std::errc() || res.ptr != buf + k) {
        return PsseRead::NotANumber;
    }
    value = v;
    return PsseRead::Read;
}

PsseRead readDouble(std::string_view token, double& value, bool limit) {
    const std::string_view t = trimView(token);
    if (t.empty())
        return PsseRead::Blank;
    NumberParts p;
    const bool isNumber = splitNumber(t, p);
    bool underflow = false;
    return readReal(t, p, isNumber, limit, value, underflow);
}

} // namespace

PsseRead readPsseInt(std::string_view token, int& value) {
    const std::string_view t = trimView(token);
    if (t.empty())
        return PsseRead::Blank;
    NumberParts p;
    if (!splitNumber(t, p))
        return PsseRead::NotANumber;
    long long v = 0;
    if (p.hasPoint || p.hasExponent) {
        // A writer that puts every number as a real ("3.0", "1.", "1E0"): a whole value is that integer.
        double real = 0.0;
        bool underflow = false;
        const PsseRead r = readReal(t, p, true, false, real, underflow);
        if (r == PsseRead::OutOfRange)
            return PsseRead::BeyondInt;
        if (r != PsseRead::Read || underflow || real != std::trunc(real))
            return PsseRead::NotAnInteger;
        if (real > std::numeric_limits<int>::max() || real < std::numeric_limits<int>::min())
            return PsseRead::BeyondInt;
        v = static_cast<long long>(real);
    } else {
        // from_chars takes a '-' but no '+'.
        const size_t b = t[0] == '+' ? 1 : 0;
        const auto res = std::from_chars(t.data() + b, t.data() + p.intEnd, v);
        if (res.ec != std::errc() || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
            return PsseRead::BeyondInt;
    }
    value = static_cast<int>(v);
    return PsseRead::Read;
}

PsseRead readPsseDouble(std::string_view token, double& value) {
    return readDouble(token, value, false);
}

PsseRead readPsseLimit(std::string_view token, double& value) {
    return readDouble(token, value, true);
}

bool readPsseText(const PsseToken& token, std::string& value) {
    const std::string_view t = trimView(token.text);
    if (!token.doubledQuotes) {
        value.assign(t.data(), t.size());
    } else {
        value.clear();
        for (size_t i = 0; i < t.size(); ++i) {
            value.push_back(t[i]);
            if ((t[i] == '\'' || t[i] == '"') && i + 1 < t.size() && t[i + 1] == t[i])
                ++i;
        }
    }
    // Names of older files are often Latin-1, while every text a grid keeps must read in Python as UTF-8. A text
    // that is valid UTF-8 is taken as that (a Latin-1 name rarely is).
    if (isValidUtf8(value))
        return false;
    value = latin1ToUtf8(value);
    return true;
}

bool isPsseNumber(std::string_view token) {
    NumberParts p;
    return splitNumber(trimView(token), p);
}

bool isPsseReal(std::string_view token) {
    NumberParts p;
    return splitNumber(trimView(token), p) && (p.hasPoint || p.hasExponent);
}

PsseRead assignPsseToken(const PsseToken& token, const PsseType& field) {
    if (token.open)
        return PsseRead::OpenQuote;
    if (token.quoted && field.index() != 2)
        return PsseRead::Quoted;
    switch (field.index()) {
    case 0:
        return readPsseInt(token.text, *std::get<0>(field));
    case 1:
        return readPsseDouble(token.text, *std::get<1>(field));
    default:
        readPsseText(token, *std::get<2>(field));
        return PsseRead::Read;
    }
}

PsseRead parsePsseLine(std::string_view line, const std::vector<PsseType>& order) {
    std::vector<PsseToken> tokens;
    splitPsseTokens(line, tokens);
    const size_t count = std::min(tokens.size(), order.size());
    for (size_t i = 0; i < count; ++i) {
        const PsseRead r = assignPsseToken(tokens[i], order[i]);
        if (r != PsseRead::Read && r != PsseRead::Blank)
            return r;
    }
    return PsseRead::Read;
}

void trim(std::string& text) {
    const std::string_view t = trimView(text);
    text = std::string(t);
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::vector<std::string> splitString(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

bool replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty())
        return false;
    bool found = false;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
        found = true;
    }
    return found;
}

} // namespace ondrix
