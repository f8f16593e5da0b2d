// Dialogs on Win32: the template becomes an in-memory dialog template for
// the platform's dialog manager, which makes the window and its controls
// and turns dialog units into pixels from the template's font. The modal
// run is a message loop of our own, so that a dialog made by Create (for a
// caller that runs the loop itself) and one run by DoModal are the same.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/win32/win32_platform.h"

namespace tolvesk {

namespace {

constexpr UINT_PTR kFrameTimer = 0x7A10;

// Builds the extended in-memory dialog template, word by word.
class TemplateWriter {
 public:
  void Word(std::uint16_t w) { words_.push_back(w); }
  void Dword(std::uint32_t d) {
    Word(static_cast<std::uint16_t>(d & 0xFFFF));
    Word(static_cast<std::uint16_t>(d >> 16));
  }
  void Text(const char16_t* text) {
    for (const char16_t* p = text; *p != 0; ++p) Word(*p);
    Word(0);
  }
  void AlignDword() {
    if (words_.size() % 2 != 0) Word(0);
  }
  const void* data() const { return words_.data(); }

 private:
  std::vector<std::uint16_t> words_;
};

DWORD DialogStyle(const DialogTemplate& tpl) {
  // Centred: on the screen at first, over its owner for a dialog that has one.
  DWORD style = WS_POPUP | DS_SETFONT | DS_CENTER | WS_CLIPCHILDREN;
  if (tpl.style & kDialogCaption) style |= WS_CAPTION;
  if (tpl.style & kDialogSysMenu) style |= WS_SYSMENU;
  if (tpl.style & kDialogSizingBorder) style |= WS_THICKFRAME;
  else style |= DS_MODALFRAME;
  if (tpl.style & kDialogMinimizeBox) style |= WS_MINIMIZEBOX;
  if (tpl.style & kDialogMaximizeBox) style |= WS_MAXIMIZEBOX;
  return style;
}

struct ItemClass {
  std::uint16_t atom;
  DWORD style;
  DWORD exStyle;
};

ItemClass ClassOf(const DialogItemTemplate& item) {
  constexpr std::uint16_t kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082, kListBox = 0x0083, kComboBox = 0x0085;
  const std::uint32_t s = item.style;
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD ex = 0;
  if (s & kStyleDisabled) style |= WS_DISABLED;
  if (s & kStyleTabStop) style |= WS_TABSTOP;
  if (s & kStyleStaticEdge) ex |= WS_EX_STATICEDGE;
  switch (item.kind) {
    case ControlKind::PushButton:
      if (s & kStyleFlat) style |= BS_FLAT;
      return {kButton, style | BS_PUSHBUTTON, ex};
    case ControlKind::CheckBox:
      return {kButton, style | BS_AUTOCHECKBOX, ex};
    case ControlKind::GroupBox:
      // A group box draws its frame and title only. The dialog keeps its
      // children out of what it paints (WS_CLIPCHILDREN), except a
      // transparent one: so the dialog's face is painted inside the box too.
      return {kButton, style | BS_GROUPBOX, ex | WS_EX_TRANSPARENT};
    case ControlKind::Edit:
      style |= ES_LEFT;
      if (s & kStyleAutoHScroll) style |= ES_AUTOHSCROLL;
      if (s & kStyleReadOnly) style |= ES_READONLY;
      return {kEdit, style, ex};
    case ControlKind::ListBox:
      // Rows carry no strings (no LBS_HASSTRINGS); the owner measures and
      // draws them; the list fills its height instead of whole rows only.
      style |= WS_BORDER | LBS_NOINTEGRALHEIGHT;
      if (s & kStyleVScroll) style |= WS_VSCROLL;
      if (s & kStyleDisableNoScroll) style |= LBS_DISABLENOSCROLL;
      if (s & kStyleOwnerDrawVariable) style |= LBS_OWNERDRAWVARIABLE;
      if (s & kStyleNotify) style |= LBS_NOTIFY;
      return {kListBox, style, ex};
    case ControlKind::Static:
      return {kStatic, style | SS_LEFT, ex};
    case ControlKind::ComboBox:
      return {kComboBox, style | CBS_DROPDOWNLIST | WS_VSCROLL, ex};
  }
  return {kStatic, style, ex};
}

TemplateWriter BuildTemplate(const DialogTemplate& tpl) {
  TemplateWriter w;
  w.Word(1);       // version of the extended template
  w.Word(0xFFFF);  // its signature
  w.Dword(0);      // help id
  w.Dword((tpl.style & kDialogAppWindow) ? WS_EX_APPWINDOW : 0);
  w.Dword(DialogStyle(tpl));
  w.Word(static_cast<std::uint16_t>(tpl.items.size()));
  w.Word(0);
  w.Word(0);
  w.Word(static_cast<std::uint16_t>(tpl.cx));
  w.Word(static_cast<std::uint16_t>(tpl.cy));
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.Text(tpl.caption);
  w.Word(static_cast<std::uint16_t>(tpl.fontPoints));
  w.Word(FW_NORMAL);
  w.Word(static_cast<std::uint16_t>(SHIFTJIS_CHARSET << 8));  // not italic; the character set
  w.Text(tpl.fontFace);
  for (const DialogItemTemplate& item : tpl.items) {
    const ItemClass c = ClassOf(item);
    w.AlignDword();
    w.Dword(0);  // help id
    w.Dword(c.exStyle);
    w.Dword(c.style);
    w.Word(static_cast<std::uint16_t>(item.x));
    w.Word(static_cast<std::uint16_t>(item.y));
    w.Word(static_cast<std::uint16_t>(item.cx));
    // A drop-down list's template height holds its list as well: room for
    // about eight entries below the closed box.
    const int cy = item.kind == ControlKind::ComboBox ? item.cy + 80 : item.cy;
    w.Word(static_cast<std::uint16_t>(cy));
    w.Dword(static_cast<std::uint32_t>(item.id == 0 ? 0xFFFF : item.id));
    w.Word(0xFFFF);
    w.Word(c.atom);
    w.Text(item.text);
    w.Word(0);  // no creation data
  }
  return w;
}

Dialog* DialogOf(HWND hwnd) { return reinterpret_cast<Dialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER)); }

void ReleaseOwner(DialogData& d) {
  if (d.disabledOwner == nullptr) return;
  ::EnableWindow(d.disabledOwner, TRUE);
  d.disabledOwner = nullptr;
}

int OurCode(ControlKind kind, UINT code) {
  switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
      return code == win32::kBnClicked ? BN_CLICKED : -1;
    case ControlKind::ListBox:
      return code == win32::kLbnSelChange ? LBN_SELCHANGE : -1;
    case ControlKind::Edit:
      return code == win32::kEnChange ? EN_CHANGE : -1;
    case ControlKind::ComboBox:
      return code == win32::kCbnSelChange ? CBN_SELCHANGE : -1;
    default:
      return -1;
  }
}

void DrawListRow(Dialog& dialog, ControlData* list, const DRAWITEMSTRUCT& item) {
  if (item.itemID == static_cast<UINT>(-1)) return;  // an empty list's focus
  // The list box asks for every visible row at each paint; a row the paint
  // does not reach would draw nothing.
  if (list != nullptr && !RowIsPainted(*list, item.rcItem)) return;
  // A row looks the same with the focus or without it: a request for the
  // focus alone changes nothing on screen. Within a paint the row was just
  // drawn whole; while the list's drawing is held, it shows its rows as
  // they are until the frame ends.
  if (list != nullptr && item.itemAction == ODA_FOCUS && (list->paintArea != nullptr || list->redrawHeld)) return;
  const int saved = ::SaveDC(item.hDC);
  ::IntersectClipRect(item.hDC, item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom);
  Win32DrawContext dc(item.hDC, list != nullptr ? &list->measures : nullptr);
  DrawItemRequest request;
  request.controlId = static_cast<int>(item.CtlID);
  request.row = static_cast<int>(item.itemID);
  request.rect = Rect{item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom};
  request.selected = (item.itemState & ODS_SELECTED) != 0;
  request.dc = &dc;
  if (list != nullptr) list->drawingRow = true;
  dialog.OnDrawItem(request);
  if (list != nullptr) {
    list->drawingRow = false;
    if (!list->paintingElsewhere) {
      ++list->rowsDrawn;
      NoteDrawnRow(*list, item.rcItem, request.look);
    }
  }
  ::RestoreDC(item.hDC, saved);
}

// What a repaint of the whole window changes on screen: the owner-drawn
// lists, whose rows come from the owner's data. The dialog draws nothing of
// its own, and the buttons, check boxes and edit fields draw themselves
// again whenever their text or state changes.
void InvalidateOwnerDrawn(DialogData& d) {
  for (auto& [id, cd] : d.controls) {
    if (cd.kind == ControlKind::ListBox && cd.hwnd != nullptr && !cd.redrawHeld) ::InvalidateRect(cd.hwnd, nullptr, TRUE);
  }
}

// The end of a frame: the title reaches the window system, the window's
// repaint is marked and the held lists draw what changed, each once
// however many changes the frame gathered.
void RunFrame(DialogData& d) {
  ::KillTimer(d.hwnd, kFrameTimer);
  FrameClock::Due due = d.clock.Take();
  if (due.title && WindowTextOf(d.hwnd) != *due.title) ::SetWindowTextW(d.hwnd, Wide(*due.title));
  if (due.invalidate) InvalidateOwnerDrawn(d);
  for (ControlData* list : due.lists) EndListFrame(*list);
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<Dialog*>(lp);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
    DialogData& d = *dialog->data();
    d.hwnd = hwnd;
    for (const DialogItemTemplate& item : d.tpl.items) {
      if (item.id == 0) continue;
      ControlData& cd = d.controls[item.id];
      cd.id = item.id;
      cd.kind = item.kind;
      cd.dialog = &d;
      cd.hwnd = ::GetDlgItem(hwnd, item.id);
      if (item.kind == ControlKind::ListBox && cd.hwnd != nullptr) HookListBox(cd);
    }
    d.created = true;
    dialog->OnInitDialog();
    return TRUE;
  }
  Dialog* dialog = DialogOf(hwnd);
  if (dialog == nullptr) return FALSE;
  DialogData& d = *dialog->data();
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      const UINT code = HIWORD(wp);
      // Enter and Esc come as OK and Cancel from the dialog manager (or from
      // a button of that id): the dialog's own handlers.
      if (id == win32::kIdOk && (code == win32::kBnClicked || lp == 0)) {
        dialog->OnOK();
        return TRUE;
      }
      if (id == win32::kIdCancel && (code == win32::kBnClicked || lp == 0)) {
        dialog->OnCancel();
        return TRUE;
      }
      auto it = d.controls.find(id);
      if (it == d.controls.end() || lp == 0) return FALSE;
      const int ours = OurCode(it->second.kind, code);
      if (ours >= 0) dialog->OnCommand(id, ours);
      return TRUE;
    }
    case WM_CLOSE:
      dialog->OnClose();
      return TRUE;
    case WM_ERASEBKGND:
      // The dialog paints over a list whose drawing is held: the list
      // draws all its rows again at the end of the frame.
      for (auto& [id, cd] : d.controls) {
        if (cd.kind == ControlKind::ListBox) cd.onScreenValid = false;
      }
      return FALSE;
    case WM_SIZE:
      if (d.created) dialog->OnSize(LOWORD(lp), HIWORD(lp));
      return TRUE;
    case WM_GETMINMAXINFO: {
      // The minimum is of the client area; the window's own is its outer
      // size, frame and caption included. The system holds every size
      // change to it, the program's own as well as the user's.
      if (d.minClient.cx <= 0 && d.minClient.cy <= 0) return FALSE;
      RECT outer{0, 0, d.minClient.cx, d.minClient.cy};
      ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_EXSTYLE)));
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize.x = std::max(info->ptMinTrackSize.x, outer.right - outer.left);
      info->ptMinTrackSize.y = std::max(info->ptMinTrackSize.y, outer.bottom - outer.top);
      return TRUE;
    }
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      if (m->CtlType != ODT_LISTBOX) return FALSE;
      MeasureItemRequest request;
      request.controlId = static_cast<int>(m->CtlID);
      request.row = static_cast<int>(m->itemID);
      request.itemHeight = static_cast<int>(m->itemHeight);
      dialog->OnMeasureItem(request);
      m->itemHeight = static_cast<UINT>(std::clamp(request.itemHeight & 0xFFFF, 1, 255));
      ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (item->CtlType != ODT_LISTBOX) return FALSE;
      DrawListRow(*dialog, dialog->ControlById(static_cast<int>(item->CtlID)), *item);
      ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_TIMER:
      if (wp == kFrameTimer) {
        RunFrame(d);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void DestroyIcons(DialogData& d) {
  if (d.bigIcon != nullptr) ::DestroyIcon(d.bigIcon);
  if (d.smallIcon != nullptr && d.smallIcon != d.bigIcon) ::DestroyIcon(d.smallIcon);
  d.bigIcon = d.smallIcon = nullptr;
}

HICON IconFromImage(const IconImage& icon) {
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = icon.width;
  h.bV5Height = -icon.height;  // rows from the top
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr || bits == nullptr) return nullptr;
  // 0xAARRGGBB is the DIB's own order of a 32-bit pixel.
  std::copy(icon.argb.begin(), icon.argb.end(), static_cast<std::uint32_t*>(bits));
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>(((icon.width + 15) / 16) * 2 * icon.height), 0);
  HBITMAP mask = ::CreateBitmap(icon.width, icon.height, 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = color;
  HICON result = ::CreateIconIndirect(&info);
  ::DeleteObject(mask);
  ::DeleteObject(color);
  return result;
}

// A function key for one of our dialogs goes to its handler first, as the
// platform's accelerators come before the dialog manager; one it leaves
// goes on to the control with the focus.
bool TakeFunctionKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam < VK_F1 || msg.wParam > VK_F12 || msg.hwnd == nullptr) return false;
  if (::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_MENU) < 0) return false;
  HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
  // Only our own dialogs: a message box or a chooser is a dialog too.
  if (root == nullptr || ::GetWindowLongPtrW(root, DWLP_DLGPROC) != reinterpret_cast<LONG_PTR>(&DialogProc)) {
    return false;
  }
  Dialog* dialog = DialogOf(root);
  return dialog != nullptr && dialog->OnFunctionKey(static_cast<int>(msg.wParam - VK_F1) + 1);
}

}  // namespace

Dialog::Dialog(const DialogTemplate& tpl, Dialog* parent) : data_(new DialogData(tpl)) {
  data_->self = this;
  data_->parent = parent;
}

Dialog::~Dialog() {
  DialogData& d = *data_;
  ReleaseOwner(d);
  d.ended = true;
  if (d.hwnd != nullptr) {
    // No handler of ours may run for a window whose object is going away.
    ::SetWindowLongPtrW(d.hwnd, DWLP_USER, 0);
    ::KillTimer(d.hwnd, kFrameTimer);
    d.clock.Stop();
    ::DestroyWindow(d.hwnd);
    d.hwnd = nullptr;
  }
  DestroyIcons(d);
}

bool Dialog::Create() {
  DialogData& d = *data_;
  if (d.created) return d.hwnd != nullptr;
  const TemplateWriter tmpl = BuildTemplate(d.tpl);
  HWND owner = d.parent != nullptr ? d.parent->data()->hwnd : nullptr;
  HWND hwnd = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), static_cast<LPCDLGTEMPLATEW>(tmpl.data()),
                                           owner, &DialogProc, reinterpret_cast<LPARAM>(this));
  if (hwnd == nullptr) {
    d.created = true;
    return false;
  }
  if (!d.ended) ::ShowWindow(hwnd, SW_SHOW);
  return true;
}

int Dialog::DoModal() {
  if (!Create()) return -1;
  DialogData& d = *data_;
  // Modal to the parent: the parent takes no input while this one runs.
  HWND owner = d.parent != nullptr ? d.parent->data()->hwnd : nullptr;
  if (!d.ended && owner != nullptr && ::IsWindowEnabled(owner)) {
    ::EnableWindow(owner, FALSE);
    d.disabledOwner = owner;
  }
  MSG msg;
  while (!d.ended) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // A quit request belongs to the loop outside ours.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    if (TakeFunctionKey(msg)) continue;
    if (d.hwnd == nullptr || !::IsDialogMessageW(d.hwnd, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  ReleaseOwner(d);
  return d.result;
}

void Dialog::EndDialog(int result) {
  DialogData& d = *data_;
  if (d.ended) return;
  d.ended = true;
  d.result = result;
  // The owner takes the input back before this window goes, so that the
  // activation returns to it rather than to another program.
  ReleaseOwner(d);
  if (d.hwnd != nullptr) {
    ::ShowWindow(d.hwnd, SW_HIDE);
    ::PostMessageW(d.hwnd, WM_NULL, 0, 0);  // wakes the modal loop
  }
}


// The text is the window's at once; the window system gets it with the next
// frame, once however often it changed (the main window's title changes with
// every comment, and handing a title over costs far more than keeping it).
void Dialog::SetWindowText(const std::u16string& text) {
  DialogData& d = *data_;
  if (d.hwnd == nullptr) return;
  if (!::IsWindowVisible(d.hwnd)) {
    d.clock.TitleShown();
    ::SetWindowTextW(d.hwnd, Wide(text));
    return;
  }
  // The title changes with every comment, and each change draws the
  // caption again: it reaches the window once a frame, with the latest text.
  d.clock.HoldTitle(text);
  RequestFrame(d);
}

std::u16string Dialog::GetWindowText() const {
  return data_->clock.TitlePending() ? data_->clock.Title() : WindowTextOf(data_->hwnd);
}

Rect Dialog::GetWindowRect() const {
  RECT r{};
  if (data_->hwnd == nullptr || !::GetWindowRect(data_->hwnd, &r)) return {};
  return Rect{r.left, r.top, r.right, r.bottom};
}

Rect Dialog::GetClientRect() const {
  RECT r{};
  if (data_->hwnd == nullptr || !::GetClientRect(data_->hwnd, &r)) return {};
  return Rect{0, 0, r.right - r.left, r.bottom - r.top};
}

void Dialog::MoveWindow(const Rect& outer) {
  if (data_->hwnd == nullptr) return;
  ::MoveWindow(data_->hwnd, outer.left, outer.top, outer.Width(), outer.Height(), TRUE);
}

Rect Dialog::AvailableScreenArea() const {
  // The work area of the monitor the window is on (the primary one before
  // there is a window): the screen less the task bar and docked bars.
  RECT work{};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const HMONITOR monitor =
      ::MonitorFromWindow(data_->hwnd != nullptr ? data_->hwnd : ::GetDesktopWindow(), MONITOR_DEFAULTTOPRIMARY);
  if (monitor != nullptr && ::GetMonitorInfoW(monitor, &info)) work = info.rcWork;
  else if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return {};
  return Rect{work.left, work.top, work.right, work.bottom};
}

void Dialog::SetWindowSize(int width, int height) {
  if (data_->hwnd == nullptr) return;
  ::SetWindowPos(data_->hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Dialog::SetMinimumClientSize(int width, int height) {
  DialogData& d = *data_;
  d.minClient = SIZE{std::max(0, width), std::max(0, height)};
  if (d.hwnd == nullptr) return;
  // A window smaller now grows to it: the size set passes the new minimum.
  const Rect client = GetClientRect();
  if (client.Width() < d.minClient.cx || client.Height() < d.minClient.cy) {
    const Rect outer = GetWindowRect();
    SetWindowSize(outer.Width() + std::max(0L, d.minClient.cx - client.Width()),
                  outer.Height() + std::max(0L, d.minClient.cy - client.Height()));
  }
}

void Dialog::Invalidate() {
  if (data_->hwnd == nullptr) return;
  ::RedrawWindow(data_->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void Dialog::InvalidateSoon() {
  DialogData& d = *data_;
  if (d.hwnd == nullptr) return;
  d.clock.HoldInvalidate();
  RequestFrame(d);
}

void RequestFrame(DialogData& d) {
  if (d.hwnd == nullptr || !d.clock.Request()) return;
  // The timer belongs to the window: a window that goes away takes the
  // pending frame with it.
  ::SetTimer(d.hwnd, kFrameTimer, FrameClock::kFrameMs, nullptr);
}

void Dialog::SetIcon(const IconImage& icon) {
  DialogData& d = *data_;
  if (d.hwnd == nullptr || !IsWholeImage(icon)) return;
  HICON made = IconFromImage(icon);
  if (made == nullptr) return;
  ::SendMessageW(d.hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(made));
  ::SendMessageW(d.hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(made));
  DestroyIcons(d);  // the window no longer shows the old ones
  d.bigIcon = d.smallIcon = made;
}

bool Dialog::IsWindowVisible() const { return data_->hwnd != nullptr && ::IsWindowVisible(data_->hwnd) != FALSE; }

ControlData* Dialog::ControlById(int id) const {
  auto it = data_->controls.find(id);
  return it != data_->controls.end() ? &it->second : nullptr;
}

void DataExchange::Text(int id, std::u16string& value) {
  ControlData* cd = dialog_.ControlById(id);
  if (cd == nullptr || cd->hwnd == nullptr || cd->kind != ControlKind::Edit) return;
  if (saveAndValidate_) {
    value = WindowTextOf(cd->hwnd);
  } else {
    // The status line is exchanged after every comment, mostly with the
    // text it already shows: setting that again would only repaint it.
    if (WindowTextOf(cd->hwnd) == value) return;
    ::SetWindowTextW(cd->hwnd, Wide(value));
  }
}

void DataExchange::Check(int id, bool& value) {
  ControlData* cd = dialog_.ControlById(id);
  if (cd == nullptr || cd->hwnd == nullptr || cd->kind != ControlKind::CheckBox) return;
  if (saveAndValidate_) value = ::SendMessageW(cd->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
  else ::SendMessageW(cd->hwnd, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
}

HWND DialogHwnd(const Dialog& dialog) { return dialog.data()->hwnd; }

HWND ControlHwnd(const Dialog& dialog, int controlId) {
  ControlData* cd = dialog.ControlById(controlId);
  return cd != nullptr ? cd->hwnd : nullptr;
}

bool TakeDialogInput(MSG& msg) {
  if (TakeFunctionKey(msg)) return true;
  HWND top = msg.hwnd != nullptr ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  return top != nullptr && ::IsDialogMessageW(top, &msg);
}

void PumpMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    // Keys go through the dialog manager of the window they are for, as
    // they do in a modal run.
    if (TakeDialogInput(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

DialogRecord& RecordOf(DialogData& data) { return data; }

}  // namespace tolvesk
