// The settings dialog on real widgets: its texts, its controls starting
// from the current values, and every click and keystroke going straight
// into the settings values.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QString>

#include <memory>
#include <vector>

#include "tests/support/test_fonts.h"
#include "state/app_state.h"
#include "platform/choosers.h"
#include "platform/qt/qt_platform.h"
#include "resources/settings_dialog_template.h"
#include "settings/settings_dialog.h"
#include "settings/settings_edits.h"

namespace tolvesk {
namespace {

class GivenFont : public FontChooser {
 public:
  bool Choose(LOGFONTW& font) override {
    startedFrom.push_back(font);
    if (!ok) return false;
    font = answer;
    return true;
  }
  LOGFONTW answer;
  bool ok = true;
  std::vector<LOGFONTW> startedFrom;
};

class GivenColors : public ColorChooser {
 public:
  bool Choose(COLORREF& color) override {
    if (answers.empty()) return false;
    color = answers.front();
    answers.erase(answers.begin());
    return true;
  }
  std::vector<COLORREF> answers;
};

class RecordingFonts : public ListFonts {
 public:
  void Remake(const LOGFONTW& normal, const LOGFONTW& strike) override { made.push_back({normal, strike}); }
  std::vector<std::pair<LOGFONTW, LOGFONTW>> made;
};

QWidget* WidgetOf(Dialog& dialog, int id) {
  ControlData* cd = dialog.ControlById(id);
  return cd != nullptr ? cd->widget.data() : nullptr;
}

// A left click as the mouse makes it: press and release at the centre.
void Click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  const QPointF centre(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(centre);
  QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// One keystroke that types `ch` into the widget.
void Type(QWidget* w, char16_t ch) {
  const QString text(QChar(static_cast<ushort>(ch)));
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
}

void Backspace(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

void Escape(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

LOGFONTW Font(const char16_t* face, int height) { return ChosenFont(face, height); }

class SettingsDialogTest : public ::testing::Test {
 protected:
  SettingsDialogTest() {
    app->settings.systemCommand = u"声(1)";
    app->settings.handleCommand = u"声(2)";
    app->settings.anonymousCommand = u"声(3)";
    app->settings.listFont = Font(u"MS UI Gothic", 30);
    dialog.Create();
  }
  ~SettingsDialogTest() override {
    if (!dialog.IsEnded()) dialog.EndDialog(IDCANCEL);
  }

  BoundSettings Bound() { return ReadBoundSettings(*app); }

  std::unique_ptr<AppState> app = std::make_unique<AppState>();
  RecordingFonts fonts;
  GivenFont fontChooser;
  GivenColors colorChooser;
  SettingsDialog dialog{*app, fonts, fontChooser, colorChooser};
};

TEST_F(SettingsDialogTest, ShowsTheTemplateTextsAndStartsFromTheCurrentValues) {
  EXPECT_EQ(dialog.GetWindowText(), u"設定");
  struct Text {
    int id;
    const char16_t* text;
  };
  for (const Text t : {Text{kIdFontButton, u"ﾌｫﾝﾄ"}, Text{kIdTextColorButton, u"色"},
                       Text{kIdBackground1Button, u"背景1"}, Text{kIdBackground2Button, u"背景2"},
                       Text{IDOK, u"O K"}}) {
    auto* b = qobject_cast<QAbstractButton*>(WidgetOf(dialog, t.id));
    ASSERT_NE(b, nullptr) << t.id;
    EXPECT_EQ(FromQString(b->text()), t.text) << t.id;
  }
  EXPECT_EQ(FromQString(qobject_cast<QCheckBox*>(WidgetOf(dialog, kIdReverseOrderCheck))->text()), u"逆表示");
  EXPECT_EQ(FromQString(qobject_cast<QCheckBox*>(WidgetOf(dialog, kIdRepeatGuardCheck))->text()), u"連呼規制");

  std::vector<std::u16string> groups, labels;
  for (auto* g : dialog.data()->window->findChildren<QGroupBox*>()) groups.push_back(FromQString(g->title()));
  for (auto* l : dialog.data()->window->findChildren<QLabel*>()) labels.push_back(FromQString(l->text()));
  EXPECT_EQ(groups, (std::vector<std::u16string>{u"表示", u"棒読み付加コマンド"}));
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"System", u"ハンドル", u"匿名"}));

  EXPECT_EQ(FromQString(qobject_cast<QLineEdit*>(WidgetOf(dialog, kIdSystemCommandEdit))->text()), u"声(1)");
  EXPECT_EQ(FromQString(qobject_cast<QLineEdit*>(WidgetOf(dialog, kIdHandleCommandEdit))->text()), u"声(2)");
  EXPECT_EQ(FromQString(qobject_cast<QLineEdit*>(WidgetOf(dialog, kIdAnonymousCommandEdit))->text()), u"声(3)");
  EXPECT_FALSE(qobject_cast<QCheckBox*>(WidgetOf(dialog, kIdReverseOrderCheck))->isChecked());
  // Showing the values took nothing back from half-filled controls.
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2)", u"声(3)", false, false}));
}

TEST_F(SettingsDialogTest, OpeningWithBothFlagsOnKeepsThemOn) {
  TakeBoundSettings(*app, BoundSettings{u"a", u"b", u"c", true, true});
  SettingsDialog again{*app, fonts, fontChooser, colorChooser};
  again.Create();
  EXPECT_TRUE(qobject_cast<QCheckBox*>(WidgetOf(again, kIdReverseOrderCheck))->isChecked());
  EXPECT_TRUE(qobject_cast<QCheckBox*>(WidgetOf(again, kIdRepeatGuardCheck))->isChecked());
  // Filling the prefix fields took nothing back from the unfilled controls.
  EXPECT_EQ(Bound(), (BoundSettings{u"a", u"b", u"c", true, true}));
  again.EndDialog(IDCANCEL);
}

TEST_F(SettingsDialogTest, EveryClickAndKeystrokeTakesAllFiveValues) {
  Click(WidgetOf(dialog, kIdReverseOrderCheck));
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2)", u"声(3)", true, false}));

  QWidget* handle = WidgetOf(dialog, kIdHandleCommandEdit);
  qobject_cast<QLineEdit*>(handle)->setCursorPosition(4);
  Type(handle, u'x');
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2)x", u"声(3)", true, false}));
  Backspace(handle);
  Backspace(handle);
  EXPECT_EQ(Bound().handleCommand, u"声(2");

  Click(WidgetOf(dialog, kIdRepeatGuardCheck));
  Click(WidgetOf(dialog, kIdReverseOrderCheck));
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2", u"声(3)", false, true}));

  // Esc ends the dialog without an exchange; what was taken stays.
  Escape(dialog.data()->window);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2", u"声(3)", false, true}));
}

TEST_F(SettingsDialogTest, ColourButtonsChangeTheColoursAndTheMix) {
  colorChooser.answers = {0xFF80F0, 0xDCF0F0, 0x123456};
  app->settings.background1 = 0;
  app->settings.background2 = 0;
  app->settings.backgroundMix = 0;
  Click(WidgetOf(dialog, kIdBackground1Button));
  Click(WidgetOf(dialog, kIdBackground2Button));
  EXPECT_EQ(app->settings.backgroundMix, 0xEDB8F0u);
  Click(WidgetOf(dialog, kIdTextColorButton));
  EXPECT_EQ(app->settings.textColor, 0x123456u);
  Click(WidgetOf(dialog, kIdTextColorButton));  // cancelled: nothing changes
  EXPECT_EQ(app->settings.textColor, 0x123456u);
  EXPECT_EQ(app->settings.background1, 0xFF80F0u);
  EXPECT_EQ(app->settings.background2, 0xDCF0F0u);
}

TEST_F(SettingsDialogTest, FontButtonRemakesTheFontPairAndOkEndsTheDialog) {
  fontChooser.answer = Font(u"IPAGothic", -16);
  Click(WidgetOf(dialog, kIdFontButton));
  ASSERT_EQ(fontChooser.startedFrom.size(), 1u);
  EXPECT_EQ(fontChooser.startedFrom[0], Font(u"MS UI Gothic", 30));
  ASSERT_EQ(fonts.made.size(), 1u);
  EXPECT_EQ(fonts.made[0].first, Font(u"IPAGothic", -16));
  EXPECT_EQ(fonts.made[0].second.lfStrikeOut, 1);
  EXPECT_EQ(app->settings.listFont.lfStrikeOut, 1);

  fontChooser.ok = false;
  Click(WidgetOf(dialog, kIdFontButton));
  EXPECT_EQ(fonts.made.size(), 1u);

  qobject_cast<QLineEdit*>(WidgetOf(dialog, kIdSystemCommandEdit))->setText(QStringLiteral("声(9)"));
  Click(WidgetOf(dialog, IDOK));
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_EQ(Bound().systemCommand, u"声(9)");  // OK exchanges once more
}

}  // namespace
}  // namespace tolvesk
