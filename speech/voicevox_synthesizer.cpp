/*
 * Gets speech from the engine through chains of HTTP requests in which each reply's callback sends
 * the next request. Synthesize asks for an audio query, sets speed and volume in it, posts it back
 * and decodes the WAV; all of its state lives in the job and the callbacks. Prepare runs a
 * separate chain whose state is in preparation_, with PrepareStep re-entered after each good
 * reply. Both chains stop at the first failure and report it as a SynthesisResult.
 */
#include "speech/voicevox_synthesizer.h"

#include <algorithm>
#include <vector>

#include "channel/json_read.h"
#include "platform/text.h"
#include "speech/engine_voices.h"
#include "speech/wav_reader.h"

namespace tolvesk {
namespace {

SynthesisResult Trouble(SpeechTrouble trouble, std::string where, std::string detail) {
  SynthesisResult r;
  r.trouble = trouble;
  r.where = std::move(where);
  r.detail = std::move(detail);
  return r;
}

// What a reply that is no success means: no engine there, or one that
// answered with something else than speech.
SynthesisResult ReplyTrouble(const HttpReply& reply, const std::string& url, const char* what) {
  // The status is looked at only once a reply was reached; before that, the host's error text is
  // all there is to report.
  if (!reply.reached) return Trouble(SpeechTrouble::kEngineUnreachable, url, std::string(what) + ": " + reply.error);
  return Trouble(SpeechTrouble::kEngineFailed, url, std::string(what) + ": HTTP " + std::to_string(reply.status));
}

HttpRequestSpec Request(const char* method, std::string url, int timeoutMs, std::size_t maxReplyBytes) {
  HttpRequestSpec spec;
  spec.method = method;
  spec.url = std::move(url);
  spec.timeoutMs = timeoutMs;
  spec.maxReplyBytes = maxReplyBytes;
  return spec;
}

// One utterance: the query, then the synthesis. The handle of the request
// underway is held here, so dropping the job cancels it.
class VoicevoxJob final : public SynthesisJob {
 public:
  std::unique_ptr<HttpRequest> request;
};

}  // namespace

// Works on bytes, so a character outside ASCII becomes several escapes: the UTF-8 bytes E3 81 82
// turn into %E3%81%82, and a space into %20.
std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    // Unsigned, because a negative char would give a negative index into kHex below. For E3 the
    // two indexes are 14 and 3.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
        u == '_' || u == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    }
  }
  return out;
}

std::string AdjustAudioQuery(std::string_view query, double speedScale, double volumeScale) {
  Json json = ParseJson(query);
  if (!json.is_object()) return {};
  // Sets or overwrites just these two members; the rest of the query goes back to the engine with
  // the values it sent.
  json["speedScale"] = speedScale;
  json["volumeScale"] = volumeScale;
  // Compact output. With the replace handler, invalid UTF-8 in a string becomes a replacement
  // character, where the default handler would throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The state of one Prepare call. toInitialize shrinks as the styles are initialized, and `request`
// holds the handle of the step underway.
struct VoicevoxSynthesizer::Preparation {
  enum class Stage { kVersion, kSpeakers, kInitialize } stage = Stage::kVersion;
  std::vector<int> toInitialize;
  std::unique_ptr<HttpRequest> request;
  std::function<void(const SynthesisResult&)> done;
};

// The host is kept by reference and must outlive the synthesizer. Trailing slashes are dropped
// because the paths given to Url begin with one: an address ending in "/" would otherwise give
// "//version".
VoicevoxSynthesizer::VoicevoxSynthesizer(NetworkHost& host, VoicevoxOptions options)
    : host_(host), options_(std::move(options)) {
  while (!options_.url.empty() && options_.url.back() == '/') options_.url.pop_back();
}

// Defined here, where Preparation is complete, since the unique_ptr to it cannot be destroyed in
// the header.
VoicevoxSynthesizer::~VoicevoxSynthesizer() = default;

int VoicevoxSynthesizer::SpeakerOf(SpeechCategory category) const {
  switch (category) {
    case SpeechCategory::kSystem:
      return options_.speakerSystem;
    case SpeechCategory::kNamed:
      return options_.speakerNamed;
    case SpeechCategory::kAnonymous:
      return options_.speakerAnonymous;
  }
  // The same value as an unchosen style, so Synthesize reports kNoVoiceChosen for an unknown
  // category.
  return -1;
}

int VoicevoxSynthesizer::TimeLimit(int own) const { return options_.timeoutMs > 0 ? options_.timeoutMs : own; }

std::string VoicevoxSynthesizer::Url(std::string_view pathAndQuery) const {
  return options_.url + std::string(pathAndQuery);
}

void VoicevoxSynthesizer::Prepare(std::function<void(const SynthesisResult&)> done) {
  // Replacing the object drops the previous preparation together with its request handle and its
  // `done`.
  preparation_ = std::make_unique<Preparation>();
  preparation_->done = std::move(done);
  // Unchosen styles are skipped and shared ones kept once: the ids 3, 3 and -1 leave just 3, so a
  // style is not initialized twice.
  for (int id : {options_.speakerSystem, options_.speakerNamed, options_.speakerAnonymous}) {
    if (id >= 0 && std::find(preparation_->toInitialize.begin(), preparation_->toInitialize.end(), id) ==
                       preparation_->toInitialize.end()) {
      preparation_->toInitialize.push_back(id);
    }
  }
  PrepareStep();
}

// Sends the request of the current stage and returns; the callback moves the stage on and calls
// this again. The last stage repeats without a change of stage, taking one id each time: with 3
// and 8 it posts for 3, then for 8, and the third pass finds the list empty and reports success.
void VoicevoxSynthesizer::PrepareStep() {
  Preparation& p = *preparation_;
  // Ends the preparation with its outcome; nothing of it is used after.
  auto finish = [this](SynthesisResult result) {
    // Moved to a local first, because `done` may call Prepare, which destroys the Preparation that
    // held it.
    auto done = std::move(preparation_->done);
    preparation_->done = nullptr;
    if (done) done(result);
  };
  switch (p.stage) {
    case Preparation::Stage::kVersion:
      p.request = host_.Send(Request("GET", Url("/version"), TimeLimit(kVoicevoxListTimeoutMs), 4096),
                             [this, finish](HttpReply reply) {
                               if (!reply.reached || reply.status != 200) {
                                 finish(ReplyTrouble(reply, options_.url, "GET /version"));
                                 return;
                               }
                               preparation_->stage = Preparation::Stage::kSpeakers;
                               PrepareStep();
                             });
      return;
    case Preparation::Stage::kSpeakers:
      p.request = host_.Send(Request("GET", Url("/speakers"), TimeLimit(kVoicevoxListTimeoutMs), kMaxVoicevoxListBytes),
                             [this, finish](HttpReply reply) {
                               if (!reply.reached || reply.status != 200) {
                                 finish(ReplyTrouble(reply, options_.url, "GET /speakers"));
                                 return;
                               }
                               const auto voices = ParseEngineVoices(reply.body);
                               if (!voices) {
                                 finish(Trouble(SpeechTrouble::kEngineFailed, options_.url,
                                                "GET /speakers: no list of speakers"));
                                 return;
                               }
                               // Every chosen id is checked before the first initialization, so
                               // one missing voice ends the preparation before any model is
                               // loaded.
                               for (int id : preparation_->toInitialize) {
                                 const bool listed = std::any_of(voices->begin(), voices->end(),
                                                                 [id](const EngineVoiceEntry& v) { return v.id == id; });
                                 if (!listed) {
                                   finish(Trouble(SpeechTrouble::kVoiceGone, options_.url,
                                                  "style " + std::to_string(id) + " is not listed"));
                                   return;
                                 }
                               }
                               preparation_->stage = Preparation::Stage::kInitialize;
                               PrepareStep();
                             });
      return;
    case Preparation::Stage::kInitialize:
      // Also the way out when no style is chosen at all: the engine then only had to answer the
      // first two requests.
      if (p.toInitialize.empty()) {
        finish(SynthesisResult{});
        return;
      }
      {
        const int id = p.toInitialize.front();
        // Taken off the list before sending, so that the next pass goes on with the following id.
        p.toInitialize.erase(p.toInitialize.begin());
        p.request = host_.Send(Request("POST", Url("/initialize_speaker?speaker=" + std::to_string(id) +
                                                   "&skip_reinit=true"),
                                       TimeLimit(kVoicevoxInitializeTimeoutMs), 4096),
                               [this, finish](HttpReply reply) {
                                 // 204 No Content is the engine's answer; any 2xx will do.
                                 if (!reply.reached || reply.status < 200 || reply.status > 299) {
                                   finish(ReplyTrouble(reply, options_.url, "POST /initialize_speaker"));
                                   return;
                                 }
                                 PrepareStep();
                               });
      }
      return;
  }
}

std::unique_ptr<SynthesisJob> VoicevoxSynthesizer::Synthesize(SpeechCategory category, const std::u16string& text,
                                                              double speedUp,
                                                              std::function<void(SynthesisResult)> done) {
  auto job = std::make_unique<VoicevoxJob>();
  const int speaker = SpeakerOf(category);
  if (speaker < 0) {
    // Runs before Synthesize returns, so the caller does not have the job's handle yet when `done`
    // is called.
    done(Trouble(SpeechTrouble::kNoVoiceChosen, options_.url, "no style chosen for the category"));
    return job;
  }
  const std::string id = std::to_string(speaker);
  const std::string url = options_.url;
  // The two factors multiply: a setting of 1.2 with a speedUp of 1.5 asks the engine for 1.8.
  const double speedScale = options_.speed * speedUp;
  const double volumeScale = options_.volume;
  // The callbacks reach the job through a plain pointer, as ownership goes to the caller. That
  // holds because the job owns the request, and dropping the job cancels it. They capture copies
  // and the host instead of `this`, so the second request does not touch the synthesizer.
  VoicevoxJob* self = job.get();
  NetworkHost& host = host_;
  const std::string synthesisUrl = Url("/synthesis?speaker=" + id);
  const int synthesisLimit = TimeLimit(kVoicevoxSynthesisTimeoutMs);
  job->request = host_.Send(
      Request("POST", Url("/audio_query?text=" + UrlEncode(Utf16ToUtf8(text)) + "&speaker=" + id),
              TimeLimit(kVoicevoxQueryTimeoutMs), kMaxAudioQueryBytes),
      [self, &host, url, synthesisUrl, synthesisLimit, speedScale, volumeScale,
       done = std::move(done)](HttpReply reply) mutable {
        if (!reply.reached || reply.status != 200) {
          // The engine answers an unknown style with a client error: the
          // voice went from its list (the text itself is always one it takes).
          SynthesisResult r = reply.reached && (reply.status == 404 || reply.status == 422)
                                  ? Trouble(SpeechTrouble::kVoiceGone, url, "POST /audio_query: HTTP " +
                                                                                std::to_string(reply.status))
                                  : ReplyTrouble(reply, url, "POST /audio_query");
          // Moved out of the closure before the call, since `done` may drop the job and with it
          // the request that owns this callback.
          auto finish = std::move(done);
          finish(std::move(r));
          return;
        }
        HttpRequestSpec spec = Request("POST", synthesisUrl, synthesisLimit, kMaxVoicevoxWavBytes);
        spec.body = AdjustAudioQuery(reply.body, speedScale, volumeScale);
        spec.contentType = "application/json";
        // Empty is AdjustAudioQuery's sign that the reply was no JSON object; an adjusted query
        // always has at least its two members.
        if (spec.body.empty()) {
          auto finish = std::move(done);
          finish(Trouble(SpeechTrouble::kEngineFailed, url, "POST /audio_query: no JSON object"));
          return;
        }
        // Replaces the handle of the request whose answer this is, which
        // the host allows from inside its callback.
        self->request = host.Send(std::move(spec), [url, done = std::move(done)](HttpReply wav) {
          // Starts as kNone, so when ReadWav succeeds the result is already complete, with the
          // samples written straight into r.sound.
          SynthesisResult r;
          if (!wav.reached || wav.status != 200) {
            r = ReplyTrouble(wav, url, "POST /synthesis");
          } else if (!ReadWav(wav.body, r.sound, r.detail)) {
            r.trouble = SpeechTrouble::kEngineFailed;
            r.where = url;
          }
          done(std::move(r));
        });
      });
  return job;
}

}  // namespace tolvesk
