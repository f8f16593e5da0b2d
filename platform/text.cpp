/*
 * Turns UTF-8 into UTF-16 and back, and compares text without regard to ASCII case. The
 * conversions report no errors: a broken sequence becomes U+FFFD and the rest goes on, so a caller
 * that must refuse bad UTF-8 asks IsWholeUtf8. Both readers of UTF-8 leave the judging of
 * sequences to Utf8Decoder.
 */
#include "platform/text.h"

namespace tolvesk {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
  // Never more units than bytes: write into a buffer of that size, then cut.
  std::u16string out(in.size(), u'\0');
  char16_t* o = out.data();
  Utf8Decoder decoder;
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(in[i]);
    // Inside a character even an ASCII byte must go to the decoder, which has to see the sequence
    // cut short.
    if (b < 0x80 && !decoder.inCharacter()) {
      *o++ = b;
      ++i;
      continue;
    }
    // The longest valid prefix of a sequence counts as one invalid
    // sequence; the byte that ends it early begins the next.
    switch (decoder.Take(b)) {
      case Utf8Decoder::Step::kMore:
        ++i;
        break;
      case Utf8Decoder::Step::kChar: {
        // U+1F600 leaves 0xF600 after the subtraction below, giving 0xD83D and 0xDE00.
        char32_t cp = decoder.codePoint();
        if (cp < 0x10000) {
          *o++ = static_cast<char16_t>(cp);
        } else {
          // Four bytes give two units.
          cp -= 0x10000;
          *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
          *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        ++i;
        break;
      }
      case Utf8Decoder::Step::kBadByte:
        *o++ = kReplacement;
        ++i;
        break;
      // i stays, so the byte is read again: E2 82 41 gives one U+FFFD and then A.
      case Utf8Decoder::Step::kCutShort:
        *o++ = kReplacement;
        break;
    }
  }
  if (decoder.inCharacter()) *o++ = kReplacement;
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

bool IsWholeUtf8(std::string_view bytes) {
  Utf8Decoder decoder;
  // Input that stops inside a character is caught by the second test.
  return decoder.TakeAll(bytes) && !decoder.inCharacter();
}

// Expects a real code point: surrogates and values above 0x10FFFF are not checked. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  // Three bytes a unit is the most needed, since a pair of units makes four.
  out.reserve(in.size() * 3);
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    // A high surrogate joins only a low one right after it; one left alone, also at the end of
    // input, becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

bool StartsWithIgnoringAsciiCase(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(s[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

// Widens byte by byte without decoding, so the input has to be ASCII.
std::u16string AsciiToUtf16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace tolvesk
