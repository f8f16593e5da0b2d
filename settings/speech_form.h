// The speech settings ("読み上げ") as the dialog shows them: texts in
// fields, the chosen entries, two check boxes. Turning them into settings
// (the numbers read, their ranges and the engine's address checked) is
// here, apart from the widgets.
#pragma once

#include <string>
#include <vector>

#include "speech/engine_voices.h"
#include "state/speech_settings.h"

namespace tolvesk {

struct SpeechForm {
  SpeechOutputKind output = SpeechOutputKind::kBouyomi;
  std::u16string engineUrl;
  int voiceSystem = -1;  // style ids, -1 none
  int voiceNamed = -1;
  int voiceAnonymous = -1;
  std::u16string openJTalkVoice;
  std::u16string speed;
  std::u16string volume;
  std::u16string queueLimit;
  bool queueSpeedUp = false;
  bool quietActions = false;
};

// The ranges the fields take.
inline constexpr double kMinSpeechSpeed = 0.5, kMaxSpeechSpeed = 2.0;
inline constexpr double kMinSpeechVolume = 0.0, kMaxSpeechVolume = 2.0;
inline constexpr int kMaxQueueLimit = 1000;

inline constexpr char16_t kSpeechDialogCaption[] = u"読み上げ";

SpeechForm FormOf(const SpeechSettings& settings);

// The form's values into `into`, all or nothing. Numbers are read in
// ordinary or full-width digits, blanks around them ignored. Empty when they
// were taken; otherwise what is wrong, for a box, and `into` is untouched.
std::u16string TakeSpeechForm(const SpeechForm& form, SpeechSettings& into);

// 1 → "1.0", 1.25 → "1.25", 0.5 → "0.5": at most two decimals.
std::u16string FormatScale(double value);

}  // namespace tolvesk
