// The few drawing operations the owner-drawn comment list uses. The list
// hands its owner one of these for every row it asks to have drawn.
#pragma once

#include <string>

#include "platform/font.h"
#include "platform/win_types.h"

namespace tolvesk {

// Text format flags, with the platform's values.
enum : unsigned {
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_CALCRECT = 0x400,
  // Only the line breaking of the platform's flag: with DT_WORDBREAK, a run
  // with no break opportunity that is wider than the rectangle (a long
  // address, "wwwwwwww...") is broken at the rectangle's edge instead of
  // running past it. A last line that is partly in the rectangle is still
  // drawn, clipped, as with every text.
  DT_EDITCONTROL = 0x2000,
  // Every "&" is drawn as written. The back ends never treat "&" as a
  // mnemonic marker; callers pass this flag so that no back end ever will.
  DT_NOPREFIX = 0x800,
};

enum BackgroundMode { TRANSPARENT = 1, OPAQUE = 2 };

class DrawContext {
 public:
  virtual ~DrawContext() = default;

  virtual void SetTextColor(COLORREF color) = 0;
  virtual void SetBkMode(BackgroundMode mode) = 0;
  virtual void SelectFont(const Font& font) = 0;
  virtual void FillSolidRect(const Rect& rect, COLORREF color) = 0;
  // Draws text into rect, clipped to it, from its top. Without DT_WORDBREAK
  // the text keeps to one line per line break; with it, lines wrap at word
  // breaks within rect's width (and with DT_EDITCONTROL, inside a run too
  // wide for it). With DT_CALCRECT nothing is drawn and
  // rect.bottom becomes rect.top plus the height the text needs. Returns
  // that height.
  virtual int DrawText(const std::u16string& text, Rect& rect, unsigned format) = 0;
};

}  // namespace tolvesk
