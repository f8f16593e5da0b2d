// The platform's font and colour dialogs, owned by the window in use so that
// it takes no input meanwhile. The font dialog lists screen fonts only and
// offers no effects (strike-out, underline, colour); its answer is the
// shared one (FontChooserAnswer).
#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <iterator>

#include "platform/choosers.h"
#include "platform/text.h"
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

// A chooser's font as the shared answer takes it. The size comes from the
// height the dialog reports (it reports -MulDiv(points, LOGPIXELSY, 72)),
// so the opening pick and an untouched one compare equal.
FontChooserPick PickOf(const ::LOGFONTW& f, int dpi) {
  FontChooserPick pick;
  pick.face.assign(reinterpret_cast<const char16_t*>(f.lfFaceName), ::wcsnlen(f.lfFaceName, LF_FACESIZE));
  const std::int64_t height = f.lfHeight;  // a stored height may be any value
  const int pixels = static_cast<int>(std::min<std::int64_t>(height < 0 ? -height : height, 1000000));
  pick.tenthsOfPoint = MulDiv(pixels, 720, dpi);
  pick.weight = f.lfWeight;
  pick.italic = f.lfItalic != 0;
  pick.charSet = f.lfCharSet;
  pick.pitchAndFamily = f.lfPitchAndFamily;
  return pick;
}

}  // namespace

bool ScreenFontChooser::Choose(LOGFONTW& font) {
  ::LOGFONTW native = ToNativeLogFont(font);
  // The dialog offers no effects and starts without them.
  native.lfStrikeOut = 0;
  native.lfUnderline = 0;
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

  const int dpi = ScreenLogPixelsY();
  FontChooserPick chosen = PickOf(native, dpi);
  // Without the opening pick, the dialog opened with the starting font.
  const FontChooserPick shown = PickOf(opening.known ? opening.shown : ToNativeLogFont(font), dpi);
  // Another size: the dialog's own point size, to the tenth.
  if (native.lfHeight != (opening.known ? opening.shown.lfHeight : native.lfHeight) && cf.iPointSize > 0) {
    chosen.tenthsOfPoint = cf.iPointSize;
  }
  font = FontChooserAnswer(font, shown, chosen, dpi);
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

bool OpenFileChooser::Choose(const std::u16string& title, const std::u16string& kindName, const std::string& extension,
                             std::string& path) {
  // The filter: pairs of a name and a pattern, each ending in a zero, the
  // list in a second one.
  const std::u16string pattern = u"*." + Utf8ToUtf16(extension);
  std::u16string filter = kindName + u" (" + pattern + u")";
  filter.push_back(u'\0');
  filter += pattern;
  filter.push_back(u'\0');
  filter += u"*.*";
  filter.push_back(u'\0');
  filter += u"*.*";
  filter.push_back(u'\0');
  filter.push_back(u'\0');
  std::u16string start = Utf8ToUtf16(path);
  for (char16_t& c : start) {
    if (c == u'/') c = u'\\';
  }
  std::u16string folder = start.substr(0, start.rfind(u'\\') == std::u16string::npos ? 0 : start.rfind(u'\\'));
  wchar_t file[MAX_PATH * 4] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = ::GetActiveWindow();  // modal to the settings dialog
  ofn.lpstrFilter = Wide(filter);
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = static_cast<DWORD>(std::size(file));
  ofn.lpstrInitialDir = folder.empty() ? nullptr : Wide(folder);
  ofn.lpstrTitle = Wide(title);
  // The program keeps its files in the working folder: the dialog must not move it.
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (!::GetOpenFileNameW(&ofn)) return false;
  path = Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(file)));
  return true;
}

}  // namespace tolvesk
