// The size handler: column edges, the places of the four controls, the
// saved outer size and configDirty.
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

}  // namespace
}  // namespace tolvesk
