// Start-up from files made by hand with values no save writes: a window size
// far beyond the screen, the extremes of the window rectangle and of the
// font height. The window opens no larger than the screen's available area,
// the next save writes the size it really has, and the rows draw.
#include <cstdint>
#include <limits>
#include <memory>

#include "settings/config_file.h"
#include "tests/gui/gui_support.h"
#include "tests/support/fake_main_window.h"

namespace tolvesk {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

class HandMadeFileTest : public MainDialogFixture {
 protected:
  void WriteConfig(const Rect& rect, std::int32_t width, std::int32_t height, std::int32_t lfHeight = 30) {
    auto stored = std::make_unique<AppState>();
    FakeMainWindow fake(stored.get());
    ApplyConfigDefaults(*stored, fake);
    fake.setWindowRect(rect);
    LOGFONTW font = stored->settings.listFont;
    font.lfHeight = lfHeight;
    fake.setNormalFont(font);
    stored->main.windowWidth = width;
    stored->main.windowHeight = height;
    ASSERT_TRUE(SaveConfig(*stored, fake, configPath_));
  }

  // Closes the window, as the program's end does, and starts afresh.
  void Reopen() {
    dialog_.reset();
    app_ = std::make_unique<AppState>();
  }
};

TEST_F(HandMadeFileTest, AStoredSizeBeyondTheScreenOpensNoLargerThanItsAvailableArea) {
  struct {
    const char* name;
    Rect rect;
    std::int32_t width, height;
  } const cases[] = {
      {"30000 x 30000", {10, 20, 30010, 30020}, 30000, 30000},
      {"the largest rectangle and size", {kMin, kMin, kMax, kMax}, kMax, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.rect, c.width, c.height);
    Open();
    const Rect area = dialog_->AvailableScreenArea();
    ASSERT_GT(area.Width(), 0);
    ASSERT_GT(area.Height(), 0);
    const Rect outer = dialog_->GetWindowRect();
    EXPECT_GT(outer.Width(), 0);
    EXPECT_GT(outer.Height(), 0);
    EXPECT_LE(outer.Width(), area.Width());
    EXPECT_LE(outer.Height(), area.Height());
    EXPECT_EQ(app_->main.windowWidth, outer.Width());
    EXPECT_EQ(app_->main.windowHeight, outer.Height());

    // The next save writes the size the window has, not the stored one.
    ASSERT_TRUE(SaveConfig(*app_, *dialog_, configPath_));
    auto loaded = std::make_unique<AppState>();
    FakeMainWindow other(loaded.get());
    ASSERT_EQ(LoadConfig(*loaded, other, configPath_), kLoadValid);
    EXPECT_EQ(loaded->main.windowWidth, outer.Width());
    EXPECT_EQ(loaded->main.windowHeight, outer.Height());
    ASSERT_EQ(other.moves().size(), 1u);
    EXPECT_EQ(other.moves()[0].Width(), outer.Width());
    EXPECT_EQ(other.moves()[0].Height(), outer.Height());
    Reopen();
  }
}

TEST_F(HandMadeFileTest, EveryStoredFontHeightOpensAndDrawsItsRows) {
  for (const std::int32_t lfHeight : {kMin, kMax, 0, -16}) {
    SCOPED_TRACE(lfHeight);
    WriteConfig({50, 60, 850, 360}, 800, 300, lfHeight);
    Open();
    EXPECT_EQ(dialog_->normalFont().GetLogFont().lfHeight, lfHeight);  // taken as stored
    MeasureItemRequest measure;
    measure.controlId = IDC_COMMENT_LIST;
    dialog_->OnMeasureItem(measure);
    EXPECT_EQ(measure.itemHeight, MulDiv(lfHeight == kMin ? kMax : (lfHeight < 0 ? -lfHeight : lfHeight),
                                         dialog_->LogPixelsY(), 72));
    // The rows are drawn (the first paint may come late on a slow machine),
    // and drawing then settles. The rows the owner drew count from the
    // window's start: a paint that came before the test looked is counted.
    EXPECT_TRUE(WaitFor([&] { return gui::ListRowsDrawn(Win(), IDC_COMMENT_LIST) > 0; }, 20000));
    ASSERT_TRUE(PaintingSettles());
    const int visible = dialog_->commentList().GetClientRect().Height();
    const int row = dialog_->commentList().GetItemHeight(0);
    EXPECT_GE(row, 1);
    EXPECT_LE(row, std::max(1, visible));
    Reopen();
  }
}

}  // namespace
}  // namespace tolvesk
