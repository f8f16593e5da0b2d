// Files made by hand with values no save writes: the extremes of the window
// rectangle, the window size and the font height go through the real loader
// into the fake main window, and every size and height taken from them stays
// within 32 bits (the sanitizer run catches any overflow on the way).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "platform/win_types.h"
#include "settings/config_file.h"
#include "settings/settings_button.h"
#include "state/app_state.h"
#include "tests/support/fake_main_window.h"

namespace tolvesk {
namespace {

namespace fs = std::filesystem;
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

std::int32_t Clamped(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kMin, kMax)); }

class HandMadeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tolvesk_hand_made_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "tolvesk2.cfg").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(HandMadeFilesTest, StoredExtremesLoadAsTheyAreAndTheirSizesAndHeightsStayInRange) {
  struct {
    const char* name;
    Rect rect;                   // field 12
    std::int32_t width, height;  // fields 2 and 3
    std::int32_t lfHeight;
  } const cases[] = {
      {"the widest rectangle", {kMin, kMin, kMax, kMax}, 800, 200, -16},
      {"a rectangle inside out", {kMax, kMax, kMin, kMin}, 800, 200, 30},
      {"a 30000 x 30000 window", {10, 20, 30010, 30020}, 30000, 30000, 30},
      {"the largest size and height", {0, 0, kMax, kMax}, kMax, kMax, kMax},
      {"the most negative size and height", {kMax - 5, kMin, kMax, kMin + 5}, kMin, kMin, kMin},
  };
  const Rect area{0, 0, 1920, 1040};  // a screen's available area
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto stored = std::make_unique<AppState>();
      FakeMainWindow writer(stored.get());
      writer.setWindowRect(c.rect);
      LOGFONTW font;
      SetFaceName(font, u"MS UI Gothic");
      font.lfHeight = c.lfHeight;
      writer.setNormalFont(font);
      stored->main.windowWidth = c.width;
      stored->main.windowHeight = c.height;
      ASSERT_TRUE(SaveConfig(*stored, writer, path_));
    }
    auto app = std::make_unique<AppState>();
    FakeMainWindow window(app.get());
    ASSERT_EQ(LoadConfig(*app, window, path_), kLoadValid);
    // Taken as stored.
    ASSERT_EQ(window.moves().size(), 1u);
    const Rect moved = window.moves()[0];
    EXPECT_EQ(moved, c.rect);
    EXPECT_EQ(app->main.windowWidth, c.width);
    EXPECT_EQ(app->main.windowHeight, c.height);
    EXPECT_EQ(app->settings.listFont.lfHeight, c.lfHeight);

    // The move's width and height, as the window takes them.
    EXPECT_EQ(moved.Width(), Clamped(std::int64_t{c.rect.right} - c.rect.left));
    EXPECT_EQ(moved.Height(), Clamped(std::int64_t{c.rect.bottom} - c.rect.top));
    // Bounded by the screen: the same position, no larger than the area.
    const Rect fitted = FitSizeWithin(moved, area);
    EXPECT_EQ(fitted.left, moved.left);
    EXPECT_EQ(fitted.top, moved.top);
    EXPECT_LE(fitted.Width(), area.Width());
    EXPECT_LE(fitted.Height(), area.Height());
    EXPECT_EQ(fitted.Width(), std::min({moved.Width(), area.Width(), Clamped(std::int64_t{kMax} - moved.left)}));
    const Rect sized = FitSizeWithin(Rect{0, 0, c.width, c.height}, area);
    EXPECT_EQ(sized.Width(), std::min(c.width, area.Width()));
    EXPECT_EQ(sized.Height(), std::min(c.height, area.Height()));

    // A row's starting height from the stored font, as the list takes it
    // (the low 16 bits): the most negative height measures as its opposite.
    const std::int32_t itemHeight = ItemHeight(app->settings.listFont.lfHeight, 96);
    const std::int32_t opposite = c.lfHeight == kMin ? kMax : -c.lfHeight;
    EXPECT_EQ(itemHeight, ItemHeight(opposite, 96));
    EXPECT_EQ(itemHeight, MulDiv(c.lfHeight == kMin ? kMax : std::abs(c.lfHeight), 96, 72));
  }
}

// The heights and sizes above lean on MulDiv at the ends of its range.
TEST(MulDivTest, AResultBeyond32BitsIsMinusOneAsThePlatformAnswers) {
  struct {
    std::int32_t a, b, c, result;
  } const cases[] = {
      {kMax, 96, 72, -1},        // the result does not fit
      {kMin, -1, 1, -1},         // nor does the opposite of the most negative
      {kMin, 96, 72, -1},
      {kMax, 1, 1, kMax},        // the ends themselves do
      {kMin, 1, 1, kMin},
      {kMin, kMin, kMin, kMin},  // the product needs 62 bits, the result not
      {kMax, kMax, kMax, kMax},
      {kMax, 72, 96, 1610612735},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << " x " << c.b << " / " << c.c;
  }
}

}  // namespace
}  // namespace tolvesk
