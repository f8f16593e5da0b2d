// The size handler: column edges, the places of the four controls, the
// saved outer size and configDirty.
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

using LayoutTest = MainDialogFixture;

QRect GeometryOf(QWidget* w) { return w->geometry(); }

TEST_F(LayoutTest, AClientWidthOf1000PlacesColumnsAndControls) {
  Open();
  {
    std::lock_guard<std::mutex> lock(app_->access);
    app_->main.configDirty = false;
  }
  Window()->resize(1000, 300);
  ASSERT_TRUE(WaitFor([&] { return Window()->width() == 1000 && dialog_->layout().columnCommentEnd == 850; }));

  EXPECT_EQ(dialog_->layout().columnNumberEnd, 100);
  EXPECT_EQ(dialog_->layout().columnNameEnd, 300);
  EXPECT_EQ(dialog_->layout().columnCommentEnd, 850);
  EXPECT_EQ(GeometryOf(Widget(IDC_COMMENT_LIST)), QRect(0, 0, 1000, 271));
  EXPECT_EQ(GeometryOf(Widget(IDC_LATEST_BUTTON)), QRect(0, 275, 90, 24));
  EXPECT_EQ(GeometryOf(Widget(IDC_STATUS_EDIT)), QRect(100, 275, 850, 24));
  EXPECT_EQ(GeometryOf(Widget(IDC_SETTINGS_BUTTON)), QRect(950, 275, 40, 24));

  const Rect outer = dialog_->GetWindowRect();
  EXPECT_EQ(app_->main.windowWidth, outer.Width());
  EXPECT_EQ(app_->main.windowHeight, outer.Height());
  EXPECT_TRUE(app_->main.configDirty);
}

TEST_F(LayoutTest, EdgesDropTheRemainder) {
  Open();
  Window()->resize(333, 200);
  ASSERT_TRUE(WaitFor([&] { return Window()->width() == 333; }));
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
  Window()->resize(640, 240);
  ASSERT_TRUE(WaitFor([&] { return Window()->width() == 640; }));
  EXPECT_EQ(dialog_->statusEdit().GetWindowText(), u"接続を待っています");
}

}  // namespace
}  // namespace tolvesk
