// Arbitrary bytes as tolvesk.ini, through the reader and the writer. What
// is read must be within each key's bounds whatever the bytes; the file a
// save would write from it must read back as the same settings, and saving
// that file again must change nothing (a save keeps everything but the
// known keys' values, so a second one has nothing left to change).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "settings/speech_ini.h"

namespace tolvesk {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const SpeechSettings& a, const SpeechSettings& b) {
  return a.output == b.output && a.voicevoxUrl == b.voicevoxUrl && a.voicevoxSpeakerSystem == b.voicevoxSpeakerSystem &&
         a.voicevoxSpeakerNamed == b.voicevoxSpeakerNamed && a.voicevoxSpeakerAnonymous == b.voicevoxSpeakerAnonymous &&
         a.openJTalkVoice == b.openJTalkVoice && a.speed == b.speed && a.volume == b.volume &&
         a.queueLimit == b.queueLimit && a.queueSpeedUp == b.queueSpeedUp && a.quietActions == b.quietActions;
}

bool NoControl(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace
}  // namespace tolvesk

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvesk;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SpeechSettings defaults;
  defaults.output = SpeechOutputKind::kOpenJTalk;
  const SpeechSettings s = ParseSpeechIni(bytes, defaults);

  Check(s.speed >= 0.5 && s.speed <= 2.0);
  Check(s.volume >= 0.0 && s.volume <= 2.0);
  Check(s.queueLimit >= 0 && s.queueLimit <= kMaxQueueLimit);
  Check(s.voicevoxSpeakerSystem >= -1 && s.voicevoxSpeakerNamed >= -1 && s.voicevoxSpeakerAnonymous >= -1);
  Check(s.voicevoxUrl.rfind("http://", 0) == 0 || s.voicevoxUrl.rfind("https://", 0) == 0 ||
        StartsWithIgnoringAsciiCase(s.voicevoxUrl, "http://") || StartsWithIgnoringAsciiCase(s.voicevoxUrl, "https://"));
  Check(NoControl(s.voicevoxUrl) && s.voicevoxUrl.size() <= kMaxSpeechIniValueBytes);
  Check(NoControl(s.openJTalkVoice) && IsWholeUtf8(s.openJTalkVoice));

  if (size > kMaxSpeechIniBytes) return 0;  // a save leaves such a file alone
  const std::string saved = UpdateSpeechIni(bytes, s);
  Check(Same(ParseSpeechIni(saved, defaults), s));
  Check(UpdateSpeechIni(saved, s) == saved);
  // A save of other settings reads back as those.
  SpeechSettings other = s;
  other.output = SpeechOutputKind::kVoicevox;
  other.queueLimit = s.queueLimit == 3 ? 4 : 3;
  other.speed = 1.25;
  Check(Same(ParseSpeechIni(UpdateSpeechIni(bytes, other), defaults), other));
  return 0;
}
