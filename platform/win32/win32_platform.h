// The Win32 back end's side of the platform layer: what the layer's opaque
// types hold, and the handles behind a dialog and its controls. Seen only by
// the back end's own sources and by tests that drive the real windows.
//
// windows.h defines names our interfaces use as well (IDOK, BN_CLICKED,
// EN_CHANGE, the DT_* flags, TRANSPARENT, OPAQUE) and maps DrawText,
// SetWindowText, GetWindowText and CreateFontIndirect onto their ...W forms.
// This header takes the platform's values it needs under names of its own
// first, then removes the clashing macros, so that our names mean ours here
// too. Include it instead of windows.h.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <commdlg.h>

namespace tolvesk::win32 {

// The platform's notification codes and commands, kept apart from ours
// (our EN_CHANGE is not the platform's 0x0300).
inline constexpr UINT kBnClicked = BN_CLICKED;
inline constexpr UINT kLbnSelChange = LBN_SELCHANGE;
inline constexpr UINT kEnChange = EN_CHANGE;
inline constexpr UINT kCbnSelChange = CBN_SELCHANGE;
inline constexpr int kIdOk = IDOK;
inline constexpr int kIdCancel = IDCANCEL;
inline constexpr int kTransparent = TRANSPARENT;
inline constexpr int kOpaque = OPAQUE;
inline constexpr UINT kDtNoPrefix = DT_NOPREFIX;
inline constexpr UINT kDtCalcRect = DT_CALCRECT;
inline constexpr UINT kDtEditControl = DT_EDITCONTROL;

}  // namespace tolvesk::win32

#undef IDOK
#undef IDCANCEL
#undef BN_CLICKED
#undef LBN_SELCHANGE
#undef EN_CHANGE
#undef CBN_SELCHANGE
#undef DT_LEFT
#undef DT_CENTER
#undef DT_WORDBREAK
#undef DT_SINGLELINE
#undef DT_CALCRECT
#undef DT_NOPREFIX
#undef DT_EDITCONTROL
#undef TRANSPARENT
#undef OPAQUE
#undef DrawText
#undef SetWindowText
#undef GetWindowText
#undef CreateFontIndirect
#undef MessageBox

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/draw_context.h"
#include "platform/font.h"
#include "platform/frame_clock.h"
#include "platform/list_frame.h"
#include "platform/records.h"

namespace tolvesk {

// The platform's UTF-16 and ours share their code units.
inline const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
std::u16string WindowTextOf(HWND hwnd);

::LOGFONTW ToNativeLogFont(const LOGFONTW& description);
LOGFONTW FromNativeLogFont(const ::LOGFONTW& description);

struct FontData : FontRecord {
  explicit FontData(const LOGFONTW& d);
  ~FontData();
  FontData(const FontData&) = delete;
  FontData& operator=(const FontData&) = delete;
  HFONT font = nullptr;
  std::uint64_t serial = 0;  // unique for the process's life, unlike the handle
};
HFONT HFontOf(const Font& font);  // null for a null font

// Remembers wrapped-text heights. The visible rows are described at every
// frame and drawn again with mostly the same texts, and measuring wrapped
// Japanese text is the dearest part of drawing a row.
class TextMeasureCache {
 public:
  // Texts kept per generation. Two generations are kept, so the texts of
  // every row drawn lately stay while a long stream brings ever new ones.
  static constexpr std::size_t kPerGeneration = 1024;

  // The height of text in the selected font at this width and these flags.
  int Measure(HDC dc, std::uint64_t fontSerial, const std::u16string& text, int width, unsigned flags);
  std::size_t size() const { return current_.size() + previous_.size(); }

 private:
  std::unordered_map<std::u16string, int> current_;
  std::unordered_map<std::u16string, int> previous_;
};

struct DialogData;

struct ControlData : ControlRecord {
  HWND hwnd = nullptr;
  DialogData* dialog = nullptr;
  Font font;                     // kept alive while the control shows it
  WNDPROC listProc = nullptr;    // the list box's own procedure, under our hook
  bool redrawHeld = false;       // the list's drawing waits for the end of a frame
  bool drawingRow = false;       // the owner is drawing (or describing) one of the list's rows
  bool describing = false;       // the owner describes the visible rows at the end of a frame
  bool barUnseen = false;        // a top row given while describing left the scroll bar undrawn
  // What the list shows: the rows drawn, with the looks they were drawn
  // with. Invalid after anything that moved the list's pixels without a
  // drawing of ours (a scroll by the user).
  ScreenRecord onScreen;
  bool onScreenValid = false;
  // Where the list box's pixels are not what the record says: what it was
  // marked for while its drawing was held, drawn when the frame ends.
  HRGN unknown = nullptr;
  // The area the paint in progress draws on screen; rows wholly outside it
  // are not drawn at all. Null outside a paint of the screen.
  HRGN paintArea = nullptr;
  bool paintingElsewhere = false;  // the list box draws into a context of another's
  int rowsDrawn = 0;               // rows the owner drew on screen, for tests
  TextMeasureCache measures;       // the list's rows' text heights
};

// A drawing context on a device context.
class Win32DrawContext : public DrawContext {
 public:
  explicit Win32DrawContext(HDC dc, TextMeasureCache* cache = nullptr) : dc_(dc), cache_(cache) {}
  void SetTextColor(COLORREF color) override;
  void SetBkMode(BackgroundMode mode) override;
  void SelectFont(const Font& font) override;
  void FillSolidRect(const Rect& rect, COLORREF color) override;
  int DrawText(const std::u16string& text, Rect& rect, unsigned format) override;

 private:
  HDC dc_;
  TextMeasureCache* cache_;
  std::uint64_t fontSerial_ = 0;  // 0 while the context's own font is selected
};

struct DialogData : DialogRecord {
  explicit DialogData(const DialogTemplate& t) : DialogRecord(t) {}
  Dialog* self = nullptr;
  HWND hwnd = nullptr;
  HWND disabledOwner = nullptr;  // the window a modal run took the input from
  std::map<int, ControlData> controls;
  // One frame clock serves the window: its title, its repaint and its
  // lists wait for the same frame, so that a frame paints once.
  FrameClock clock;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  SIZE minClient{};  // SetMinimumClientSize's; none while zero
};

// Asks for the dialog's next frame (once, however often it is asked).
void RequestFrame(DialogData& dialog);
// The list box's side of the frame: holds its drawing until the dialog's
// frame ends, then draws only what changed.
void HoldListRedraw(ControlData& list);
// The end of the frame for a list whose drawing was held.
void EndListFrame(ControlData& list);
// Puts our hook (the right press, the frame's end) in front of the list box.
void HookListBox(ControlData& list);
// Whether the row at rect is to be drawn now: false when the paint in
// progress leaves all of it as it is on screen.
bool RowIsPainted(const ControlData& list, const RECT& rect);
// Notes a row the owner has just drawn in the list's record of its pixels.
void NoteDrawnRow(ControlData& list, const RECT& rect, const std::u16string& look);

// For tests that drive the real windows: a dialog's window and the window
// of one of its controls (null when not created or no such control).
HWND DialogHwnd(const Dialog& dialog);
HWND ControlHwnd(const Dialog& dialog, int controlId);
// Serves the messages waiting for this thread's windows, then returns.
void PumpMessages();
// A message on its way to one of this thread's windows as a modal run
// hands it over: a function key to our dialog's handler, keys to the
// dialog manager of the window they are for. True when it was taken so;
// otherwise it is to be translated and dispatched.
bool TakeDialogInput(MSG& msg);

}  // namespace tolvesk
