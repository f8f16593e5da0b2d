/*
 * Lays out the speech settings as constant data: the output choice on top, a group box each for
 * the engine, Open JTalk and the manner of reading, and the buttons below. The table fixes places,
 * captions and styles only; combos and edits start with empty text, so their entries and values
 * have to come from the code that runs the dialog. Labels and group boxes share id 0, so an id
 * cannot single one of them out.
 */
#include "resources/speech_dialog_template.h"

#include "platform/dialog.h"

namespace tolvesk {

const DialogTemplate& SpeechDialogTemplate() {
  // Shared by the five edits; the horizontal scrolling lets a text outgrow its box, such as a long
  // engine address in a width of 110.
  constexpr std::uint32_t kEdit = kStyleAutoHScroll | kStyleStaticEdge | kStyleTabStop;
  // The group boxes are stacked 4 apart: 26 + 86 = 112, so the next starts at 116, then 152, and
  // the buttons at 232. Making one taller means moving everything below it and raising the height
  // of 254.
  static const DialogTemplate tpl{
      IDD_SPEECH_DIALOG,
      216,
      254,
      u"読み上げ",
      u"ＭＳ Ｐゴシック",
      9,
      kDialogCaption | kDialogSysMenu,
      {
          {0, ControlKind::Static, 8, 9, 34, 11, u"出力", 0},
          {kIdSpeechOutputCombo, ControlKind::ComboBox, 46, 7, 120, 14, u"", kStyleTabStop},
          {0, ControlKind::GroupBox, 4, 26, 208, 86, u"VOICEVOX互換エンジン", 0},
          {0, ControlKind::Static, 10, 42, 36, 11, u"アドレス", 0},
          {kIdEngineUrlEdit, ControlKind::Edit, 48, 40, 110, 14, u"", kEdit},
          {kIdEngineVoicesButton, ControlKind::PushButton, 162, 40, 44, 14, u"声の一覧", kStyleTabStop},
          {0, ControlKind::Static, 10, 60, 36, 11, u"System", 0},
          {kIdVoiceSystemCombo, ControlKind::ComboBox, 48, 58, 158, 14, u"", kStyleTabStop},
          {0, ControlKind::Static, 10, 76, 36, 11, u"ハンドル", 0},
          {kIdVoiceNamedCombo, ControlKind::ComboBox, 48, 74, 158, 14, u"", kStyleTabStop},
          {0, ControlKind::Static, 10, 92, 36, 11, u"匿名", 0},
          {kIdVoiceAnonymousCombo, ControlKind::ComboBox, 48, 90, 158, 14, u"", kStyleTabStop},
          {0, ControlKind::GroupBox, 4, 116, 208, 32, u"Open JTalk（内蔵）", 0},
          {0, ControlKind::Static, 10, 131, 36, 11, u"声", 0},
          {kIdOpenJTalkVoiceEdit, ControlKind::Edit, 48, 129, 118, 14, u"", kEdit},
          {kIdOpenJTalkVoiceButton, ControlKind::PushButton, 170, 129, 36, 14, u"参照...", kStyleTabStop},
          {0, ControlKind::GroupBox, 4, 152, 208, 76, u"読み方", 0},
          {0, ControlKind::Static, 10, 167, 26, 11, u"速さ", 0},
          {kIdSpeechSpeedEdit, ControlKind::Edit, 38, 165, 30, 14, u"", kEdit},
          {0, ControlKind::Static, 76, 167, 26, 11, u"音量", 0},
          {kIdSpeechVolumeEdit, ControlKind::Edit, 104, 165, 30, 14, u"", kEdit},
          {0, ControlKind::Static, 10, 185, 66, 11, u"待つ件数の上限", 0},
          {kIdQueueLimitEdit, ControlKind::Edit, 78, 183, 30, 14, u"", kEdit},
          {0, ControlKind::Static, 112, 185, 60, 11, u"（0: 上限なし）", 0},
          {kIdQueueSpeedUpCheck, ControlKind::CheckBox, 10, 197, 170, 13, u"待ちが増えたら速く読む（1.5倍まで）", kStyleTabStop},
          {kIdQuietActionsCheck, ControlKind::CheckBox, 10, 211, 100, 13, u"操作を読み上げない", kStyleTabStop},
          {kIdAuditionButton, ControlKind::PushButton, 4, 232, 50, 16, u"試聴", kStyleTabStop},
          {IDOK, ControlKind::PushButton, 108, 232, 50, 16, u"O K", kStyleTabStop},
          {IDCANCEL, ControlKind::PushButton, 162, 232, 50, 16, u"キャンセル", kStyleTabStop},
      },
  };
  return tpl;
}

}  // namespace tolvesk
