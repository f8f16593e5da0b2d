#include "listview/list_layout.h"

#include <algorithm>
#include <cstdint>

namespace tolvesk {

namespace {

Rect At(int x, int y, int width, int height) { return Rect{x, y, x + width, y + height}; }

}  // namespace

ControlPlacement LayoutMainWindow(ListLayout& layout, int cx, int cy) {
  // In 64 bits: cx x 85 leaves 32 bits for a client some 25 million wide.
  layout.columnNumberEnd = ClampToInt32(std::int64_t{cx} * 10 / 100);
  layout.columnNameEnd = ClampToInt32(std::int64_t{cx} * 30 / 100);
  layout.columnCommentEnd = ClampToInt32(std::int64_t{cx} * 85 / 100);
  ControlPlacement p;
  p.list = At(0, 0, cx, cy - 29);
  p.latest = At(0, cy - 25, 90, 24);
  p.status = At(100, cy - 25, cx - 150, 24);
  p.settings = At(cx - 50, cy - 25, 40, 24);
  return p;
}

Rect MinimumClientSize(int rowHeight) {
  // The status line starts at 100 and leaves 50 on its right for the
  // settings button; the list ends 29 above the bottom. The list's frame
  // takes a few pixels of its height on every back end: 8 covers them.
  constexpr int kListFrame = 8;
  const int row = std::clamp(rowHeight, 1, 0xFFFF);
  return Rect{0, 0, 100 + kMinStatusWidth + 50, 29 + row + kListFrame};
}

}  // namespace tolvesk
