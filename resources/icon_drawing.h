// Icon 128 at any square size. The window icon (32 x 32) and the icon files
// the build installs are all drawn here, from one set of shapes, so they
// cannot drift apart. Standard library only: the icon exporter, a host tool
// of the Windows build, compiles this file on its own.
#pragma once

#include "platform/icon.h"

namespace tolvesk {

// A speech bubble with three sound bars, `size` x `size` pixels (1 to 1024).
// The shapes are laid out on a 32-unit grid and scaled; at 32 the grid is
// the pixel grid. The outline stays at least one pixel wide at every size.
IconImage DrawMainIcon(int size);

}  // namespace tolvesk
