// The operations of the main window that the core uses. RelayThread calls
// only this interface; the window side carries each call out on the
// user-interface thread while the caller waits. None of these may be called
// while holding AppState::access.
#pragma once

#include <functional>
#include <string>

#include "platform/win_types.h"
#include "state/config_window.h"

namespace tolvesk {

// The configuration file's calls (ConfigWindow) are among them.
class MainWindowOps : public ConfigWindow {
 public:

  // Carries out several of the operations below as one request: the window
  // side runs the whole group on the user-interface thread while the caller
  // waits, so a comment costs one round trip instead of one per step. The
  // steps get the window to use there, which answers directly. False when
  // nothing ran because the window has ended.
  virtual bool RunSteps(const std::function<void(MainWindowOps& window)>& steps) {
    steps(*this);
    return true;
  }

  // Moves the current statusText into the status line (control 1002).
  virtual void ShowStatus() = 0;
  // Redraws the whole window; the list draws its rows from the store.
  virtual void Refresh() = 0;
  virtual void SetTitle(const std::u16string& title) = 0;

  // The comment list (control 1008), with the platform list box's meaning:
  // rows carry no text; the selection is -1 when none; selecting a row
  // scrolls it into view and an out-of-range row selects nothing; the top
  // index is clamped to the rows; heights use the low 16 bits.
  virtual void AddRow() = 0;          // LB_ADDSTRING with an empty item
  virtual void ResetRows() = 0;       // LB_RESETCONTENT
  virtual int RowCount() = 0;         // LB_GETCOUNT
  virtual int CurrentSelection() = 0; // LB_GETCURSEL
  virtual void SetSelection(int row) = 0;  // LB_SETCURSEL
  virtual int TopIndex() = 0;         // LB_GETTOPINDEX
  virtual void SetTopIndex(int row) = 0;   // LB_SETTOPINDEX
  virtual void SetRowHeight(int row, int height) = 0;  // LB_SETITEMHEIGHT

  // EnableWindow on the latest-comment button (control 1006).
  virtual void EnableLatestButton(bool enabled) = 0;

  // A fatal relay error: shows the message, then ends the process at once
  // without any save. Returns only where the process must not end (tests).
  virtual void FatalError(const std::u16string& text) = 0;
};

}  // namespace tolvesk
