// The font chooser's answer, shared by every back end.
#include "platform/choosers.h"

#include <algorithm>

namespace tolvesk {

LOGFONTW FontChooserAnswer(const LOGFONTW& start, const FontChooserPick& shown, const FontChooserPick& chosen,
                           int logPixelsY) {
  LOGFONTW answer = start;
  answer.lfStrikeOut = 0;
  answer.lfUnderline = 0;

  const bool faceChanged = chosen.face != shown.face;
  const bool sizeChanged = chosen.tenthsOfPoint != shown.tenthsOfPoint;
  if (faceChanged) {
    SetFaceName(answer, chosen.face.c_str());
    if (chosen.charSet >= 0 && chosen.charSet <= 0xFF) answer.lfCharSet = static_cast<std::uint8_t>(chosen.charSet);
    if (chosen.pitchAndFamily >= 0 && chosen.pitchAndFamily <= 0xFF)
      answer.lfPitchAndFamily = static_cast<std::uint8_t>(chosen.pitchAndFamily);
  }
  if (sizeChanged) {
    // Tenths over 720 is points over 72, rounded the same way. Sizes are
    // held between a tenth of a point and 10,000 points, so the height
    // always fits and a typed absurdity cannot overflow it; a chosen size
    // is at least one pixel (a height of 0 would mean "any size").
    const int tenths = std::clamp(chosen.tenthsOfPoint, 1, 100000);
    answer.lfHeight = -std::max(1, MulDiv(tenths, std::clamp(logPixelsY, 1, 10000), 720));
  }
  if (faceChanged || sizeChanged) answer.lfWidth = 0;
  if (chosen.weight != shown.weight || chosen.italic != shown.italic) {
    answer.lfWeight = chosen.weight;
    answer.lfItalic = chosen.italic ? 1 : 0;
  }
  return answer;
}

}  // namespace tolvesk
