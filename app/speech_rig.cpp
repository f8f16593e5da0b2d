#include "app/speech_rig.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "platform/audio_player.h"
#include "platform/child_process.h"
#include "platform/web_client.h"
#include "speech/open_jtalk_synthesizer.h"
#include "speech/played_speech_output.h"
#include "speech/reading_rules.h"
#include "speech/speech_client.h"
#include "speech/voicevox_synthesizer.h"
#include "settings/speech_ini.h"
#include "state/app_state.h"
#include "state/speech_status.h"

namespace tolvesk {

// One output Tolvesk plays itself, with everything it needs: the queue in
// front, the synthesizer, and the player; for the engine its own network
// host, for Open JTalk its child-process runner. Made and ended on the
// user-interface thread; only Say comes from elsewhere.
class PlayedOutput final : public SpeechOutput, public std::enable_shared_from_this<PlayedOutput> {
 public:
  PlayedOutput() = default;
  ~PlayedOutput() override {
    // The queue goes first: it holds jobs of the synthesizer and the
    // player's sound.
    queue_.reset();
    synthesizer_.reset();
    player_.reset();
    runner_.reset();
    host_.reset();
  }

  // The wake posts the inbox's hand-over to the user-interface thread and
  // finds the output gone, if it is, when it runs.
  void Build(const SpeechSettings& settings, UiCall& ui, const std::string& dictionaryPath,
             std::function<void(const std::u16string&)> status) {
    player_ = CreateAudioPlayer();
    if (settings.output == SpeechOutputKind::kVoicevox) {
      host_ = CreateNetworkHost();
      VoicevoxOptions options;
      options.url = settings.voicevoxUrl;
      options.speakerSystem = settings.voicevoxSpeakerSystem;
      options.speakerNamed = settings.voicevoxSpeakerNamed;
      options.speakerAnonymous = settings.voicevoxSpeakerAnonymous;
      options.speed = settings.speed;
      options.volume = settings.volume;
      auto engine = std::make_unique<VoicevoxSynthesizer>(*host_, options);
      // The chosen styles are loaded ahead, so the first comment is not
      // held behind a model load; an engine that is not there, or lacks a
      // chosen voice, is said at once.
      engine->Prepare([status](const SynthesisResult& result) {
        if (result.trouble != SpeechTrouble::kNone) status(SpeechTroubleText(result.trouble, result.where));
      });
      synthesizer_ = std::move(engine);
    } else {
      runner_ = CreateChildProcessRunner();
      OpenJTalkOptions options;
      options.program = FindOpenJTalk();
      if (!settings.openJTalkVoice.empty()) options.voice = settings.openJTalkVoice;
      options.speed = settings.speed;
      options.volume = settings.volume;
      synthesizer_ = std::make_unique<OpenJTalkSynthesizer>(*runner_, options);
    }
    PlayedSpeechOutput::Hooks hooks;
    hooks.wake = [&ui, weak = weak_from_this()] {
      ui.Post([weak] {
        if (std::shared_ptr<PlayedOutput> self = weak.lock(); self != nullptr && self->queue_ != nullptr) {
          self->queue_->TakeInbox();
        }
      });
    };
    hooks.status = std::move(status);
    hooks.nowMs = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
    queue_ = std::make_unique<PlayedSpeechOutput>(*synthesizer_, *player_, std::move(hooks));
    queue_->SetQueueLimit(settings.queueLimit);
    queue_->SetSpeedUp(settings.queueSpeedUp);
    if (!dictionaryPath.empty()) queue_->SetDictionary(LoadDictionary(dictionaryPath));
  }

  void Say(Utterance utterance) override { queue_->Say(std::move(utterance)); }
  bool Online() const override { return queue_->Online(); }
  void Stop() { queue_->Stop(); }

 private:
  std::unique_ptr<NetworkHost> host_;
  std::unique_ptr<ChildProcessRunner> runner_;
  std::unique_ptr<AudioPlayer> player_;
  std::unique_ptr<Synthesizer> synthesizer_;
  std::unique_ptr<PlayedSpeechOutput> queue_;
};

SpeechSettings FirstStartSpeech(bool openJTalkInstalled, std::u16string& advice) {
  SpeechSettings s = PlatformSpeechDefaults(openJTalkInstalled);
  advice.clear();
#ifndef _WIN32
  if (!openJTalkInstalled) advice = kOpenJTalkAdvice;
#endif
  return s;
}

SpeechRig::SpeechRig(UiCall& ui, SpeechRigOptions options, std::function<void(const std::u16string&)> status)
    : ui_(ui),
      options_(std::move(options)),
      status_(std::move(status)),
      bouyomi_(std::make_shared<SpeechClient>(options_.speechAddress, options_.speechPort)) {}

SpeechRig::~SpeechRig() {
  // Only reached where RelayThread has stopped (tests): nothing speaks any more.
  switch_.Use(nullptr);
  played_.reset();
  audition_.reset();
  retired_.Sweep();
}

std::shared_ptr<SpeechOutput> SpeechRig::Make(const SpeechSettings& settings) {
  if (settings.output == SpeechOutputKind::kBouyomi) return bouyomi_;
  auto played = std::make_shared<PlayedOutput>();
  played->Build(settings, ui_, options_.dictionaryPath, status_);
  return played;
}

void SpeechRig::Use(const SpeechSettings& settings) {
  std::shared_ptr<SpeechOutput> made = Make(settings);
  played_ = std::dynamic_pointer_cast<PlayedOutput>(made);
  retired_.Add(switch_.Use(std::move(made)));
  // The status line no longer speaks of the output before.
  status_(u"");
}

void SpeechRig::Stop() {
  if (played_ != nullptr) played_->Stop();
  if (auto sample = std::dynamic_pointer_cast<PlayedOutput>(audition_)) sample->Stop();
  retired_.Sweep();
}

namespace {

class EngineVoicesWork : public PendingWork {
 public:
  std::unique_ptr<NetworkHost> host;
  std::unique_ptr<HttpRequest> request;
  ~EngineVoicesWork() override {
    request.reset();  // before its host
  }
};

}  // namespace

std::unique_ptr<PendingWork> SpeechRig::FetchEngineVoices(
    const std::string& url, std::function<void(std::vector<EngineVoiceEntry>, std::u16string)> done) {
  auto work = std::make_unique<EngineVoicesWork>();
  work->host = CreateNetworkHost();
  HttpRequestSpec spec;
  spec.method = "GET";
  spec.url = url + "/speakers";
  spec.maxReplyBytes = kMaxEngineSpeakersBytes;
  spec.timeoutMs = 5000;
  const std::string where = url;
  work->request = work->host->Send(spec, [done = std::move(done), where](HttpReply reply) {
    if (!reply.reached) {
      done({}, SpeechTroubleText(SpeechTrouble::kEngineUnreachable, where));
      return;
    }
    std::optional<std::vector<EngineVoiceEntry>> voices;
    // An engine that lists no voice at all is of no use either.
    if (reply.status == 200) voices = ParseEngineVoices(reply.body);
    if (!voices || voices->empty()) {
      done({}, SpeechTroubleText(SpeechTrouble::kEngineFailed, where));
      return;
    }
    done(std::move(*voices), {});
  });
  return work;
}

void SpeechRig::Audition(const SpeechSettings& settings) {
  audition_ = Make(settings);
  static constexpr struct {
    SpeechCategory category;
    const char16_t* text;
  } kSamples[] = {
      {SpeechCategory::kSystem, u"読み上げの試聴です。"},
      {SpeechCategory::kNamed, u"こんにちは、ハンドルの声です。"},
      {SpeechCategory::kAnonymous, u"こんにちは、匿名の声です。"},
  };
  std::u16string prefixes[3];
  if (options_.app != nullptr) {
    std::lock_guard<std::mutex> lock(options_.app->access);
    prefixes[0] = options_.app->settings.systemCommand;
    prefixes[1] = options_.app->settings.handleCommand;
    prefixes[2] = options_.app->settings.anonymousCommand;
  }
  for (const auto& sample : kSamples) {
    audition_->Say({sample.category, prefixes[static_cast<int>(sample.category)], sample.text});
  }
  if (settings.output == SpeechOutputKind::kBouyomi && !audition_->Online()) status_(kSpeechOfflineStatus);
}

void SpeechRig::ShowStatus(const std::u16string& text) { status_(text); }

}  // namespace tolvesk
