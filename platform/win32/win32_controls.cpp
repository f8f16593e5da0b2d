// The controls on the platform's own buttons, edit fields and list box.
#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/win32/win32_platform.h"

namespace tolvesk {

namespace {

HWND HwndOf(const ControlData* data) { return data != nullptr ? data->hwnd : nullptr; }

// The list box refuses rows taller than this.
constexpr int kMaxListRowHeight = 255;
constexpr UINT_PTR kListFrameTimer = 0x7A11;

int AsRowResult(LRESULT r) { return r == LB_ERR ? -1 : static_cast<int>(r); }

// The end of a frame: the owner describes each visible row as it would draw
// it now (setting its height as it goes); only the rows whose place or look
// differ from what the list shows are drawn again, and the space below the
// last row when rows went from there. Without a record of the list's pixels,
// every visible row is drawn again.
void RedrawChangedRows(ControlData& list, HWND hwnd) {
  Dialog* owner = list.dialog != nullptr ? list.dialog->self : nullptr;
  if (!list.onScreenValid || owner == nullptr) {
    list.onScreen.clear();
    list.onScreenValid = true;
    ::InvalidateRect(hwnd, nullptr, TRUE);
    return;
  }
  // Turning the drawing on again marked the whole list; the rows decide.
  ::ValidateRect(hwnd, nullptr);
  RECT client;
  ::GetClientRect(hwnd, &client);
  const int top = std::max(0, AsRowResult(::SendMessageW(hwnd, LB_GETTOPINDEX, 0, 0)));
  const int count = std::max(0, AsRowResult(::SendMessageW(hwnd, LB_GETCOUNT, 0, 0)));
  const int selection = AsRowResult(::SendMessageW(hwnd, LB_GETCURSEL, 0, 0));
  HDC dc = ::GetDC(hwnd);
  Win32DrawContext measuring(dc, &list.measures);
  std::vector<RECT> changed;
  int lastBottom = 0;
  list.drawingRow = true;
  for (int row = top; row < count; ++row) {
    RECT r{};
    ::SendMessageW(hwnd, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    if (r.top >= client.bottom) break;
    DrawItemRequest request;
    request.controlId = list.id;
    request.row = row;
    request.rect = Rect{r.left, r.top, r.right, r.bottom};
    request.selected = row == selection;
    request.dc = &measuring;
    request.describeOnly = true;
    owner->OnDrawItem(request);
    ::SendMessageW(hwnd, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    lastBottom = r.bottom;
    const auto shown = list.onScreen.find(r.top);
    if (request.look.empty() || shown == list.onScreen.end() || shown->second.bottom != r.bottom ||
        shown->second.look != request.look) {
      changed.push_back(r);
    }
  }
  list.drawingRow = false;
  ::ReleaseDC(hwnd, dc);
  if (!list.onScreenValid || AsRowResult(::SendMessageW(hwnd, LB_GETTOPINDEX, 0, 0)) != top) {
    // A height given while describing scrolled the list: all of it again.
    list.onScreen.clear();
    list.onScreenValid = true;
    ::InvalidateRect(hwnd, nullptr, TRUE);
    return;
  }
  for (const RECT& r : changed) ::InvalidateRect(hwnd, &r, TRUE);
  // Rows that were drawn below the last row now are gone from there.
  const auto below = list.onScreen.lower_bound(lastBottom);
  if (below != list.onScreen.end() || (!list.onScreen.empty() && list.onScreen.rbegin()->second.bottom > lastBottom)) {
    RECT rest{client.left, lastBottom, client.right, client.bottom};
    ::InvalidateRect(hwnd, &rest, TRUE);
    list.onScreen.erase(below, list.onScreen.end());
  }
}

LRESULT CALLBACK ListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* data = reinterpret_cast<ControlData*>(::GetPropW(hwnd, L"tolvesk.list"));
  if (data == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  const WNDPROC own = data->listProc;
  switch (msg) {
    case WM_RBUTTONDOWN:
      // The row actions, then the list's own handling of the press, which
      // leaves the selection as it is.
      if (data->boundList != nullptr) {
        data->boundList->OnRButtonDown(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      }
      break;
    case WM_TIMER:
      if (wp == kListFrameTimer) {
        ::KillTimer(hwnd, kListFrameTimer);
        if (data->redrawHeld) {
          data->redrawHeld = false;
          // Turning the drawing on again may move the top row back up; the
          // list keeps the top row it was given meanwhile.
          const LRESULT top = ::CallWindowProcW(own, hwnd, LB_GETTOPINDEX, 0, 0);
          ::CallWindowProcW(own, hwnd, WM_SETREDRAW, TRUE, 0);
          if (top != LB_ERR && ::CallWindowProcW(own, hwnd, LB_GETTOPINDEX, 0, 0) != top) {
            ::CallWindowProcW(own, hwnd, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
          }
          RedrawChangedRows(*data, hwnd);
        }
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      if (!(wp & MK_LBUTTON)) break;
      [[fallthrough]];
    case WM_VSCROLL:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_SIZE:
    case WM_SETFONT:
      // The list box may move its pixels itself now.
      data->onScreenValid = false;
      break;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
      ::RemovePropW(hwnd, L"tolvesk.list");
      data->listProc = nullptr;
      return ::CallWindowProcW(own, hwnd, msg, wp, lp);
    default:
      break;
  }
  return ::CallWindowProcW(own, hwnd, msg, wp, lp);
}

}  // namespace

void HookListBox(ControlData& list) {
  ::SetPropW(list.hwnd, L"tolvesk.list", &list);
  list.listProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(list.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ListProc)));
}

void NoteDrawnRow(ControlData& list, const RECT& rect, const std::u16string& look) {
  // A row drawn here replaces whatever the record had where it now lies.
  auto it = list.onScreen.lower_bound(rect.top);
  if (it != list.onScreen.begin()) {
    auto before = std::prev(it);
    if (before->second.bottom > rect.top) it = before;
  }
  while (it != list.onScreen.end() && it->first < rect.bottom) it = list.onScreen.erase(it);
  list.onScreen[rect.top] = ControlData::DrawnRow{rect.bottom, look};
}

void HoldListRedraw(ControlData& list) {
  if (list.hwnd == nullptr || list.redrawHeld) return;
  // The list box draws again after every row it is given; held for one
  // frame, it draws once for all of them.
  list.redrawHeld = true;
  ::SendMessageW(list.hwnd, WM_SETREDRAW, FALSE, 0);
  ::SetTimer(list.hwnd, kListFrameTimer, kRepaintFrameMs, nullptr);
}

Control::~Control() {
  if (data_ != nullptr && data_->boundList == this) data_->boundList = nullptr;
}

void Control::Bind(ControlData* data) {
  data_ = data;
  if (auto* list = dynamic_cast<ListBox*>(this); list != nullptr && data != nullptr) data->boundList = list;
  OnBound();
}

int Control::GetDlgCtrlID() const { return data_ != nullptr ? data_->id : 0; }

void Control::EnableWindow(bool enabled) {
  if (HWND h = HwndOf(data_)) ::EnableWindow(h, enabled ? TRUE : FALSE);
}

bool Control::IsWindowEnabled() const {
  HWND h = HwndOf(data_);
  return h != nullptr && ::IsWindowEnabled(h) != FALSE;
}

void Control::MoveWindow(int x, int y, int width, int height, bool repaint) {
  if (HWND h = HwndOf(data_)) ::MoveWindow(h, x, y, std::max(0, width), std::max(0, height), repaint ? TRUE : FALSE);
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

HWND ListOf(ControlData* data) {
  return data != nullptr && data->kind == ControlKind::ListBox ? data->hwnd : nullptr;
}

int AsRow(LRESULT r) { return r == LB_ERR ? -1 : static_cast<int>(r); }

int RowHeight(HWND list, int row) { return AsRow(::SendMessageW(list, LB_GETITEMHEIGHT, static_cast<WPARAM>(row), 0)); }

int ClientHeight(HWND list) {
  RECT r;
  ::GetClientRect(list, &r);
  return r.bottom - r.top;
}

// Where the selected row starts below the top row, in pixels; -1 when it is
// above the top row or there is no selection.
int SelectionOffset(HWND list, int selection, int top) {
  if (selection < 0 || selection < top) return -1;
  int y = 0;
  for (int row = top; row < selection; ++row) y += RowHeight(list, row);
  return y;
}

// Scrolls so that the selected row is wholly in view, or on top when it is
// taller than the view. The list box scrolls a row into view only when it
// is selected, with the height it has then; rows grow when first drawn.
bool KeepSelectionInView(HWND list) {
  const int selection = AsRow(::SendMessageW(list, LB_GETCURSEL, 0, 0));
  if (selection < 0) return false;
  const int view = ClientHeight(list);
  RECT r{};
  if (::SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(selection), reinterpret_cast<LPARAM>(&r)) != LB_ERR &&
      r.top >= 0 && r.bottom <= view) {
    return false;  // already wholly in view: the usual case
  }
  const int before = std::max(0, AsRow(::SendMessageW(list, LB_GETTOPINDEX, 0, 0)));
  int top = std::min(before, selection);
  int used = 0;
  for (int row = top; row <= selection; ++row) used += RowHeight(list, row);
  while (top < selection && used > view) used -= RowHeight(list, top++);
  if (top == before) return false;
  ::SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
  return true;
}

}  // namespace

int ListBox::AddString() {
  HWND h = ListOf(data_);
  if (h == nullptr) return -1;
  HoldListRedraw(*data_);
  // Rows carry no strings: the item is an empty value, measured by the owner.
  return AsRow(::SendMessageW(h, LB_ADDSTRING, 0, 0));
}

void ListBox::ResetContent() {
  HWND h = ListOf(data_);
  if (h == nullptr) return;
  HoldListRedraw(*data_);
  ::SendMessageW(h, LB_RESETCONTENT, 0, 0);
}

int ListBox::GetCount() const {
  HWND h = ListOf(data_);
  return h != nullptr ? std::max(0, AsRow(::SendMessageW(h, LB_GETCOUNT, 0, 0))) : 0;
}

int ListBox::GetCurSel() const {
  HWND h = ListOf(data_);
  return h != nullptr ? AsRow(::SendMessageW(h, LB_GETCURSEL, 0, 0)) : -1;
}

void ListBox::SetCurSel(int row) {
  HWND h = ListOf(data_);
  if (h == nullptr) return;
  HoldListRedraw(*data_);
  // A row out of range clears the selection, as -1 does.
  if (row < 0 || row >= GetCount()) row = -1;
  ::SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
  KeepSelectionInView(h);
}

int ListBox::GetTopIndex() const {
  HWND h = ListOf(data_);
  return h != nullptr ? std::max(0, AsRow(::SendMessageW(h, LB_GETTOPINDEX, 0, 0))) : 0;
}

void ListBox::SetTopIndex(int row) {
  HWND h = ListOf(data_);
  if (h == nullptr) return;
  const int count = GetCount();
  if (count == 0) return;
  HoldListRedraw(*data_);
  ::SendMessageW(h, LB_SETTOPINDEX, static_cast<WPARAM>(std::clamp(row, 0, count - 1)), 0);
}

void ListBox::SetItemHeight(int row, int height) {
  HWND h = ListOf(data_);
  if (h == nullptr || row < 0 || row >= GetCount()) return;
  // The list box refuses a row taller than it can hold: the tallest rows are
  // cut to that height. Zero is no height at all: such a row keeps one pixel.
  const int value = std::clamp(height & 0xFFFF, 1, kMaxListRowHeight);
  // The owner sets the height while it draws the row, and the list box
  // redraws on every height it is given: an unchanged one is not given again.
  if (RowHeight(h, row) == value) return;
  // Heights given outside the drawing of a row wait for the frame, as every
  // other change of the list does; the drawing itself is never held.
  if (!data_->drawingRow) HoldListRedraw(*data_);
  // A selected row in view stays wholly in view when it, or a row above
  // it, changes height.
  const int selection = AsRow(::SendMessageW(h, LB_GETCURSEL, 0, 0));
  const int offset = SelectionOffset(h, selection, GetTopIndex());
  ::SendMessageW(h, LB_SETITEMHEIGHT, static_cast<WPARAM>(row), MAKELPARAM(value, 0));
  if (row <= selection && offset >= 0 && offset < ClientHeight(h) && KeepSelectionInView(h) && !data_->redrawHeld) {
    data_->onScreenValid = false;  // the list box moved its pixels
  }
}

int ListBox::GetItemHeight(int row) const {
  HWND h = ListOf(data_);
  if (h == nullptr || row < 0 || row >= GetCount()) return -1;
  return AsRow(::SendMessageW(h, LB_GETITEMHEIGHT, static_cast<WPARAM>(row), 0));
}

Rect ListBox::GetClientRect() const {
  HWND h = ListOf(data_);
  if (h == nullptr) return {};
  RECT r;
  ::GetClientRect(h, &r);
  return Rect{r.left, r.top, r.right, r.bottom};
}

void ListBox::RedrawChangedRowsSoon() {
  // The list box draws the visible rows again at the end of the frame its
  // drawing is held for (all of them: it keeps no record of what it drew).
  if (ListOf(data_) != nullptr) HoldListRedraw(*data_);
}

void ListBox::OnRButtonDown(int, int) {}

}  // namespace tolvesk
