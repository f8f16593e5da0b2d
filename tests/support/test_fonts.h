// A font description as a font chooser would hand it back: a face and a
// height, normal weight, the Japanese character set.
#pragma once

#include "platform/win_types.h"

namespace tolvesk {

inline LOGFONTW ChosenFont(const char16_t* face, int height) {
  LOGFONTW f;
  SetFaceName(f, face);
  f.lfHeight = height;
  f.lfWeight = 400;
  f.lfCharSet = 128;
  return f;
}

}  // namespace tolvesk
