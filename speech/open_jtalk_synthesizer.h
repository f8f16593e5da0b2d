// Synthesizing with Open JTalk: Debian's open_jtalk run as a child for each
// utterance, the text on its standard input, the speech written to a WAV
// file in a folder of ours and read back. Never through a shell, and no
// argument is ever the text: a text that begins with "-" is only text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/child_process.h"
#include "speech/synthesizer.h"

namespace tolvesk {

// Where Debian's packages put them: open-jtalk-mecab-naist-jdic and
// hts-voice-nitech-jp-atr503-m001.
inline constexpr const char* kDefaultOpenJTalkDictionary = "/var/lib/mecab/dic/open-jtalk/naist-jdic";
inline constexpr const char* kDefaultOpenJTalkVoice =
    "/usr/share/hts-voice/nitech-jp-atr503-m001/nitech_jp_atr503_m001.htsvoice";
// A child still running this long after it started is ended.
constexpr int kOpenJTalkTimeoutMs = 10000;

// The open_jtalk program: the first executable plain file of that name in
// the folders of `searchPath` (PATH's value; ':' apart, ';' on Windows,
// where the name is open_jtalk.exe), else in /usr/bin. Empty when none.
std::string FindOpenJTalk(const char* searchPath);

// The program as the environment's PATH finds it.
std::string FindOpenJTalk();

// What stands in the way of speaking with Open JTalk and the voice file
// `voice` (empty: the default voice): kOpenJTalkMissing,
// kDictionaryMissing, kVoiceFileMissing, or kNone when all are there.
// `where` gets the missing file.
SpeechTrouble CheckOpenJTalk(const std::string& program, const std::string& voice, std::string* where = nullptr);

// Whether a fresh install can speak with Open JTalk: the program, its
// dictionary and the default voice are all there.
bool IsOpenJTalkInstalled();

struct OpenJTalkOptions {
  std::string program;                                  // as FindOpenJTalk gives it
  std::string dictionary = kDefaultOpenJTalkDictionary;
  std::string voice;                                    // a .htsvoice file; empty: the default voice
  double speed = 1.0;                                   // 1.0: the voice's own speed
  double volume = 1.0;                                  // 1.0: as the voice is; 0 to 2
  std::string tempFolder;                               // where a folder of ours is made; empty: the system's
};

// The arguments of one run writing to `wavPath`, at `speed` (the settings'
// speed times the speed-up) and `volume` (as in the options).
std::vector<std::string> OpenJTalkArguments(const OpenJTalkOptions& options, const std::string& wavPath,
                                            double speed);

class OpenJTalkSynthesizer final : public Synthesizer {
 public:
  OpenJTalkSynthesizer(ChildProcessRunner& runner, OpenJTalkOptions options);
  ~OpenJTalkSynthesizer() override;
  OpenJTalkSynthesizer(const OpenJTalkSynthesizer&) = delete;
  OpenJTalkSynthesizer& operator=(const OpenJTalkSynthesizer&) = delete;

  // One voice for every category: Open JTalk has the one voice file chosen.
  std::unique_ptr<SynthesisJob> Synthesize(SpeechCategory category, const std::u16string& text, double speedUp,
                                           std::function<void(SynthesisResult)> done) override;

  // The folder of ours the WAV files go to (made at the first synthesis);
  // removed with everything in it when the synthesizer goes.
  const std::string& Folder() const { return folder_; }

 private:
  bool MakeFolder();

  ChildProcessRunner& runner_;
  OpenJTalkOptions options_;
  std::string folder_;
  std::uint64_t counter_ = 0;
};

}  // namespace tolvesk
