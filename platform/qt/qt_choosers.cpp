// The font and colour dialogs on Qt. The font dialog offers screen fonts
// only; its strike-out and underline boxes are hidden, since the answer
// never carries either.
#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>

#include <cmath>

#include "platform/choosers.h"
#include "platform/qt/qt_platform.h"

namespace tolvesk {

namespace {

// A font as Qt's font dialog lists it: its first family, its size in
// points and its style.
FontChooserPick PickOf(const QFont& font) {
  FontChooserPick pick;
  pick.face = FromQString(font.families().isEmpty() ? font.family() : font.families().front());
  const double points = font.pointSizeF() > 0 ? font.pointSizeF() : QFontInfo(font).pointSizeF();
  pick.tenthsOfPoint = static_cast<int>(std::lround(points * 10));
  pick.weight = static_cast<int>(font.weight());
  pick.italic = font.italic();
  return pick;
}

void HideEffects(QFontDialog& dialog) {
  for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
    box->setChecked(false);
    box->hide();
    if (auto* group = qobject_cast<QGroupBox*>(box->parentWidget())) group->hide();
  }
}

}  // namespace

bool ScreenFontChooser::Choose(LOGFONTW& font) {
  // No parent window; the dialog is modal to the whole program all the same.
  QFontDialog dialog;
  dialog.setOptions(QFontDialog::DontUseNativeDialog | QFontDialog::ScalableFonts | QFontDialog::NonScalableFonts);
  LOGFONTW plain = font;
  plain.lfStrikeOut = 0;
  plain.lfUnderline = 0;
  // The dialog lists the faces by the desktop language's names and finds
  // its start among them by name: it starts on the face the list draws
  // with, by the name it lists that face under.
  QFont start = ToQFont(plain);
  start.setFamilies({QFontInfo(start).family()});
  dialog.setCurrentFont(start);
  HideEffects(dialog);
  const FontChooserPick shown = PickOf(dialog.currentFont());
  if (dialog.exec() != QDialog::Accepted) return false;
  font = FontChooserAnswer(font, shown, PickOf(dialog.selectedFont()), ScreenLogPixelsY());
  return true;
}

bool PlainColorChooser::Choose(COLORREF& color) {
  const QColor chosen = QColorDialog::getColor(ToQColor(color), nullptr);
  if (!chosen.isValid()) return false;
  color = Rgb(static_cast<unsigned>(chosen.red()), static_cast<unsigned>(chosen.green()),
              static_cast<unsigned>(chosen.blue()));
  return true;
}

bool OpenFileChooser::Choose(const std::u16string& title, const std::u16string& kindName, const std::string& extension,
                             std::string& path) {
  const QString start = path.empty() ? QString() : QFileInfo(QString::fromStdString(path)).absolutePath();
  const QString filter = ToQString(kindName) + QStringLiteral(" (*.") + QString::fromStdString(extension) +
                         QStringLiteral(");;") + QFileDialog::tr("All Files (*)");
  const QString chosen = QFileDialog::getOpenFileName(nullptr, ToQString(title), start, filter);
  if (chosen.isEmpty()) return false;
  path = chosen.toStdString();
  return true;
}

}  // namespace tolvesk
