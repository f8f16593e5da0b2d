// How Tolvesk speaks: the output the user chose and its voices, kept in
// tolvesk.ini beside tolvesk2.cfg (tolvesk2.cfg itself keeps only the
// speech server's three prefixes, as it always has).
#pragma once

#include <string>

namespace tolvesk {

enum class SpeechOutputKind {
  kBouyomi,    // the speech server 棒読みちゃん on 127.0.0.1:50001
  kVoicevox,   // a VOICEVOX-type engine's HTTP API
  kOpenJTalk,  // Open JTalk run by Tolvesk
};

struct SpeechSettings {
  SpeechOutputKind output = SpeechOutputKind::kBouyomi;
  std::string voicevoxUrl = "http://127.0.0.1:50021";
  // The engine's style ids of the three categories; -1: none chosen yet.
  int voicevoxSpeakerSystem = -1;
  int voicevoxSpeakerNamed = -1;
  int voicevoxSpeakerAnonymous = -1;
  std::string openJTalkVoice;  // a .htsvoice path, UTF-8; empty: the default voice
  double speed = 1.0;          // 0.5 to 2.0
  double volume = 1.0;         // 0.0 to 2.0
  int queueLimit = 10;         // utterances that may wait; 0: no limit
  bool queueSpeedUp = false;   // the voice speeds up (up to 1.5x) as the queue grows
  bool quietActions = false;   // the row actions' notices are not spoken
};

}  // namespace tolvesk
