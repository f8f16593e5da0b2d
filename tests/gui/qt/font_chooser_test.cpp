// The real font chooser (Qt's font dialog behind ScreenFontChooser) and the
// settings dialog's font button on the real main window, where only Qt's
// dialog can be looked into: it offers no effects, a chosen size becomes
// -MulDiv(points, LOGPIXELSY, 72), a chosen face replaces a missing one,
// and a stored struck-out font is cleared by the next choice. The round
// trips both back ends share are in tests/gui/font_chooser_round_trip_test.cpp.
#include <QCheckBox>
#include <QFontDialog>
#include <QPushButton>

#include <array>
#include <functional>
#include <string>

#include "platform/choosers.h"
#include "platform/font.h"
#include "settings/config_file.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/qt/modal_support.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/font_cases.h"

namespace tolvesk {
namespace {

// Whether the chooser offers strike-out or underline ticked: a box that is
// shown, or one that is ticked.
bool OffersEffects(QFontDialog* dialog) {
  for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
    if (box->isVisibleTo(dialog) || box->isChecked()) return true;
  }
  return false;
}

// Runs the real chooser on `font`; `inside` acts on the open dialog and
// closes it.
bool RunChooser(LOGFONTW& font, const std::function<void(QFontDialog*)>& inside, bool* answered = nullptr) {
  ScreenFontChooser chooser;
  bool result = false;
  const bool seen = WhileModal<QFontDialog>([&] { result = chooser.Choose(font); }, inside);
  if (answered != nullptr) *answered = result;
  return seen;
}

struct StartCase {
  const char* name;
  LOGFONTW start;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class RealFontChooserTest : public testing::TestWithParam<StartCase> {};

TEST_P(RealFontChooserTest, StruckOutStartIsOfferedAndAnsweredWithoutEffects) {
  LOGFONTW font = GetParam().start;
  font.lfStrikeOut = 1;
  font.lfUnderline = 1;
  bool offered = true;
  ASSERT_TRUE(RunChooser(font, [&](QFontDialog* d) {
    offered = OffersEffects(d) || d->currentFont().strikeOut() || d->currentFont().underline();
    PressOk(d);
  }));
  EXPECT_FALSE(offered);
  EXPECT_EQ(font.lfStrikeOut, 0);
  EXPECT_EQ(font.lfUnderline, 0);
  EXPECT_EQ(LogFontBytes(font), LogFontBytes(GetParam().start));
}

TEST_P(RealFontChooserTest, ChosenSizeBecomesTheCharacterHeight) {
  const LOGFONTW start = GetParam().start;
  LOGFONTW font = start;
  ASSERT_TRUE(RunChooser(font, [](QFontDialog* d) {
    // The user picks 20 points in the size list.
    QFont picked = d->currentFont();
    picked.setPointSize(20);
    d->setCurrentFont(picked);
    PressOk(d);
  }));
  EXPECT_EQ(font.lfHeight, -MulDiv(20, ScreenLogPixelsY(), 72));
  EXPECT_EQ(font.lfWidth, 0);
  // Everything but the size is as it started, the face included.
  LOGFONTW rest = font;
  rest.lfHeight = start.lfHeight;
  rest.lfWidth = start.lfWidth;
  EXPECT_EQ(LogFontBytes(rest), LogFontBytes(start));
}

INSTANTIATE_TEST_SUITE_P(Starts, RealFontChooserTest,
                         testing::Values(StartCase{"NegativeHeight", StartingFont(u"IPAGothic", -16)},
                                         StartCase{"PositiveHeight", StartingFont(u"IPAGothic", 30)},
                                         StartCase{"Bold", StartingFont(u"IPAGothic", -21, 700)},
                                         StartCase{"MissingFace", StartingFont(u"MS UI Gothic", -16)},
                                         StartCase{"NonZeroWidth", StartingFont(u"IPAGothic", -16, 400, 8)},
                                         StartCase{"DontCareWeight", StartingFont(u"MS UI Gothic", 30, 0)}),
                         [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(RealFontChooserOnceTest, ChosenFaceReplacesTheMissingOne) {
  LOGFONTW font = StartingFont(u"MS UI Gothic", -16, 400, 8);
  ASSERT_TRUE(RunChooser(font, [](QFontDialog* d) {
    QFont picked = d->currentFont();
    picked.setFamilies({QStringLiteral("DejaVu Sans")});
    d->setCurrentFont(picked);
    PressOk(d);
  }));
  EXPECT_EQ(std::u16string(font.lfFaceName), u"DejaVu Sans");
  EXPECT_EQ(font.lfWidth, 0);
}

// The settings button on the real main window, with the real chooser.
class SettingsFontChoiceTest : public QtMainDialogFixture {
 protected:
  static QWidget* SettingsWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->windowTitle() == QStringLiteral("設定")) return w;
    }
    return nullptr;
  }

  static QPushButton* FontButton(QWidget* settings) {
    for (auto* b : settings->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("ﾌｫﾝﾄ")) return b;
    return nullptr;
  }

  // Presses 設定; within that one opening, `choices` rounds of ﾌｫﾝﾄ, each
  // answered by `inside` in the real chooser; then Esc.
  bool UseSettings(int choices, const std::function<void(QFontDialog*)>& inside) {
    int chooserSeen = 0;
    bool settingsSeen = false;
    QTimer::singleShot(0, [&] {
      if (!WaitFor([] { return SettingsWindow() != nullptr; })) return;
      settingsSeen = true;
      QWidget* settings = SettingsWindow();
      for (int i = 0; i < choices; ++i) {
        QPushButton* button = FontButton(settings);
        if (button == nullptr) break;
        const bool seen = WhileModal<QFontDialog>(
            [&] {
              QTest::mouseClick(settings->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                button->mapTo(settings, button->rect().center()));
            },
            inside);
        if (seen) ++chooserSeen;
      }
      KeyToWindow(settings, Qt::Key_Escape);
    });
    auto* settingsButton = Widget(IDC_SETTINGS_BUTTON);
    QTest::mouseClick(Window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      settingsButton->mapTo(Window(), settingsButton->rect().center()));
    return settingsSeen && chooserSeen == choices;
  }

  LOGFONTW Stored() {
    AppState loaded;
    FakeMainWindow w(&loaded);
    EXPECT_EQ(LoadConfig(loaded, w, configPath_), kLoadValid);
    return loaded.settings.listFont;
  }
};

TEST_F(SettingsFontChoiceTest, StoredStruckOutNormalFontIsShownAsStoredAndClearedByTheNextChoice) {
  // A file whose normal font is struck out: the user's file, shown as stored.
  LOGFONTW struck = StartingFont(u"MS UI Gothic", -16);
  struck.lfStrikeOut = 1;
  {
    AppState written;
    FakeMainWindow w(&written);
    ApplyConfigDefaults(written, w);
    written.settings.listFont = struck;
    written.main.windowWidth = 800;
    written.main.windowHeight = 200;
    w.setNormalFont(struck);
    ASSERT_TRUE(SaveConfig(written, w, configPath_));
  }
  Open();
  EXPECT_EQ(dialog_->normalFont().GetLogFont().lfStrikeOut, 1);

  ASSERT_TRUE(UseSettings(1, [&](QFontDialog* d) { PressOk(d); }));
  LOGFONTW cleared = struck;
  cleared.lfStrikeOut = 0;
  EXPECT_EQ(LogFontBytes(dialog_->normalFont().GetLogFont()), LogFontBytes(cleared));
  EXPECT_EQ(LogFontBytes(Stored()), LogFontBytes(cleared));
}

}  // namespace
}  // namespace tolvesk
