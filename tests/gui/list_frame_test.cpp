// The list's frames on either back end: what the list shows after comments,
// scrolling, selection and restriction changes is what a full redraw of the
// same state draws, although a frame draws only the rows whose look is new
// and moves the rest; the window's title is its text at once and reaches
// the window system once a frame.
#include <string>

#include "pipeline/user_tally.h"
#include "speech/speech_client.h"
#include "tests/gui/comment_feed.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

class ListFrameTest : public MainDialogFixture {
 protected:
  void SetUp() override {
    MainDialogFixture::SetUp();
    Open();
    gui::ResizeClient(Win(), 800, 300);
    ASSERT_TRUE(WaitFor([&] { return dialog_->layout().columnCommentEnd == 680; }));
    // The relay's start-up ends by showing its status and selecting the
    // start-up row; the comments below come after it, as they would.
    ASSERT_TRUE(WaitFor([&] { return !dialog_->statusEdit().GetWindowText().empty(); }));
    ASSERT_TRUE(PaintingSettles());
  }

  void Comments(int first, int count, bool uniqueUsers = false) {
    ASSERT_TRUE(FeedComments(*app_, tally_, *dialog_, speech_client_, first, count, uniqueUsers, 120000));
  }
  int RowsDrawn() const { return gui::ListRowsDrawn(Win(), IDC_COMMENT_LIST); }

  // The list's pixels once its frames are done, against a full redraw of
  // the same state.
  void ExpectListIsAFullRedraw() {
    ++step_;
    SCOPED_TRACE(step_);
    ASSERT_TRUE(PaintingSettles());
    const gui::RedrawComparison c = gui::CompareWithFullRedraw(Win(), IDC_COMMENT_LIST);
    ASSERT_GT(c.pixels, 0);
    EXPECT_EQ(c.differing, 0) << "first differing pixel row " << c.firstDifferingRow;
    // The rows' own fill shows: the comparison is of drawn rows.
    const gui::Pixels full = gui::RepaintedPixels(Win(), IDC_COMMENT_LIST);
    const COLORREF b1 = app_->settings.background1;
    const std::uint32_t fill = ((b1 & 0xFF) << 16) | (b1 & 0xFF00) | ((b1 >> 16) & 0xFF);
    int filled = 0;
    for (std::uint32_t p : full.rgb) filled += p == fill ? 1 : 0;
    EXPECT_GT(filled, static_cast<int>(full.rgb.size() / 4));
  }

  UserTally tally_;
  SpeechClient speech_client_{"127.0.0.1", speech_.port()};
  int step_ = 0;
};

TEST_F(ListFrameTest, WhatTheListShowsIsAlwaysWhatAFullRedrawDraws) {
  for (int n = 0; n < 12; n += 3) {
    SCOPED_TRACE(n);
    Comments(n, 3);  // the list grows and follows the newest
    ExpectListIsAFullRedraw();
  }
  Comments(12, 500);  // a full list: every row moves on with each comment
  ExpectListIsAFullRedraw();
  Comments(512, 2);
  ExpectListIsAFullRedraw();

  // The user reads an older row: the selection and the same-user
  // highlight change all over the view.
  dialog_->SetTopIndex(300);
  ASSERT_TRUE(PaintingSettles());
  ClickList(30, 5);
  ASSERT_EQ(dialog_->CurrentSelection(), 300);
  ExpectListIsAFullRedraw();
  Comments(514, 3);  // the view and the selection move with their comments
  ExpectListIsAFullRedraw();

  // The wheel moves the view; a restriction strikes out every row of a user.
  gui::TurnWheel(Win(), IDC_COMMENT_LIST, 30, 30, -2);
  ExpectListIsAFullRedraw();
  RightPressList(30, 5);
  ExpectListIsAFullRedraw();
  Comments(517, 2);
  ExpectListIsAFullRedraw();
}

TEST_F(ListFrameTest, AFrameAfterACommentDrawsTheNewRowAndTheOneThatLostTheSelection) {
  Comments(0, 520, true);  // a full list that follows the newest
  ASSERT_TRUE(PaintingSettles());
  ASSERT_EQ(dialog_->CurrentSelection(), 499);
  // Every fourth comment wraps: the rows' heights move with their comments.
  for (int n = 520; n < 526; ++n) {
    SCOPED_TRACE(n);
    const int before = RowsDrawn();
    Comments(n, 1, true);
    ASSERT_TRUE(PaintingSettles());
    // Every other row moved up with its comment and keeps its pixels.
    EXPECT_EQ(RowsDrawn() - before, 2);
  }
  ExpectListIsAFullRedraw();
}

TEST_F(ListFrameTest, TheTitleIsTheWindowsTextAtOnceAndReachesTheWindowOnceAFrame) {
  gui::TitleWatch watch(Win());
  const std::u16string before = gui::Title(Win());
  for (int i = 1; i <= 20; ++i) {
    dialog_->SetTitle(u"TolveskⅡ  CommentUsers 1  " + DecimalText(i) + u" comments ");
    EXPECT_EQ(dialog_->GetWindowText(), u"TolveskⅡ  CommentUsers 1  " + DecimalText(i) + u" comments ");
  }
  EXPECT_EQ(watch.titlesSet(), 0) << "not before the frame";
  EXPECT_EQ(gui::Title(Win()), before);
  ASSERT_TRUE(WaitFor([&] { return watch.titlesSet() > 0; }));
  gui::RunEvents(100);
  EXPECT_EQ(watch.titlesSet(), 1);
  EXPECT_EQ(gui::Title(Win()), u"TolveskⅡ  CommentUsers 1  20 comments ");
  EXPECT_EQ(dialog_->GetWindowText(), u"TolveskⅡ  CommentUsers 1  20 comments ");
  EXPECT_NE(before, gui::Title(Win()));
}

}  // namespace
}  // namespace tolvesk
