/*
 * Describes the main window as constant data, a comment list above a row of two buttons and a
 * status field, built on the first call and shared by later ones.
 */
#include "platform/dialog_template.h"
#include "resources/resource_ids.h"
#include "resources/templates.h"

namespace tolvesk {

const DialogTemplate& MainDialogTemplate() {
  // The list and the status field both end at x = 343 (7 + 336 and 84 + 259), and the bottom row
  // ends at 250 (235 + 15), the template's full height.
  static const DialogTemplate tpl{
      IDD_MAIN_DIALOG,
      350,
      250,
      u"TolveskⅡ      FC2ライブ用棒読み接続ソフト　Version 3.0",
      u"MS UI Gothic",
      12,
      kDialogCaption | kDialogSysMenu | kDialogSizingBorder | kDialogMinimizeBox | kDialogMaximizeBox |
          kDialogAppWindow,
      {
          {IDC_COMMENT_LIST, ControlKind::ListBox, 7, 7, 336, 223, u"",
           kStyleVScroll | kStyleDisableNoScroll | kStyleOwnerDrawVariable | kStyleNotify | kStyleNoData |
               kStyleTabStop},
          {IDC_LATEST_BUTTON, ControlKind::PushButton, 7, 235, 39, 15, u"最新発言", kStyleDisabled | kStyleTabStop},
          {IDC_SETTINGS_BUTTON, ControlKind::PushButton, 52, 235, 29, 15, u"設定", kStyleTabStop},
          {IDC_STATUS_EDIT, ControlKind::Edit, 84, 235, 259, 15, u"",
           kStyleReadOnly | kStyleAutoHScroll | kStyleStaticEdge | kStyleTabStop},
      },
  };
  return tpl;
}

}  // namespace tolvesk
