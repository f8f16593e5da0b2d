// The test driver's Win32 side: the window messages the user's mouse and
// keyboard give a control, posted to it and served by the message loop
// with the dialog manager in front (as a modal run serves them), so that
// the control handles them first and the dialog gets the keys it takes
// (Enter, Esc). Input reaches only windows that can take it: a disabled
// control, or one under a modal window, gets nothing, as with a real mouse.
#include "platform/win32/win32_platform.h"


#include <chrono>
#include <map>
#include <thread>

#include <memory>

#include "platform/dialog.h"
#include "platform/font.h"
#include "tests/gui/driver/window_driver.h"

namespace tolvesk::gui {
namespace {

// The portable layer carries the window as an untyped handle. A null Window gives a null HWND,
// which the callers test for.
HWND H(Window window) { return static_cast<HWND>(window.handle); }

// Serves what input left in the queue (posted and sent messages, timers
// and input), keys through the dialog manager of their window, but no
// painting: a call returns once the window has handled the input, as on
// every back end, and drawing comes when the test lets events run.
void ServeInput() {
  MSG msg;
  // The PM_QS flags limit the search to these kinds of message. PM_QS_PAINT is left out, so
  // WM_PAINT stays pending until PumpMessages or a forced redraw.
  constexpr UINT kWhat = PM_REMOVE | PM_QS_INPUT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE;
  while (::PeekMessageW(&msg, nullptr, 0, 0, kWhat)) {
    // The quit message belongs to an outer loop, so it is posted again for it. Going on here
    // instead would fetch the same message again without end.
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    // A key the dialog manager took is finished; dispatching it as well would handle it twice.
    if (TakeDialogInput(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// Finds the window an id stands for: kTheWindow is the window itself, any other id one of its
// direct children. The result is null for a null window or an unknown id.
HWND Target(Window window, int id) {
  if (!window) return nullptr;
  return id == kTheWindow ? H(window) : ::GetDlgItem(H(window), id);
}

std::u16string ClassOf(HWND hwnd) {
  // Zeroed, so that a failed call reads as an empty name.
  wchar_t name[64] = {};
  ::GetClassNameW(hwnd, name, 64);
  return std::u16string(reinterpret_cast<const char16_t*>(name));
}

// Whether the user's input could reach the window now.
bool TakesInput(HWND hwnd) {
  if (hwnd == nullptr || !::IsWindowVisible(hwnd)) return false;
  // IsWindowEnabled tells only a window's own state, so each parent is asked too: an enabled
  // button in a disabled dialog takes no input. The walk stops at the first window that is no
  // child, because GetParent would then give its owner, and a modal dialog's owner is disabled
  // while the dialog itself takes input.
  for (HWND h = hwnd; h != nullptr; h = ::GetParent(h)) {
    if (!::IsWindowEnabled(h)) return false;
    if ((::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD) == 0) break;
  }
  return true;
}

// The focus as the dialog manager moves it (tabbing or a click), so that a
// push button that gets it becomes the dialog's default button.
void Focus(HWND control) {
  // Already there: keep the caret and the selection where they are (the
  // dialog manager selects an edit's whole text when it moves the focus in).
  if (::GetFocus() == control) return;
  // WM_NEXTDLGCTL goes to the top-level window, and its TRUE says that wParam is a control's
  // handle and not a direction.
  HWND top = ::GetAncestor(control, GA_ROOT);
  if (top != nullptr && top != control) {
    ::SendMessageW(top, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
  }
  // For a window that does not handle the dialog message, or a control that is itself top-level.
  if (::GetFocus() != control) ::SetFocus(control);
}

// Both messages are queued before any is served, so a control that runs its own loop while the
// button is down finds the release waiting. The press carries the held button in wParam; the
// release carries 0, as the button is up by then.
void PostMouse(HWND hwnd, UINT down, UINT up, WPARAM held, int x, int y) {
  if (!TakesInput(hwnd)) return;
  // Client coordinates, x in the low word and y in the high one: (10, 20) gives 0x0014000A.
  const LPARAM at = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
  ::PostMessageW(hwnd, down, held, at);
  ::PostMessageW(hwnd, up, 0, at);
  ServeInput();
}

// A key code with its extended flag, which is all that tells the keypad's Enter from the main one,
// and the arrow keys from those on the number pad.
struct VirtualKey {
  UINT vk;
  bool extended;
};

VirtualKey VkOf(Key key) {
  switch (key) {
    case Key::Enter: return {VK_RETURN, false};
    case Key::KeypadEnter: return {VK_RETURN, true};
    case Key::Escape: return {VK_ESCAPE, false};
    case Key::Up: return {VK_UP, true};
    case Key::Down: return {VK_DOWN, true};
    case Key::PageUp: return {VK_PRIOR, true};
    case Key::PageDown: return {VK_NEXT, true};
    case Key::Home: return {VK_HOME, true};
    case Key::End: return {VK_END, true};
    case Key::Backspace: return {VK_BACK, false};
    case Key::F9: return {VK_F9, false};
  }
  return {0, false};
}

void PostKey(HWND hwnd, Key key) {
  if (!TakesInput(hwnd)) return;
  const VirtualKey k = VkOf(key);
  const UINT scan = ::MapVirtualKeyW(k.vk, MAPVK_VK_TO_VSC);
  // Packed as a keyboard would send it: repeat count 1 in the low word, the scan code in bits 16
  // to 23, the extended flag in bit 24. With scan code 0x1C, Enter gives 0x001C0001 and keypad
  // Enter 0x011C0001.
  const LPARAM down = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16) | (k.extended ? (1 << 24) : 0);
  // Bits 30 and 31 say that the key was down before and is now being released.
  const LPARAM up = down | (static_cast<LPARAM>(3) << 30);
  ::PostMessageW(hwnd, WM_KEYDOWN, k.vk, down);
  ::PostMessageW(hwnd, WM_KEYUP, k.vk, up);
  ServeInput();
}

// The procedure of our own dialogs, to tell them from the platform's (the
// message box and the choosers are dialogs as well).
DLGPROC OurDialogProc() {
  // Creates one dialog of our own and reads the procedure back from its window. The static keeps
  // the answer, so the probe is made on the first call only.
  static const DLGPROC proc = [] {
    struct Probe : Dialog {
      using Dialog::Dialog;
      bool OnInitDialog() override {
        EndDialog(IDCANCEL);  // never shown
        return true;
      }
    };
    static const DialogTemplate tpl{1, 10, 10, u"", u"MS UI Gothic", 9, kDialogCaption, {}};
    Probe probe(tpl);
    probe.Create();
    HWND h = DialogHwnd(probe);
    return h != nullptr ? reinterpret_cast<DLGPROC>(::GetWindowLongPtrW(h, DWLP_DLGPROC)) : nullptr;
  }();
  return proc;
}

// Calls f for the thread's non-child windows until f returns false. The callback takes no
// captures, so f travels as a pointer in the LPARAM; it lives on this stack frame, which outlasts
// the enumeration.
template <typename F>
void ForEachThreadWindow(F f) {
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND h, LPARAM lp) -> BOOL { return (*reinterpret_cast<F*>(lp))(h) ? TRUE : FALSE; },
      reinterpret_cast<LPARAM>(&f));
}

// Paints of the list boxes the tests watch, counted in front of the list's
// own procedure.
constexpr wchar_t kPaintsProp[] = L"tolvesk.test.paints";
// Belongs to the window it is attached to through the property; CountingProc deletes it when that
// window goes.
struct PaintCounter {
  WNDPROC next = nullptr;
  int paints = 0;
};

LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* counter = reinterpret_cast<PaintCounter*>(::GetPropW(hwnd, kPaintsProp));
  if (counter == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  // Copied out, because the counter may be deleted before the last call below.
  const WNDPROC next = counter->next;
  if (msg == WM_PAINT) ++counter->paints;
  // The last message a window gets. The old procedure is put back and the property removed before
  // the counter is freed, so nothing can reach it afterwards.
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
    ::RemovePropW(hwnd, kPaintsProp);
    delete counter;
  }
  return ::CallWindowProcW(next, hwnd, msg, wp, lp);
}

void WatchPaints(HWND list) {
  // A list already watched is left alone: hooking it twice would make CountingProc its own next
  // procedure and recurse without end.
  if (list == nullptr || ::GetPropW(list, kPaintsProp) != nullptr) return;
  // The property is set before the procedure is swapped, since CountingProc without its counter
  // would hand the list's messages to DefWindowProcW.
  auto* counter = new PaintCounter;
  ::SetPropW(list, kPaintsProp, counter);
  counter->next = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc)));
}

}  // namespace

// Asking for a dialog's window also starts the paint counts of its list boxes, so paints before
// the first call are not counted. Later calls keep the running counts.
Window WindowOf(const Dialog& dialog) {
  HWND h = DialogHwnd(dialog);
  if (h != nullptr) {
    for (const auto& [id, control] : dialog.data()->controls) {
      if (control.kind == ControlKind::ListBox) WatchPaints(control.hwnd);
    }
  }
  return Window{h};
}

// The first visible top-level window of this thread whose text equals the caption exactly, or a
// null Window.
Window WindowTitled(const std::u16string& caption) {
  HWND found = nullptr;
  ForEachThreadWindow([&](HWND h) {
    if (::IsWindowVisible(h) && WindowTextOf(h) == caption) {
      found = h;
      return false;
    }
    return true;
  });
  return Window{found};
}

Window ModalWindow() {
  // Fetched before the enumeration, as the first call creates and ends a window of its own.
  const DLGPROC ours = OurDialogProc();
  HWND found = nullptr;
  ForEachThreadWindow([&](HWND h) {
    // #32770 is the system's dialog class. A dialog with another modal one above it is disabled,
    // so this test leaves the innermost.
    if (!::IsWindowVisible(h) || !::IsWindowEnabled(h) || ClassOf(h) != u"#32770") return true;
    // Only when the procedure matches is DWLP_USER read as a Dialog pointer; in other dialogs it
    // may hold anything. Those count as modal without a further test.
    if (reinterpret_cast<DLGPROC>(::GetWindowLongPtrW(h, DWLP_DLGPROC)) == ours) {
      // One of ours: modal while its run holds its owner's input.
      auto* dialog = reinterpret_cast<Dialog*>(::GetWindowLongPtrW(h, DWLP_USER));
      if (dialog == nullptr || dialog->data()->disabledOwner == nullptr) return true;
    }
    found = h;
    return false;
  });
  return Window{found};
}

// Hidden windows count too, so the number serves best compared before and after a step.
int TopLevelWindowCount() {
  int n = 0;
  ForEachThreadWindow([&](HWND) {
    ++n;
    return true;
  });
  return n;
}

std::u16string Title(Window window) { return window ? WindowTextOf(H(window)) : u""; }

Rect ClientRect(Window window) {
  RECT r{};
  if (!window || !::GetClientRect(H(window), &r)) return {};
  return Rect{0, 0, r.right - r.left, r.bottom - r.top};
}

void ResizeClient(Window window, int cx, int cy) {
  HWND h = H(window);
  // The outer size grows by what the client area lacks: a client 300 wide that should be 320 makes
  // the window 20 wider. The frame itself can change with the size, for example when a menu bar
  // wraps, so the result is measured again, with at most three corrections.
  for (int attempt = 0; attempt < 3; ++attempt) {
    RECT outer{}, client{};
    ::GetWindowRect(h, &outer);
    ::GetClientRect(h, &client);
    const int dw = cx - (client.right - client.left);
    const int dh = cy - (client.bottom - client.top);
    if (dw == 0 && dh == 0) break;
    ::SetWindowPos(h, nullptr, 0, 0, (outer.right - outer.left) + dw, (outer.bottom - outer.top) + dh,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ServeInput();
}

bool IsVisible(Window window) { return window && ::IsWindowVisible(H(window)) != FALSE; }

bool HasIcon(Window window) {
  if (!window) return false;
  return ::SendMessageW(H(window), WM_GETICON, ICON_BIG, 0) != 0 &&
         ::SendMessageW(H(window), WM_GETICON, ICON_SMALL, 0) != 0;
}

// Takes the way of a real close box, through WM_SYSCOMMAND, so the window's own close handling
// runs. A window under a modal one gets nothing.
void PressCloseBox(Window window) {
  if (!TakesInput(H(window))) return;
  ::PostMessageW(H(window), WM_SYSCOMMAND, SC_CLOSE, 0);
  ServeInput();
}

// Measured on the screen, then mapped to the client area of the given window; both corners go
// through one call. For kTheWindow the result is the outer frame, so left and top can be negative.
Rect ControlRect(Window window, int id) {
  HWND h = Target(window, id);
  RECT r{};
  if (h == nullptr || !::GetWindowRect(h, &r)) return {};
  ::MapWindowPoints(nullptr, H(window), reinterpret_cast<POINT*>(&r), 2);
  return Rect{r.left, r.top, r.right, r.bottom};
}

std::u16string ControlText(Window window, int id) {
  HWND h = Target(window, id);
  return h != nullptr ? WindowTextOf(h) : u"";
}

// The control's own state only: an enabled control in a disabled dialog still gives true, unlike
// TakesInput.
bool IsEnabled(Window window, int id) {
  HWND h = Target(window, id);
  return h != nullptr && ::IsWindowEnabled(h) != FALSE;
}

bool IsChecked(Window window, int id) {
  HWND h = Target(window, id);
  return h != nullptr && ::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// How many pixels of the text do not fit the edit's formatting rectangle: text 120 wide in a room
// of 100 needs 121 with the caret, so 21 are hidden. Text that fits gives 0.
int HiddenTextWidth(Window window, int id) {
  HWND h = Target(window, id);
  if (h == nullptr) return 0;
  RECT format{};
  ::SendMessageW(h, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  const std::u16string text = WindowTextOf(h);
  HDC dc = ::GetDC(h);
  // A fresh device context has the system font, so the control's own must be selected or the width
  // would be measured in the wrong one.
  HGDIOBJ before = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(h, WM_GETFONT, 0, 0)));
  SIZE extent{};
  ::GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()), &extent);
  ::SelectObject(dc, before);
  ::ReleaseDC(h, dc);
  const int needed = extent.cx + 1;  // and the caret after it
  const int room = format.right - format.left;
  return needed > room ? needed - room : 0;
}

bool IsReadOnly(Window window, int id) {
  HWND h = Target(window, id);
  // The class is checked first, because the same style bit means something else in other classes.
  return h != nullptr && ClassOf(h) == u"Edit" && (::GetWindowLongPtrW(h, GWL_STYLE) & ES_READONLY) != 0;
}

std::vector<std::u16string> ChildTexts(Window window, ControlKind kind) {
  std::vector<std::u16string> texts;
  if (!window) return texts;
  for (HWND h = ::GetWindow(H(window), GW_CHILD); h != nullptr; h = ::GetWindow(h, GW_HWNDNEXT)) {
    const std::u16string cls = ClassOf(h);
    const LONG_PTR style = ::GetWindowLongPtrW(h, GWL_STYLE);
    // The button types are numbers in the low bits and not separate flags, so they are masked out
    // and compared whole.
    const bool group = cls == u"Button" && (style & BS_TYPEMASK) == BS_GROUPBOX;
    if ((kind == ControlKind::GroupBox && group) || (kind == ControlKind::Static && cls == u"Static")) {
      texts.push_back(WindowTextOf(h));
    }
  }
  return texts;
}

std::vector<std::u16string> ComboItems(Window window, int id) {
  std::vector<std::u16string> items;
  HWND h = Target(window, id);
  if (h == nullptr || ClassOf(h) != u"ComboBox") return items;
  const LRESULT n = ::SendMessageW(h, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    const LRESULT length = ::SendMessageW(h, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    // The reported length leaves out the terminator that CB_GETLBTEXT writes, hence one more; the
    // resize below drops it again. "abc" takes a buffer of 4 and ends with 3. An entry that fails
    // stays as an empty string, so indexes still match the box.
    std::u16string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, u'\0');
    const LRESULT got = ::SendMessageW(h, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    items.push_back(text);
  }
  return items;
}

int ComboSelection(Window window, int id) {
  HWND h = Target(window, id);
  if (h == nullptr) return -1;
  const LRESULT at = ::SendMessageW(h, CB_GETCURSEL, 0, 0);
  return at < 0 ? -1 : static_cast<int>(at);
}

// CB_SETCURSEL sends no notification when a program uses it, so the selection change is sent to
// the parent by hand. An index of -1 clears the selection.
void ChooseComboItem(Window window, int id, int index) {
  HWND h = Target(window, id);
  if (!TakesInput(h)) return;
  // What the box does when the user picks from its list: it chooses the
  // entry and tells its owner.
  ::SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  ::SendMessageW(::GetParent(h), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(h), win32::kCbnSelChange),
                 reinterpret_cast<LPARAM>(h));
  ServeInput();
}

// Sets the text directly and not as input, so a disabled or read-only control changes as well.
// Type is the way that follows the user's.
void SetControlText(Window window, int id, const std::u16string& text) {
  if (HWND h = Target(window, id)) ::SetWindowTextW(h, Wide(text));
  ServeInput();
}

void Click(Window window, int id) {
  HWND h = Target(window, id);
  RECT r{};
  if (h == nullptr || !::GetClientRect(h, &r)) return;
  PostMouse(h, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, r.right / 2, r.bottom / 2);
}

void PressKey(Window window, int id, Key key) {
  HWND h = Target(window, id);
  if (h == nullptr) return;
  // A control is given the focus first. For the window as a whole the key goes to whichever child
  // has the focus, or to the window itself if none has.
  if (id != kTheWindow) {
    Focus(h);
  } else if (HWND focus = ::GetFocus(); focus != nullptr && ::IsChild(h, focus)) {
    h = focus;  // the keyboard's input goes to the focus
  }
  PostKey(h, key);
}

void Type(Window window, int id, const std::u16string& text) {
  HWND h = Target(window, id);
  if (!TakesInput(h)) return;
  Focus(h);
  // Puts the caret at the end with nothing selected, so the text is appended. Without this the
  // first character would replace the whole text, which the dialog manager selects when it moves
  // the focus in.
  const int length = ::GetWindowTextLengthW(h);
  ::SendMessageW(h, EM_SETSEL, length, length);
  for (char16_t ch : text) ::PostMessageW(h, WM_CHAR, ch, 1);
  ServeInput();
}

std::u16string MessageBoxText(Window box) {
  // The box's text is its static control 0xFFFF.
  HWND text = box ? ::GetDlgItem(H(box), 0xFFFF) : nullptr;
  return text != nullptr ? WindowTextOf(text) : u"";
}

// Any id other than IDOK clicks the cancel button.
void Answer(Window window, int buttonId) { Click(window, buttonId == IDOK ? win32::kIdOk : win32::kIdCancel); }

void LeftClickAt(Window window, int listId, int x, int y) {
  PostMouse(Target(window, listId), WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, x, y);
}

void RightClickAt(Window window, int listId, int x, int y) {
  PostMouse(Target(window, listId), WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, x, y);
}

// A list not watched before starts at 0 here, so a test takes one reading before the step and one
// after it.
int ListPaints(Window window, int listId) {
  HWND h = Target(window, listId);
  WatchPaints(h);
  auto* counter = h != nullptr ? reinterpret_cast<PaintCounter*>(::GetPropW(h, kPaintsProp)) : nullptr;
  return counter != nullptr ? counter->paints : 0;
}

int ListRowsDrawn(Window window, int listId) {
  // DWLP_USER is read as a Dialog pointer without a test, so the window must be one of our own
  // dialogs.
  auto* dialog = window ? reinterpret_cast<Dialog*>(::GetWindowLongPtrW(H(window), DWLP_USER)) : nullptr;
  ControlData* cd = dialog != nullptr ? dialog->ControlById(listId) : nullptr;
  return cd != nullptr ? cd->rowsDrawn : 0;
}

void TurnWheel(Window window, int listId, int x, int y, int notches) {
  HWND list = Target(window, listId);
  if (list == nullptr) return;
  // Wheel messages carry screen coordinates, unlike the button messages. The turn is the signed
  // high word of wParam: -2 notches give -240, stored as 0xFF10. It is sent and not posted, so the
  // list has handled it on return.
  POINT at{x, y};
  ::ClientToScreen(list, &at);
  ::SendMessageW(list, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(notches * WHEEL_DELTA)), MAKELPARAM(at.x, at.y));
}

namespace {

// The pixels of the window's client area (a device context that leaves no
// child out: what the window system shows there, the child windows
// included) or of the whole window, its border and scroll bar included;
// 0xRRGGBB values, rows from the top.
Pixels ReadPixelsOf(HWND hwnd, int width, int height, bool wholeWindow) {
  Pixels pixels;
  if (hwnd == nullptr || width <= 0 || height <= 0) return pixels;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a row needs no padding, so the rows lie end to end and can be copied in one piece.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC memory = ::CreateCompatibleDC(nullptr);
  std::uint32_t* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ before = ::SelectObject(memory, bitmap);
    // The window's device context starts at the corner of the frame, the other one at the client
    // area. DCX_CACHE without DCX_CLIPCHILDREN is what keeps the children in the picture.
    HDC source = wholeWindow ? ::GetWindowDC(hwnd) : ::GetDCEx(hwnd, nullptr, DCX_CACHE);
    ::BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
    ::ReleaseDC(hwnd, source);
    ::GdiFlush();
    // GDI may hold drawing back in a batch; the flush completes the copy before the bits are read
    // directly. They belong to the bitmap, so they are copied before it is deleted.
    pixels.width = width;
    pixels.height = height;
    pixels.rgb.assign(bits, bits + static_cast<std::size_t>(width) * height);
    // The top byte of a 32-bit pixel has no defined value here; clearing it leaves only colours to
    // compare.
    for (std::uint32_t& p : pixels.rgb) p &= 0xFFFFFF;
    ::SelectObject(memory, before);
  }
  if (bitmap != nullptr) ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  return pixels;
}

Pixels ReadWindowPixels(HWND hwnd) {
  RECT outer{};
  if (hwnd == nullptr || !::GetWindowRect(hwnd, &outer)) return {};
  return ReadPixelsOf(hwnd, outer.right - outer.left, outer.bottom - outer.top, true);
}

}  // namespace

RedrawComparison CompareWithFullRedraw(Window window, int listId) {
  RedrawComparison result;
  HWND list = Target(window, listId);
  // Must be read before the redraw, which replaces what the list had on the screen. RDW_UPDATENOW
  // paints before the call returns, so the second reading sees the finished result, with RDW_FRAME
  // the border and scroll bar too.
  const Pixels shown = ReadWindowPixels(list);
  ::RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  const Pixels full = ReadWindowPixels(list);
  if (shown.empty() || shown.width != full.width || shown.height != full.height) return result;
  result.pixels = full.width * full.height;
  for (std::size_t i = 0; i < full.rgb.size(); ++i) {
    if (shown.rgb[i] == full.rgb[i]) continue;
    // True for the first difference only. The index divided by the width gives the row: pixel 650
    // at width 200 lies in row 3.
    if (result.differing++ == 0) result.firstDifferingRow = static_cast<int>(i) / full.width;
  }
  return result;
}

// Counts the titles the window gets, in front of the dialog's own procedure.
struct TitleWatch::Impl {
  HWND hwnd = nullptr;
  WNDPROC next = nullptr;
  int titlesSet = 0;
};

namespace {

constexpr wchar_t kTitleWatchProp[] = L"tolvesk.test.titles";

LRESULT CALLBACK TitleWatchingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* watch = reinterpret_cast<TitleWatch::Impl*>(::GetPropW(hwnd, kTitleWatchProp));
  if (watch == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  const WNDPROC next = watch->next;
  if (msg == WM_SETTEXT) {
    // Each WM_SETTEXT counts, even one that sets the same title again.
    ++watch->titlesSet;
  } else if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
    ::RemovePropW(hwnd, kTitleWatchProp);
    // Tells the destructor that there is no window left to restore.
    watch->hwnd = nullptr;
  }
  return ::CallWindowProcW(next, hwnd, msg, wp, lp);
}

}  // namespace

TitleWatch::TitleWatch(Window window) : impl_(new Impl) {
  HWND hwnd = H(window);
  if (hwnd == nullptr) return;
  impl_->hwnd = hwnd;
  ::SetPropW(hwnd, kTitleWatchProp, impl_.get());
  impl_->next =
      reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TitleWatchingProc)));
}

TitleWatch::~TitleWatch() {
  HWND hwnd = impl_->hwnd;
  // Undone only while the property still points to this watch. The procedure goes back before the
  // property is removed, as the watching procedure needs the property to find the next one.
  if (hwnd != nullptr && ::GetPropW(hwnd, kTitleWatchProp) == impl_.get()) {
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(impl_->next));
    ::RemovePropW(hwnd, kTitleWatchProp);
  }
}

// Can still be read after the window is gone, since the count lives with the watch.
int TitleWatch::titlesSet() const { return impl_->titlesSet; }

namespace {

// The client area's pixels from a device context that leaves no child
// out: what the window system shows there, the child windows included.
Pixels ReadClientPixels(HWND hwnd) {
  RECT client{};
  if (hwnd == nullptr || !::GetClientRect(hwnd, &client)) return {};
  return ReadPixelsOf(hwnd, client.right, client.bottom, false);
}

}  // namespace

// Reads the screen as it stands, with no repaint; RepaintedPixels redraws the whole window and its
// children first.
Pixels ShownPixels(Window window, int id) { return ReadClientPixels(Target(window, id)); }

Pixels RepaintedPixels(Window window, int id) {
  if (!window) return {};
  ::RedrawWindow(H(window), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  return ReadClientPixels(Target(window, id));
}

std::u16string ClipboardText() {
  std::u16string text;
  bool open = false;
  // One window at a time can hold the clipboard open, so a busy one is tried again, up to 50 times
  // with 10 ms between, about half a second.
  for (int attempt = 0; attempt < 50 && !open; ++attempt) {
    open = ::OpenClipboard(nullptr) != FALSE;
    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!open) return text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    // The clipboard keeps ownership of the handle: the text is copied under the lock, before the
    // clipboard closes, and the handle is never freed here.
    if (const auto* units = static_cast<const char16_t*>(::GlobalLock(data))) {
      text = units;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

// The list box keeps its row heights in a byte.
int ListRowHeightLimit() { return 255; }

// The height is ascent plus descent, without the extra leading between lines. The screen's device
// context is borrowed, so its old font is selected back before the release.
int LineHeight(const Font& font) {
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ before = ::SelectObject(dc, HFontOf(font));
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  ::SelectObject(dc, before);
  ::ReleaseDC(nullptr, dc);
  return tm.tmHeight;
}

int TextWidth(const Font& font, const std::u16string& text) {
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ before = ::SelectObject(dc, HFontOf(font));
  SIZE size{};
  ::GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, before);
  ::ReleaseDC(nullptr, dc);
  return size.cx;
}

void RunEvents(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  PumpMessages();
  for (;;) {
    // Messages are pumped at least twice, even for 0 ms. The wait sleeps for no longer than the
    // time left and wakes early for a message; the cast drops fractions, so under 1 ms counts as
    // over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    PumpMessages();
  }
  PumpMessages();
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the clock, so one that already holds succeeds even with no time
  // allowed. The 1 ms wait keeps it polled when no message arrives.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    PumpMessages();
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 1, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return true;
}

// Thread timers: every message loop of the thread dispatches them, the
// platform's modal loops included.
namespace {

// One test for each timer call, then a new call is queued, so the message loop runs in between.
// The shared pointers make all the queued copies use the same two functions, and whatever state
// they hold.
void PollUntil(std::shared_ptr<std::function<bool()>> ready, std::shared_ptr<std::function<void(bool)>> fn,
               std::chrono::steady_clock::time_point until) {
  if ((*ready)()) return (*fn)(true);
  if (std::chrono::steady_clock::now() > until) return (*fn)(false);
  RunSoon([=] { PollUntil(ready, fn, until); });
}

}  // namespace

// Returns at once; ready is first tested from the message loop, never inside this call. The time
// allowed runs from here, and fn gets false if it passes.
void RunWhen(std::function<bool()> ready, std::function<void(bool)> fn, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto r = std::make_shared<std::function<bool()>>(std::move(ready));
  auto f = std::make_shared<std::function<void(bool)>>(std::move(fn));
  RunSoon([=] { PollUntil(r, f, until); });
}

// An id of 0 means that the timer is not running.
struct Timer::Impl {
  UINT_PTR id = 0;
  bool repeat = true;
  std::function<void()> fn;
};

namespace {

// A thread timer's callback gets only the id, so this map leads back to the timer. The pointers
// are not owned; Stop removes them.
std::map<UINT_PTR, Timer::Impl*>& Timers() {
  static std::map<UINT_PTR, Timer::Impl*> timers;
  return timers;
}

std::map<UINT_PTR, std::function<void()>>& SoonCalls() {
  static std::map<UINT_PTR, std::function<void()>> calls;
  return calls;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Timers().find(id);
  // A tick can still be queued when its timer is stopped; its id is no longer here, so it is
  // ignored.
  if (it == Timers().end()) return;
  Timer::Impl* impl = it->second;
  // A single-shot timer is fully cleared before its function runs, so that the function can start
  // it again.
  if (!impl->repeat) {
    ::KillTimer(nullptr, id);
    Timers().erase(it);
    impl->id = 0;
  }
  if (impl->fn) {
    // Nothing of impl is touched after the call, so the function may also destroy the timer.
    const std::function<void()> fn = impl->fn;  // the call may stop or restart the timer
    fn();
  }
}

void CALLBACK OnSoon(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  auto it = SoonCalls().find(id);
  if (it == SoonCalls().end()) return;
  // System timers repeat, so this one is killed first. The entry is taken out before the call, so
  // the function can queue another, as PollUntil does.
  std::function<void()> fn = std::move(it->second);
  SoonCalls().erase(it);
  fn();
}

}  // namespace

void RunSoon(std::function<void()> fn) {
  // With no window the system chooses a new id. The callback comes only through a message loop, so
  // the function is stored in time on the next line.
  const UINT_PTR id = ::SetTimer(nullptr, 0, 0, &OnSoon);
  if (id != 0) SoonCalls()[id] = std::move(fn);
}

Timer::Timer() : impl_(new Impl) {}

// Needed because the map holds a plain pointer to impl_.
Timer::~Timer() { Stop(); }

void Timer::Start(int ms, std::function<void()> fn, bool repeat) {
  // Drops an earlier run, so one Timer has at most one system timer.
  Stop();
  impl_->fn = std::move(fn);
  impl_->repeat = repeat;
  impl_->id = ::SetTimer(nullptr, 0, static_cast<UINT>(ms), &OnTimer);
  if (impl_->id != 0) Timers()[impl_->id] = impl_.get();
}

void Timer::Stop() {
  if (impl_->id == 0) return;
  ::KillTimer(nullptr, impl_->id);
  Timers().erase(impl_->id);
  impl_->id = 0;
}

}  // namespace tolvesk::gui
