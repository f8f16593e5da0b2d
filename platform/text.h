// Text in the system is UTF-16 (std::u16string), compared code unit by code
// unit. The chat wire carries UTF-8; this is the one place that converts,
// and the one place that decides what UTF-8 is and how letter case is
// ignored where a protocol ignores it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvesk {

// UTF-8 as RFC 3629 has it (no overlong form, no surrogate, nothing past
// U+10FFFF), taken a byte at a time, so that a text that comes in pieces
// (the frames of one WebSocket message) is checked as one.
class Utf8Decoder {
 public:
  enum class Step {
    kMore,      // the byte began or went on with a character
    kChar,      // the byte ended a character: codePoint()
    kBadByte,   // the byte can begin no character; it is used up
    kCutShort,  // the character begun before ends here, unfinished; the byte
                // is not used up and begins what comes next
  };

  Step Take(unsigned char b) {
    if (need_ == 0) {
      if (b < 0x80) {
        codePoint_ = b;
        return Step::kChar;
      }
      if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
        codePoint_ = b & 0x1Fu;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        codePoint_ = b & 0x0Fu;
        if (b == 0xE0) low_ = 0xA0;   // no overlong forms
        if (b == 0xED) high_ = 0x9F;  // no surrogates
      } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        codePoint_ = b & 0x07u;
        if (b == 0xF0) low_ = 0x90;
        if (b == 0xF4) high_ = 0x8F;  // nothing above U+10FFFF
      } else {
        return Step::kBadByte;
      }
      return Step::kMore;
    }
    const bool fits = b >= low_ && b <= high_;
    low_ = 0x80;
    high_ = 0xBF;
    if (!fits) {
      need_ = 0;
      return Step::kCutShort;
    }
    codePoint_ = (codePoint_ << 6) | (b & 0x3Fu);
    return --need_ == 0 ? Step::kChar : Step::kMore;
  }

  // Checks the bytes where the ones before left off; false at the first
  // byte that cannot stand where it stands.
  bool TakeAll(std::string_view bytes) {
    for (const char c : bytes) {
      const Step step = Take(static_cast<unsigned char>(c));
      if (step == Step::kBadByte || step == Step::kCutShort) return false;
    }
    return true;
  }

  char32_t codePoint() const { return codePoint_; }
  // True between a character's first byte and its last.
  bool inCharacter() const { return need_ > 0; }

 private:
  char32_t codePoint_ = 0;
  int need_ = 0;                              // continuation bytes still due
  unsigned char low_ = 0x80, high_ = 0xBF;  // the range of the next one
};

// True when the bytes are UTF-8 from the first to the last, no character cut.
bool IsWholeUtf8(std::string_view bytes);

// UTF-8 to UTF-16. Every invalid sequence, and a character cut short at the
// end of the input, becomes one U+FFFD; nothing is reported.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Appends one code point (at most U+10FFFF, no surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// ASCII letters in lower case, every other unit as it is: for the names a
// protocol compares without regard to case (schemes, hosts, header names).
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Comparisons that ignore the case of ASCII letters, and only theirs.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);
bool StartsWithIgnoringAsciiCase(std::u16string_view s, std::u16string_view prefix);

// Widens plain ASCII (the output of printf-style formatting of numbers).
std::u16string AsciiToUtf16(std::string_view ascii);

}  // namespace tolvesk
