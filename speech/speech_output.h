// Where spoken text goes. The pipeline, the relay's notices and the row
// actions hand each utterance to the one output the user chose: the speech
// server 棒読みちゃん over TCP, or one of the outputs Tolvesk plays itself
// (a VOICEVOX-type engine, Open JTalk), which queue, synthesize and play on
// the user-interface thread.
#pragma once

#include <string>

namespace tolvesk {

// Who speaks: each category has its speech prefix for the speech server and
// its own voice for the outputs Tolvesk plays itself.
enum class SpeechCategory {
  kSystem,     // the system's notices
  kNamed,      // comments of named users
  kAnonymous,  // comments of anonymous viewers
};

struct Utterance {
  SpeechCategory category = SpeechCategory::kSystem;
  // The speech server's command in front of the text (systemCommand,
  // handleCommand or anonymousCommand). Only that output sends it; it is
  // never spoken by the others.
  std::u16string prefix;
  std::u16string text;
};

class SpeechOutput {
 public:
  virtual ~SpeechOutput() = default;
  // From RelayThread or the user-interface thread. The speech server's
  // output makes its one request at once, as it always has (it blocks up to
  // its connect time-out); the outputs Tolvesk plays itself only queue the
  // utterance and return, never waiting for synthesis or playback.
  virtual void Say(Utterance utterance) = 0;
  // Whether the output works as far as its latest attempt showed (for the
  // speech server: whether the latest request went through).
  virtual bool Online() const = 0;
};

}  // namespace tolvesk
