#pragma once

#include <cstddef>
#include <string>

namespace ondrix {

// Texts read from files come in any encoding, while Python reads every text it is handed as UTF-8 and raises on the
// first bad byte. Each byte that starts no valid UTF-8 sequence (overlong forms, surrogates and code points beyond
// U+10FFFF included) becomes U+FFFD; a valid text is left as it is.
void makeValidUtf8(std::string& text);
std::string validUtf8(std::string text);
bool isValidUtf8(const std::string& text);
// An excerpt for a message: the text as validUtf8 makes it, cut at a character boundary to at most max_bytes and
// ended by "..." when it was longer.
std::string shortText(std::string text, std::size_t max_bytes);
// How much of an offending line or text a message quotes.
inline constexpr std::size_t kQuotedBytes = 80;
// Each byte as the Latin-1 letter of its value, written in UTF-8: every byte keeps its letter.
std::string latin1ToUtf8(const std::string& text);

} // namespace ondrix
