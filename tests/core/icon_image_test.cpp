// Which icon images a window takes: only whole ones, whatever their source.
#include <gtest/gtest.h>

#include "platform/icon.h"

namespace tolvesk {
namespace {

TEST(IconImageTest, OnlyAnImageWithASizeAndAPixelForEveryPlaceIsWhole) {
  const struct {
    int width;
    int height;
    std::size_t pixels;
    bool whole;
  } cases[] = {
      {16, 16, 256, true},  {32, 16, 512, true}, {16, 16, 300, true},  // more pixels than places: the first are used
      {16, 16, 255, false},                                            // one short
      {0, 16, 0, false},    {16, 0, 0, false},   {-4, -4, 16, false},  {1, 1, 0, false},
      {65536, 65536, 16, false},  // a size whose place count overflows 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " with " << c.pixels);
    IconImage icon;
    icon.width = c.width;
    icon.height = c.height;
    icon.argb.assign(c.pixels, 0xFF000000u);
    EXPECT_EQ(IsWholeImage(icon), c.whole);
  }
}

}  // namespace
}  // namespace tolvesk
