// Icon 128: a speech bubble with three sound bars, drawn from shapes so no
// image file is needed.
#include <cmath>

#include "platform/icon.h"
#include "resources/templates.h"

namespace tolvesk {

namespace {

IconImage DrawMainIcon() {
  constexpr int kSize = 32;
  IconImage icon;
  icon.width = kSize;
  icon.height = kSize;
  icon.argb.assign(kSize * kSize, 0x00000000);
  auto set = [&](int x, int y, std::uint32_t c) {
    if (x >= 0 && x < kSize && y >= 0 && y < kSize) icon.argb[static_cast<std::size_t>(y * kSize + x)] = c;
  };
  constexpr std::uint32_t kBubble = 0xFFF080FF;   // the default first background, as ARGB
  constexpr std::uint32_t kOutline = 0xFF5A2A78;
  constexpr std::uint32_t kBars = 0xFF3A1A50;
  // Rounded body 2..29 x 3..22, corner radius 6, with a 1-pixel outline.
  auto inBody = [](double x, double y, double inset) {
    const double l = 2 + inset, r = 29 - inset, t = 3 + inset, b = 22 - inset, rad = 6 - inset;
    const double cx = x < l + rad ? l + rad : (x > r - rad ? r - rad : x);
    const double cy = y < t + rad ? t + rad : (y > b - rad ? b - rad : y);
    const double dx = x - cx, dy = y - cy;
    return x >= l && x <= r && y >= t && y <= b && dx * dx + dy * dy <= rad * rad;
  };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      if (inBody(px, py, 1)) set(x, y, kBubble);
      else if (inBody(px, py, 0)) set(x, y, kOutline);
    }
  }
  // The tail below the body, at the left.
  for (int y = 22; y < 29; ++y) {
    const int from = 7, to = 7 + (29 - y);
    for (int x = from; x <= to && x < 16; ++x) set(x, y, (x == from || x == to || y == 28) ? kOutline : kBubble);
  }
  // Three sound bars of rising height.
  const int heights[] = {5, 9, 13};
  for (int i = 0; i < 3; ++i) {
    const int x0 = 9 + i * 5;
    for (int y = 19 - heights[i]; y < 19; ++y) {
      for (int x = x0; x < x0 + 3; ++x) set(x, y, kBars);
    }
  }
  return icon;
}

}  // namespace

const IconImage& MainIcon() {
  static const IconImage icon = DrawMainIcon();
  return icon;
}

}  // namespace tolvesk
