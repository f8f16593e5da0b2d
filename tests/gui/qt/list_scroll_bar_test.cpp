// The Qt list's scroll bar repaints when what it shows changes, not when
// only its numbers do, and always shows what a full repaint of it draws.
#include <QImage>
#include <QScreen>
#include <QTest>

#include "pipeline/user_tally.h"
#include "speech/speech_client.h"
#include "tests/gui/comment_feed.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/qt/modal_support.h"

namespace tolvesk {
namespace {

class ListScrollBarTest : public QtMainDialogFixture {
 protected:
  void SetUp() override {
    QtMainDialogFixture::SetUp();
    Open();
    Window()->resize(800, 300);
    ASSERT_TRUE(WaitFor([&] { return dialog_->layout().columnCommentEnd == 680; }));
    ASSERT_TRUE(WaitFor([&] { return !dialog_->statusEdit().GetWindowText().empty(); }));
    QTest::qWait(100);
  }

  void Comments(int first, int count) {
    ASSERT_TRUE(FeedComments(*app_, tally_, *dialog_, speech_client_, first, count, false, 60000));
  }

  // Lets frames come until no paint came for a while.
  bool Settle() {
    for (int round = 0; round < 100; ++round) {
      const int before = List()->paints();
      QTest::qWait(80);
      if (List()->paints() == before) return true;
    }
    return false;
  }

  // The bar's pixels in the window's backing store against a full repaint
  // of it drawn apart.
  void ExpectBarIsAFullRepaint(QWidget* bar) {
    ASSERT_TRUE(Settle());
    const QPoint at = bar->mapTo(Window(), QPoint(0, 0));
    const QImage screen = Window()->screen()->grabWindow(Window()->winId(), at.x(), at.y(), bar->width(), bar->height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    const QImage full = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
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

TEST_F(ListScrollBarTest, TheScrollBarRepaintsOnlyWhenWhatItShowsChanges) {
  auto* bar = dynamic_cast<ListScrollBar*>(List()->verticalScrollBar());
  ASSERT_NE(bar, nullptr);
  Comments(0, 100);  // the list grows and follows the newest: the slider shrinks and moves down
  ExpectBarIsAFullRepaint(bar);

  // The user reads the first rows while comments come: the range grows with
  // every comment, the slider keeps its place at the top and its least
  // length, and the bar keeps its pixels.
  dialog_->SetTopIndex(0);
  ASSERT_TRUE(Settle());
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, QPoint(30, 5));
  ASSERT_EQ(dialog_->CurrentSelection(), 0);
  ExpectBarIsAFullRepaint(bar);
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
  ExpectBarIsAFullRepaint(bar);

  // The view moves: so does the slider.
  dialog_->SetTopIndex(60);
  ASSERT_TRUE(Settle());
  EXPECT_GT(bar->paints(), before);
  ExpectBarIsAFullRepaint(bar);
  Comments(110, 500);  // a full list that follows the newest again
  ExpectBarIsAFullRepaint(bar);
}

}  // namespace
}  // namespace tolvesk
