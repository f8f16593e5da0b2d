// The platform's real font chooser behind ScreenFontChooser, answered as a
// user does: OK with nothing changed gives back the starting font byte for
// byte (round after round), a struck-out start is answered without effects,
// Cancel leaves the font untouched; and two choices in one opening of the
// settings dialog strike nothing out.
#include <array>
#include <functional>
#include <string>

#include "platform/choosers.h"
#include "platform/font.h"
#include "resources/settings_dialog_template.h"
#include "settings/config_file.h"
#include "tests/gui/gui_support.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/font_cases.h"

namespace tolvesk {
namespace {

// The modal window in front, other than `besides`.
gui::Window ModalBesides(gui::Window besides) {
  const gui::Window w = gui::ModalWindow();
  return w == besides ? gui::Window{} : w;
}

// Runs `open`, which returns once the chooser it opens has closed, and
// answers the chooser with `answer` once it shows. False when it never did.
bool AnswerChooser(const std::function<void()>& open, int answer, gui::Window besides = {}) {
  bool seen = false;
  gui::RunWhen([besides] { return static_cast<bool>(ModalBesides(besides)); }, [&, besides](bool shown) {
    if (!shown) return;
    seen = true;
    gui::Answer(ModalBesides(besides), answer);
  });
  open();
  return seen;
}

struct StartCase {
  const char* name;
  LOGFONTW start;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class FontChooserRoundTripTest : public testing::TestWithParam<StartCase> {};

TEST_P(FontChooserRoundTripTest, OkWithNothingChangedGivesBackTheStartingFont) {
  const LOGFONTW start = GetParam().start;
  LOGFONTW font = start;
  ScreenFontChooser chooser;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    bool answered = false;
    ASSERT_TRUE(AnswerChooser([&] { answered = chooser.Choose(font); }, IDOK));
    EXPECT_TRUE(answered);
    EXPECT_EQ(LogFontBytes(font), LogFontBytes(start));
  }
}

TEST_P(FontChooserRoundTripTest, AStruckOutStartIsAnsweredWithoutEffects) {
  LOGFONTW font = GetParam().start;
  font.lfStrikeOut = 1;
  font.lfUnderline = 1;
  ScreenFontChooser chooser;
  bool answered = false;
  ASSERT_TRUE(AnswerChooser([&] { answered = chooser.Choose(font); }, IDOK));
  EXPECT_TRUE(answered);
  EXPECT_EQ(LogFontBytes(font), LogFontBytes(GetParam().start));
}

TEST_P(FontChooserRoundTripTest, CancelLeavesTheFontUntouched) {
  const LOGFONTW start = GetParam().start;
  LOGFONTW font = start;
  ScreenFontChooser chooser;
  bool answered = true;
  ASSERT_TRUE(AnswerChooser([&] { answered = chooser.Choose(font); }, IDCANCEL));
  EXPECT_FALSE(answered);
  EXPECT_EQ(LogFontBytes(font), LogFontBytes(start));
}

INSTANTIATE_TEST_SUITE_P(Starts, FontChooserRoundTripTest,
                         testing::Values(StartCase{"NegativeHeight", StartingFont(u"IPAGothic", -16)},
                                         StartCase{"PositiveHeight", StartingFont(u"IPAGothic", 30)},
                                         StartCase{"Bold", StartingFont(u"IPAGothic", -21, 700)},
                                         StartCase{"MissingFace", StartingFont(u"MS UI Gothic", -16)},
                                         StartCase{"NonZeroWidth", StartingFont(u"IPAGothic", -16, 400, 8)},
                                         StartCase{"DontCareWeight", StartingFont(u"MS UI Gothic", 30, 0)}),
                         [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The settings dialog's font button on the real main window with the real
// chooser.
class FontButtonTest : public MainDialogFixture {
 protected:
  // Presses 設定; within that one opening presses ﾌｫﾝﾄ `choices` times, each
  // chooser answered with OK; then Esc. True when every window showed.
  bool ChooseFontsInOneOpening(int choices) {
    int chosen = 0;
    const bool seen = UseSettings([&](gui::Window settings) {
      for (int i = 0; i < choices; ++i) {
        if (AnswerChooser([&] { gui::Click(settings, kIdFontButton); }, IDOK, settings)) ++chosen;
      }
    });
    return seen && chosen == choices;
  }

  LOGFONTW Stored() {
    AppState loaded;
    FakeMainWindow w(&loaded);
    EXPECT_EQ(LoadConfig(loaded, w, configPath_), kLoadValid);
    return loaded.settings.listFont;
  }
};

TEST_F(FontButtonTest, TwoChoicesInOneOpeningStrikeNothingOut) {
  Open();
  const LOGFONTW start = dialog_->normalFont().GetLogFont();
  ASSERT_EQ(start.lfStrikeOut, 0);
  ASSERT_TRUE(ChooseFontsInOneOpening(2));
  // Both OKs changed nothing: the normal font is the one it started as,
  // the default height 30 included, and the struck-out one is its pair.
  EXPECT_EQ(LogFontBytes(dialog_->normalFont().GetLogFont()), LogFontBytes(start));
  LOGFONTW strike = start;
  strike.lfStrikeOut = 1;
  EXPECT_EQ(LogFontBytes(dialog_->strikeFont().GetLogFont()), LogFontBytes(strike));
  EXPECT_EQ(LogFontBytes(Stored()), LogFontBytes(start));

  // The next opening starts the chooser from the normal font again.
  ASSERT_TRUE(ChooseFontsInOneOpening(1));
  EXPECT_EQ(LogFontBytes(dialog_->normalFont().GetLogFont()), LogFontBytes(start));
  EXPECT_EQ(LogFontBytes(Stored()), LogFontBytes(start));
}

}  // namespace
}  // namespace tolvesk
