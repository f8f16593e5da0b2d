// Drawing on a device context with the platform's own text drawing. Every
// "&" is drawn as written: chat text is never taken as a mnemonic marker.
#include "platform/win32/win32_platform.h"

#include <algorithm>

namespace tolvesk {

namespace {

RECT ToRECT(const Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

}  // namespace

int TextMeasureCache::Measure(HDC dc, std::uint64_t fontSerial, const std::u16string& text, int width,
                              unsigned flags) {
  std::u16string key;
  key.reserve(text.size() + 8);
  for (int shift = 0; shift < 64; shift += 16) key.push_back(static_cast<char16_t>(fontSerial >> shift));
  key.push_back(static_cast<char16_t>(width & 0xFFFF));
  key.push_back(static_cast<char16_t>(static_cast<unsigned>(width) >> 16));
  key.push_back(static_cast<char16_t>(flags));
  key += text;
  if (auto found = current_.find(key); found != current_.end()) return found->second;
  int height = 0;
  if (auto found = previous_.find(key); found != previous_.end()) {
    height = found->second;  // still in use: it moves on to the current generation
  } else {
    RECT r{0, 0, width, 0};
    height = ::DrawTextW(dc, Wide(text), static_cast<int>(text.size()), &r, flags);
  }
  if (current_.size() >= kPerGeneration) {
    previous_ = std::move(current_);
    current_.clear();
  }
  current_.emplace(std::move(key), height);
  return height;
}

void Win32DrawContext::SetTextColor(COLORREF color) { ::SetTextColor(dc_, color); }

void Win32DrawContext::SetBkMode(BackgroundMode mode) {
  ::SetBkMode(dc_, mode == TRANSPARENT ? win32::kTransparent : win32::kOpaque);
}

void Win32DrawContext::SelectFont(const Font& font) {
  if (HFONT f = HFontOf(font)) {
    ::SelectObject(dc_, f);
    fontSerial_ = font.data()->serial;
  }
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
  constexpr unsigned kKnown = DT_CENTER | DT_WORDBREAK | DT_SINGLELINE | DT_CALCRECT | DT_EDITCONTROL;
  const UINT flags = (format & kKnown) | win32::kDtNoPrefix;
  if (text.empty()) {
    // Nothing to draw and no height, as on every back end.
    if (format & DT_CALCRECT) rect.bottom = rect.top;
    return 0;
  }
  if ((format & DT_CALCRECT) && cache_ != nullptr && fontSerial_ != 0) {
    const int height = cache_->Measure(dc_, fontSerial_, text, rect.Width(), flags);
    rect.bottom = rect.top + height;
    return height;
  }
  RECT r = ToRECT(rect);
  const int length = static_cast<int>(text.size());
  if ((format & (DT_CALCRECT | DT_EDITCONTROL)) == DT_EDITCONTROL) {
    // With its edit-control breaking the platform leaves out a last line
    // that is only partly in the rectangle: the text is drawn into a
    // rectangle that holds all its lines, clipped to the one asked for, so
    // that a row cut short by its band still shows what fits of that line.
    Rect measured = rect;
    const int needed = DrawText(text, measured, format | DT_CALCRECT);
    r.bottom = std::max(r.bottom, r.top + needed);
    const int saved = ::SaveDC(dc_);
    ::IntersectClipRect(dc_, rect.left, rect.top, rect.right, rect.bottom);
    const int height = ::DrawTextW(dc_, Wide(text), length, &r, flags);
    ::RestoreDC(dc_, saved);
    return height;
  }
  const int height = ::DrawTextW(dc_, Wide(text), length, &r, flags);
  if (format & DT_CALCRECT) rect.bottom = rect.top + height;
  return height;
}

}  // namespace tolvesk
