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

}  // namespace tolvesk
