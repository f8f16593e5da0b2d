// What the GUI behaviour tests do to a window, without naming the window
// system: press a row or a point of the list, press a key, click a button
// or a check box, type into an edit, read a control, find the open modal
// window and answer it, and let events run. One side of this driver drives
// the Qt back end, the other the Win32 back end, so the same test source
// checks both. Input goes to the control the way the window system hands
// it over (the control gets the press; a key the control leaves goes on to
// the dialog, which takes Enter and Esc), and each call returns once the
// window has handled it. The Win32 side gives nothing to a window that is
// disabled, as under a modal window; the Qt side sends to the widget, past
// Qt's modality, which only the Qt back end's own tests (tests/gui/qt)
// check through the window system.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/win_types.h"

namespace tolvesk {

class Dialog;
class Font;

namespace gui {

// A top-level window of this process: one of our dialogs, a message box or
// a chooser. Empty when none was found.
struct Window {
  void* handle = nullptr;
  explicit operator bool() const { return handle != nullptr; }
  bool operator==(const Window&) const = default;
};

// A control id that names the window itself, where a call takes either.
constexpr int kTheWindow = 0;

enum class Key { Enter, KeypadEnter, Escape, Up, Down, PageUp, PageDown, Home, End, Backspace, F9 };

Window WindowOf(const Dialog& dialog);
// A visible top-level window with this caption.
Window WindowTitled(const std::u16string& caption);
// The modal window in front (a message box, a chooser, a dialog run
// modally), or none.
Window ModalWindow();
// Top-level windows of the user-interface thread, shown or hidden.
int TopLevelWindowCount();

// The window.
std::u16string Title(Window window);
Rect ClientRect(Window window);  // (0, 0, width, height)
// Sizes the window so that its client area is cx × cy and returns once the
// window has handled the size change.
void ResizeClient(Window window, int cx, int cy);
bool IsVisible(Window window);
bool HasIcon(Window window);
// The close command, as the window's close box gives it.
void PressCloseBox(Window window);

// Controls by id, in the window's client coordinates.
Rect ControlRect(Window window, int id);
std::u16string ControlText(Window window, int id);
bool IsEnabled(Window window, int id);
bool IsChecked(Window window, int id);
bool IsReadOnly(Window window, int id);
// How many pixels an edit field lacks to show its whole text at once, in
// its own font inside its margins: 0 when it shows it whole.
int HiddenTextWidth(Window window, int id);
// The texts of the window's group boxes or labels, in the template's order.
std::vector<std::u16string> ChildTexts(Window window, ControlKind kind);
// Sets a control's text the way the program does (no keystrokes).
void SetControlText(Window window, int id, const std::u16string& text);
// A left click at the control's centre: button down, button up.
void Click(Window window, int id);
// Gives the control the focus, then presses and releases the key there;
// kTheWindow sends it to the window itself.
void PressKey(Window window, int id, Key key);
// Gives the edit the focus, puts the caret at the end of its text and types
// the text one character at a time.
void Type(Window window, int id, const std::u16string& text);
// A combo box's entries, and the one chosen (-1: none).
std::vector<std::u16string> ComboItems(Window window, int id);
int ComboSelection(Window window, int id);
// Chooses the entry as the user does (the owner hears of it).
void ChooseComboItem(Window window, int id, int index);
// The text a message box shows.
std::u16string MessageBoxText(Window box);
// Answers a message box or a chooser with its OK (IDOK) or Cancel
// (IDCANCEL) button.
void Answer(Window window, int buttonId);

// The list box, in the client coordinates of its rows' area.
void LeftClickAt(Window window, int listId, int x, int y);
void RightClickAt(Window window, int listId, int x, int y);
// Paints of the list so far: tests of redrawing compare two readings.
int ListPaints(Window window, int listId);
// The tallest row the platform's list box takes.
int ListRowHeightLimit();
// Rows the list's owner drew on screen so far.
int ListRowsDrawn(Window window, int listId);
// Turns the mouse wheel over the list at (x, y) by whole notches: positive
// away from the user (towards the first row), negative towards the user.
void TurnWheel(Window window, int listId, int x, int y, int notches);

// How what the list shows now, its rows' area and its scroll bar, compares
// with a full redraw of the same state: each pixel that differs is one that
// the frames so far left wrong. `pixels` is 0 when nothing could be read.
struct RedrawComparison {
  int pixels = 0;
  int differing = 0;
  int firstDifferingRow = -1;  // from the top of the list's window
};
RedrawComparison CompareWithFullRedraw(Window window, int listId);

// Counts the titles the window system gets for the window while it lives.
class TitleWatch {
 public:
  explicit TitleWatch(Window window);
  ~TitleWatch();
  TitleWatch(const TitleWatch&) = delete;
  TitleWatch& operator=(const TitleWatch&) = delete;
  int titlesSet() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// What a window or a control shows: 0xRRGGBB values, rows from the top.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
  bool empty() const { return rgb.empty(); }
};
// The pixels as the paints so far left them (nothing is painted for the
// reading): the window's client area for kTheWindow, a list's rows' area,
// or a control's whole face.
Pixels ShownPixels(Window window, int id = kTheWindow);
// The same after the window and all its controls are painted again whole,
// as a window newly shown is: what every paint should leave on screen.
Pixels RepaintedPixels(Window window, int id = kTheWindow);

// The Unicode text on the system clipboard ("" when it holds none).
std::u16string ClipboardText();

// The height of one line of text in the font, as the list draws it.
int LineHeight(const Font& font);
// The width of the text on one line in the font, as the list draws it.
int TextWidth(const Font& font, const std::u16string& text);

// The event loop.
// Lets the user-interface thread serve its events for about ms.
void RunEvents(int ms = 0);
// Serves events until pred holds; false once the generous bound has passed
// (a hang must fail the test, not stop it).
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);
// Runs fn once the event loop next serves events, also inside a modal loop
// that is about to start (a dialog opened by a click).
void RunSoon(std::function<void()> fn);
// Looks at ready every few milliseconds while the event loop runs, without
// serving events itself, so that a modal loop that shows its window only
// once it is idle gets there; then runs fn(true), or fn(false) once the
// bound has passed.
void RunWhen(std::function<bool()> ready, std::function<void(bool)> fn, int timeoutMs = 20000);

// A timer served by the event loop, modal loops included.
class Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void Start(int ms, std::function<void()> fn, bool repeat = true);
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace gui
}  // namespace tolvesk
