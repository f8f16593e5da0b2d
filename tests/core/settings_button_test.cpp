/*
 * Checks what one press of the settings button does around a faked dialog: the font height turned
 * into row heights, the selected row mirrored when the order changed, and the settings saved and
 * read back. The fixture builds an application state, a fake window and a fake host over it, and a
 * test puts its edits into the host's dialog function. HandleSettingsButton then runs the host,
 * which notes uiBusy and the list font at the moment it is called. Expectations read the store,
 * the window and a second state loaded from the saved file.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_fonts.h"
#include "state/app_state.h"
#include "history/comment_store.h"
#include "settings/config_file.h"
#include "settings/settings_button.h"
#include "platform/choosers.h"
#include "settings/settings_edits.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/speech_prefixes.h"

namespace tolvesk {
namespace {

TEST(ItemHeightTest, PointsAtTheScreenResolutionRoundedToNearest) {
  struct Case {
    std::int32_t lfHeight;
    int dpi;
    std::int32_t height;
  };
  for (const Case c : {Case{-16, 96, 21}, Case{30, 96, 40}, Case{16, 96, 21}, Case{-12, 96, 16},
                       Case{-16, 120, 27}, Case{-9, 96, 12}, Case{0, 96, 0}}) {
    EXPECT_EQ(ItemHeight(c.lfHeight, c.dpi), c.height) << c.lfHeight << " at " << c.dpi;
  }
  // A stored height taken as it is, even the most negative one.
  EXPECT_EQ(ItemHeight(std::numeric_limits<std::int32_t>::min(), 72), std::numeric_limits<std::int32_t>::max());
}

LOGFONTW Font(const char16_t* face, int height) { return ChosenFont(face, height); }

// The main dialog side of the button; the dialog itself is whatever the test
// puts into `dialog`.
class FakeHost : public SettingsButtonHost {
 public:
  FakeHost(AppState& app) : app_(app) {}
  void RunSettingsDialog() override {
    // The flag and the font are read before the dialog function runs, so its edits cannot colour
    // what was seen at the start.
    busyDuringDialog = app_.store.uiBusy.load();
    fontAtDialogStart = app_.settings.listFont;
    ++dialogRuns;
    if (dialog) dialog();
  }
  int VerticalDpi() override { return dpi; }
  void TakeStatusText() override {
    busyWhileTakingStatus = app_.store.uiBusy.load();
    ++statusTakes;
  }

  std::function<void()> dialog;
  // At 96 dpi the fixture's font height of 30 gives rows of 40 (30 * 96 / 72).
  int dpi = 96;
  int dialogRuns = 0;
  int statusTakes = 0;
  // Both flags start opposite to what the first test expects, so a callback that is never called
  // fails it.
  bool busyDuringDialog = true;
  bool busyWhileTakingStatus = false;
  LOGFONTW fontAtDialogStart;

 private:
  AppState& app_;
};

// The list's fonts as the window keeps them: the list's font is normalFont.
class WindowFonts : public ListFonts {
 public:
  explicit WindowFonts(FakeMainWindow& window) : window_(window) {}
  // Only the font without strike-out reaches the window, so row heights worked out later follow
  // the chosen font.
  void Remake(const LOGFONTW& normal, const LOGFONTW&) override { window_.setNormalFont(normal); }

 private:
  FakeMainWindow& window_;
};

class GivenFont : public FontChooser {
 public:
  explicit GivenFont(const LOGFONTW& f) : font_(f) {}
  // The font handed in is overwritten unread; where the chooser starts is seen through
  // fontAtDialogStart instead.
  bool Choose(LOGFONTW& font) override {
    font = font_;
    return true;
  }

 private:
  LOGFONTW font_;
};

// Suite and test name together give each test its own directory. Characters other than letters and
// digits become underscores, to suit a file name.
std::string TestDirName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("tolvesk_settings_button_") + info->test_suite_name() + "_" + info->name();
  for (char& ch : name) {
    // The cast is needed because isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

// The state is declared before the window and the host that refer to it, so it is built first and
// destroyed last.
class SettingsButtonTest : public ::testing::Test {
 protected:
  SettingsButtonTest() : dir(std::filesystem::temp_directory_path() / TestDirName()) {
    std::filesystem::create_directories(dir);
    path = (dir / "tolvesk2.cfg").string();
    // A file left by an earlier run would make the later exists() check pass without a save.
    std::filesystem::remove(path);
    SetTestSpeechPrefixes(app->settings);
    // As the start-up leaves it: the font pair made, strike-out in listFont.
    normal = Font(u"MS UI Gothic", 30);
    window.setNormalFont(normal);
    app->settings.listFont = normal;
    // Only listFont gets the strike-out; `normal` stays plain, so comparing the two shows whether
    // it was taken off.
    app->settings.listFont.lfStrikeOut = 1;
  }
  ~SettingsButtonTest() override {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
  }

  // Sets the selection in both the window and the store, which the tests expect to agree
  // afterwards. Heights from 100 up differ from the 40 and 21 expected later, so a row that was
  // skipped shows.
  void Rows(int count, int selected) {
    window.setRows(count, selected, 0);
    for (int i = 0; i < count; ++i) window.SetRowHeight(i, 100 + i);
    app->store.selectedRow = selected;
  }

  // Loads into a fresh state with its own window, so what comes back can only be from the file or
  // the defaults, not from `app`.
  std::unique_ptr<AppState> LoadBack() {
    auto loaded = std::make_unique<AppState>();
    FakeMainWindow w(loaded.get());
    EXPECT_EQ(LoadConfig(*loaded, w, path), kLoadValid);
    return loaded;
  }

  std::unique_ptr<AppState> app = std::make_unique<AppState>();
  FakeMainWindow window{app.get()};
  FakeHost host{*app};
  std::filesystem::path dir;
  std::string path;
  LOGFONTW normal;
};

TEST_F(SettingsButtonTest, ClosingAtOnceStillSavesResetsEveryRowAndKeepsTheSelection) {
  Rows(10, 9);
  const int refreshesBefore = window.refreshes();

  HandleSettingsButton(*app, window, host, path);

  EXPECT_EQ(host.dialogRuns, 1);
  EXPECT_FALSE(host.busyDuringDialog);  // comments keep arriving while the dialog is open
  EXPECT_EQ(host.fontAtDialogStart, normal);  // the chooser starts without strike-out
  for (int row = 0; row < 10; ++row) EXPECT_EQ(window.rowHeight(row), 40) << row;
  EXPECT_EQ(app->store.selectedRow, 9);  // the newest, still followed
  EXPECT_EQ(window.CurrentSelection(), 9);
  EXPECT_EQ(host.statusTakes, 1);
  // uiBusy is clear while the dialog is open, set by the time the status text is taken, and clear
  // again on return.
  EXPECT_TRUE(host.busyWhileTakingStatus);
  EXPECT_FALSE(app->store.uiBusy.load());
  EXPECT_GT(window.refreshes(), refreshesBefore);
  EXPECT_FALSE(window.statuses().empty());

  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(app->main.configDirty);
  EXPECT_EQ(LoadBack()->settings.listFont, normal);
}

// With ten rows the mirror of row r is 9 - r: row 3 becomes 6, and 6 becomes 3 again. Both name
// slot 3, so the same comment stays selected.
TEST_F(SettingsButtonTest, MirrorsOnlyWhenTheOrderChangesAndKeepsTheComment) {
  Rows(10, 3);
  app->store.droppedRows = 0;
  const int slotBefore = RowToSlot(app->store, 3, false, 10);
  auto setOrder = [&](bool reverse) {
    // `reverse` is captured by value because the returned function runs after setOrder has ended;
    // a reference to the parameter would dangle.
    return [this, reverse] {
      BoundSettings b = ReadBoundSettings(*app);
      b.reverseOrder = reverse;
      TakeBoundSettings(*app, b);
    };
  };
  host.dialog = setOrder(true);
  HandleSettingsButton(*app, window, host, path);
  EXPECT_EQ(app->store.selectedRow, 6);
  EXPECT_EQ(window.CurrentSelection(), 6);
  EXPECT_EQ(RowToSlot(app->store, 6, true, 10), slotBefore);

  // Order untouched, or set and set back within one opening: no mirror.
  for (const auto& dialog : {std::function<void()>(), std::function<void()>([&] {
                               // Only the order before and after the dialog counts. Mirroring once
                               // because something was edited would move row 6 to 3.
                               setOrder(false)();
                               setOrder(true)();
                             })}) {
    host.dialog = dialog;
    HandleSettingsButton(*app, window, host, path);
    EXPECT_EQ(app->store.selectedRow, 6);
    EXPECT_EQ(window.CurrentSelection(), 6);
  }
  EXPECT_TRUE(LoadBack()->settings.reverseOrder);

  host.dialog = setOrder(false);
  HandleSettingsButton(*app, window, host, path);
  EXPECT_EQ(app->store.selectedRow, 3);
  EXPECT_EQ(RowToSlot(app->store, 3, false, 10), slotBefore);
}

// -1 is no row, so it must pass through the row reset unchanged.
TEST_F(SettingsButtonTest, NoSelectionStaysNoSelection) {
  Rows(4, -1);
  HandleSettingsButton(*app, window, host, path);
  EXPECT_EQ(app->store.selectedRow, -1);
  EXPECT_EQ(window.CurrentSelection(), -1);
}

TEST_F(SettingsButtonTest, ChosenFontSurvivesAnyCloseAndGivesTheRowHeight) {
  Rows(3, 1);
  const LOGFONTW chosen = Font(u"Noto Sans CJK JP", -16);
  WindowFonts fonts(window);
  GivenFont chooser(chosen);
  // A failed ASSERT here leaves only the lambda; the test body goes on.
  host.dialog = [&] { ASSERT_TRUE(ChooseListFont(app->settings, chooser, fonts)); };  // then Esc

  HandleSettingsButton(*app, window, host, path);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(window.rowHeight(row), 21) << row;
  EXPECT_EQ(LoadBack()->settings.listFont, chosen);  // the normal font, no strike-out

  // The next opening starts the chooser from the chosen font, without strike-out.
  host.dialog = nullptr;
  HandleSettingsButton(*app, window, host, path);
  EXPECT_EQ(host.fontAtDialogStart, chosen);
}

TEST_F(SettingsButtonTest, SaveThatCannotWriteLeavesConfigDirtyAndStillAppliesTheRest) {
  Rows(5, 4);
  // The "missing" directory is never made, so the file cannot be created.
  path = (dir / "missing" / "tolvesk2.cfg").string();
  host.dialog = [&] {
    BoundSettings b = ReadBoundSettings(*app);
    b.reverseOrder = true;  // so that the mirror is among the rest
    TakeBoundSettings(*app, b);
  };
  HandleSettingsButton(*app, window, host, path);
  // The flag stays set because these settings have not reached the disk.
  EXPECT_TRUE(app->main.configDirty);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The newest of five rows moves from 4 to 5 - 1 - 4 = 0, though the save failed.
  EXPECT_EQ(app->store.selectedRow, 0);
  EXPECT_EQ(window.rowHeight(4), 40);
  EXPECT_FALSE(app->store.uiBusy.load());
}

}  // namespace
}  // namespace tolvesk
