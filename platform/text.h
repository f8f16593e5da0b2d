// Text in the system is UTF-16 (std::u16string), compared code unit by code
// unit. The chat wire carries UTF-8; this is the one place that converts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvesk {

// UTF-8 to UTF-16. Every invalid sequence, and a character cut short at the
// end of the input, becomes one U+FFFD; nothing is reported.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Appends one code point (at most U+10FFFF, no surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Widens plain ASCII (the output of printf-style formatting of numbers).
std::u16string AsciiToUtf16(std::string_view ascii);

}  // namespace tolvesk
