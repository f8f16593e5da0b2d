#include "listview/list_layout.h"

namespace tolvesk {

namespace {

Rect At(int x, int y, int width, int height) { return Rect{x, y, x + width, y + height}; }

}  // namespace

ControlPlacement LayoutMainWindow(ListLayout& layout, int cx, int cy) {
  layout.columnNumberEnd = cx * 10 / 100;
  layout.columnNameEnd = cx * 30 / 100;
  layout.columnCommentEnd = cx * 85 / 100;
  ControlPlacement p;
  p.list = At(0, 0, cx, cy - 29);
  p.latest = At(0, cy - 25, 90, 24);
  p.status = At(100, cy - 25, cx - 150, 24);
  p.settings = At(cx - 50, cy - 25, 40, 24);
  return p;
}

}  // namespace tolvesk
