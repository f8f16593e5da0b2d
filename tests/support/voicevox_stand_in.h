// A stand-in for a VOICEVOX-type speech engine (VOICEVOX, AivisSpeech,
// SHAREVOX: one HTTP API) on a free loopback port, for the speech output's
// tests and the program's: plain HTTP on our own Socket class and
// std::thread, so the Linux and the Windows (Wine) test programs share it.
//
// It answers as the engine's public API does: GET /version, GET /speakers
// (speakers with their styles; a style's id is the `speaker` of every other
// call), POST /initialize_speaker?speaker=&skip_reinit=, POST
// /audio_query?text=&speaker= (a query JSON) and POST /synthesis?speaker=
// with that JSON as its body (audio/wav, 24 kHz mono 16-bit). The n-th
// synthesis is a tone of ToneHz(n), so what is heard tells which utterance
// it was; it lasts toneMs / speedScale and its loudness follows volumeScale
// of the query it was given. It records every request it got.
//
// Modes give the engine's bad days: not listening at all, every answer a
// 500, answers that are no JSON, a WAV whose header lies about its size,
// and requests read but never answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/web_client.h"
#include "tests/support/socket_library.h"

namespace tolvesk {

struct EngineStyle {
  std::string name;  // "ノーマル"
  int id = 0;
};

struct EngineSpeaker {
  std::string name;  // "四国めたん"
  std::string uuid;
  std::vector<EngineStyle> styles;
};

// Two speakers of two styles each, ids 0 to 3, as a fresh engine lists its first ones.
std::vector<EngineSpeaker> DefaultEngineSpeakers();

struct SeenEngineRequest {
  std::string method;
  std::string path;                // without the query
  std::vector<HttpField> query;    // decoded
  std::vector<HttpField> headers;
  std::string body;
  std::string QueryValue(const std::string& name) const;
  bool HasQuery(const std::string& name) const;
};

// One synthesis the stand-in answered, in order.
struct SynthesisSeen {
  int number = 0;          // 1, 2, ...: the tone's number
  int speaker = -1;        // the style id of the request
  std::string text;        // the query's text (the stand-in's audio_query puts it in "kana")
  double speedScale = 1.0;
  double volumeScale = 1.0;
  int toneHz = 0;
};

enum class EngineMode {
  kNormal,
  kDown,         // nothing listens on the port: every connection is refused, open ones end
  kServerError,  // every request answers 500 with a short text
  kBadJson,      // /speakers and /audio_query answer text that is no JSON
  kLyingWav,     // /synthesis answers a WAV whose header claims more data than it holds
  kNoAnswer,     // requests are read and recorded, then never answered
};

class VoicevoxStandIn {
 public:
  VoicevoxStandIn();
  ~VoicevoxStandIn();
  VoicevoxStandIn(const VoicevoxStandIn&) = delete;
  VoicevoxStandIn& operator=(const VoicevoxStandIn&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", what the settings' engine address takes.
  std::string Url() const;

  // Takes effect for the next request; kDown closes the listener (a
  // connection being served is finished first), any other mode opens it
  // again on the same port.
  void SetMode(EngineMode mode);
  void SetSpeakers(std::vector<EngineSpeaker> speakers);
  // The length of a synthesized tone at speedScale 1 (default 300 ms).
  void SetToneMs(int ms);
  // Each synthesis waits this long before it answers (default 0).
  void SetSynthesisDelayMs(int ms);
  // While held, a synthesis waits (unrecorded) until the hold ends or its
  // client gives it up.
  void HoldSyntheses(bool hold);
  // Silence before and after each tone, as the engine's own pre- and
  // post-phoneme lengths leave (default 50 ms): tones heard back to back
  // stay apart.
  void SetPadMs(int ms);

  // The tone of the n-th synthesis (n from 1): 400 Hz, 550 Hz, ... up to
  // 3.25 kHz, then again from 400 Hz; below half of an 8 kHz recording's rate.
  static int ToneHz(int number);

  std::vector<SeenEngineRequest> requests() const;
  std::vector<SeenEngineRequest> requestsTo(const std::string& path) const;
  std::vector<SynthesisSeen> syntheses() const;
  // Something the client did that the engine would refuse: a synthesis
  // without a query JSON body or Content-Type, a text missing, an unknown
  // style. Empty in a good run.
  std::vector<std::string> problems() const;

  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForSyntheses(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // For WaitUntil's predicate (only while it runs).
  const std::vector<SeenEngineRequest>& requestsLocked() const { return requests_; }
  const std::vector<SynthesisSeen>& synthesesLocked() const { return syntheses_; }

  void Stop();

 private:
  struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
  };
  bool OpenListener();
  void AcceptLoop();
  void Serve(Socket client);
  Answer AnswerFor(const SeenEngineRequest& request, EngineMode mode);
  bool Stopping() const;
  bool Down() const;

  ScopedSocketLibrary socketLibrary_;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Socket listener_;
  bool listening_ = false;
  bool stopped_ = false;
  EngineMode mode_ = EngineMode::kNormal;
  std::vector<EngineSpeaker> speakers_;
  int toneMs_ = 300;
  int synthesisDelayMs_ = 0;
  bool synthesesHeld_ = false;
  int padMs_ = 50;
  std::vector<SeenEngineRequest> requests_;
  std::vector<SynthesisSeen> syntheses_;
  std::vector<std::string> problems_;
  std::vector<std::thread> connectionThreads_;
};

// A RIFF WAVE file of 16-bit PCM: the engine's and Open JTalk's answer, for tests.
std::string PcmWavFile(int sampleRate, int channels, const std::vector<std::int16_t>& samples);
// A sine tone of `hz` for `ms` at `amplitude` (of 32767), mono.
std::vector<std::int16_t> ToneSamples(int sampleRate, int hz, int ms, double amplitude);

}  // namespace tolvesk
