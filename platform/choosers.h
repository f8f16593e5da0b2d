// The two platform choosers behind the settings dialog's buttons. The window
// side answers with the real font and colour dialogs (ScreenFontChooser and
// PlainColorChooser, in the window library); tests answer with a chooser
// that returns OK with a given font or colour. A chooser is modal: while it
// is open, the windows under it take no input.
#pragma once

#include "platform/win_types.h"

namespace tolvesk {

class FontChooser {
 public:
  virtual ~FontChooser() = default;
  // Starts from `font` and offers screen fonts only (no strike-out,
  // underline or colour choice). True on OK with the choice in `font`;
  // false, with `font` untouched, otherwise.
  virtual bool Choose(LOGFONTW& font) = 0;
};

class ColorChooser {
 public:
  virtual ~ColorChooser() = default;
  // Starts from `color`. True on OK with the choice in `color`; false,
  // with `color` untouched, otherwise.
  virtual bool Choose(COLORREF& color) = 0;
};

// The platform's font dialog, screen fonts only, without a parent window.
class ScreenFontChooser : public FontChooser {
 public:
  bool Choose(LOGFONTW& font) override;
};

// The platform's colour dialog, without a parent window or flags of ours.
class PlainColorChooser : public ColorChooser {
 public:
  bool Choose(COLORREF& color) override;
};

}  // namespace tolvesk
