#include "listview/list_layout.h"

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

}  // namespace tolvesk
