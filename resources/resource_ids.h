// The numbers of the dialog templates, controls, icon and strings.
#pragma once

namespace tolvesk {

enum : int {
  IDD_MAIN_DIALOG = 102,
  IDS_SOCKET_INIT_FAILED = 103,
  IDI_MAIN_ICON = 128,
  IDD_SETTINGS_DIALOG = 129,

  IDC_SETTINGS_BUTTON = 1000,
  IDC_STATUS_EDIT = 1002,
  IDC_LATEST_BUTTON = 1006,
  IDC_COMMENT_LIST = 1008,

  // The settings dialog's FC2ライブ channel field.
  IDC_CHANNEL_EDIT = 1014,
};

}  // namespace tolvesk
