// The Qt list's frames: what is on screen after comments, scrolling, selection
// and restriction changes is exactly what a full repaint draws, although a
// frame draws only the rows that changed and moves the rest; the window
// title is the window's text at once and reaches the window system once a
// frame.
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <future>
#include <string>

#include "relay/process_comment.h"
#include "relay/user_tally.h"
#include "tests/gui/comment_feed.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/qt/modal_support.h"

namespace tolvesk {
namespace {

class ListFrameTest : public QtMainDialogFixture {
 protected:
  void SetUp() override {
    QtMainDialogFixture::SetUp();
    Open();
    Window()->resize(800, 300);
    ASSERT_TRUE(WaitFor([&] { return dialog_->layout().columnCommentEnd == 680; }));
    // The relay's start-up ends by showing its status and selecting the
    // start-up row; the comments below come after it, as they would.
    ASSERT_TRUE(WaitFor([&] { return !dialog_->statusEdit().GetWindowText().empty(); }));
    QTest::qWait(100);
  }

  void Comments(int first, int count, bool uniqueUsers = false) {
    ASSERT_TRUE(FeedComments(*app_, tally_, *dialog_, speech_client_, first, count, uniqueUsers, 60000));
  }
  static std::u16string Number(int n) { return DecimalText(n); }

  // Lets frames come until no paint came for a while.
  bool Settle() {
    for (int round = 0; round < 100; ++round) {
      const int before = List()->paints();
      QTest::qWait(80);
      if (List()->paints() == before) return true;
    }
    return false;
  }

  // The list's pixels (or another widget's) in the window's backing store
  // against a full repaint of it drawn apart.
  void ExpectScreenIsAFullRepaint(QWidget* widget = nullptr) {
    ASSERT_TRUE(Settle());
    QWidget* view = widget != nullptr ? widget : List()->viewport();
    const QPoint at = view->mapTo(Window(), QPoint(0, 0));
    const QImage screen = Window()->screen()->grabWindow(Window()->winId(), at.x(), at.y(), view->width(), view->height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    const QImage full = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(screen.size(), full.size());
    int differing = 0;
    for (int y = 0; y < full.height(); ++y)
      for (int x = 0; x < full.width(); ++x)
        if (screen.pixel(x, y) != full.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
  }

  UserTally tally_;
  SpeechClient speech_client_{"127.0.0.1", speech_.port()};
};

TEST_F(ListFrameTest, WhatIsOnScreenIsAlwaysWhatAFullRepaintDraws) {
  for (int n = 0; n < 12; n += 3) {
    SCOPED_TRACE(n);
    Comments(n, 3);  // the list grows and follows the newest
    ExpectScreenIsAFullRepaint();
  }
  Comments(12, 500);  // a full list: every row moves on with each comment
  ExpectScreenIsAFullRepaint();
  Comments(512, 2);
  ExpectScreenIsAFullRepaint();

  // The user reads an older row: the selection and the same-user
  // highlight change all over the view.
  dialog_->SetTopIndex(300);
  ASSERT_TRUE(Settle());
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, QPoint(30, 5));
  ASSERT_EQ(dialog_->CurrentSelection(), 300);
  ExpectScreenIsAFullRepaint();
  Comments(514, 3);  // the view and the selection move with their comments
  ExpectScreenIsAFullRepaint();

  // The wheel moves the view; a restriction strikes out every row of a user.
  QWheelEvent wheel(QPointF(30, 30), List()->viewport()->mapToGlobal(QPointF(30, 30)), QPoint(), QPoint(0, -240),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(List()->viewport(), &wheel);
  ExpectScreenIsAFullRepaint();
  QTest::mouseClick(List()->viewport(), Qt::RightButton, {}, QPoint(30, 5));
  ExpectScreenIsAFullRepaint();
}

TEST_F(ListFrameTest, AFrameDrawsOnlyTheRowsThatChanged) {
  Comments(0, 520, true);  // a full list that follows the newest
  ASSERT_TRUE(Settle());
  const int before = List()->rowsDrawn();
  Comments(520, 1, true);
  ASSERT_TRUE(Settle());
  // The new comment's row and the row that lost the selection; every other
  // row moved up with its comment and keeps its pixels.
  EXPECT_EQ(List()->rowsDrawn() - before, 2);
  ExpectScreenIsAFullRepaint();
}

TEST_F(ListFrameTest, TheScrollBarRepaintsOnlyWhenWhatItShowsChanges) {
  auto* bar = dynamic_cast<ListScrollBar*>(List()->verticalScrollBar());
  ASSERT_NE(bar, nullptr);
  Comments(0, 100);  // the list grows and follows the newest: the slider shrinks and moves down
  ExpectScreenIsAFullRepaint(bar);

  // The user reads the first rows while comments come: the range grows with
  // every comment, the slider keeps its place at the top and its least
  // length, and the bar keeps its pixels.
  dialog_->SetTopIndex(0);
  ASSERT_TRUE(Settle());
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, QPoint(30, 5));
  ASSERT_EQ(dialog_->CurrentSelection(), 0);
  ExpectScreenIsAFullRepaint(bar);
  const int before = bar->paints();
  const int maximum = bar->maximum();
  for (int n = 100; n < 110; ++n) {
    Comments(n, 1);
    ASSERT_TRUE(Settle());
  }
  // The range grew (by a row a comment, give or take the one row a late
  // first draw's real height moves it under load), yet the bar kept its pixels.
  EXPECT_GE(bar->maximum(), maximum + 9);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(bar->paints(), before);
  ExpectScreenIsAFullRepaint(bar);

  // The view moves: so does the slider.
  dialog_->SetTopIndex(60);
  ASSERT_TRUE(Settle());
  EXPECT_GT(bar->paints(), before);
  ExpectScreenIsAFullRepaint(bar);
  Comments(110, 500);  // a full list that follows the newest again
  ExpectScreenIsAFullRepaint(bar);
}

TEST_F(ListFrameTest, TheTitleIsTheWindowsTextAtOnceAndReachesTheWindowOnceAFrame) {
  ASSERT_TRUE(Settle());
  int titleChanges = 0;
  struct Counter : QObject {
    int& changes;
    explicit Counter(int& c) : changes(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::WindowTitleChange) ++changes;
      return false;
    }
  } counter(titleChanges);
  Window()->installEventFilter(&counter);
  const QString before = Window()->windowTitle();
  for (int i = 1; i <= 20; ++i) {
    dialog_->SetTitle(u"TolveskⅡ  CommentUsers 1  " + Number(i) + u" comments ");
    EXPECT_EQ(dialog_->GetWindowText(), u"TolveskⅡ  CommentUsers 1  " + Number(i) + u" comments ");
  }
  EXPECT_EQ(Window()->windowTitle(), before) << "not before the frame";
  ASSERT_TRUE(WaitFor([&] { return titleChanges > 0; }));
  QTest::qWait(100);
  EXPECT_EQ(titleChanges, 1);
  EXPECT_EQ(FromQString(Window()->windowTitle()), u"TolveskⅡ  CommentUsers 1  20 comments ");
  EXPECT_EQ(dialog_->GetWindowText(), u"TolveskⅡ  CommentUsers 1  20 comments ");
  Window()->removeEventFilter(&counter);
}

}  // namespace
}  // namespace tolvesk
