// A window icon as plain pixels: width x height values 0xAARRGGBB, rows from
// the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvesk {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

// Whether the image is one a window can show: it has a size, and a pixel
// for every place of it.
inline bool IsWholeImage(const IconImage& icon) {
  return icon.width > 0 && icon.height > 0 &&
         icon.argb.size() >= static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
}

}  // namespace tolvesk
