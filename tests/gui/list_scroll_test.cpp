// Selecting a row scrolls it into view with its real height: a row gets its
// real height only when it is first drawn, and the selected row stays
// wholly in view when that height, or the height of a row above it, comes.
#include <mutex>
#include <string>

#include "tests/support/chat_page_client.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

// The selected row of the list lies wholly inside its view, or is on top
// when it is taller than the view.
bool SelectionWhollyInView(const ListBox& list) {
  const int sel = list.GetCurSel();
  const int top = list.GetTopIndex();
  if (sel < top) return false;
  if (sel == top) return true;
  int bottom = 0;
  for (int r = top; r <= sel; ++r) bottom += list.GetItemHeight(r);
  return bottom <= list.GetClientRect().Height();
}

class ListScrollTest : public MainDialogFixture {
 protected:
  // The page goes first: a relay blocked in a receive from it is woken by
  // its close (Winsock's shutdown does not wake it).
  void TearDown() override {
    page_.Close();
    MainDialogFixture::TearDown();
  }

  // A window tall enough for a row of many lines, and a chat page on it.
  void OpenAndConnect() {
    Open();
    gui::ResizeClient(Win(), 800, 470);
    ASSERT_TRUE(WaitFor([&] { return speech_.texts().size() >= 2; }));
    ASSERT_TRUE(page_.Connect(relayPort_));
    // The connection's first bytes make it the chat connection, which
    // starts the count again (a message without fields is dropped).
    ASSERT_TRUE(page_.Send(std::string("{}\0", 3)));
    ASSERT_TRUE(WaitFor([&] { return CommentTotal() == 0; }));
  }

  // One comment through the relay; waits until it is in the list.
  void Say(const std::string& text) {
    const std::int32_t before = CommentTotal();
    ASSERT_TRUE(page_.Send(ChatMessageBytes("bob", text, 1300000000123LL)));
    ASSERT_TRUE(WaitFor([&] { return CommentTotal() > before && !app_->store.uiBusy.load(); }, 20000));
    gui::RunEvents();
  }

  std::int32_t CommentTotal() {
    std::lock_guard<std::mutex> lock(app_->access);
    return app_->store.commentTotal;
  }

  // A comment that wraps to many lines in the comment column.
  static std::string Long(int chars) {
    std::string s;
    for (int i = 0; i < chars; ++i) s += "\xE3\x81\x82";  // あ
    return s;
  }

  const ListBox& List() const { return dialog_->commentList(); }

  ChatPageConnection page_;
};

TEST_F(ListScrollTest, NewestCommentThatGrowsWhenFirstDrawnIsWhollyInView) {
  OpenAndConnect();
  for (int i = 0; i < 12; ++i) Say("short " + std::to_string(i));
  ASSERT_TRUE(PaintingSettles());
  const int shortHeight = List().GetItemHeight(List().GetCount() - 1);

  Say(Long(200));  // the selection follows it onto the newest row
  ASSERT_TRUE(PaintingSettles());
  const int last = List().GetCount() - 1;
  ASSERT_EQ(List().GetCurSel(), last);
  ASSERT_GT(List().GetItemHeight(last), 4 * shortHeight);  // it grew when drawn
  ASSERT_LT(List().GetItemHeight(last), List().GetClientRect().Height());
  EXPECT_TRUE(SelectionWhollyInView(List()));
}

TEST_F(ListScrollTest, EndKeyShowsTheLastRowBelowATallRowNeverDrawnBefore) {
  OpenAndConnect();
  Say("first");
  Say("second");
  // The user goes back to the first comment; the others arrive out of view.
  gui::PressKey(Win(), IDC_COMMENT_LIST, gui::Key::Home);
  ASSERT_EQ(List().GetCurSel(), 0);
  for (int i = 0; i < 20; ++i) Say("short " + std::to_string(i));
  Say(Long(200));
  Say("the last one");
  ASSERT_TRUE(PaintingSettles());
  ASSERT_EQ(List().GetTopIndex(), 0);
  const int last = List().GetCount() - 1;
  const int measured = List().GetItemHeight(last - 1);  // not drawn yet

  gui::PressKey(Win(), IDC_COMMENT_LIST, gui::Key::End);  // once
  ASSERT_TRUE(PaintingSettles());
  ASSERT_EQ(List().GetCurSel(), last);
  ASSERT_GT(List().GetItemHeight(last - 1), 4 * measured);  // the tall row grew when drawn
  EXPECT_TRUE(SelectionWhollyInView(List()));
}

// The rule on the list itself, before any drawing runs.
class ListHeightChangeTest : public MainDialogFixture {
 protected:
  void SetUp() override {
    MainDialogFixture::SetUp();
    Open();
    list_ = &dialog_->commentList();
    list_->ResetContent();
    for (int i = 0; i < 20; ++i) list_->AddString();
    for (int i = 0; i < 20; ++i) list_->SetItemHeight(i, 20);
    visible_ = list_->GetClientRect().Height();
    ASSERT_GT(visible_, 60);
    ASSERT_LT(visible_, 20 * 20);
  }

  int Bottom(int row) {
    int y = 0;
    for (int r = list_->GetTopIndex(); r <= row; ++r) y += list_->GetItemHeight(r);
    return y;
  }

  ListBox* list_ = nullptr;
  int visible_ = 0;
};

TEST_F(ListHeightChangeTest, SelectedRowThatGrowsStaysWhollyInView) {
  list_->SetCurSel(19);
  const int topBefore = list_->GetTopIndex();
  list_->SetItemHeight(19, 60);
  EXPECT_GT(list_->GetTopIndex(), topBefore);
  EXPECT_LE(Bottom(19), visible_);
}

TEST_F(ListHeightChangeTest, RowAboveTheSelectionThatGrowsKeepsTheSelectionInView) {
  list_->SetCurSel(19);
  list_->SetItemHeight(18, 80);
  EXPECT_LE(Bottom(19), visible_);
  // A row above the top moves nothing.
  const int top = list_->GetTopIndex();
  list_->SetItemHeight(0, 90);
  EXPECT_EQ(list_->GetTopIndex(), top);
}

TEST_F(ListHeightChangeTest, SelectedRowTallerThanTheListShowsItsTop) {
  list_->SetCurSel(10);
  list_->SetItemHeight(10, visible_ + 100);
  EXPECT_EQ(list_->GetTopIndex(), 10);
}

TEST_F(ListHeightChangeTest, SelectionTheUserScrolledAwayFromIsNotBroughtBack) {
  list_->SetCurSel(0);
  list_->SetTopIndex(8);  // row 0 is out of view
  list_->SetItemHeight(0, 60);
  list_->SetItemHeight(9, 60);
  EXPECT_EQ(list_->GetTopIndex(), 8);
  // Rows below the selection never move the view for it.
  list_->SetCurSel(9);
  const int top = list_->GetTopIndex();
  list_->SetItemHeight(12, 90);
  EXPECT_EQ(list_->GetTopIndex(), top);
}

}  // namespace
}  // namespace tolvesk
