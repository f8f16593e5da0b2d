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

namespace {

HWND ComboOf(const ControlData* data) {
  return data != nullptr && data->kind == ControlKind::ComboBox ? data->hwnd : nullptr;
}

}  // namespace

void ComboBox::ResetContent() {
  if (HWND h = ComboOf(data_)) ::SendMessageW(h, CB_RESETCONTENT, 0, 0);
}

int ComboBox::AddString(const std::u16string& text) {
  HWND h = ComboOf(data_);
  if (h == nullptr) return -1;
  const LRESULT at = ::SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(text)));
  return at < 0 ? -1 : static_cast<int>(at);
}

int ComboBox::GetCount() const {
  HWND h = ComboOf(data_);
  const LRESULT n = h != nullptr ? ::SendMessageW(h, CB_GETCOUNT, 0, 0) : 0;
  return n < 0 ? 0 : static_cast<int>(n);
}

int ComboBox::GetCurSel() const {
  HWND h = ComboOf(data_);
  const LRESULT at = h != nullptr ? ::SendMessageW(h, CB_GETCURSEL, 0, 0) : CB_ERR;
  return at < 0 ? -1 : static_cast<int>(at);
}

void ComboBox::SetCurSel(int index) {
  HWND h = ComboOf(data_);
  if (h == nullptr) return;
  ::SendMessageW(h, CB_SETCURSEL, index >= 0 && index < GetCount() ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1), 0);
}

std::u16string ComboBox::GetLBText(int index) const {
  HWND h = ComboOf(data_);
  if (h == nullptr || index < 0 || index >= GetCount()) return {};
  const LRESULT length = ::SendMessageW(h, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length <= 0) return {};
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const LRESULT got = ::SendMessageW(h, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

ControlRecord& RecordOf(ControlData& data) { return data; }

}  // namespace tolvesk
