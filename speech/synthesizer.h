// Making speech from text, for the outputs Tolvesk plays itself: a
// VOICEVOX-type engine over HTTP, or Open JTalk run as a child. Each
// category has its own voice, chosen in the synthesizer's settings.
//
// Threading: made, called and answered on the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/audio_player.h"
#include "speech/speech_output.h"

namespace tolvesk {

// What went wrong with an output, for its status line.
enum class SpeechTrouble {
  kNone,
  kEngineUnreachable,  // no engine answers at the address
  kEngineFailed,       // it answered, but with no speech (an error status, bad JSON, a WAV that lies)
  kVoiceGone,          // the category's voice is not (or no longer) in the engine's list
  kNoVoiceChosen,      // no voice chosen for the category yet
  kOpenJTalkMissing,   // the program open_jtalk is not installed
  kDictionaryMissing,  // its dictionary is not installed
  kVoiceFileMissing,   // the .htsvoice file is not there
  kSynthesisFailed,    // open_jtalk ran but made no speech (or took too long)
  kNoAudioDevice,      // the sound cannot be played
};

struct SynthesisResult {
  SpeechTrouble trouble = SpeechTrouble::kNone;
  PcmSound sound;      // when trouble is kNone
  std::string where;   // the engine's address or the missing file, UTF-8, for the status line
  std::string detail;  // what went wrong, in English, for the log
};

// The status line's text of a trouble (empty for kNone). `where` is the
// result's.
std::u16string SpeechTroubleText(SpeechTrouble trouble, const std::string& where = {});

// The status line's text after `count` utterances were left unsaid.
std::u16string LeftOutText(long long count);

// Dropping the handle cancels the synthesis: `done` is then never called.
class SynthesisJob {
 public:
  virtual ~SynthesisJob() = default;
};

class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  // Makes the sound of `text` (what is spoken: the reading rules applied,
  // never empty) in the category's voice, `speedUp` times as fast as the
  // settings say (1.0 to 1.5). `done` is called once, normally later from
  // the event loop; a synthesizer that knows at once that it cannot may
  // call it from inside this call.
  virtual std::unique_ptr<SynthesisJob> Synthesize(SpeechCategory category, const std::u16string& text,
                                                   double speedUp,
                                                   std::function<void(SynthesisResult)> done) = 0;
};

}  // namespace tolvesk
