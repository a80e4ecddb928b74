#pragma once

#include <string>

namespace ondrix {

// Texts read from files come in any encoding, while Python reads every text it is handed as UTF-8 and raises on the
// first bad byte. Each byte that starts no valid UTF-8 sequence (overlong forms, surrogates and code points beyond
// U+10FFFF included) becomes U+FFFD; a valid text is left as it is.
void makeValidUtf8(std::string& text);
std::string validUtf8(std::string text);
bool isValidUtf8(const std::string& text);
// Each byte as the Latin-1 letter of its value, written in UTF-8: every byte keeps its letter.
std::string latin1ToUtf8(const std::string& text);

} // namespace ondrix
