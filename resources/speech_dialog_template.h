// Dialog template 130: the speech settings ("読み上げ"), opened from the
// settings dialog's button.
#pragma once

#include "platform/dialog_template.h"
#include "resources/resource_ids.h"

namespace tolvesk {

enum : int {
  kIdSpeechOutputCombo = 1101,
  kIdEngineUrlEdit = 1102,
  kIdEngineVoicesButton = 1103,
  kIdVoiceSystemCombo = 1104,
  kIdVoiceNamedCombo = 1105,
  kIdVoiceAnonymousCombo = 1106,
  kIdOpenJTalkVoiceEdit = 1107,
  kIdOpenJTalkVoiceButton = 1108,
  kIdSpeechSpeedEdit = 1109,
  kIdSpeechVolumeEdit = 1110,
  kIdQueueLimitEdit = 1111,
  kIdQueueSpeedUpCheck = 1112,
  kIdQuietActionsCheck = 1113,
  kIdAuditionButton = 1114,
};

// The output combo's entries, in the order of SpeechOutputKind.
inline constexpr const char16_t* kSpeechOutputNames[] = {u"棒読みちゃん", u"VOICEVOX互換エンジン",
                                                         u"Open JTalk（内蔵）"};

const DialogTemplate& SpeechDialogTemplate();

}  // namespace tolvesk
