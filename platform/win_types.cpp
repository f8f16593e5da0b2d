/*
 * Packs font descriptions into fixed bytes and does small integer sums whose results must fit 32
 * bits. WriteLogFont and ReadLogFont walk a pointer through the same field order; nothing in the
 * bytes marks a field, so a change to one needs the same change in the other. MulDiv and
 * FitSizeWithin compute in 64 bits before narrowing.
 */
#include "platform/win_types.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace tolvesk {
namespace {

void PutI32(std::uint8_t*& p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(u >> (8 * i));
}

// Built unsigned because the fourth byte reaches the sign bit: F4 FF FF FF reads back as -12.
std::int32_t GetI32(const std::uint8_t*& p) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(*p++) << (8 * i);
  return static_cast<std::int32_t>(u);
}

}  // namespace

void WriteLogFont(const LOGFONTW& f, std::uint8_t out[kLogFontBytes]) {
  std::uint8_t* p = out;
  PutI32(p, f.lfHeight);
  PutI32(p, f.lfWidth);
  PutI32(p, f.lfEscapement);
  PutI32(p, f.lfOrientation);
  PutI32(p, f.lfWeight);
  for (std::uint8_t b : {f.lfItalic, f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision,
                         f.lfClipPrecision, f.lfQuality, f.lfPitchAndFamily}) {
    *p++ = b;
  }
  for (char16_t c : f.lfFaceName) {
    *p++ = static_cast<std::uint8_t>(c & 0xFF);
    *p++ = static_cast<std::uint8_t>(c >> 8);
  }
}

LOGFONTW ReadLogFont(const std::uint8_t in[kLogFontBytes]) {
  LOGFONTW f;
  const std::uint8_t* p = in;
  f.lfHeight = GetI32(p);
  f.lfWidth = GetI32(p);
  f.lfEscapement = GetI32(p);
  f.lfOrientation = GetI32(p);
  f.lfWeight = GetI32(p);
  f.lfItalic = *p++;
  f.lfUnderline = *p++;
  f.lfStrikeOut = *p++;
  f.lfCharSet = *p++;
  f.lfOutPrecision = *p++;
  f.lfClipPrecision = *p++;
  f.lfQuality = *p++;
  f.lfPitchAndFamily = *p++;
  for (char16_t& c : f.lfFaceName) {
    c = static_cast<char16_t>(p[0] | (p[1] << 8));
    p += 2;
  }
  return f;
}

void SetFaceName(LOGFONTW& font, const char16_t* face) {
  std::size_t i = 0;
  for (; i < 31 && face[i] != 0; ++i) font.lfFaceName[i] = face[i];
  // Zeroes the whole tail, so a shorter name leaves nothing of the old one for operator== to find.
  for (; i < 32; ++i) font.lfFaceName[i] = 0;
}

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
  if (c == 0) return -1;
  const long long num = static_cast<long long>(a) * b;
  // Division cuts towards zero and the remainder decides the rounding: -5 * 1 / 2 gives q -2 and r
  // -1, and 1 * 2 >= 2 moves q to -3.
  long long q = num / c;
  const long long r = num % c;
  // Round half away from zero.
  if (std::llabs(r) * 2 >= std::llabs(static_cast<long long>(c))) q += ((num < 0) != (c < 0)) ? -1 : 1;
  if (q < INT32_MIN || q > INT32_MAX) return -1;
  return static_cast<std::int32_t>(q);
}

// An outer from 100 to 900 in an area 640 wide becomes 100 to 740.
Rect FitSizeWithin(const Rect& outer, const Rect& area) {
  std::int32_t width = outer.Width();
  std::int32_t height = outer.Height();
  if (area.Width() > 0 && area.Height() > 0) {
    width = std::min(width, area.Width());
    height = std::min(height, area.Height());
  }
  return Rect{outer.left, outer.top, ClampToInt32(std::int64_t{outer.left} + width),
              ClampToInt32(std::int64_t{outer.top} + height)};
}

}  // namespace tolvesk
