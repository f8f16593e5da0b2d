// How a list moves the rows already on screen at the end of a frame, on
// every back end: rows that only moved keep their pixels.
#pragma once

#include <map>

namespace tolvesk {

// Of the offsets under which rows on screen would show their looks again
// (each with the pixels it would keep), the one to move the list's pixels
// by: the one that keeps the most, staying put on a tie; 0 when moving would
// keep no more than staying put.
inline int OffsetKeepingMostPixels(const std::map<int, int>& pixelsKeptByOffset) {
  int offset = 0;
  int kept = 0;
  for (const auto& [dy, pixels] : pixelsKeptByOffset) {
    if (pixels > kept || (pixels == kept && dy == 0)) {
      offset = dy;
      kept = pixels;
    }
  }
  const auto still = pixelsKeptByOffset.find(0);
  const int keptStill = still != pixelsKeptByOffset.end() ? still->second : 0;
  return offset != 0 && kept > keptStill ? offset : 0;
}

}  // namespace tolvesk
