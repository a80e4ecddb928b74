#include "io/psse_tokens.h"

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

// Length of the longest leading number of `t` (sign, digits, point, digits, exponent), 0 when there is none.
// `intEnd` is where the integer part ends.
size_t numberLength(std::string_view t, size_t& intEnd) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    size_t mantissaDigits = 0;
    while (i < t.size() && isDigit(t[i])) {
        ++i;
        ++mantissaDigits;
    }
    intEnd = i;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i])) {
            ++i;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
        size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-'))
            ++j;
        size_t expDigits = 0;
        while (j < t.size() && isDigit(t[j])) {
            ++j;
            ++expDigits;
        }
        if (expDigits > 0)
            i = j;
    }
    return i;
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
            const size_t begin = pos + 1;
            size_t end = begin;
            while (true) {
                const size_t close = line.find(c, end);
                if (close == std::string_view::npos) {
                    // Unterminated text runs to the end of the line.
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

void readPsseInt(std::string_view token, int& value) {
    const std::string_view t = trimView(token);
    if (t.empty())
        return;
    size_t intEnd = 0;
    const size_t b = (t[0] == '+') ? 1 : 0;
    // No number at all, or a number without integer digits (".5", "-.5"), reads as 0.
    if (numberLength(t, intEnd) == 0 || intEnd == b || (t[b] == '-' && intEnd == b + 1)) {
        value = 0;
        return;
    }
    long long v = 0;
    const auto res = std::from_chars(t.data() + b, t.data() + intEnd, v);
    if (res.ec != std::errc() || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) {
        value = 0;
        return;
    }
    value = static_cast<int>(v);
}

void readPsseDouble(std::string_view token, double& value) {
    const std::string_view t = trimView(token);
    if (t.empty())
        return;
    size_t intEnd = 0;
    const size_t len = numberLength(t, intEnd);
    if (len == 0) {
        value = 0.0;
        return;
    }
    // from_chars takes no '+' and no Fortran 'D' exponent: copy the number into a small buffer and fix both.
    char buf[64];
    size_t k = 0;
    for (size_t i = 0; i < len && k < sizeof(buf); ++i) {
        const char c = t[i];
        if (i == 0 && c == '+')
            continue;
        buf[k++] = (c == 'd' || c == 'D') ? 'e' : c;
    }
    double v = 0.0;
    const auto res = std::from_chars(buf, buf + k, v);
    if (res.ec == std::errc::result_out_of_range) {
        v = (buf[0] == '-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else if (res.ec != std::errc()) {
        v = 0.0;
    }
    value = v;
}

void readPsseText(const PsseToken& token, std::string& value) {
    const std::string_view t = trimView(token.text);
    if (!token.doubledQuotes) {
        value.assign(t.data(), t.size());
        return;
    }
    value.clear();
    for (size_t i = 0; i < t.size(); ++i) {
        value.push_back(t[i]);
        if ((t[i] == '\'' || t[i] == '"') && i + 1 < t.size() && t[i + 1] == t[i])
            ++i;
    }
}

bool isPsseNumber(std::string_view token) {
    const std::string_view t = trimView(token);
    size_t intEnd = 0;
    const size_t len = numberLength(t, intEnd);
    return len > 0 && len == t.size();
}

void assignPsseToken(const PsseToken& token, const PsseType& field) {
    switch (field.index()) {
    case 0:
        readPsseInt(token.text, *std::get<0>(field));
        break;
    case 1:
        readPsseDouble(token.text, *std::get<1>(field));
        break;
    case 2:
        readPsseText(token, *std::get<2>(field));
        break;
    }
}

void parsePsseLine(std::string_view line, const std::vector<PsseType>& order) {
    std::vector<PsseToken> tokens;
    splitPsseTokens(line, tokens);
    const size_t count = std::min(tokens.size(), order.size());
    for (size_t i = 0; i < count; ++i)
        assignPsseToken(tokens[i], order[i]);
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
