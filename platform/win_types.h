// Plain value types shared by the core and the window side: colours, font
// descriptions and rectangles as the stored file and the drawing know them.
// No Qt and no window system here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvesk {

// 0x00BBGGRR: red in bits 0-7, green 8-15, blue 16-23.
using COLORREF = std::uint32_t;

constexpr COLORREF Rgb(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

// A font description with the 92-byte layout the configuration file stores:
// five int32, eight bytes, then 32 UTF-16 units of face name. It is always
// written and read field by field (see logfont_bytes), never as raw memory,
// so the file does not depend on a compiler's padding.
struct LOGFONTW {
  std::int32_t lfHeight = 0;
  std::int32_t lfWidth = 0;
  std::int32_t lfEscapement = 0;
  std::int32_t lfOrientation = 0;
  std::int32_t lfWeight = 0;
  std::uint8_t lfItalic = 0;
  std::uint8_t lfUnderline = 0;
  std::uint8_t lfStrikeOut = 0;
  std::uint8_t lfCharSet = 0;
  std::uint8_t lfOutPrecision = 0;
  std::uint8_t lfClipPrecision = 0;
  std::uint8_t lfQuality = 0;
  std::uint8_t lfPitchAndFamily = 0;
  char16_t lfFaceName[32] = {};

  friend bool operator==(const LOGFONTW&, const LOGFONTW&) = default;
};

constexpr std::size_t kLogFontBytes = 92;

// Field-by-field little-endian encoding of the 92-byte layout.
void WriteLogFont(const LOGFONTW& font, std::uint8_t out[kLogFontBytes]);
LOGFONTW ReadLogFont(const std::uint8_t in[kLogFontBytes]);

// Sets the face name, cut to 31 units so the terminating zero always fits.
void SetFaceName(LOGFONTW& font, const char16_t* face);

// The value, or the nearest int32 when it lies beyond them. Arithmetic on
// values from a file or the screen is done in 64 bits and brought back here,
// so a hand-made file cannot overflow it.
constexpr std::int32_t ClampToInt32(std::int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(v);
}

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  // Saturating: (INT_MIN, INT_MIN, INT_MAX, INT_MAX) is INT_MAX wide.
  std::int32_t Width() const { return ClampToInt32(std::int64_t{right} - left); }
  std::int32_t Height() const { return ClampToInt32(std::int64_t{bottom} - top); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A window's outer rectangle `outer` as it may be applied on a screen whose
// available area is `area`: the same position, the width and height at most
// the area's (an empty area bounds nothing), the right and bottom edges
// following from them without overflow.
Rect FitSizeWithin(const Rect& outer, const Rect& area);

// MulDiv: a * b / c rounded to the nearest integer (halves away from zero),
// -1 when c is 0 or the result does not fit in 32 bits, as the platform's
// integer helper answers.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

}  // namespace tolvesk
