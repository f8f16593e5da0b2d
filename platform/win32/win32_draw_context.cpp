// Drawing on a device context with the platform's own text drawing. Every
// "&" is drawn as written: chat text is never taken as a mnemonic marker.
#include "platform/win32/win32_platform.h"

namespace tolvesk {

namespace {

RECT ToRECT(const Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

}  // namespace

void Win32DrawContext::SetTextColor(COLORREF color) { ::SetTextColor(dc_, color); }

void Win32DrawContext::SetBkMode(BackgroundMode mode) {
  ::SetBkMode(dc_, mode == TRANSPARENT ? win32::kTransparent : win32::kOpaque);
}

void Win32DrawContext::SelectFont(const Font& font) {
  if (HFONT f = HFontOf(font)) ::SelectObject(dc_, f);
}

void Win32DrawContext::FillSolidRect(const Rect& rect, COLORREF color) {
  if (rect.Width() <= 0 || rect.Height() <= 0) return;
  const RECT r = ToRECT(rect);
  // An opaque text output of nothing fills with the background colour
  // without making a brush for every row.
  const ::COLORREF before = ::SetBkColor(dc_, color);
  ::ExtTextOutW(dc_, 0, 0, ETO_OPAQUE, &r, L"", 0, nullptr);
  ::SetBkColor(dc_, before);
}

int Win32DrawContext::DrawText(const std::u16string& text, Rect& rect, unsigned format) {
  // Our flags carry the platform's values; only those we know pass.
  constexpr unsigned kKnown = DT_CENTER | DT_WORDBREAK | DT_SINGLELINE | DT_CALCRECT;
  const UINT flags = (format & kKnown) | win32::kDtNoPrefix;
  if (text.empty()) {
    // Nothing to draw and no height, as on every back end.
    if (format & DT_CALCRECT) rect.bottom = rect.top;
    return 0;
  }
  RECT r = ToRECT(rect);
  const int length = static_cast<int>(text.size());
  const int height = ::DrawTextW(dc_, Wide(text), length, &r, flags);
  if (format & DT_CALCRECT) rect.bottom = rect.top + height;
  return height;
}

}  // namespace tolvesk
