// Icon 128 as the window shows it: the 32 x 32 drawing.
#include "platform/icon.h"
#include "resources/icon_drawing.h"
#include "resources/templates.h"

namespace tolvesk {

const IconImage& MainIcon() {
  static const IconImage icon = DrawMainIcon(32);
  return icon;
}

}  // namespace tolvesk
