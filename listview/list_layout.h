// The main window's layout: the three column edges and the places of the
// four controls, from the client size of the latest size change.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace tolvesk {

struct ListLayout {
  std::int32_t columnNumberEnd = 0;   // number | user
  std::int32_t columnNameEnd = 0;     // user | comment; also splits a right press
  std::int32_t columnCommentEnd = 0;  // comment | time
};

struct ControlPlacement {
  Rect list;
  Rect latest;
  Rect status;
  Rect settings;
};

// Sets the column edges for client width cx and returns where the controls go.
ControlPlacement LayoutMainWindow(ListLayout& layout, int cx, int cy);

// The narrowest status line the window keeps beside its two buttons.
constexpr int kMinStatusWidth = 150;

// The smallest client area at which the window stays usable: both buttons
// apart, a status line of kMinStatusWidth between them, and one row of
// `rowHeight` (a new row's height in the list font) in the list above,
// its frame included. As (0, 0, width, height).
Rect MinimumClientSize(int rowHeight);

}  // namespace tolvesk
