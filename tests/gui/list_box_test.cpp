// The platform layer's list box: selection, top index, row heights,
// redrawing, notifications and the right press.
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

// Each test starts from the real dialog's comment list, emptied and refilled with 20 rows of 30
// pixels, with a text in the store for each row. The heights hold until a row is drawn, because
// the draw handler sets its own, so tests that let painting run read heights back instead of
// counting on 30.
class ListBoxTest : public MainDialogFixture {
 protected:
  void SetUp() override {
    MainDialogFixture::SetUp();
    Open();
    list_ = &dialog_->commentList();
    list_->ResetContent();
    for (int i = 0; i < 20; ++i) {
      app_->store.ringText[i] = u"comment " + std::u16string(1, static_cast<char16_t>(u'a' + i));
      list_->AddString();
    }
    for (int i = 0; i < 20; ++i) list_->SetItemHeight(i, 30);
  }

  ListBox* list_ = nullptr;
};

TEST_F(ListBoxTest, SelectionIsMinusOneForNoneAndOutOfRangeSelectsNothing) {
  EXPECT_EQ(list_->GetCurSel(), -1);
  list_->SetCurSel(5);
  EXPECT_EQ(list_->GetCurSel(), 5);
  // Row 20 is one past the last row, 19. The earlier selection of row 5 is dropped, not kept.
  list_->SetCurSel(20);
  EXPECT_EQ(list_->GetCurSel(), -1);
  list_->SetCurSel(3);
  list_->SetCurSel(-1);
  EXPECT_EQ(list_->GetCurSel(), -1);
  list_->SetCurSel(-7);
  EXPECT_EQ(list_->GetCurSel(), -1);
}

TEST_F(ListBoxTest, SelectingScrollsTheRowIntoView) {
  const int visible = list_->GetClientRect().Height();
  const int rowsInView = visible / 30;
  ASSERT_GT(rowsInView, 1);
  ASSERT_LT(rowsInView, 20);
  list_->SetCurSel(19);
  // The view scrolls just far enough to show row 19 whole. In a view 271 pixels high nine rows
  // fit, so row 11 is on top and rows 11 to 19 show.
  EXPECT_EQ(list_->GetTopIndex(), 20 - rowsInView);
  list_->SetCurSel(2);
  EXPECT_EQ(list_->GetTopIndex(), 2);
  list_->SetCurSel(2 + rowsInView - 1);  // already in view: no scrolling
  EXPECT_EQ(list_->GetTopIndex(), 2);
}

TEST_F(ListBoxTest, TheTopIndexIsClampedToTheRowsThatCanBeOnTop) {
  const int rowsInView = list_->GetClientRect().Height() / 30;
  list_->SetTopIndex(-3);
  EXPECT_EQ(list_->GetTopIndex(), 0);
  list_->SetTopIndex(7);
  EXPECT_EQ(list_->GetTopIndex(), 7);
  list_->SetTopIndex(500);
  EXPECT_EQ(list_->GetTopIndex(), 20 - rowsInView);
}

TEST_F(ListBoxTest, HeightsTakeTheLow16Bits) {
  // 0x10020 is 0x20 once the bits above the low 16 are gone, so the row becomes 32 pixels high.
  list_->SetItemHeight(4, 0x10020);
  EXPECT_EQ(list_->GetItemHeight(4), 0x20);
  EXPECT_EQ(list_->GetItemHeight(20), -1);
  list_->SetItemHeight(20, 50);  // out of range: nothing
  EXPECT_EQ(list_->GetCount(), 20);
}

TEST_F(ListBoxTest, ResetEmptiesTheListAndTheSelection) {
  list_->SetCurSel(4);
  list_->ResetContent();
  EXPECT_EQ(list_->GetCount(), 0);
  EXPECT_EQ(list_->GetCurSel(), -1);
  EXPECT_EQ(list_->GetTopIndex(), 0);
}

TEST_F(ListBoxTest, AnUnchangedHeightDoesNotRedrawAndDrawingComesToRest) {
  // The draw handler sets every drawn row's height; the list must settle.
  dialog_->Refresh();
  ASSERT_TRUE(PaintingSettles());
  const int top = list_->GetTopIndex();
  const int before = ListPaints();
  list_->SetItemHeight(top, list_->GetItemHeight(top));
  gui::RunEvents(100);
  EXPECT_EQ(ListPaints(), before);

  list_->SetItemHeight(top, list_->GetItemHeight(top) + 7);
  EXPECT_TRUE(WaitFor([&] { return ListPaints() > before; }));
}

TEST_F(ListBoxTest, SystemSelectionSendsNoNotificationButTheUsersDoes) {
  {
    std::lock_guard<std::mutex> lock(app_->access);
    // Row 0 differs from the row 6 selected next, so a notification would show up as a changed
    // selectedRow.
    app_->store.selectedRow = 0;
  }
  list_->SetCurSel(6);
  gui::RunEvents();
  EXPECT_EQ(app_->store.selectedRow, 0);

  list_->SetTopIndex(0);
  ASSERT_TRUE(PaintingSettles());  // the drawn rows have their comments' heights now
  // The middle of row 2: the heights of rows 0 and 1, then half of row 2.
  const int y = list_->GetItemHeight(0) + list_->GetItemHeight(1) + list_->GetItemHeight(2) / 2;
  ClickList(20, y);
  EXPECT_EQ(list_->GetCurSel(), 2);
  EXPECT_EQ(app_->store.selectedRow, 2);
}

TEST_F(ListBoxTest, ARightPressReachesTheHookWithItsXAndKeepsTheSelection) {
  std::vector<int> presses;
  dialog_->commentList().onRightPress = [&](int x) { presses.push_back(x); };
  list_->SetTopIndex(0);
  list_->SetCurSel(1);
  // With rows of 30 pixels, y = 123 lies in row 4, so a press that selected would move the
  // selection off row 1.
  RightPressList(123, 30 * 4 + 3);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0], 123);
  EXPECT_EQ(list_->GetCurSel(), 1);
}

}  // namespace
}  // namespace tolvesk
