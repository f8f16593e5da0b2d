// Fonts on Win32: the description goes straight to the platform's font
// maker; the platform's font mapper picks an installed face for one the
// machine lacks, by the description's character set.
#include <atomic>
#include <cstring>

#include "platform/win32/win32_platform.h"

namespace tolvesk {

// The buffer has one unit more than the reported length for the terminator, and is then cut to
// what was really copied: the reported length may exceed the text. A length of 5 gives 6 units,
// and 5 copied leave 5. A null window, no text or a failed copy gives an empty string.
std::u16string WindowTextOf(HWND hwnd) {
  if (hwnd == nullptr) return {};
  const int length = ::GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const int got = ::GetWindowTextW(hwnd, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

::LOGFONTW ToNativeLogFont(const LOGFONTW& d) {
  ::LOGFONTW n{};
  n.lfHeight = d.lfHeight;
  n.lfWidth = d.lfWidth;
  n.lfEscapement = d.lfEscapement;
  n.lfOrientation = d.lfOrientation;
  n.lfWeight = d.lfWeight;
  n.lfItalic = d.lfItalic;
  n.lfUnderline = d.lfUnderline;
  n.lfStrikeOut = d.lfStrikeOut;
  n.lfCharSet = d.lfCharSet;
  n.lfOutPrecision = d.lfOutPrecision;
  n.lfClipPrecision = d.lfClipPrecision;
  n.lfQuality = d.lfQuality;
  n.lfPitchAndFamily = d.lfPitchAndFamily;
  static_assert(sizeof n.lfFaceName == sizeof d.lfFaceName);
  std::memcpy(n.lfFaceName, d.lfFaceName, sizeof n.lfFaceName);
  // A face name that fills the whole array arrives without a terminator; its last unit is given up
  // for one.
  n.lfFaceName[LF_FACESIZE - 1] = 0;
  return n;
}

LOGFONTW FromNativeLogFont(const ::LOGFONTW& n) {
  LOGFONTW d;
  d.lfHeight = n.lfHeight;
  d.lfWidth = n.lfWidth;
  d.lfEscapement = n.lfEscapement;
  d.lfOrientation = n.lfOrientation;
  d.lfWeight = n.lfWeight;
  d.lfItalic = n.lfItalic;
  d.lfUnderline = n.lfUnderline;
  d.lfStrikeOut = n.lfStrikeOut;
  d.lfCharSet = n.lfCharSet;
  d.lfOutPrecision = n.lfOutPrecision;
  d.lfClipPrecision = n.lfClipPrecision;
  d.lfQuality = n.lfQuality;
  d.lfPitchAndFamily = n.lfPitchAndFamily;
  std::memcpy(d.lfFaceName, n.lfFaceName, sizeof d.lfFaceName);
  return d;
}

FontData::FontData(const LOGFONTW& d) : FontRecord{d} {
  static std::atomic<std::uint64_t> made{0};
  // Serials start at 1, so DrawText can take 0 as no known font and skip the measure cache. They
  // key that cache because the platform may reuse a deleted font's handle, while a serial is not
  // repeated.
  serial = ++made;
  const ::LOGFONTW native = ToNativeLogFont(d);
  font = ::CreateFontIndirectW(&native);
}

FontData::~FontData() {
  if (font != nullptr) ::DeleteObject(font);
}

HFONT HFontOf(const Font& font) { return font.data() != nullptr ? font.data()->font : nullptr; }

Font::Font() = default;
Font::~Font() = default;
// Copies share one FontData, so the platform font lives until the last of them lets go.
Font::Font(const Font&) = default;
Font& Font::operator=(const Font&) = default;

bool Font::CreateFontIndirect(const LOGFONTW& description) {
  auto data = std::make_shared<FontData>(description);
  // On failure data_ is untouched: the Font keeps the one it had.
  if (data->font == nullptr) return false;
  data_ = std::move(data);
  return true;
}

int ScreenLogPixelsY() {
  // Asked for every new row. A program that is not DPI aware (see the
  // manifest) sees one resolution for its whole life.
  static const int dpi = [] {
    HDC dc = ::GetDC(nullptr);
    // The fallback is kept for the whole run too, as the initializer runs once.
    if (dc == nullptr) return 96;
    const int value = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    return value > 0 ? value : 96;
  }();
  return dpi;
}

const FontRecord& RecordOf(const FontData& data) { return data; }

}  // namespace tolvesk
