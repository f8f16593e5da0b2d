// The controls on the platform's own buttons, edit fields and check boxes.
#include <algorithm>

#include "platform/win32/win32_platform.h"

namespace tolvesk {

namespace {

HWND HwndOf(const ControlData* data) { return data != nullptr ? data->hwnd : nullptr; }

}  // namespace

void Control::EnableWindow(bool enabled) {
  if (HWND h = HwndOf(data_)) ::EnableWindow(h, enabled ? TRUE : FALSE);
}

bool Control::IsWindowEnabled() const {
  HWND h = HwndOf(data_);
  return h != nullptr && ::IsWindowEnabled(h) != FALSE;
}

void Control::MoveWindow(int x, int y, int width, int height, bool repaint) {
  HWND h = HwndOf(data_);
  if (h == nullptr) return;
  // A control moved with repainting is drawn anew where it lands. The
  // platform would otherwise copy its pixels from where it stood, and when
  // the window grows that place may already lie under the list, moved
  // first: the buttons then showed the list's pixels, or nothing, until
  // they were clicked.
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? SWP_NOCOPYBITS : SWP_NOREDRAW);
  ::SetWindowPos(h, nullptr, x, y, std::max(0, width), std::max(0, height), flags);
}

Rect Control::GetWindowRectInParent() const {
  HWND h = HwndOf(data_);
  if (h == nullptr) return {};
  RECT r;
  ::GetWindowRect(h, &r);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return Rect{r.left, r.top, r.right, r.bottom};
}

void Control::SetWindowText(const std::u16string& text) {
  if (HWND h = HwndOf(data_)) ::SetWindowTextW(h, Wide(text));
}

std::u16string Control::GetWindowText() const { return WindowTextOf(HwndOf(data_)); }

void Control::SetFont(const Font& font, bool redraw) {
  HWND h = HwndOf(data_);
  if (h == nullptr) return;
  ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(HFontOf(font)), redraw ? TRUE : FALSE);
  data_->font = font;  // the control keeps using it: it must outlive the caller's object
}

void Control::Invalidate() {
  if (HWND h = HwndOf(data_)) ::InvalidateRect(h, nullptr, TRUE);
}

bool CheckBox::GetCheck() const {
  HWND h = HwndOf(data_);
  return h != nullptr && ::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CheckBox::SetCheck(bool checked) {
  if (HWND h = HwndOf(data_)) ::SendMessageW(h, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

ControlRecord& RecordOf(ControlData& data) { return data; }

}  // namespace tolvesk
