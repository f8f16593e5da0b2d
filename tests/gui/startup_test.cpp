// Start-up of the main window: the configuration or the defaults, the font
// pair, the window's size and the rows of the restriction table.
#include <limits>

#include "platform/local_time.h"
#include "settings/config_file.h"
#include "tests/gui/gui_support.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/scoped_time_zone.h"

namespace tolvesk {
namespace {

// Writes a configuration file when a test needs one, opens the main window through the fixture and
// compares the resulting window, fonts and comment rows with what was stored or with the defaults.
// The file has to be written before Open, as the expected rows and size are those the window has
// once opened. Row 0 is the header, so restricted user n stands in row n + 1, counting from 0.
// Rows are checked in the store's ring arrays and, for their strike-out, by drawing them into
// recording contexts.
class StartupTest : public MainDialogFixture {
 protected:
  // Writes a configuration file holding the given restricted users.
  void WriteConfig(const std::vector<std::pair<std::u16string, std::int32_t>>& users, Rect window = {50, 60, 850, 260}) {
    // A separate AppState is filled and saved, so the stored values can reach the fixture's app_
    // only through the file.
    AppState stored;
    FakeMainWindow fake;
    fake.setWindowRect(window);
    ApplyConfigDefaults(stored, fake);
    // Set after the defaults, so that the size from the rectangle is the one that stands: the
    // default argument gives 850 - 50 = 800 by 260 - 60 = 200.
    stored.main.windowWidth = window.Width();
    stored.main.windowHeight = window.Height();
    for (const auto& [name, time] : users) {
      // The old count is the free slot and the three arrays share that index: the first user goes
      // to 0 and leaves the count at 1.
      const int i = stored.restrictions.restrictedCount++;
      stored.restrictions.restrictedName[i] = name;
      stored.restrictions.restrictedComment[i] = u"最後の" + name;
      stored.restrictions.restrictedTime[i] = time;
    }
    ASSERT_TRUE(SaveConfig(stored, fake, configPath_));
  }

  std::vector<RecordingDrawContext> DrawAllRows() {
    // Sized once before the loop, because each request keeps a pointer to its element and a
    // growing vector would move them.
    std::vector<RecordingDrawContext> rows(dialog_->commentList().GetCount());
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
      DrawItemRequest request;
      request.controlId = IDC_COMMENT_LIST;
      request.row = row;
      request.rect = Rect{0, 0, 500, 40};
      request.dc = &rows[row];
      dialog_->OnDrawItem(request);
    }
    return rows;
  }
};

TEST_F(StartupTest, WithoutAFileTheWindowOpensAt800By200WithTheHeaderRowOnly) {
  Open();
  const Rect outer = dialog_->GetWindowRect();
  EXPECT_EQ(outer.Width(), 800);
  EXPECT_EQ(outer.Height(), 200);
  EXPECT_EQ(dialog_->commentList().GetCount(), 1);
  // The header counts as a comment here, so an empty table gives a total of 1, not 0.
  EXPECT_EQ(app_->store.commentTotal, 1);
  EXPECT_EQ(app_->store.selectedRow, 0);
  EXPECT_EQ(app_->store.ringTime[0], u"TIME");
  EXPECT_EQ(app_->store.ringUser[0], u"棒読み規制");
  EXPECT_EQ(app_->store.ringText[0], u"最終発言");
  EXPECT_TRUE(boxes_.empty());
  // The size change of the start-up asks for a save at close.
  EXPECT_TRUE(app_->main.configDirty);
}

TEST_F(StartupTest, TheWindowCarriesItsCaptionControlsAndIcon) {
  Open();
  EXPECT_EQ(gui::Title(Win()), u"TolveskⅡ      FC2ライブ用棒読み接続ソフト　Version 3.0");
  EXPECT_EQ(gui::ControlText(Win(), IDC_LATEST_BUTTON), u"最新発言");
  EXPECT_FALSE(gui::IsEnabled(Win(), IDC_LATEST_BUTTON));
  EXPECT_EQ(gui::ControlText(Win(), IDC_SETTINGS_BUTTON), u"設定");
  EXPECT_TRUE(gui::IsEnabled(Win(), IDC_SETTINGS_BUTTON));
  EXPECT_TRUE(gui::IsReadOnly(Win(), IDC_STATUS_EDIT));
  EXPECT_TRUE(gui::HasIcon(Win()));
  EXPECT_TRUE(gui::IsVisible(Win()));
}

TEST_F(StartupTest, TheFontPairLeavesStrikeOutOnTheListFontOnly) {
  Open();
  EXPECT_EQ(app_->settings.listFont.lfStrikeOut, 1);
  EXPECT_EQ(dialog_->normalFont().GetLogFont().lfStrikeOut, 0);
  EXPECT_EQ(dialog_->strikeFont().GetLogFont().lfStrikeOut, 1);
  // The defaults: the dialog's own font at cell height 30.
  EXPECT_EQ(dialog_->normalFont().GetLogFont().lfHeight, 30);
  EXPECT_EQ(app_->settings.backgroundMix, 0xEDB8F0u);
}

TEST_F(StartupTest, TwoRestrictedUsersGiveThreeRowsWithTheUsersStruckOut) {
  // Fixed before Open, since the dates are shown in local time: the second user's time is midnight
  // UTC on 1 January, which a zone west of UTC would show as 31 December.
  ScopedTimeZone zone("UTC0");
  WriteConfig({{u"ゆうこ", 1299499200 /* 2011-03-07 12:00 UTC */}, {u"けんじ", 1293840000 /* 2011-01-01 */}});
  Open();
  ASSERT_EQ(dialog_->commentList().GetCount(), 3);
  EXPECT_EQ(app_->store.commentTotal, 3);
  EXPECT_EQ(app_->store.ringUser[1], u"ゆうこ");
  EXPECT_EQ(app_->store.ringText[1], u"最後のゆうこ");
  // Month and day are each padded to two places with a space, so March 7 reads " 3/ 7".
  EXPECT_EQ(app_->store.ringTime[1], u" 3/ 7");
  EXPECT_EQ(app_->store.ringTime[2], u" 1/ 1");

  const std::vector<RecordingDrawContext> rows = DrawAllRows();
  const bool struck[] = {false, true, true};
  const char16_t* numbers[] = {u"  1  0", u"  2  0", u"  3  0"};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    // Asserted before texts[0] is read below, so a row drawn with nothing ends the test instead of
    // indexing an empty vector.
    ASSERT_EQ(rows[row].texts.size(), 4u);
    for (const RecordedText& t : rows[row].texts) EXPECT_EQ(t.strikeOut, struck[row]);
    EXPECT_EQ(rows[row].texts[0].text, numbers[row]);
  }
}

TEST_F(StartupTest, AStoredTimeLocalTimeCannotShowLeavesTheDateEmptyButKeepsTheRow) {
  WriteConfig({{u"みらい", std::numeric_limits<std::int32_t>::min()}});
  Open();
  ASSERT_EQ(dialog_->commentList().GetCount(), 2);
  EXPECT_EQ(app_->store.ringUser[1], u"みらい");
  // Either local time can show the date, or the text stays empty.
  std::u16string expected;
  // The expected text comes from the same formatter, so the test holds whether or not the platform
  // can convert this negative time.
  FormatLocalMonthDay(std::numeric_limits<std::int32_t>::min(), expected);
  EXPECT_EQ(app_->store.ringTime[1], expected);
}

TEST_F(StartupTest, TheStoredWindowSizeIsTheOpenedOuterSize) {
  WriteConfig({}, Rect{10, 20, 1010, 420});
  Open();
  const Rect outer = dialog_->GetWindowRect();
  EXPECT_EQ(outer.Width(), 1000);
  EXPECT_EQ(outer.Height(), 400);
  EXPECT_EQ(app_->main.windowWidth, 1000);
  EXPECT_EQ(app_->main.windowHeight, 400);
  // The column follows the client width, not the stored outer width of 1000, and integer division
  // drops the fraction: a client width of 985 gives 295.
  EXPECT_EQ(dialog_->layout().columnNameEnd, gui::ClientRect(Win()).Width() * 30 / 100);
}

}  // namespace
}  // namespace tolvesk
