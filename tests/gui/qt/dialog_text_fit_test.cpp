// Dialog units on Qt come from the dialog's font as the platform takes
// them, and every text of the templates shows whole in its control with
// the font that actually draws it: a label, a check box, a button or a group
// box title never loses its last characters ("ハンドル" shown as "ハンド").
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <gtest/gtest.h>

#include <string>

#include "platform/qt/qt_platform.h"
#include "resources/settings_dialog_template.h"
#include "resources/speech_dialog_template.h"
#include "resources/templates.h"

namespace tolvesk {
namespace {

// The rectangle a button or a group box gives its text, in the control's
// coordinates, as its style lays it out.
QRect TextRoom(QWidget* w) {
  if (auto* button = qobject_cast<QPushButton*>(w)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (button->isFlat()) option.features |= QStyleOptionButton::Flat;
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  }
  if (auto* box = qobject_cast<QGroupBox*>(w)) {
    // The title runs from where the style puts it to the box's right edge.
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    return QRect(label.left(), label.top(), box->width() - label.left(), label.height());
  }
  return {};
}

QString TextOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
  return {};
}

struct TemplateCase {
  const char* name;
  const DialogTemplate* tpl;
};

DialogTemplate WithFace(const DialogTemplate& tpl, const char16_t* face) {
  DialogTemplate copy = tpl;
  copy.fontFace = face;
  return copy;
}

TEST(DialogTextFitTest, EveryTextOfTheTemplatesShowsWholeInItsControl) {
  // The templates as they are, and the settings template in a face whose
  // kana are wide beside its letters (a fixed-pitch Japanese face): the
  // units the platform takes from its letters alone would leave the labels
  // too narrow.
  const DialogTemplate fixedPitch = WithFace(SettingsDialogTemplate(), u"IPAGothic");
  const TemplateCase cases[] = {
      {"settings", &SettingsDialogTemplate()},
      {"main", &MainDialogTemplate()},
      {"settings in a fixed-pitch face", &fixedPitch},
      {"speech", &SpeechDialogTemplate()},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog dialog(*c.tpl);
    ASSERT_TRUE(dialog.Create());
    DialogData& d = *dialog.data();
    // The font that draws the texts draws Japanese itself: the units come
    // from the face the user sees.
    const QString family = QFontInfo(d.window->font()).family();
    EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(QFontDatabase::Japanese)) << family.toStdString();
    int texts = 0;
    for (const DialogItemTemplate& item : c.tpl->items) {
      if (item.text == nullptr || item.text[0] == 0) continue;
      if (item.kind == ControlKind::Edit || item.kind == ControlKind::ListBox || item.kind == ControlKind::ComboBox) continue;
      SCOPED_TRACE(QString::fromUtf16(item.text).toStdString());
      QWidget* w = nullptr;
      for (QWidget* child : d.window->findChildren<QWidget*>()) {
        if (child->parentWidget() == d.window && TextOf(child) == QString::fromUtf16(item.text)) w = child;
      }
      ASSERT_NE(w, nullptr);
      ++texts;
      const QFontMetrics metrics(w->font());
      const QString text = TextOf(w);
      if (qobject_cast<QLabel*>(w) != nullptr || qobject_cast<QCheckBox*>(w) != nullptr) {
        // What the toolkit itself asks for the text, and the box before it.
        EXPECT_LE(w->sizeHint().width(), w->width());
        EXPECT_LE(w->sizeHint().height(), w->height());
        continue;
      }
      const QRect room = TextRoom(w);
      EXPECT_LE(metrics.horizontalAdvance(text), room.width()) << "room " << room.width();
      EXPECT_LE(metrics.height(), room.height());
      // And the room lies within the control.
      EXPECT_LE(room.left() + room.width(), w->width());
      EXPECT_GE(room.left(), 0);
    }
    EXPECT_GT(texts, 0);
    dialog.EndDialog(IDCANCEL);
  }
}

// Where every text fits, the controls stand where the platform's own
// mapping puts them: the units are the font's average letter width and its
// height, x × width / 4 and y × height / 8.
TEST(DialogTextFitTest, UnitsAreTheFontsAverageLetterWidthAndHeightWhereTextsFit) {
  const DialogTemplate tpl{900, 100, 50, u"units", u"ＭＳ Ｐゴシック", 9, kDialogCaption,
                           {{7, ControlKind::PushButton, 8, 16, 40, 12, u"OK", kStyleTabStop},
                            {8, ControlKind::Static, 2, 30, 90, 11, u"名前", 0}}};
  Dialog dialog(tpl);
  ASSERT_TRUE(dialog.Create());
  DialogData& d = *dialog.data();
  const QFontMetrics metrics(d.window->font());
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  const int width = (letters / 26 + 1) / 2;
  const int height = metrics.height();
  EXPECT_EQ(d.controls.at(7).widget->geometry(),
            QRect(MulDiv(8, width, 4), MulDiv(16, height, 8), MulDiv(40, width, 4), MulDiv(12, height, 8)));
  EXPECT_EQ(d.controls.at(8).widget->geometry(),
            QRect(MulDiv(2, width, 4), MulDiv(30, height, 8), MulDiv(90, width, 4), MulDiv(11, height, 8)));
  EXPECT_EQ(d.window->width(), MulDiv(100, width, 4));
  EXPECT_EQ(d.window->height(), MulDiv(50, height, 8));
  dialog.EndDialog(IDCANCEL);
}

}  // namespace
}  // namespace tolvesk
