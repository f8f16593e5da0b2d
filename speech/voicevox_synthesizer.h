// Synthesizing with a VOICEVOX-type engine (VOICEVOX, AivisSpeech,
// SHAREVOX: one HTTP API) over the program's HTTP client: for each
// utterance POST /audio_query?text=&speaker=, the query's speedScale and
// volumeScale set, then POST /synthesis?speaker= with it, whose answer is
// the WAV. Each category speaks with its own style of the engine. What the
// engine sends is read as untrusted: every request has its time limit and
// every answer its bound.
//
// The synthesizer has a NetworkHost of its own (a host has one timer, and
// the channel reader's is the reader's).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/web_client.h"
#include "speech/synthesizer.h"

namespace tolvesk {

constexpr int kVoicevoxListTimeoutMs = 5000;        // /version, /speakers
constexpr int kVoicevoxQueryTimeoutMs = 10000;      // /audio_query
constexpr int kVoicevoxSynthesisTimeoutMs = 30000;  // /synthesis
// Loading a style's model takes about 10 s on a cold engine.
constexpr int kVoicevoxInitializeTimeoutMs = 60000;
constexpr std::size_t kMaxVoicevoxListBytes = 2 * 1024 * 1024;
constexpr std::size_t kMaxAudioQueryBytes = 1024 * 1024;
constexpr std::size_t kMaxVoicevoxWavBytes = 16 * 1024 * 1024;

struct VoicevoxOptions {
  std::string url = "http://127.0.0.1:50021";  // the engine's address, without a path
  int speakerSystem = -1;                       // style ids; -1: none chosen
  int speakerNamed = -1;
  int speakerAnonymous = -1;
  double speed = 1.0;   // speedScale
  double volume = 1.0;  // volumeScale
  // When set, every request's time limit in place of its own (the tests'
  // engine that never answers).
  int timeoutMs = 0;
};

// `text` as a query value: UTF-8, every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string UrlEncode(std::string_view text);

// The query JSON with speedScale and volumeScale set; empty when `query`
// is no JSON object.
std::string AdjustAudioQuery(std::string_view query, double speedScale, double volumeScale);

class VoicevoxSynthesizer final : public Synthesizer {
 public:
  VoicevoxSynthesizer(NetworkHost& host, VoicevoxOptions options);
  ~VoicevoxSynthesizer() override;
  VoicevoxSynthesizer(const VoicevoxSynthesizer&) = delete;
  VoicevoxSynthesizer& operator=(const VoicevoxSynthesizer&) = delete;

  // At start and when the output is chosen: GET /version, GET /speakers
  // (every chosen style must be listed), then POST
  // /initialize_speaker?speaker=&skip_reinit=true for each chosen style, so
  // that the first comment is not held behind a model load. `done` gets
  // the trouble found (kNone: the engine is there with every chosen
  // voice). A second call replaces the first, whose `done` is not called.
  void Prepare(std::function<void(const SynthesisResult&)> done);

  std::unique_ptr<SynthesisJob> Synthesize(SpeechCategory category, const std::u16string& text, double speedUp,
                                           std::function<void(SynthesisResult)> done) override;

  const VoicevoxOptions& options() const { return options_; }

 private:
  struct Preparation;
  int SpeakerOf(SpeechCategory category) const;
  std::string Url(std::string_view pathAndQuery) const;
  int TimeLimit(int own) const;
  void PrepareStep();

  NetworkHost& host_;
  VoicevoxOptions options_;
  std::unique_ptr<Preparation> preparation_;
};

}  // namespace tolvesk
