// The numbers of the dialog templates, controls, icon and strings.
#pragma once

namespace tolvesk {

enum : int {
  IDD_MAIN_DIALOG = 102,
  IDS_SOCKET_INIT_FAILED = 103,
  IDI_MAIN_ICON = 128,
  IDD_SETTINGS_DIALOG = 129,
  IDD_SPEECH_DIALOG = 130,

  IDC_SETTINGS_BUTTON = 1000,
  IDC_STATUS_EDIT = 1002,
  IDC_LATEST_BUTTON = 1006,
  IDC_COMMENT_LIST = 1008,

  // The settings dialog's FC2ライブ channel field.
  IDC_CHANNEL_EDIT = 1014,
  // Its button that opens the speech settings (template 130).
  IDC_SPEECH_BUTTON = 1015,
};

}  // namespace tolvesk
