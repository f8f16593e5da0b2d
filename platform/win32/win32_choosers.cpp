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

// What the dialog itself shows when it opens: a face the machine lacks, or
// a size it does not list, already differs there from the starting font.
// An OK on that untouched choice is no choice at all.
struct OpeningChoice {
  ::LOGFONTW shown{};
  bool known = false;
};

UINT_PTR CALLBACK NoteOpeningChoice(HWND dialog, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    const auto* cf = reinterpret_cast<const CHOOSEFONTW*>(lp);
    auto* opening = reinterpret_cast<OpeningChoice*>(cf->lCustData);
    ::SendMessageW(dialog, WM_CHOOSEFONT_GETLOGFONT, 0, reinterpret_cast<LPARAM>(&opening->shown));
    opening->known = true;
  }
  return 0;  // the dialog's own handling in every case
}

bool SameChoice(const ::LOGFONTW& a, const ::LOGFONTW& b) {
  return a.lfHeight == b.lfHeight && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
         std::wcsncmp(a.lfFaceName, b.lfFaceName, LF_FACESIZE) == 0;
}

}  // namespace

bool ScreenFontChooser::Choose(LOGFONTW& font) {
  ::LOGFONTW native = ToNativeLogFont(font);
  // The dialog offers no effects: the answer has none either.
  native.lfStrikeOut = 0;
  native.lfUnderline = 0;
  const ::LOGFONTW start = native;
  OpeningChoice opening;
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  // Owned by the window in use (the settings dialog), which takes no input
  // while the chooser is open.
  cf.hwndOwner = ::GetActiveWindow();
  cf.lpLogFont = &native;
  cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_ENABLEHOOK;
  cf.lpfnHook = &NoteOpeningChoice;
  cf.lCustData = reinterpret_cast<LPARAM>(&opening);
  if (!::ChooseFontW(&cf)) return false;

  // OK on what the dialog opened with returns the starting font, all of it.
  LOGFONTW answer = FromNativeLogFont(start);
  if (!opening.known || !SameChoice(native, opening.shown)) {
    // A new choice: the chosen face, style and point size; the rest of the
    // description as it was.
    const LOGFONTW chosen = FromNativeLogFont(native);
    std::copy(std::begin(chosen.lfFaceName), std::end(chosen.lfFaceName), std::begin(answer.lfFaceName));
    answer.lfWeight = chosen.lfWeight;
    answer.lfItalic = chosen.lfItalic;
    answer.lfCharSet = chosen.lfCharSet;
    answer.lfHeight = -MulDiv(cf.iPointSize, ScreenLogPixelsY(), 720);
    answer.lfWidth = 0;
  }
  font = answer;
  return true;
}

bool PlainColorChooser::Choose(COLORREF& color) {
  static ::COLORREF custom[16] = {};  // the dialog's own custom colours, kept for the session
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = ::GetActiveWindow();  // modal to the settings dialog
  cc.rgbResult = color;
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT;  // starts from the colour given
  if (!::ChooseColorW(&cc)) return false;
  color = static_cast<COLORREF>(cc.rgbResult & 0x00FFFFFF);
  return true;
}

}  // namespace tolvesk
