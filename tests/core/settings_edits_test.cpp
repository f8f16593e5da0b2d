/*
 * Checks the edits the settings dialog makes, with choosers that answer at once instead of showing
 * a window. The colour and font choosers record the value they were opened with, then either
 * replace it or report a cancel, and the edit function writes the answer into SettingsValues along
 * with what depends on it: the background mix or the font pair. The values bound to the dialog's
 * fields are read and taken as one group, and taking them needs the state's `access` mutex, which
 * the last test holds from another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/test_fonts.h"
#include "state/app_state.h"
#include "platform/choosers.h"
#include "settings/settings_edits.h"
#include "tests/support/speech_prefixes.h"

namespace tolvesk {
namespace {

// On a cancel the colour passed in is left alone and false is returned, so an edit function must
// go by the result.
class GivenColor : public ColorChooser {
 public:
  explicit GivenColor(COLORREF answer, bool ok = true) : answer_(answer), ok_(ok) {}
  bool Choose(COLORREF& color) override {
    startedFrom.push_back(color);
    if (ok_) color = answer_;
    return ok_;
  }
  std::vector<COLORREF> startedFrom;

 private:
  COLORREF answer_;
  bool ok_;
};

class GivenFont : public FontChooser {
 public:
  explicit GivenFont(const LOGFONTW& answer, bool ok = true) : answer_(answer), ok_(ok) {}
  bool Choose(LOGFONTW& font) override {
    startedFrom.push_back(font);
    if (ok_) font = answer_;
    return ok_;
  }
  std::vector<LOGFONTW> startedFrom;

 private:
  LOGFONTW answer_;
  bool ok_;
};

// Keeps each pair in call order; the size of `made` tells how often the fonts were remade.
class RecordingFonts : public ListFonts {
 public:
  void Remake(const LOGFONTW& normal, const LOGFONTW& strike) override { made.push_back({normal, strike}); }
  std::vector<std::pair<LOGFONTW, LOGFONTW>> made;
};

LOGFONTW Font(const char16_t* face, int height) { return ChosenFont(face, height); }

TEST(SettingsEditsTest, BackgroundChoicesRemakeTheMix) {
  struct Case {
    COLORREF b1, b2, mix;
  };
  // Each colour byte is averaged by itself and rounded down. For the first case FF and DC give ED
  // (475 / 2 = 237), 80 and F0 give B8, and F0 stays F0; 01 and 02 give 01.
  for (const Case c : {Case{0xFF80F0, 0xDCF0F0, 0xEDB8F0}, Case{0x000000, 0xFFFFFF, 0x7F7F7F},
                       Case{0x010101, 0x020202, 0x010101}}) {
    SettingsValues s;
    // Two different starting colours, so startedFrom shows that each chooser opened with its own
    // background and not the other's.
    s.background1 = 0x123456;
    s.background2 = 0x654321;
    GivenColor first(c.b1), second(c.b2);
    EXPECT_TRUE(ChooseBackground1(s, first));
    EXPECT_TRUE(ChooseBackground2(s, second));
    EXPECT_EQ(first.startedFrom, std::vector<COLORREF>{0x123456});
    EXPECT_EQ(second.startedFrom, std::vector<COLORREF>{0x654321});
    EXPECT_EQ(s.background1, c.b1);
    EXPECT_EQ(s.background2, c.b2);
    EXPECT_EQ(s.backgroundMix, c.mix) << std::hex << c.b1 << " " << c.b2;
  }
}

TEST(SettingsEditsTest, OneBackgroundAloneChangesTheMixButNotTheOther) {
  SettingsValues s;  // the defaults: mix 0xEDB8F0
  GivenColor white(0xFFFFFF);
  ASSERT_TRUE(ChooseBackground2(s, white));
  EXPECT_EQ(s.background1, 0xFF80F0u);
  // Averaged the same way, this is 0xFFBFF7; the first background keeps its default.
  EXPECT_EQ(s.backgroundMix, MixBackgrounds(0xFF80F0, 0xFFFFFF));
  EXPECT_EQ(s.textColor, 0x000000u);

  // A COLORREF holds red in its low byte. The text colour has no part in the mix, which must stay
  // as the white background left it.
  GivenColor red(0x0000FF);
  ASSERT_TRUE(ChooseTextColor(s, red));
  EXPECT_EQ(s.textColor, 0x0000FFu);
  EXPECT_EQ(s.backgroundMix, MixBackgrounds(0xFF80F0, 0xFFFFFF));
}

TEST(SettingsEditsTest, CancelledChoosersChangeNothing) {
  SettingsValues s;
  s.listFont = Font(u"Old", -12);
  // A full copy taken before the cancels, so the mix is checked as well as the fields the choosers
  // edit.
  const SettingsValues before = s;
  GivenColor cancelled(0x112233, false);
  GivenFont cancelledFont(Font(u"New", -20), false);
  RecordingFonts fonts;
  EXPECT_FALSE(ChooseTextColor(s, cancelled));
  EXPECT_FALSE(ChooseBackground1(s, cancelled));
  EXPECT_FALSE(ChooseBackground2(s, cancelled));
  EXPECT_FALSE(ChooseListFont(s, cancelledFont, fonts));
  EXPECT_EQ(s.textColor, before.textColor);
  EXPECT_EQ(s.background1, before.background1);
  EXPECT_EQ(s.background2, before.background2);
  EXPECT_EQ(s.backgroundMix, before.backgroundMix);
  EXPECT_EQ(s.listFont, before.listFont);
  // Cancelling must not remake the fonts even with the same values.
  EXPECT_TRUE(fonts.made.empty());
}

TEST(SettingsEditsTest, ChosenFontRemakesTheFontPair) {
  SettingsValues s;
  s.listFont = Font(u"MS UI Gothic", 30);
  const LOGFONTW chosen = Font(u"Noto Sans CJK JP", -16);
  GivenFont chooser(chosen);
  RecordingFonts fonts;

  ASSERT_TRUE(ChooseListFont(s, chooser, fonts));
  ASSERT_EQ(chooser.startedFrom.size(), 1u);
  EXPECT_EQ(chooser.startedFrom[0], Font(u"MS UI Gothic", 30));

  ASSERT_EQ(fonts.made.size(), 1u);
  EXPECT_EQ(fonts.made[0].first, chosen);  // normalFont: no strike-out
  // The pair differs in the strike-out flag alone, so the expected second font is the chosen one
  // with that flag set.
  LOGFONTW struck = chosen;
  struck.lfStrikeOut = 1;
  EXPECT_EQ(fonts.made[0].second, struck);
  EXPECT_EQ(s.listFont, struck);  // listFont keeps the strike-out of the pair
}

TEST(SettingsEditsTest, BoundValuesAreTakenAllAtOnce) {
  auto app = std::make_unique<AppState>();
  SetTestSpeechPrefixes(app->settings);
  const BoundSettings shown = ReadBoundSettings(*app);
  EXPECT_EQ(shown, (BoundSettings{u"声(1)", u"声(2)", u"声(3)", false, false}));

  // An unclosed bracket, an empty text and a trailing letter are all kept as typed; nothing is
  // trimmed or refused here.
  const BoundSettings typed{u"声(4", u"", u"声(3)x", true, true};
  TakeBoundSettings(*app, typed);
  EXPECT_EQ(ReadBoundSettings(*app), typed);
  EXPECT_EQ(app->settings.systemCommand, u"声(4");
  EXPECT_TRUE(app->settings.handleCommand.empty());
  EXPECT_TRUE(app->settings.reverseOrder);
  EXPECT_TRUE(app->settings.repeatGuard);
}

// TakeBoundSettings locks `access` itself, so a caller must not already hold that mutex:
// std::mutex cannot be locked twice by one thread.
TEST(SettingsEditsTest, TakingBoundValuesWaitsForTheExclusiveAccess) {
  auto app = std::make_unique<AppState>();
  app->settings.systemCommand = u"old";
  std::atomic<bool> done{false};
  // Declared outside the block so that the join comes after the lock is released; joining while
  // holding it would wait forever.
  std::thread editor;
  {
    std::lock_guard<std::mutex> lock(app->access);  // RelayThread reading the prefixes, say
    editor = std::thread([&] {
      TakeBoundSettings(*app, BoundSettings{u"new", u"h", u"a", false, false});
      done = true;
    });
    // Time enough for an edit that ignored the lock to show. A slow machine cannot make the two
    // checks below fail, since the edit cannot finish while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(app->settings.systemCommand, u"old");
    EXPECT_FALSE(done.load());
  }
  editor.join();
  EXPECT_EQ(app->settings.systemCommand, u"new");
}

}  // namespace
}  // namespace tolvesk
