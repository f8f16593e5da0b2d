// The platform's font and colour dialogs, without a parent window. The font
// dialog lists screen fonts only and offers no effects (strike-out,
// underline, colour).
#include <algorithm>
#include <cwchar>
#include <iterator>

#include "platform/choosers.h"
#include "platform/win32/win32_platform.h"

namespace tolvesk {

namespace {

// The em height of a description in tenths of a point, as the font dialog
// counts it.
int TenthsOfPoint(const ::LOGFONTW& native, int dpi) {
  HFONT font = ::CreateFontIndirectW(&native);
  if (font == nullptr) return 0;
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ before = ::SelectObject(dc, font);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  ::SelectObject(dc, before);
  ::ReleaseDC(nullptr, dc);
  ::DeleteObject(font);
  return MulDiv(tm.tmHeight - tm.tmInternalLeading, 720, dpi);
}

}  // namespace

bool ScreenFontChooser::Choose(LOGFONTW& font) {
  ::LOGFONTW native = ToNativeLogFont(font);
  // The dialog offers no effects: the answer has none either.
  native.lfStrikeOut = 0;
  native.lfUnderline = 0;
  const ::LOGFONTW start = native;
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = nullptr;
  cf.lpLogFont = &native;
  cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
  if (!::ChooseFontW(&cf)) return false;

  const int dpi = ScreenLogPixelsY();
  LOGFONTW answer = FromNativeLogFont(start);
  const bool sameFace = std::wcsncmp(native.lfFaceName, start.lfFaceName, LF_FACESIZE) == 0;
  const bool unchanged = sameFace && native.lfWeight == start.lfWeight && native.lfItalic == start.lfItalic &&
                         cf.iPointSize == TenthsOfPoint(start, dpi);
  if (!unchanged) {
    // A new choice: the chosen face, style and point size; the rest of the
    // description as it was.
    const LOGFONTW chosen = FromNativeLogFont(native);
    std::copy(std::begin(chosen.lfFaceName), std::end(chosen.lfFaceName), std::begin(answer.lfFaceName));
    answer.lfWeight = chosen.lfWeight;
    answer.lfItalic = chosen.lfItalic;
    answer.lfCharSet = chosen.lfCharSet;
    answer.lfHeight = -MulDiv(cf.iPointSize, dpi, 720);
    answer.lfWidth = 0;
  }
  font = answer;
  return true;
}

bool PlainColorChooser::Choose(COLORREF& color) {
  static ::COLORREF custom[16] = {};  // the dialog's own custom colours, kept for the session
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = nullptr;
  cc.rgbResult = color;
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT;  // starts from the colour given
  if (!::ChooseColorW(&cc)) return false;
  color = static_cast<COLORREF>(cc.rgbResult & 0x00FFFFFF);
  return true;
}

}  // namespace tolvesk
