#include "resources/settings_dialog_template.h"

#include "platform/dialog.h"

namespace tolvesk {

const DialogTemplate& SettingsDialogTemplate() {
  constexpr std::uint32_t kPrefixEdit = kStyleAutoHScroll | kStyleStaticEdge | kStyleTabStop;
  constexpr std::uint32_t kChooserButton = kStyleFlat | kStyleTabStop;
  static const DialogTemplate tpl{
      IDD_SETTINGS_DIALOG,
      127,
      // The channel's rows and the speech button lie below everything else:
      // the dialog grew downward by them, and every other control keeps its
      // place and size. The channel's field takes the dialog's whole width
      // under its label, so that a channel page's address shows whole.
      199,
      u"設定",
      u"ＭＳ Ｐゴシック",
      9,
      kDialogCaption | kDialogSysMenu,
      {
          {0, ControlKind::GroupBox, 0, 2, 49, 137, u"表示", 0},
          {kIdFontButton, ControlKind::PushButton, 8, 16, 32, 16, u"ﾌｫﾝﾄ", kChooserButton},
          {kIdTextColorButton, ControlKind::PushButton, 8, 42, 32, 16, u"色", kChooserButton},
          {kIdBackground1Button, ControlKind::PushButton, 8, 68, 32, 16, u"背景1", kChooserButton},
          {kIdBackground2Button, ControlKind::PushButton, 8, 94, 32, 16, u"背景2", kChooserButton},
          {kIdReverseOrderCheck, ControlKind::CheckBox, 8, 116, 39, 14, u"逆表示", kStyleTabStop},
          {0, ControlKind::GroupBox, 56, 2, 70, 103, u"棒読み付加コマンド", 0},
          {0, ControlKind::Static, 61, 23, 26, 11, u"System", 0},
          {kIdSystemCommandEdit, ControlKind::Edit, 92, 21, 29, 16, u"", kPrefixEdit},
          {0, ControlKind::Static, 61, 44, 26, 11, u"ハンドル", 0},
          {kIdHandleCommandEdit, ControlKind::Edit, 92, 42, 29, 16, u"", kPrefixEdit},
          {0, ControlKind::Static, 61, 65, 26, 11, u"匿名", 0},
          {kIdAnonymousCommandEdit, ControlKind::Edit, 92, 63, 29, 16, u"", kPrefixEdit},
          {kIdRepeatGuardCheck, ControlKind::CheckBox, 60, 83, 45, 20, u"連呼規制", kStyleTabStop},
          {IDOK, ControlKind::PushButton, 55, 118, 66, 19, u"O K", kStyleTabStop},
          {0, ControlKind::Static, 4, 145, 60, 11, u"FC2ライブ", 0},
          {kIdChannelEdit, ControlKind::Edit, 4, 158, 119, 16, u"", kPrefixEdit},
          {kIdSpeechButton, ControlKind::PushButton, 44, 179, 79, 16, u"読み上げ...", kStyleTabStop},
      },
  };
  return tpl;
}

}  // namespace tolvesk
