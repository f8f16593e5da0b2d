// The settings dialog on real widgets: its texts, its controls starting
// from the current values, and every click and keystroke going straight
// into the settings values.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/test_fonts.h"
#include "state/app_state.h"
#include "platform/choosers.h"
#include "resources/settings_dialog_template.h"
#include "settings/settings_dialog.h"
#include "settings/settings_edits.h"
#include "tests/gui/driver/window_driver.h"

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
  gui::Window Win() const { return gui::WindowOf(dialog); }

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
                       Text{IDOK, u"O K"}, Text{kIdReverseOrderCheck, u"逆表示"},
                       Text{kIdRepeatGuardCheck, u"連呼規制"}, Text{kIdSystemCommandEdit, u"声(1)"},
                       Text{kIdHandleCommandEdit, u"声(2)"}, Text{kIdAnonymousCommandEdit, u"声(3)"}}) {
    EXPECT_EQ(gui::ControlText(Win(), t.id), t.text) << t.id;
  }

  EXPECT_EQ(gui::ChildTexts(Win(), ControlKind::GroupBox), (std::vector<std::u16string>{u"表示", u"棒読み付加コマンド"}));
  EXPECT_EQ(gui::ChildTexts(Win(), ControlKind::Static), (std::vector<std::u16string>{u"System", u"ハンドル", u"匿名"}));

  EXPECT_FALSE(gui::IsChecked(Win(), kIdReverseOrderCheck));
  EXPECT_FALSE(gui::IsChecked(Win(), kIdRepeatGuardCheck));
  // Showing the values took nothing back from half-filled controls.
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2)", u"声(3)", false, false}));
}

TEST_F(SettingsDialogTest, OpeningWithBothFlagsOnKeepsThemOn) {
  TakeBoundSettings(*app, BoundSettings{u"a", u"b", u"c", true, true});
  SettingsDialog again{*app, fonts, fontChooser, colorChooser};
  again.Create();
  EXPECT_TRUE(gui::IsChecked(gui::WindowOf(again), kIdReverseOrderCheck));
  EXPECT_TRUE(gui::IsChecked(gui::WindowOf(again), kIdRepeatGuardCheck));
  // Filling the prefix fields took nothing back from the unfilled controls.
  EXPECT_EQ(Bound(), (BoundSettings{u"a", u"b", u"c", true, true}));
  again.EndDialog(IDCANCEL);
}

TEST_F(SettingsDialogTest, EveryClickAndKeystrokeTakesAllFiveValues) {
  gui::Click(Win(), kIdReverseOrderCheck);
  EXPECT_TRUE(gui::IsChecked(Win(), kIdReverseOrderCheck));
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2)", u"声(3)", true, false}));

  gui::Type(Win(), kIdHandleCommandEdit, u"x");
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2)x", u"声(3)", true, false}));
  gui::PressKey(Win(), kIdHandleCommandEdit, gui::Key::Backspace);
  gui::PressKey(Win(), kIdHandleCommandEdit, gui::Key::Backspace);
  EXPECT_EQ(Bound().handleCommand, u"声(2");
  EXPECT_EQ(gui::ControlText(Win(), kIdHandleCommandEdit), u"声(2");

  gui::Click(Win(), kIdRepeatGuardCheck);
  gui::Click(Win(), kIdReverseOrderCheck);
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2", u"声(3)", false, true}));

  // Esc ends the dialog without an exchange; what was taken stays.
  gui::PressKey(Win(), gui::kTheWindow, gui::Key::Escape);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_EQ(Bound(), (BoundSettings{u"声(1)", u"声(2", u"声(3)", false, true}));
}

TEST_F(SettingsDialogTest, ColourButtonsChangeTheColoursAndTheMix) {
  colorChooser.answers = {0xFF80F0, 0xDCF0F0, 0x123456};
  app->settings.background1 = 0;
  app->settings.background2 = 0;
  app->settings.backgroundMix = 0;
  gui::Click(Win(), kIdBackground1Button);
  gui::Click(Win(), kIdBackground2Button);
  EXPECT_EQ(app->settings.backgroundMix, 0xEDB8F0u);
  gui::Click(Win(), kIdTextColorButton);
  EXPECT_EQ(app->settings.textColor, 0x123456u);
  gui::Click(Win(), kIdTextColorButton);  // cancelled: nothing changes
  EXPECT_EQ(app->settings.textColor, 0x123456u);
  EXPECT_EQ(app->settings.background1, 0xFF80F0u);
  EXPECT_EQ(app->settings.background2, 0xDCF0F0u);
}

TEST_F(SettingsDialogTest, FontButtonRemakesTheFontPairAndOkEndsTheDialog) {
  fontChooser.answer = Font(u"IPAGothic", -16);
  gui::Click(Win(), kIdFontButton);
  ASSERT_EQ(fontChooser.startedFrom.size(), 1u);
  EXPECT_EQ(fontChooser.startedFrom[0], Font(u"MS UI Gothic", 30));
  ASSERT_EQ(fonts.made.size(), 1u);
  EXPECT_EQ(fonts.made[0].first, Font(u"IPAGothic", -16));
  EXPECT_EQ(fonts.made[0].second.lfStrikeOut, 1);
  EXPECT_EQ(app->settings.listFont.lfStrikeOut, 1);

  fontChooser.ok = false;
  gui::Click(Win(), kIdFontButton);
  EXPECT_EQ(fonts.made.size(), 1u);

  gui::SetControlText(Win(), kIdSystemCommandEdit, u"声(9)");
  gui::Click(Win(), IDOK);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_EQ(Bound().systemCommand, u"声(9)");  // OK exchanges once more
}

}  // namespace
}  // namespace tolvesk
