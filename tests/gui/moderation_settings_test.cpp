// The right press on the real comment list and the settings button of the
// real main dialog, with the settings dialog driven through its widgets.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "moderation/restriction_list.h"
#include "tests/support/test_fonts.h"
#include "platform/choosers.h"
#include "platform/clipboard.h"
#include "platform/socket.h"
#include "resources/settings_dialog_template.h"
#include "settings/config_file.h"
#include "settings/settings_button.h"
#include "tests/gui/gui_support.h"
#include "tests/support/fake_main_window.h"

namespace tolvesk {
namespace {

// Keeps the last text copied and counts the copies, so a test can tell a second copy of the same
// text from none. Emptying clears the text but not the count.
class RecordingClipboard : public Clipboard {
 public:
  bool Open() override { return true; }
  void Empty() override { text.clear(); }
  bool SetUnicodeText(const std::u16string& t) override {
    text = t;
    ++copies;
    return true;
  }
  void Close() override {}
  std::u16string text;
  int copies = 0;
};

// Answers as a user who picks a font and confirms it; a test sets the answer before it opens the
// settings.
class GivenFont : public FontChooser {
 public:
  bool Choose(LOGFONTW& font) override {
    font = answer;
    return true;
  }
  LOGFONTW answer;
};

// Hands out its colors in the order given, one for each time the chooser is opened. Once they are
// used up it answers false and leaves the caller's color as it was.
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

LOGFONTW Font(const char16_t* face, int height) { return ChosenFont(face, height); }

// The dialog gets pointers to the clipboard and choosers held here, so a test scripts the answers
// and reads the results through these members while the dialog runs its own code.
class ModerationSettingsTest : public MainDialogFixture {
 protected:
  // Replaces the fixture's plain Open, because the clipboard and choosers have to be in the
  // options when the dialog is constructed. It also keeps the relay's port for tests that connect
  // as the chat page, and returns once start-up has settled, so that the start-up selection and
  // speech don't mix with what a test does.
  MainDialog& OpenWithSeams() {
    MainDialogOptions o = Options();
    o.clipboard = &clipboard_;
    o.fontChooser = &fontChooser_;
    o.colorChooser = &colorChooser_;
    dialog_ = std::make_unique<MainDialog>(*app_, o);
    dialog_->Create();
    relayPort_ = dialog_->relay()->WaitListening();
    // RelayThread selects row 0 and says it is ready before it waits for the page.
    EXPECT_TRUE(WaitFor([&] { return dialog_->commentList().GetCurSel() == 0 && speech_.texts().size() >= 2; }));
    return *dialog_;
  }

  // A press of the right button on the list's rows at x.
  void RightPress(int x, int y = 5) { RightPressList(x, y); }

  // Selecting through the list sends no notification, so the store's row is set by hand to keep
  // the two in step.
  void SelectRow(int row) {
    dialog_->commentList().SetCurSel(row);
    std::lock_guard<std::mutex> lock(app_->access);
    app_->store.selectedRow = row;
  }

  // Takes the lock because the relay changes the selected row while the test runs.
  int SelectedRow() {
    std::lock_guard<std::mutex> lock(app_->access);
    return app_->store.selectedRow;
  }

  // Reads the saved file into a fresh state, so the checks see what was written to disk and not
  // what the running program holds in memory.
  std::unique_ptr<AppState> LoadBack() {
    auto loaded = std::make_unique<AppState>();
    FakeMainWindow w(loaded.get());
    EXPECT_EQ(LoadConfig(*loaded, w, configPath_), kLoadValid);
    return loaded;
  }

  RecordingClipboard clipboard_;
  GivenFont fontChooser_;
  GivenColors colorChooser_;
};

TEST_F(ModerationSettingsTest, RightPressSplitsAtTheUserColumnsRightEdge) {
  OpenWithSeams();
  // The edge belongs to the comment column: edge - 1 is the last pixel that restricts the user,
  // and edge is the first that copies the comment.
  const int edge = dialog_->columnNameEnd();
  ASSERT_GT(edge, 0);

  RightPress(edge - 1);  // the header row's name, "棒読み規制", is restricted
  EXPECT_EQ(FindRestriction(app_->restrictions, u"棒読み規制"), 0);
  EXPECT_EQ(clipboard_.copies, 0);
  EXPECT_TRUE(app_->store.ringMuted[0]);
  EXPECT_TRUE(std::filesystem::exists(configPath_));

  RightPress(edge);  // the comment column: the header row's comment is copied
  EXPECT_EQ(clipboard_.copies, 1);
  EXPECT_EQ(clipboard_.text, u"最終発言");
  // Still one restriction, so the second press copied without restricting as well.
  EXPECT_EQ(app_->restrictions.restrictedCount, 1);

  EXPECT_EQ(dialog_->commentList().GetCurSel(), 0);  // a right press never selects
  EXPECT_TRUE(boxes_.empty());                       // the speech server heard both
  // Speech arrives later than the press returns. Start-up gave at least two texts, so four or more
  // with these two at the end means that both notices were heard in the order of the presses.
  EXPECT_TRUE(WaitFor([&] {
    const auto t = speech_.texts();
    return t.size() >= 4 && t[t.size() - 2] == u"声(1)棒読み規制中。棒読み規制" &&
           t.back() == u"声(1)コピー中。最終発言。";
  }));
}

TEST_F(ModerationSettingsTest, RightPressWithTheSpeechServerDownShowsTheNoticeInABox) {
  OpenWithSeams();
  speech_.Stop();
  RightPress(dialog_->columnNameEnd() + 3);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, u"最終発言");
  EXPECT_EQ(boxes_[0].second, u"クリップボード");
  // The busy flag has to be clear again after the box, on this path too.
  EXPECT_FALSE(app_->store.uiBusy.load());
}

TEST_F(ModerationSettingsTest, ClosingAtOnceStillSavesResetsEveryRowAndKeepsTheSelection) {
  OpenWithSeams();
  // The row height expected below holds for 96 dots per inch.
  ASSERT_EQ(dialog_->LogPixelsY(), 96);
  // Nine rows join the header row, which makes ten.
  for (int i = 1; i < 10; ++i) dialog_->AddRow();
  SelectRow(9);
  // 77 is not a height the reset gives, so a row that was skipped would keep it and show.
  for (int i = 0; i < 10; ++i) dialog_->SetRowHeight(i, 77);
  // Without the old file, a file found after the settings close can only have been written by
  // them.
  std::filesystem::remove(configPath_);

  ASSERT_TRUE(UseSettings(nullptr));

  for (int i = 0; i < 10; ++i) EXPECT_EQ(dialog_->commentList().GetItemHeight(i), 40) << i;  // default lfHeight 30
  EXPECT_EQ(SelectedRow(), 9);
  EXPECT_EQ(dialog_->commentList().GetCurSel(), 9);
  ASSERT_TRUE(std::filesystem::exists(configPath_));
  const LOGFONTW stored = LoadBack()->settings.listFont;
  EXPECT_EQ(stored.lfStrikeOut, 0);
  EXPECT_EQ(stored, dialog_->normalFont().GetLogFont());
  EXPECT_FALSE(app_->store.uiBusy.load());
}

TEST_F(ModerationSettingsTest, OkMirrorsTheSelectionOnlyWhenItChangesTheOrder) {
  OpenWithSeams();
  Socket page = Socket::CreateTcp();
  ASSERT_TRUE(page.Connect("127.0.0.1", relayPort_));
  int sent = 0;
  // One more comment; true once it is listed and the list holds `rows`.
  auto comment = [&](int rows) {
    // The page's messages end with a zero byte, which is added as a character of its own because a
    // string literal would stop at it. The counter names the comments c1, c2 and so on.
    const std::string m = "{\"ng_flg\":\"0\",\"username\":\"bob\",\"comment\":\"c" + std::to_string(++sent) +
                          "\"}" + '\0';
    EXPECT_EQ(page.Send(m.data(), m.size()), static_cast<long>(m.size()));
    // Waits for the selection as well as the row count, so that the next step doesn't run between
    // the two updates.
    return WaitFor([&] { return dialog_->commentList().GetCount() == rows && SelectedRow() == rows - 1; });
  };
  // Opens the settings, runs `inside`, then ends them with OK.
  auto okInSettings = [&](const std::function<void(gui::Window)>& inside) {
    bool seen = false;
    // Set up before the click, because the click on the settings button comes back only after the
    // settings have closed. The steps inside therefore have to be waiting already.
    gui::RunWhen([] { return static_cast<bool>(gui::WindowTitled(u"設定")); }, [&](bool shown) {
      if (!shown) return;
      seen = true;
      const gui::Window settings = gui::WindowTitled(u"設定");
      if (inside) inside(settings);
      gui::Click(settings, IDOK);
    });
    gui::Click(Win(), IDC_SETTINGS_BUTTON);
    // Without this check, settings that never opened would also pass the next line.
    EXPECT_TRUE(seen);
    EXPECT_FALSE(gui::WindowTitled(u"設定"));
  };
  for (int rows = 1; rows <= 5; ++rows) ASSERT_TRUE(comment(rows));  // the first empties the list

  // The newest selected, and followed after the OK.
  okInSettings(nullptr);
  EXPECT_EQ(dialog_->commentList().GetCurSel(), 4);
  EXPECT_EQ(SelectedRow(), 4);
  EXPECT_FALSE(gui::IsEnabled(Win(), IDC_LATEST_BUTTON));
  // A new comment shows that following is still on after the OK: the selection moves from row 4 to
  // row 5.
  ASSERT_TRUE(comment(6));
  EXPECT_EQ(dialog_->commentList().GetCurSel(), 5);

  // An older comment selected stays selected.
  gui::PressKey(Win(), IDC_COMMENT_LIST, gui::Key::Up);
  // The second press takes the selection from row 4 to row 3, away from the newest.
  gui::PressKey(Win(), IDC_COMMENT_LIST, gui::Key::Up);
  ASSERT_TRUE(WaitFor([&] { return SelectedRow() == 3; }));
  okInSettings([](gui::Window settings) { gui::Type(settings, kIdSystemCommandEdit, u"x"); });
  EXPECT_EQ(dialog_->commentList().GetCurSel(), 3);
  EXPECT_EQ(SelectedRow(), 3);

  // 逆表示: every row shows its mirror row's comment, and the mirror keeps c4.
  okInSettings([](gui::Window settings) { gui::Click(settings, kIdReverseOrderCheck); });
  // With six rows, row 3 mirrors to 6 - 1 - 3 = 2.
  EXPECT_EQ(dialog_->commentList().GetCurSel(), 2);
  EXPECT_EQ(SelectedRow(), 2);
  std::lock_guard<std::mutex> lock(app_->access);
  // The comments c1 to c6 stood on rows 0 to 5, so row 3 held c4. Row 2 of the reversed order has
  // to lead to the same slot.
  EXPECT_EQ(app_->store.ringText[RowToSlot(app_->store, 2, true, 6)], u"c4");
}

TEST_F(ModerationSettingsTest, ChosenFontSurvivesEscAndSetsTheRowHeight) {
  OpenWithSeams();
  ASSERT_EQ(dialog_->LogPixelsY(), 96);
  fontChooser_.answer = Font(u"IPAGothic", -16);

  ASSERT_TRUE(UseSettings([&](gui::Window settings) { gui::Click(settings, kIdFontButton); }));

  // 16 * 4 / 3 = 21 with the remainder dropped; the default height of 30 gives 40 in the same way.
  EXPECT_EQ(dialog_->commentList().GetItemHeight(0), 21);
  EXPECT_EQ(dialog_->normalFont().GetLogFont().lfHeight, -16);
  EXPECT_EQ(dialog_->normalFont().GetLogFont().lfStrikeOut, 0);
  EXPECT_EQ(dialog_->strikeFont().GetLogFont().lfStrikeOut, 1);
  const LOGFONTW stored = LoadBack()->settings.listFont;
  EXPECT_EQ(stored.lfHeight, -16);
  EXPECT_EQ(stored.lfStrikeOut, 0);

  // The next opening starts from the chosen font, without strike-out.
  LOGFONTW atStart;
  // The font is read while the settings are open, since what counts here is the value they start
  // from.
  ASSERT_TRUE(UseSettings([&](gui::Window) { atStart = app_->settings.listFont; }));
  EXPECT_EQ(atStart.lfHeight, -16);
  EXPECT_EQ(atStart.lfStrikeOut, 0);
}

TEST_F(ModerationSettingsTest, ChosenBackgroundsGiveTheirMix) {
  OpenWithSeams();
  // Both start as black, so the mix and the stored colors can only come from the choosers'
  // answers.
  app_->settings.background1 = 0x000000;
  app_->settings.background2 = 0x000000;
  colorChooser_.answers = {0xFF80F0, 0xDCF0F0};
  ASSERT_TRUE(UseSettings([&](gui::Window settings) {
    gui::Click(settings, kIdBackground1Button);
    gui::Click(settings, kIdBackground2Button);
  }));
  // Each byte is the mean of the two with the remainder dropped: (0xFF + 0xDC) / 2 = 0xED, (0x80 +
  // 0xF0) / 2 = 0xB8, and 0xF0 stays.
  EXPECT_EQ(app_->settings.backgroundMix, 0xEDB8F0u);
  const auto loaded = LoadBack();
  EXPECT_EQ(loaded->settings.background1, 0xFF80F0u);
  EXPECT_EQ(loaded->settings.background2, 0xDCF0F0u);
}

TEST_F(ModerationSettingsTest, PrefixTypedWhileCommentsArriveIsUsedByTheNextComment) {
  OpenWithSeams();
  Socket page = Socket::CreateTcp();
  ASSERT_TRUE(page.Connect("127.0.0.1", relayPort_));
  auto comment = [&](const std::string& text) {
    const std::string m = "{\"ng_flg\":\"0\",\"username\":\"bob\",\"comment\":\"" + text + "\"}" + '\0';
    ASSERT_EQ(page.Send(m.data(), m.size()), static_cast<long>(m.size()));
  };
  // Looks through everything spoken, not just the last text, because other speech may come in
  // between.
  auto heard = [&](const std::u16string& text) {
    return WaitFor([&] {
      for (const auto& t : speech_.texts())
        if (t == text) return true;
      return false;
    });
  };

  ASSERT_TRUE(UseSettings([&](gui::Window settings) {
    comment("one");
    // The first comment has to be heard before the typing starts, or it could be spoken with the
    // changed prefix.
    EXPECT_TRUE(heard(u"声(2)one"));
    ASSERT_EQ(gui::ControlText(settings, kIdHandleCommandEdit), u"声(2)");
    gui::Type(settings, kIdHandleCommandEdit, u"x");
    comment("two");
    EXPECT_TRUE(heard(u"声(2)xtwo"));
    gui::PressKey(settings, kIdHandleCommandEdit, gui::Key::Backspace);
    // The first Backspace takes the x and the second the closing bracket, which leaves 声(2 as the
    // prefix.
    gui::PressKey(settings, kIdHandleCommandEdit, gui::Key::Backspace);
    comment("three");
    EXPECT_TRUE(heard(u"声(2three"));
  }));
  std::lock_guard<std::mutex> lock(app_->access);
  EXPECT_EQ(app_->settings.handleCommand, u"声(2");
}

}  // namespace
}  // namespace tolvesk
