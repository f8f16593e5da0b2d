// The font and colour dialogs on Qt. The font dialog offers screen fonts
// only; strike-out and underline are not offered, and the description keeps
// whatever the starting font had for them.
#include <QColorDialog>
#include <QFontDialog>

#include "platform/choosers.h"
#include "platform/qt/qt_platform.h"

namespace tolvesk {

bool ScreenFontChooser::Choose(LOGFONTW& font) {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, ToQFont(font), nullptr, QString(),
                                            QFontDialog::ScalableFonts | QFontDialog::NonScalableFonts);
  if (!ok) return false;
  LOGFONTW description = LogFontFromQFont(chosen);
  description.lfStrikeOut = font.lfStrikeOut;
  description.lfUnderline = font.lfUnderline;
  font = description;
  return true;
}

bool PlainColorChooser::Choose(COLORREF& color) {
  const QColor chosen = QColorDialog::getColor(ToQColor(color), nullptr);
  if (!chosen.isValid()) return false;
  color = Rgb(static_cast<unsigned>(chosen.red()), static_cast<unsigned>(chosen.green()),
              static_cast<unsigned>(chosen.blue()));
  return true;
}

}  // namespace tolvesk
