// A dialog built from a template: a window with its child controls, ended
// by EndDialog. DoModal runs it until then; Create only creates, initialises
// and shows it, for a caller that runs the event loop itself.
#pragma once

#include <memory>
#include <string>

#include "platform/controls.h"
#include "platform/dialog_template.h"
#include "platform/icon.h"
#include "platform/win_types.h"

namespace tolvesk {

enum : int { IDOK = 1, IDCANCEL = 2 };
// Notification codes of OnCommand.
// CBN_SELCHANGE: the user chose another entry of a combo box.
enum : int { BN_CLICKED = 0, LBN_SELCHANGE = 1, EN_CHANGE = 2, CBN_SELCHANGE = 3 };

struct DialogData;
class Dialog;

// The description of the template's font, at the screen's resolution.
LOGFONTW TemplateFontDescription(const DialogTemplate& tpl);

// Moves values between the dialog's members and its controls: into the
// controls (saveAndValidate false) or back from them (true).
class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool saveAndValidate) : dialog_(dialog), saveAndValidate_(saveAndValidate) {}
  bool SaveAndValidate() const { return saveAndValidate_; }
  void Control(int id, tolvesk::Control& control);  // binds the member to the control
  void Text(int id, std::u16string& value);
  void Check(int id, bool& value);

 private:
  Dialog& dialog_;
  bool saveAndValidate_;
};

class Dialog {
 public:
  explicit Dialog(const DialogTemplate& tpl, Dialog* parent = nullptr);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Creates, initialises and shows the dialog, then serves its messages
  // until EndDialog; modal to its parent: from the moment it shows until it
  // ends, the windows under it take no input (keys, Esc and Enter included,
  // and clicks). Returns EndDialog's result.
  int DoModal();
  // Creates the window and its controls, runs OnInitDialog and shows it.
  bool Create();
  void EndDialog(int result);
  bool IsEnded() const;
  int Result() const;
  bool UpdateData(bool saveAndValidate);

  // The window.
  void SetWindowText(const std::u16string& text);
  std::u16string GetWindowText() const;
  Rect GetWindowRect() const;  // outer rectangle, screen coordinates
  Rect GetClientRect() const;  // (0, 0, width, height)
  void MoveWindow(const Rect& outer);
  // Sizes the window's outer rectangle without moving it.
  void SetWindowSize(int width, int height);
  // The smallest client area the window takes, by the user's hand or by a
  // size set (a stored one included); a window smaller now grows to it.
  void SetMinimumClientSize(int width, int height);
  // The part of the screen the window is on (before it is first shown, the
  // screen it opens on) that windows may take: the whole screen less task
  // bars, docks and panels, in screen coordinates, as the outer rectangles
  // are. An empty rectangle when no screen is known. A window larger than
  // this cannot be seen whole; the main window's size is bounded by it.
  Rect AvailableScreenArea() const;
  void Invalidate();  // the whole window, controls included
  // Marks the whole window for repainting within one frame (about 30 ms):
  // marks in a row give one repaint, however many comments they follow.
  void InvalidateSoon();
  void SetIcon(const IconImage& icon);
  LOGFONTW DialogFont() const;  // description of the template's font
  int LogPixelsY() const;
  bool IsWindowVisible() const;

  ControlData* ControlById(int id) const;
  DialogData* data() const { return data_.get(); }

  // The handlers, called by the back end on the user-interface thread.
  virtual void DoDataExchange(DataExchange&) {}
  virtual bool OnInitDialog();  // the base shows the members (UpdateData(false))
  virtual void OnOK();          // Enter: UpdateData(true), then EndDialog(IDOK)
  virtual void OnCancel();      // Esc: EndDialog(IDCANCEL)
  virtual void OnClose();       // the close command: as OnCancel
  virtual void OnSize(int /*cx*/, int /*cy*/) {}
  virtual void OnCommand(int /*controlId*/, int /*code*/) {}
  virtual void OnMeasureItem(MeasureItemRequest&) {}
  virtual void OnDrawItem(DrawItemRequest&) {}
  // A function key F1 to F12 (number 1 to 12) pressed without Ctrl or Alt
  // while the window or one of its controls has the focus. True when the
  // dialog took it; otherwise it goes on as it would have.
  virtual bool OnFunctionKey(int /*number*/) { return false; }

 private:
  std::unique_ptr<DialogData> data_;
};

}  // namespace tolvesk
