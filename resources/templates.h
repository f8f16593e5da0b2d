// The dialog templates.
#pragma once

#include "platform/dialog_template.h"

namespace tolvesk {

// Template 102: the main window.
const DialogTemplate& MainDialogTemplate();

// Icon 128.
struct IconImage;
const IconImage& MainIcon();

}  // namespace tolvesk
