#include "resources/icon_drawing.h"

#include <algorithm>
#include <cmath>

namespace tolvesk {

namespace {

constexpr std::uint32_t kBubble = 0xFFF080FF;   // the default first background, as ARGB
constexpr std::uint32_t kOutline = 0xFF5A2A78;
constexpr std::uint32_t kBars = 0xFF3A1A50;

// The rounded body, pixels l..r x t..b with corner radius rad, shrunk by
// `inset` pixels on every side; (x, y) is a pixel centre.
struct Body {
  double l, r, t, b, rad;
  bool Contains(double x, double y, double inset) const {
    const double l2 = l + inset, r2 = r - inset, t2 = t + inset, b2 = b - inset, rad2 = rad - inset;
    const double cx = x < l2 + rad2 ? l2 + rad2 : (x > r2 - rad2 ? r2 - rad2 : x);
    const double cy = y < t2 + rad2 ? t2 + rad2 : (y > b2 - rad2 ? b2 - rad2 : y);
    const double dx = x - cx, dy = y - cy;
    return x >= l2 && x <= r2 && y >= t2 && y <= b2 && dx * dx + dy * dy <= rad2 * rad2;
  }
};

}  // namespace

IconImage DrawMainIcon(int size) {
  size = std::clamp(size, 1, 1024);
  IconImage icon;
  icon.width = size;
  icon.height = size;
  icon.argb.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0x00000000);
  // The shapes are laid out on a grid of 32 units. Every edge is put on the
  // nearest pixel boundary and every width is a whole number of pixels, at
  // least one, so small sizes stay crisp and even.
  const double scale = size / 32.0;
  auto at = [scale](double unit) { return std::round(unit * scale); };
  auto width = [scale](double units) { return std::max(1.0, std::round(units * scale)); };
  const double line = width(1);
  const Body body{at(2), at(29), at(3), at(22), 6 * scale};
  const double tailLeft = at(7), tailTop = at(22), tailBottom = at(29), tailSlant = at(37);
  // Three sound bars of rising height, 3 units wide with 2 between them,
  // centred on the body.
  const double barWidth = width(3), barGap = width(2);
  const double barsLeft = std::round(15.5 * scale - (3 * barWidth + 2 * barGap) / 2), barsBottom = at(19);
  const double barTops[] = {at(19 - 5), at(19 - 9), at(19 - 13)};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Each pixel takes the colour of the shape under its centre.
      const double u = x + 0.5, v = y + 0.5;
      std::uint32_t colour = 0x00000000;
      if (body.Contains(u, v, line)) {
        colour = kBubble;
      } else if (body.Contains(u, v, 0)) {
        colour = kOutline;
      } else if (v > tailTop && v < tailBottom && u > tailLeft && u + v <= tailSlant) {
        // The tail below the body, at the left: a right triangle whose
        // slanted side runs at 45 degrees down to its lower left corner.
        const bool edge = u < tailLeft + line || u + v > tailSlant - line || v > tailBottom - line;
        colour = edge ? kOutline : kBubble;
      }
      for (int i = 0; i < 3; ++i) {
        const double left = barsLeft + i * (barWidth + barGap);
        if (u > left && u < left + barWidth && v > barTops[i] && v < barsBottom) colour = kBars;
      }
      icon.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)] = colour;
    }
  }
  return icon;
}

}  // namespace tolvesk
