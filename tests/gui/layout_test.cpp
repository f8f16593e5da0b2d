// The size handler: column edges, the places of the four controls, the
// saved outer size and configDirty.
#include <functional>

#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

using LayoutTest = MainDialogFixture;

TEST_F(LayoutTest, AClientWidthOf1000PlacesColumnsAndControls) {
  Open();
  {
    std::lock_guard<std::mutex> lock(app_->access);
    app_->main.configDirty = false;
  }
  gui::ResizeClient(Win(), 1000, 300);
  ASSERT_TRUE(WaitFor([&] { return gui::ClientRect(Win()).Width() == 1000 && dialog_->layout().columnCommentEnd == 850; }));

  EXPECT_EQ(dialog_->layout().columnNumberEnd, 100);
  EXPECT_EQ(dialog_->layout().columnNameEnd, 300);
  EXPECT_EQ(dialog_->layout().columnCommentEnd, 850);
  EXPECT_EQ(gui::ControlRect(Win(), IDC_COMMENT_LIST), (Rect{0, 0, 1000, 271}));
  EXPECT_EQ(gui::ControlRect(Win(), IDC_LATEST_BUTTON), (Rect{0, 275, 90, 299}));
  EXPECT_EQ(gui::ControlRect(Win(), IDC_STATUS_EDIT), (Rect{100, 275, 950, 299}));
  EXPECT_EQ(gui::ControlRect(Win(), IDC_SETTINGS_BUTTON), (Rect{950, 275, 990, 299}));

  const Rect outer = dialog_->GetWindowRect();
  EXPECT_EQ(app_->main.windowWidth, outer.Width());
  EXPECT_EQ(app_->main.windowHeight, outer.Height());
  EXPECT_TRUE(app_->main.configDirty);
}

TEST_F(LayoutTest, EdgesDropTheRemainder) {
  Open();
  gui::ResizeClient(Win(), 333, 200);
  ASSERT_TRUE(WaitFor([&] { return gui::ClientRect(Win()).Width() == 333; }));
  EXPECT_EQ(dialog_->layout().columnNumberEnd, 33);
  EXPECT_EQ(dialog_->layout().columnNameEnd, 99);
  EXPECT_EQ(dialog_->layout().columnCommentEnd, 283);
}

TEST_F(LayoutTest, TheStatusLineShowsTheStatusTextAfterASizeChange) {
  Open();
  {
    std::lock_guard<std::mutex> lock(app_->access);
    app_->main.statusText = u"接続を待っています";
  }
  gui::ResizeClient(Win(), 640, 240);
  ASSERT_TRUE(WaitFor([&] { return gui::ClientRect(Win()).Width() == 640; }));
  EXPECT_EQ(gui::ControlText(Win(), IDC_STATUS_EDIT), u"接続を待っています");
}

// After every size change, larger or smaller, the two buttons are on screen
// as a full repaint draws them: nothing of them is left undrawn or stale.
TEST_F(LayoutTest, TheButtonsAreDrawnAfterEverySizeChange) {
  Open();
  struct Size {
    int cx, cy;
  };
  for (const Size size : {Size{900, 400}, Size{1000, 600}, Size{700, 250}, Size{800, 500}}) {
    SCOPED_TRACE(size.cx);
    gui::ResizeClient(Win(), size.cx, size.cy);
    ASSERT_TRUE(WaitFor([&] { return gui::ClientRect(Win()).Width() == size.cx; }));
    ASSERT_TRUE(PaintingSettles());
    for (const int id : {IDC_LATEST_BUTTON, IDC_SETTINGS_BUTTON}) {
      SCOPED_TRACE(id);
      const gui::Pixels shown = gui::ShownPixels(Win(), id);
      ASSERT_FALSE(shown.empty());
      const gui::Pixels full = gui::RepaintedPixels(Win(), id);
      ASSERT_EQ(shown.width, full.width);
      ASSERT_EQ(shown.height, full.height);
      int differing = 0;
      for (std::size_t i = 0; i < full.rgb.size(); ++i) differing += shown.rgb[i] != full.rgb[i] ? 1 : 0;
      EXPECT_EQ(differing, 0) << "of " << full.rgb.size();
    }
  }
}

// Made as small as the user can drag it, or sized so by the program (a
// stored size of tolvesk2.cfg is applied that way), the window keeps both
// buttons, the status line between them and one row of the list.
TEST_F(LayoutTest, AtItsSmallestTheWindowKeepsItsButtonsTheStatusLineAndOneRow) {
  Open();
  const std::function<void()> shrinks[] = {
      [&] { gui::ResizeClient(Win(), 40, 10); },
      [&] { dialog_->SetWindowSize(60, 30); },
  };
  for (const auto& shrink : shrinks) {
    shrink();
    gui::RunEvents(50);
    const Rect client = gui::ClientRect(Win());
    ASSERT_TRUE(WaitFor([&] { return dialog_->layout().columnCommentEnd == client.Width() * 85 / 100; }));
    const Rect list = gui::ControlRect(Win(), IDC_COMMENT_LIST);
    const Rect latest = gui::ControlRect(Win(), IDC_LATEST_BUTTON);
    const Rect status = gui::ControlRect(Win(), IDC_STATUS_EDIT);
    const Rect settings = gui::ControlRect(Win(), IDC_SETTINGS_BUTTON);
    EXPECT_LT(client.Width(), 800);  // it did shrink
    EXPECT_GE(latest.left, 0);
    EXPECT_LE(latest.right, status.left);
    EXPECT_GE(status.Width(), kMinStatusWidth);
    EXPECT_LE(status.right, settings.left);
    EXPECT_LE(settings.right, client.right);
    for (const Rect& r : {latest, status, settings}) {
      EXPECT_GE(r.top, list.bottom);
      EXPECT_LE(r.bottom, client.bottom);
    }
    // One row of the list font shows whole.
    EXPECT_GE(dialog_->commentList().GetClientRect().Height(), dialog_->commentList().GetItemHeight(0));
  }
}

}  // namespace
}  // namespace tolvesk
