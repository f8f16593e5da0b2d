// The program's speech: the output the user chose in tolvesk.ini, made with
// what it needs (the speech server's client; for a VOICEVOX-type engine its
// own network host; for Open JTalk a child-process runner; for both an
// audio player and the queue), behind the one switch that the relay, the
// pipeline and the row actions speak to. Everything here runs on the
// user-interface thread; only the switch's Say is called from RelayThread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui_call.h"
#include "settings/speech_dialog.h"
#include "speech/speech_switch.h"
#include "state/speech_settings.h"

namespace tolvesk {

struct AppState;
class SpeechClient;
class PlayedOutput;

// The output of a first start, without tolvesk.ini: 棒読みちゃん on Windows;
// on Linux Open JTalk when it is installed, else 棒読みちゃん, and the status
// line says how to install Open JTalk (`advice`, empty when none).
SpeechSettings FirstStartSpeech(bool openJTalkInstalled, std::u16string& advice);

inline constexpr char16_t kOpenJTalkAdvice[] =
    u"Open JTalk がないため棒読みちゃんで読み上げます。"
    u"sudo apt-get install open-jtalk open-jtalk-mecab-naist-jdic hts-voice-nitech-jp-atr503-m001 で入れられます。";
inline constexpr char16_t kSpeechStoppedStatus[] = u"読み上げを止めました。";

struct SpeechRigOptions {
  std::string speechAddress = "127.0.0.1";  // the speech server
  std::uint16_t speechPort = 50001;
  // The user's dictionary for the outputs Tolvesk plays itself.
  std::string dictionaryPath;
  // Where the sample's prefixes come from for the speech server.
  AppState* app = nullptr;
};

class SpeechRig : public SpeechDialogHost {
 public:
  // `status` shows a text on the status line (the output's troubles, the
  // utterances left out); an empty text puts the connection's status back.
  SpeechRig(UiCall& ui, SpeechRigOptions options, std::function<void(const std::u16string&)> status);
  ~SpeechRig() override;
  SpeechRig(const SpeechRig&) = delete;
  SpeechRig& operator=(const SpeechRig&) = delete;

  // What everyone speaks to.
  SpeechOutput& output() { return switch_; }

  // Makes the output `settings` choose and switches to it; the one before
  // ends once no Say is in it any more.
  void Use(const SpeechSettings& settings);
  // The stop key: empties the queue and ends what is being said.
  void Stop();

  // SpeechDialogHost.
  std::unique_ptr<PendingWork> FetchEngineVoices(
      const std::string& url, std::function<void(std::vector<EngineVoiceEntry>, std::u16string)> done) override;
  void Audition(const SpeechSettings& settings) override;
  void ShowStatus(const std::u16string& text) override;

 private:
  std::shared_ptr<SpeechOutput> Make(const SpeechSettings& settings);

  UiCall& ui_;
  SpeechRigOptions options_;
  std::function<void(const std::u16string&)> status_;
  SpeechSwitch switch_;
  RetiredOutputs retired_;
  std::shared_ptr<SpeechClient> bouyomi_;
  std::shared_ptr<PlayedOutput> played_;     // the output in use, when Tolvesk plays it
  std::shared_ptr<SpeechOutput> audition_;   // the latest sample's output
};

}  // namespace tolvesk
