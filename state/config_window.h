// What loading the configuration file needs of the main window, and no
// more: the window's outer rectangle and a move to the stored one, the
// dialog's own font and the list font's description, and the one message
// box of an invalid file. The main window's operations include these; a
// caller without a window (a fuzz target, a benchmark) gives only these.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace tolvesk {

class ConfigWindow {
 public:
  virtual ~ConfigWindow() = default;

  virtual Rect WindowRect() = 0;                 // outer rectangle, screen coordinates
  virtual void MoveWindowTo(const Rect& r) = 0;  // move and size, with repaint
  virtual LOGFONTW DialogFont() = 0;             // the dialog's own font description
  virtual LOGFONTW NormalFontDescription() = 0;  // description of normalFont
  // A message box with one OK button; returns when the user has closed it.
  virtual void MessageBox(const std::u16string& text, const std::u16string& caption) = 0;
};

}  // namespace tolvesk
