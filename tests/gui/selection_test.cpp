// Selection by the user and the latest-comment button "最新発言", driven by
// real mouse and key events, in both row orders; new comments arriving from
// another thread through the marshalled window operations.
#include <future>
#include <thread>

#include "pipeline/process_comment.h"
#include "pipeline/user_tally.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

// Checks that the dialog's selection and selectedRow in the shared store stay in step. Fill writes
// the store under the lock, then gives the dialog its rows and lets painting settle; ClickRow
// turns a row number into a mouse position. The tests then act through clicks, keys or the button
// and read both sides back. The newest row is the last in normal order and row 0 in reverse order,
// and selecting it disables the button. The last test runs comments through the pipeline on a
// second thread.
class SelectionTest : public MainDialogFixture {
 protected:
  // A list of `rows` rows, slot i holding user "u<i mod 3>", with `selected`
  // selected by the system.
  void Fill(int rows, bool reverse, int selected) {
    Open();
    dialog_->ResetRows();
    {
      std::lock_guard<std::mutex> lock(app_->access);
      app_->settings.reverseOrder = reverse;
      for (int i = 0; i < rows; ++i) {
        app_->store.ringUser[i] = u"u" + std::u16string(1, static_cast<char16_t>(u'0' + i % 3));
        app_->store.ringText[i] = u"comment";
      }
      app_->store.commentTotal = rows;
      app_->store.droppedRows = 0;
      app_->store.selectedRow = selected;
    }
    // The store is filled and unlocked before the rows are added, so row i already has its data in
    // slot i when it is painted.
    for (int i = 0; i < rows; ++i) dialog_->AddRow();
    dialog_->SetSelection(selected);
    ASSERT_TRUE(PaintingSettles());
  }

  // Clicks the middle of a row after bringing it to the top of the view.
  void ClickRow(int row) {
    dialog_->SetTopIndex(row);
    ASSERT_TRUE(PaintingSettles());
    int y = 0;
    // Near the end of the list the row may not reach the top, so the heights from the actual top
    // row are added. With 20-pixel rows, top 5 and row 8, the click lands at 60 + 10 = 70.
    for (int r = dialog_->TopIndex(); r < row; ++r) y += dialog_->commentList().GetItemHeight(r);
    ClickList(30, y + dialog_->commentList().GetItemHeight(row) / 2);
  }

  bool RowInView(int row) {
    const int top = dialog_->TopIndex();
    if (row < top) return false;
    int bottom = 0;
    for (int r = top; r <= row; ++r) bottom += dialog_->commentList().GetItemHeight(r);
    // The row must fit whole, except that a row at the top counts even when it is taller than the
    // view.
    return bottom <= dialog_->commentList().GetClientRect().Height() || row == top;
  }

  bool LatestEnabled() { return gui::IsEnabled(Win(), IDC_LATEST_BUTTON); }
  void PressLatest() { gui::Click(Win(), IDC_LATEST_BUTTON); }
  int SelectedRow() {
    std::lock_guard<std::mutex> lock(app_->access);
    return app_->store.selectedRow;
  }
};

TEST_F(SelectionTest, NormalOrderTheButtonBringsTheSelectionBackToTheLastRow) {
  Fill(10, false, 9);
  EXPECT_FALSE(LatestEnabled());

  ClickRow(3);
  EXPECT_EQ(dialog_->CurrentSelection(), 3);
  EXPECT_EQ(SelectedRow(), 3);
  EXPECT_TRUE(LatestEnabled());

  // Scrolled away first, so that RowInView(9) shows the button scrolls as well as selects.
  dialog_->SetTopIndex(0);
  PressLatest();
  EXPECT_EQ(dialog_->CurrentSelection(), 9);
  EXPECT_EQ(SelectedRow(), 9);
  EXPECT_TRUE(RowInView(9));
  EXPECT_FALSE(LatestEnabled());
  // A flag left set would keep the relay waiting for the list.
  EXPECT_FALSE(app_->store.uiBusy.load());
}

TEST_F(SelectionTest, ReverseOrderTheButtonSelectsRowZero) {
  Fill(10, true, 4);
  ClickRow(4);  // the user's own selection of row 4 enables the button
  ASSERT_TRUE(LatestEnabled());
  dialog_->SetTopIndex(9);
  PressLatest();
  EXPECT_EQ(dialog_->CurrentSelection(), 0);
  EXPECT_EQ(SelectedRow(), 0);
  EXPECT_EQ(dialog_->TopIndex(), 0);
  EXPECT_FALSE(LatestEnabled());
}

TEST_F(SelectionTest, SelectingTheNewestRowWithTheKeyboardDisablesTheButton) {
  struct Case {
    bool reverse;
    int start;
    gui::Key key;
    int newest;
  };
  for (const Case c : {Case{false, 8, gui::Key::Down, 9}, Case{false, 2, gui::Key::End, 9},
                       Case{true, 1, gui::Key::Up, 0}, Case{true, 6, gui::Key::Home, 0}}) {
    SCOPED_TRACE(c.start);
    // The previous case's dialog must go before Fill opens the next one.
    dialog_.reset();
    Fill(10, c.reverse, c.start);
    ClickRow(c.start);
    ASSERT_TRUE(LatestEnabled());
    gui::PressKey(Win(), IDC_COMMENT_LIST, c.key);
    EXPECT_EQ(dialog_->CurrentSelection(), c.newest);
    EXPECT_EQ(SelectedRow(), c.newest);
    EXPECT_FALSE(LatestEnabled());
    // Moving off the newest row enables it again.
    gui::PressKey(Win(), IDC_COMMENT_LIST, c.reverse ? gui::Key::Down : gui::Key::Up);
    EXPECT_TRUE(LatestEnabled());
  }
}

TEST_F(SelectionTest, ASelectionChangeRedrawsWithTheNewUsersRowsMarked) {
  Fill(9, false, 8);
  ClickRow(1);  // user u1: rows 1, 4 and 7
  std::vector<int> mixed;
  RecordingDrawContext dc;
  for (int row = 0; row < 9; ++row) {
    // Cleared for each row, so that fills.at(0) is this row's own background.
    dc.fills.clear();
    DrawItemRequest request;
    request.row = row;
    request.rect = Rect{0, 0, 500, 40};
    request.selected = row == dialog_->CurrentSelection();
    request.dc = &dc;
    dialog_->OnDrawItem(request);
    if (dc.fills.at(0).color == app_->settings.backgroundMix) mixed.push_back(row);
  }
  // Row 1 has the same user but is the selected row, so its first fill is not the mix.
  EXPECT_EQ(mixed, (std::vector<int>{4, 7}));
}

// Stores one comment the way the relay does, on the calling thread.
void StoreComment(AppState& app, UserTally& tally, MainWindowOps& window, SpeechOutput& speech,
                  const std::u16string& user, const std::u16string& text) {
  PipelineContext ctx{app, tally, window, speech};
  ProcessComment(ctx, IncomingComment{user, text, 0, CommentSource::kListener, false, 0});
}

TEST_F(SelectionTest, InAFullListEachNewCommentMovesTheSelectionUpWithItsComment) {
  Fill(500, false, 499);
  ClickRow(200);
  ASSERT_EQ(SelectedRow(), 200);
  ASSERT_TRUE(LatestEnabled());
  const std::u16string readText = u"being read";
  {
    std::lock_guard<std::mutex> lock(app_->access);
    app_->store.ringText[200] = readText;
  }

  UserTally tally;
  SpeechClient speech("127.0.0.1", speech_.port());
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    auto done = std::async(std::launch::async, [&] {
      StoreComment(*app_, tally, dialog_->relayWindow(), speech, u"newcomer", u"new " + std::u16string(1, u'0' + k));
    });
    // Polled rather than waited for with get(), which would block the dialog's thread while the
    // worker's marshalled window calls may need it.
    ASSERT_TRUE(WaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
    EXPECT_EQ(dialog_->RowCount(), 500);
    EXPECT_EQ(dialog_->CurrentSelection(), 200 - k);
    EXPECT_EQ(SelectedRow(), 200 - k);
    EXPECT_TRUE(LatestEnabled());
    // Taken only after SelectedRow(), which locks the same non-recursive mutex, and released
    // before the next pass starts its worker.
    std::lock_guard<std::mutex> lock(app_->access);
    EXPECT_EQ(app_->store.droppedRows, k);
    // Each dropped row shifts the rest up by one: after k = 2, row 198 must map to the slot that
    // holds the text first shown at row 200.
    EXPECT_EQ(app_->store.ringText[RowToSlot(app_->store, 200 - k, false, 500)], readText);
  }

  PressLatest();
  EXPECT_EQ(dialog_->CurrentSelection(), 499);
  EXPECT_EQ(SelectedRow(), 499);
  EXPECT_TRUE(RowInView(499));
  EXPECT_FALSE(LatestEnabled());
}

}  // namespace
}  // namespace tolvesk
