// A window icon as plain pixels: width x height values 0xAARRGGBB, rows from
// the top.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvesk {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

}  // namespace tolvesk
