// The owner-drawn list on the platform's own list box: the list box keeps
// the rows, their heights, the selection and the scrolling; a frame holds
// its drawing, then moves and marks its pixels as the frame's plan says.
#include <algorithm>
#include <vector>

#include "platform/list_frame.h"
#include "platform/win32/win32_platform.h"

namespace tolvesk {

namespace {

// The list box refuses rows taller than this.
constexpr int kMaxListRowHeight = 255;

int AsRowResult(LRESULT r) { return r == LB_ERR ? -1 : static_cast<int>(r); }

RECT ClientOf(HWND hwnd) {
  RECT client{};
  ::GetClientRect(hwnd, &client);
  return client;
}

// A region to gather into; made when first needed, kept with the list.
HRGN& Gathered(HRGN& region) {
  if (region == nullptr) region = ::CreateRectRgn(0, 0, 0, 0);
  return region;
}

// What the window is marked for while the list's drawing is held: not
// drawn now, so not known from the record until the frame draws it.
void KeepMarkedAsUnknown(ControlData& list, HWND hwnd) {
  HRGN marked = ::CreateRectRgn(0, 0, 0, 0);
  if (::GetUpdateRgn(hwnd, marked, FALSE) > NULLREGION) {
    HRGN& unknown = Gathered(list.unknown);
    ::CombineRgn(unknown, unknown, marked, RGN_OR);
  }
  ::DeleteObject(marked);
}

// Rows added or taken away above the view while the frame is held, or while
// its rows are described, moved the top row: what the list shows is then
// not known from the record.
void FollowTopRow(ControlData& list, HWND hwnd, WNDPROC own, int topBefore) {
  if (AsRowResult(::CallWindowProcW(own, hwnd, LB_GETTOPINDEX, 0, 0)) != topBefore) list.onScreenValid = false;
}

// The list box's rows as the frame asks for them, past our hook.
class ListBoxGeometry : public ListGeometry {
 public:
  explicit ListBoxGeometry(HWND hwnd) : hwnd_(hwnd) {}
  int TopIndex() const override { return AsRowResult(::SendMessageW(hwnd_, LB_GETTOPINDEX, 0, 0)); }
  int Count() const override { return std::max(0, AsRowResult(::SendMessageW(hwnd_, LB_GETCOUNT, 0, 0))); }
  int Selection() const override { return AsRowResult(::SendMessageW(hwnd_, LB_GETCURSEL, 0, 0)); }
  Rect RowRect(int row) const override {
    RECT r{};
    ::SendMessageW(hwnd_, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    return Rect{r.left, r.top, r.right, r.bottom};
  }

 private:
  HWND hwnd_;
};

// The owner describes each visible row as it would draw it now, giving it
// its height as it goes. False when the top row kept moving.
bool DescribeRows(ControlData& list, HWND hwnd, Dialog& owner, std::vector<PlannedRow>& rows) {
  const RECT client = ClientOf(hwnd);
  HDC dc = ::GetDC(hwnd);
  Win32DrawContext measuring(dc, &list.measures);
  list.drawingRow = true;
  const bool settled = DescribeVisibleRows(ListBoxGeometry(hwnd), client.bottom, OwnerDescribesRows(owner, list.id, measuring), rows);
  list.drawingRow = false;
  ::ReleaseDC(hwnd, dc);
  return settled;
}

RECT AsRECT(const Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// The end of a frame, once the rows are described: the pixels move by the
// plan's offset, then only the rows whose look is new are drawn, with what
// the move brought in and what was unknown. Without a record of the list's
// pixels, every visible row is drawn again.
void RedrawChangedRows(ControlData& list, HWND hwnd, const std::vector<PlannedRow>& rows) {
  HRGN unknown = list.unknown;
  list.unknown = nullptr;
  const RECT client = ClientOf(hwnd);
  if (!list.onScreenValid) {
    list.onScreen.Clear();
    list.onScreenValid = true;
    ::InvalidateRect(hwnd, nullptr, TRUE);
    if (unknown != nullptr) ::DeleteObject(unknown);
    return;
  }
  if (unknown != nullptr) {
    // Rows that lay where the pixels are unknown are not on screen.
    list.onScreen.ForgetWhere([&](const ShownBand& b) {
      const RECT r{client.left, b.top, client.right, b.bottom};
      return ::RectInRegion(unknown, &r) != FALSE;
    });
  }
  const FramePlan plan = PlanFrame(list.onScreen, rows, client.bottom, BelowTheRows::DrawnByTheControl);
  if (plan.offset != 0) {
    // The list's pixels move as the list box moves them for a new top row,
    // marking what the move brings in (and whatever could not be copied).
    // What the list box itself marked is where its rows are now: it stays
    // there rather than moving with the pixels.
    HRGN pending = ::CreateRectRgn(0, 0, 0, 0);
    const int marked = ::GetUpdateRgn(hwnd, pending, FALSE);
    ::ValidateRect(hwnd, nullptr);
    ::ScrollWindowEx(hwnd, 0, plan.offset, &client, &client, nullptr, nullptr, SW_INVALIDATE | SW_ERASE);
    if (marked > NULLREGION) ::InvalidateRgn(hwnd, pending, TRUE);
    ::DeleteObject(pending);
    if (unknown != nullptr) ::OffsetRgn(unknown, 0, plan.offset);
  }
  for (std::size_t i : plan.redraw) {
    const RECT r = AsRECT(rows[i].rect);
    ::InvalidateRect(hwnd, &r, TRUE);
  }
  if (unknown != nullptr) {
    ::InvalidateRgn(hwnd, unknown, TRUE);
    ::DeleteObject(unknown);
  }
  if (plan.unknownFrom >= 0) {
    const RECT rest{client.left, plan.unknownFrom, client.right, client.bottom};
    ::InvalidateRect(hwnd, &rest, TRUE);
  }
}

bool MayMoveTheTopRow(UINT msg) {
  switch (msg) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_DELETESTRING:
    case LB_RESETCONTENT:
    case LB_SETITEMHEIGHT:
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK ListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* data = reinterpret_cast<ControlData*>(::GetPropW(hwnd, L"tolvesk.list"));
  if (data == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  const WNDPROC own = data->listProc;
  if ((data->redrawHeld || data->describing) && data->onScreenValid && (msg == LB_SETTOPINDEX || msg == LB_SETCURSEL)) {
    // A new top row while the frame is held, or while its rows are
    // described, would scroll pixels nothing draws over until the frame
    // ends. The request is served with the window kept from the screen for
    // the moment (no input is served meanwhile): its pixels stay where the
    // record has them. Keeping it from the screen forgets what it was
    // marked for: a held list keeps that as unknown.
    if (data->redrawHeld) KeepMarkedAsUnknown(*data, hwnd);
    ::DefWindowProcW(hwnd, WM_SETREDRAW, FALSE, 0);
    const LRESULT result = ::CallWindowProcW(own, hwnd, msg, wp, lp);
    ::DefWindowProcW(hwnd, WM_SETREDRAW, TRUE, 0);
    if (data->describing) data->barUnseen = true;  // its scroll bar may have moved unseen
    return result;
  }
  if ((data->redrawHeld || data->describing) && data->onScreenValid && MayMoveTheTopRow(msg)) {
    const int topBefore = AsRowResult(::CallWindowProcW(own, hwnd, LB_GETTOPINDEX, 0, 0));
    const LRESULT result = ::CallWindowProcW(own, hwnd, msg, wp, lp);
    FollowTopRow(*data, hwnd, own, topBefore);
    return result;
  }
  switch (msg) {
    case WM_RBUTTONDOWN:
      // The row actions, then the list's own handling of the press, which
      // leaves the selection as it is.
      if (data->boundList != nullptr) {
        data->boundList->OnRButtonDown(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      }
      break;
    case WM_PAINT:
      if (wp != 0) {
        data->paintingElsewhere = true;
        const LRESULT result = ::CallWindowProcW(own, hwnd, msg, wp, lp);
        data->paintingElsewhere = false;
        return result;
      }
      if (data->redrawHeld) {
        // Nothing is drawn while the frame lasts: what is marked meanwhile
        // is drawn at its end.
        KeepMarkedAsUnknown(*data, hwnd);
        ::ValidateRect(hwnd, nullptr);
        return 0;
      } else {
        HRGN& area = Gathered(data->paintArea);
        if (::GetUpdateRgn(hwnd, area, FALSE) == ERROR) {
          ::DeleteObject(area);
          area = nullptr;
        }
        const LRESULT result = ::CallWindowProcW(own, hwnd, msg, wp, lp);
        if (data->paintArea != nullptr) {
          ::DeleteObject(data->paintArea);
          data->paintArea = nullptr;
        }
        return result;
      }
    case WM_PRINTCLIENT: {
      data->paintingElsewhere = true;
      const LRESULT result = ::CallWindowProcW(own, hwnd, msg, wp, lp);
      data->paintingElsewhere = false;
      return result;
    }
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
      for (HRGN* region : {&data->unknown, &data->paintArea}) {
        if (*region != nullptr) ::DeleteObject(*region);
        *region = nullptr;
      }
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

bool RowIsPainted(const ControlData& list, const RECT& rect) {
  return list.paintArea == nullptr || list.paintingElsewhere || ::RectInRegion(list.paintArea, &rect) != FALSE;
}

void NoteDrawnRow(ControlData& list, const RECT& rect, const std::u16string& look) {
  if (list.paintArea != nullptr) {
    // A row the paint reached only in part shows its new look only there.
    const RECT client = ClientOf(list.hwnd);
    RECT visible{};
    ::IntersectRect(&visible, &rect, &client);
    HRGN outside = ::CreateRectRgnIndirect(&visible);
    const int kind = ::CombineRgn(outside, outside, list.paintArea, RGN_DIFF);
    ::DeleteObject(outside);
    if (kind != NULLREGION) {
      const ShownBand* shown = list.onScreen.At(rect.top);
      const bool same = shown != nullptr && shown->bottom == rect.bottom && shown->look == look;
      if (!same) {
        // The rest of it still shows what was there: it is drawn whole next.
        list.onScreen.Forget(rect.top, rect.bottom);
        ::InvalidateRect(list.hwnd, &rect, TRUE);
      }
      return;
    }
  }
  // A row drawn here replaces whatever the record had where it now lies.
  list.onScreen.KeepRow(rect.top, rect.bottom, look);
}

void HoldListRedraw(ControlData& list) {
  if (list.hwnd == nullptr || list.redrawHeld || list.dialog == nullptr || list.dialog->hwnd == nullptr) return;
  // The list box draws again after every row it is given; held for one
  // frame, it draws once for all of them.
  list.redrawHeld = true;
  ::SendMessageW(list.hwnd, WM_SETREDRAW, FALSE, 0);
  list.dialog->clock.HoldList(list);
  RequestFrame(*list.dialog);
}

void EndListFrame(ControlData& list) {
  if (!list.redrawHeld || list.hwnd == nullptr) return;
  HWND hwnd = list.hwnd;
  Dialog* owner = list.dialog != nullptr ? list.dialog->self : nullptr;
  // What was marked for drawing and not yet served is drawn now.
  HRGN marked = ::CreateRectRgn(0, 0, 0, 0);
  if (::GetUpdateRgn(hwnd, marked, FALSE) > NULLREGION) {
    HRGN& unknown = Gathered(list.unknown);
    ::CombineRgn(unknown, unknown, marked, RGN_OR);
  }
  ::DeleteObject(marked);
  std::vector<PlannedRow> plan;
  list.redrawHeld = false;
  const WNDPROC own = list.listProc != nullptr ? list.listProc : reinterpret_cast<WNDPROC>(&::DefWindowProcW);
  const LRESULT top = ::CallWindowProcW(own, hwnd, LB_GETTOPINDEX, 0, 0);
  // While the drawing was held the scroll bar kept what it shows.
  SCROLLINFO shown{};
  shown.cbSize = sizeof shown;
  shown.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  const bool hadBar = ::GetScrollInfo(hwnd, SB_VERT, &shown) != FALSE;
  // Turning the drawing on again may move the top row (the platform's list
  // box on some systems takes the last rows that its default row height
  // would fit), and giving it back would scroll pixels it never drew there.
  // Both happen with the window kept from the screen for the moment (no
  // input is served meanwhile): the pixels stay as the record has them.
  ::DefWindowProcW(hwnd, WM_SETREDRAW, FALSE, 0);
  ::CallWindowProcW(own, hwnd, WM_SETREDRAW, TRUE, 0);
  const bool moved = top != LB_ERR && ::CallWindowProcW(own, hwnd, LB_GETTOPINDEX, 0, 0) != top;
  if (moved) ::CallWindowProcW(own, hwnd, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
  ::DefWindowProcW(hwnd, WM_SETREDRAW, TRUE, 0);
  // Turning the drawing on again marked the whole list; the rows decide.
  ::ValidateRect(hwnd, nullptr);
  // The rows are described with the drawing on. Without a record every
  // row is drawn again, and drawing gives the rows their heights: they are
  // described only when the record can spare some.
  if (list.onScreenValid) {
    list.describing = true;
    if (owner == nullptr || !DescribeRows(list, hwnd, *owner, plan)) list.onScreenValid = false;
    list.describing = false;
    // A new height marked the rows below it; the rows decide what is drawn.
    ::ValidateRect(hwnd, nullptr);
  }
  // The scroll bar took its new place unseen (a new top row while the
  // rows were described, too): it is drawn now, if it moved.
  SCROLLINFO now{};
  now.cbSize = sizeof now;
  now.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  const bool unseen = list.barUnseen;
  list.barUnseen = false;
  if (unseen || !hadBar || !::GetScrollInfo(hwnd, SB_VERT, &now) || now.nMin != shown.nMin || now.nMax != shown.nMax ||
      now.nPage != shown.nPage || now.nPos != shown.nPos) {
    RECT window{};
    ::GetWindowRect(hwnd, &window);
    ::MapWindowPoints(HWND_DESKTOP, hwnd, reinterpret_cast<POINT*>(&window), 2);
    RECT bar = window;
    bar.left = ClientOf(hwnd).right;
    ::RedrawWindow(hwnd, &bar, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOERASE);
  }
  RedrawChangedRows(list, hwnd, plan);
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
  // other change of the list does; the drawing itself is never held. Such a
  // height redraws the rows, as the platform's list box does, even where
  // the owner then gives them back their old heights and looks.
  if (!data_->drawingRow) {
    HoldListRedraw(*data_);
    data_->onScreenValid = false;
  }
  // A selected row in view stays wholly in view when it, or a row above
  // it, changes height.
  const int selection = AsRow(::SendMessageW(h, LB_GETCURSEL, 0, 0));
  const int offset = SelectionOffset(h, selection, GetTopIndex());
  ::SendMessageW(h, LB_SETITEMHEIGHT, static_cast<WPARAM>(row), MAKELPARAM(value, 0));
  if (row <= selection && offset >= 0 && offset < ClientHeight(h) && KeepSelectionInView(h) && !data_->redrawHeld &&
      !data_->describing) {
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
