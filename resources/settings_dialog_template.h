// Dialog template 129: the settings dialog, as data.
#pragma once

#include "platform/dialog_template.h"
#include "resources/resource_ids.h"

namespace tolvesk {

// The controls of template 129 (IDD_SETTINGS_DIALOG).
enum : int {
  kIdSystemCommandEdit = 1003,
  kIdHandleCommandEdit = 1004,
  kIdAnonymousCommandEdit = 1005,
  kIdFontButton = 1006,
  kIdTextColorButton = 1007,
  kIdBackground1Button = 1010,
  kIdReverseOrderCheck = 1011,
  kIdBackground2Button = 1012,
  kIdRepeatGuardCheck = 1013,
  kIdChannelEdit = IDC_CHANNEL_EDIT,
  kIdSpeechButton = IDC_SPEECH_BUTTON,
};

const DialogTemplate& SettingsDialogTemplate();

}  // namespace tolvesk
