// The settings the user edits in the settings dialog and the file stores.
// The fonts made from listFont are window objects and live on the window side.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace tolvesk {

struct SettingsValues {
  std::u16string systemCommand;     // speech prefix of system notices
  std::u16string handleCommand;     // speech prefix of named users' comments
  std::u16string anonymousCommand;  // speech prefix of names containing 匿名
  bool reverseOrder = false;        // newest comment as the top row
  bool repeatGuard = false;         // the repeat ("連呼") detector runs
  LOGFONTW listFont;                // after the font pair is made, lfStrikeOut is 1
  COLORREF textColor = 0x000000;
  COLORREF background1 = 0xFF80F0;
  COLORREF background2 = 0xDCF0F0;
  COLORREF backgroundMix = 0xEDB8F0;  // derived: see MixBackgrounds
};

// Channel-wise mean of the two backgrounds, each channel rounded down.
constexpr COLORREF MixBackgrounds(COLORREF a, COLORREF b) {
  COLORREF mix = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const COLORREF ca = (a >> shift) & 0xFF;
    const COLORREF cb = (b >> shift) & 0xFF;
    mix |= ((ca + cb) >> 1) << shift;
  }
  return mix;
}

}  // namespace tolvesk
