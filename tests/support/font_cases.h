// Fonts as the chooser tests build and compare them: a starting description
// with every field the chooser must hand back, and the 92 bytes the
// configuration file stores for it.
#pragma once

#include <array>
#include <cstdint>

#include "platform/win_types.h"

namespace tolvesk {

inline std::array<std::uint8_t, kLogFontBytes> LogFontBytes(const LOGFONTW& f) {
  std::array<std::uint8_t, kLogFontBytes> out{};
  WriteLogFont(f, out.data());
  return out;
}

// A Japanese screen font as a stored file holds it; the precision, quality
// and pitch fields are set so that a chooser dropping them shows.
inline LOGFONTW StartingFont(const char16_t* face, int height, int weight = 400, int width = 0) {
  LOGFONTW f;
  SetFaceName(f, face);
  f.lfHeight = height;
  f.lfWidth = width;
  f.lfWeight = weight;
  f.lfCharSet = 128;
  f.lfOutPrecision = 3;
  f.lfClipPrecision = 2;
  f.lfQuality = 1;
  f.lfPitchAndFamily = 0x31;
  return f;
}

}  // namespace tolvesk
