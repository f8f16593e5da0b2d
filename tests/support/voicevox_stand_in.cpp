/*
 * Plays a speech engine over HTTP on a loopback port, answering with made-up speakers, queries and
 * WAV tones, and keeps what it was asked for the tests to check. One thread runs AcceptLoop, which
 * also opens and closes the listener as the mode asks and starts a thread running Serve for a
 * connection it accepts. Serve reads a request, records it, applies mode, delay and hold, and
 * sends what AnswerFor builds. Mode, settings and records are shared under mutex_; cv_ announces
 * new requests, syntheses and listener changes. Stop ends the accept thread before it collects the
 * connection threads.
 */
#include "tests/support/voicevox_stand_in.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/support/stand_in_http.h"

namespace tolvesk {
namespace {

// The HTTP reading the stand-ins share.
using namespace stand_in;
// Both the rate the audio query reports and the rate of the WAV made; a different
// outputSamplingRate sent back by the client changes nothing.
constexpr int kSampleRate = 24000;
constexpr double kPi = 3.14159265358979323846;

// Turns '+' into a space and %XX into its byte, so "%41" gives 4 * 16 + 1 = 65, 'A'. An escape
// that is cut short or not hexadecimal stays in the text as it came.
std::string PercentDecode(std::string_view text) {
  std::string out;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits at '&' and '=' before decoding, so an escaped %26 or %3D stays part of its name or value.
// Empty pairs are dropped, and a name without '=' gets an empty value.
std::vector<HttpField> DecodeQuery(const std::string& query) {
  std::vector<HttpField> fields;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      fields.push_back(eq == std::string::npos
                           ? HttpField{PercentDecode(pair), ""}
                           : HttpField{PercentDecode(pair.substr(0, eq)), PercentDecode(pair.substr(eq + 1))});
    }
    start = end + 1;
  }
  return fields;
}

// Writes the lowest byte first: 24000 is 0x5DC0, so in 4 bytes it becomes C0 5D 00 00.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 422: return "Unprocessable Entity";
    default: return "Internal Server Error";
  }
}

// The query JSON the engine makes of a text, cut down to the fields a
// client reads or sets, with the text itself kept in "kana" (the engine
// puts its reading there).
nlohmann::json AudioQueryFor(const std::string& text) {
  // One fixed mora stands for whatever text was asked; the text itself travels only in "kana".
  nlohmann::json mora = {{"text", "ア"}, {"consonant", nullptr}, {"consonant_length", nullptr},
                         {"vowel", "a"}, {"vowel_length", 0.1}, {"pitch", 5.5}};
  // The explicit array() calls matter: the library turns a plain braced list into an object when
  // its elements all look like name and value pairs.
  return {{"accent_phrases", nlohmann::json::array({{{"moras", nlohmann::json::array({mora})},
                                                      {"accent", 1},
                                                      {"pause_mora", nullptr},
                                                      {"is_interrogative", false}}})},
          {"speedScale", 1.0},
          {"pitchScale", 0.0},
          {"intonationScale", 1.0},
          {"volumeScale", 1.0},
          {"prePhonemeLength", 0.1},
          {"postPhonemeLength", 0.1},
          {"pauseLength", nullptr},
          {"pauseLengthScale", 1.0},
          {"outputSamplingRate", kSampleRate},
          {"outputStereo", false},
          {"kana", text}};
}

}  // namespace

// Style ids are unique across the speakers, since requests name a style by its id alone.
std::vector<EngineSpeaker> DefaultEngineSpeakers() {
  return {
      {"四国めたん", "7ffcb7ce-00ec-4bdc-82cd-45a8889e43ff", {{"ノーマル", 2}, {"あまあま", 0}}},
      {"ずんだもん", "388f246b-8c41-4ac1-8e2d-5d79f3ff56d9", {{"ノーマル", 3}, {"あまあま", 1}}},
  };
}

std::string SeenEngineRequest::QueryValue(const std::string& name) const {
  for (const HttpField& f : query) {
    if (f.name == name) return f.value;
  }
  return {};
}

// Tells a missing parameter from an empty one, which QueryValue cannot; an audio_query with an
// empty text is accepted because of this.
bool SeenEngineRequest::HasQuery(const std::string& name) const {
  return std::any_of(query.begin(), query.end(), [&](const HttpField& f) { return f.name == name; });
}

// Builds the plain 44-byte header and the samples after it. `samples` holds the values of all
// channels, interleaved, so its size times 2 is the data size whatever the channel count.
std::string PcmWavFile(int sampleRate, int channels, const std::vector<std::int16_t>& samples) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  // RIFF's size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  PutLe(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);  // PCM
  PutLe(out, static_cast<std::uint32_t>(channels), 2);
  PutLe(out, static_cast<std::uint32_t>(sampleRate), 4);
  // Bytes a second, then bytes a frame: 24000 Hz mono gives 48000 and 2.
  PutLe(out, static_cast<std::uint32_t>(sampleRate * channels * 2), 4);
  PutLe(out, static_cast<std::uint32_t>(channels * 2), 2);
  PutLe(out, 16, 2);
  out += "data";
  PutLe(out, dataBytes, 4);
  for (std::int16_t s : samples) PutLe(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

std::vector<std::int16_t> ToneSamples(int sampleRate, int hz, int ms, double amplitude) {
  // 500 ms at 24000 Hz gives 12000 samples; a negative length counts as 0 and gives none.
  const std::size_t n = static_cast<std::size_t>(sampleRate) * static_cast<std::size_t>(std::max(ms, 0)) / 1000;
  std::vector<std::int16_t> samples(n);
  // The clamp keeps every rounded sample within 16 bits, however loud the volume asked for.
  const double peak = std::clamp(amplitude, 0.0, 1.0) * 32767.0;
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<std::int16_t>(std::lround(peak * std::sin(2 * kPi * hz * static_cast<double>(i) / sampleRate)));
  }
  return samples;
}

// Gives neighbouring syntheses different pitches, so that a recording shows which one is heard: 1
// is 400 Hz, 2 is 550, 20 is 3250, and 21 starts again at 400. Numbers below 1 count as 1.
int VoicevoxStandIn::ToneHz(int number) { return 400 + 150 * ((std::max(number, 1) - 1) % 20); }

// The port is noted before the accept thread starts, so reopening the listener binds the same one.
// When the listener cannot be opened no thread starts, and Stop finds nothing to join.
VoicevoxStandIn::VoicevoxStandIn() : speakers_(DefaultEngineSpeakers()) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenListener()) return;
  port_ = listener_.LocalPort();
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

VoicevoxStandIn::~VoicevoxStandIn() { Stop(); }

std::string VoicevoxStandIn::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The caller holds mutex_. The members change only once the new socket listens, so a failed
// attempt leaves them as they were and AcceptLoop tries again on its next round.
bool VoicevoxStandIn::OpenListener() {
  Socket s = Socket::CreateTcp();
  // Bind reuses the address, so the port is ours again after kDown.
  if (!s.Valid() || !s.Bind("127.0.0.1", port_) || !s.Listen(64)) return false;
  listener_ = std::move(s);
  listening_ = true;
  return true;
}

// Waiting on cv_ lets go of the mutex, which AcceptLoop needs to act on the new mode. The wait
// ends early on Stop and gives up after 5 s.
void VoicevoxStandIn::SetMode(EngineMode mode) {
  std::unique_lock<std::mutex> lock(mutex_);
  mode_ = mode;
  // The accept loop closes or opens the listener; the mode holds once it has.
  cv_.wait_for(lock, std::chrono::seconds(5),
               [&] { return stopped_ || listening_ == (mode_ != EngineMode::kDown); });
}

void VoicevoxStandIn::SetSpeakers(std::vector<EngineSpeaker> speakers) {
  std::lock_guard<std::mutex> lock(mutex_);
  speakers_ = std::move(speakers);
}

void VoicevoxStandIn::SetToneMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  toneMs_ = ms;
}

void VoicevoxStandIn::SetPadMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  padMs_ = ms;
}

// Read when a synthesis request arrives, so requests already waiting keep the delay they began
// with.
void VoicevoxStandIn::SetSynthesisDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  synthesisDelayMs_ = ms;
}

// Needs no notification: a waiting connection looks at the flag again after each kPollMs wait.
void VoicevoxStandIn::HoldSyntheses(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  synthesesHeld_ = hold;
}

std::vector<SeenEngineRequest> VoicevoxStandIn::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Compares with the path alone; the query string was split off before the request was recorded.
std::vector<SeenEngineRequest> VoicevoxStandIn::requestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SeenEngineRequest> out;
  for (const SeenEngineRequest& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<SynthesisSeen> VoicevoxStandIn::syntheses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return syntheses_;
}

std::vector<std::string> VoicevoxStandIn::problems() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

// `done` runs with mutex_ held, so it must read the members directly: calling requests() or
// another locking method from it would deadlock. It is looked at again when cv_ is notified and
// once more at the timeout.
bool VoicevoxStandIn::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, done);
}

bool VoicevoxStandIn::WaitForSyntheses(std::size_t n, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return syntheses_.size() >= n; }, timeout);
}

bool VoicevoxStandIn::Down() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_ == EngineMode::kDown;
}

bool VoicevoxStandIn::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

// Only the first call does the work. The accept thread is joined first, as it alone adds to
// connectionThreads_; after that the list is final.
void VoicevoxStandIn::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    cv_.notify_all();
  }
  // Every thread looks at the flag between short waits, so none needs waking.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connectionThreads_);
    listener_.Close();
    listening_ = false;
  }
  // Joined without the lock, because the connection threads take mutex_ themselves to see that
  // they should stop.
  for (std::thread& t : threads) t.join();
}

// While this thread runs it alone opens and closes listener_, which is why it can wait and accept
// on it without the lock. Other threads only change mode_ and wait for listening_ to follow.
void VoicevoxStandIn::AcceptLoop() {
  for (;;) {
    bool listening;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      const bool wanted = mode_ != EngineMode::kDown;
      if (wanted != listening_) {
        if (wanted) {
          OpenListener();
        } else {
          listener_.Close();
          listening_ = false;
        }
        cv_.notify_all();
      }
      listening = listening_;
    }
    if (!listening) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      continue;
    }
    if (!listener_.WaitReadable(kPollMs)) continue;
    Socket client = listener_.Accept();
    if (!client.Valid()) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Stop may have begun during the accept; such a connection gets no thread.
    if (stopped_) return;
    // Finished threads stay in the list until Stop joins them.
    connectionThreads_.emplace_back([this, c = std::move(client)]() mutable { Serve(std::move(c)); });
  }
}

// Serves one connection, request after request. `buffered` outlives the loop's rounds, so bytes
// that came in behind one request begin the next.
void VoicevoxStandIn::Serve(Socket client) {
  std::string buffered;
  // A stopped engine's connections end with it, kept-alive ones too.
  const auto stop = [this] { return Stopping() || Down(); };
  for (;;) {
    RequestHead head;
    std::string body, problem;
    if (!ReadRequestHead(client, buffered, stop, head, problem) ||
        !ReadRequestBody(client, buffered, head, stop, body, problem)) {
      // An empty `problem` means the client went or the engine stopped, which is no misuse worth
      // recording.
      if (!problem.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        problems_.push_back(problem);
      }
      return;
    }
    SeenEngineRequest request;
    request.method = std::move(head.method);
    const std::size_t q = head.target.find('?');
    request.path = head.target.substr(0, q);
    if (q != std::string::npos) request.query = DecodeQuery(head.target.substr(q + 1));
    request.headers = std::move(head.headers);
    request.body = std::move(body);
    EngineMode mode;
    int delayMs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before any delay, hold or refusal, so a test can wait for a request that is still
      // unanswered. The mode is taken under the same lock, and a later SetMode does not change
      // this answer.
      requests_.push_back(request);
      mode = mode_;
      delayMs = request.path == "/synthesis" ? synthesisDelayMs_ : 0;
      cv_.notify_all();
    }
    if (mode == EngineMode::kDown) return;
    if (mode == EngineMode::kNoAnswer) {
      // Held until the client gives up or the stand-in stops.
      while (!Stopping()) {
        // Serves as the pause between looks at the flag and as the check for a client that hung
        // up.
        if (ReceiveSome(client, buffered, kPollMs) == Received::kGone) return;
      }
      return;
    }
    // Sleeps in steps so that Stop is noticed soon; a delay of 50 ms becomes three steps, 60 ms.
    for (int waited = 0; waited < delayMs && !Stopping(); waited += kPollMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        // Leaves the hold loop, at once for paths other than /synthesis. What the client sends
        // meanwhile is kept in `buffered`.
        if (!synthesesHeld_ || request.path != "/synthesis") break;
      }
      if (ReceiveSome(client, buffered, kPollMs) == Received::kGone) return;
    }
    // AnswerFor takes mutex_ itself, so it is called without it. A synthesis counts in syntheses()
    // only from here: while delayed or held it shows in requests() alone.
    const Answer answer = AnswerFor(request, mode);
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonOf(answer.status) + "\r\n";
    if (!answer.contentType.empty()) reply += "Content-Type: " + answer.contentType + "\r\n";
    reply += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    // The connection is kept open unless the client's header is exactly "close", in either case.
    const bool closeAfter = SameText(HeaderValue(request.headers, "Connection"), "close");
    if (closeAfter) reply += "Connection: close\r\n";
    reply += "\r\n" + answer.body;
    if (!client.SendAll(reply) || closeAfter) return;
  }
}

// Picks the answer by path and notes a client's misuse in problems_. The lock is held throughout,
// so the lambdas touch the members directly. kServerError comes before everything else, so a
// synthesis failed that way is neither numbered nor recorded.
VoicevoxStandIn::Answer VoicevoxStandIn::AnswerFor(const SeenEngineRequest& request, EngineMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode == EngineMode::kServerError) return {500, "text/plain", "Internal Server Error"};
  // Gives the style's id, or -1 when the text is not a plain number of up to 9 digits (which
  // std::stoi can always hold) or no speaker has that style.
  const auto knownStyle = [&](const std::string& text) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return -1;
    }
    const int id = std::stoi(text);
    for (const EngineSpeaker& s : speakers_) {
      for (const EngineStyle& st : s.styles) {
        if (st.id == id) return id;
      }
    }
    return -1;
  };
  const auto wantPost = [&]() {
    if (request.method == "POST") return true;
    problems_.push_back(request.method + " " + request.path);
    return false;
  };
  if (request.path == "/version") {
    if (request.method != "GET") return {405, "application/json", "{\"detail\":\"Method Not Allowed\"}"};
    return {200, "application/json", "\"0.14.0-standin\""};
  }
  if (request.path == "/speakers") {
    if (request.method != "GET") return {405, "application/json", "{\"detail\":\"Method Not Allowed\"}"};
    // Status 200 with JSON cut off in the middle, so the client's parser has to fail rather than
    // its status check.
    if (mode == EngineMode::kBadJson) return {200, "application/json", "[{\"name\": \"四国めたん\", \"styles\": [{"};
    nlohmann::json list = nlohmann::json::array();
    for (const EngineSpeaker& s : speakers_) {
      nlohmann::json styles = nlohmann::json::array();
      for (const EngineStyle& st : s.styles) styles.push_back({{"name", st.name}, {"id", st.id}, {"type", "talk"}});
      list.push_back({{"name", s.name}, {"speaker_uuid", s.uuid}, {"styles", styles}, {"version", "0.14.0"},
                      {"supported_features", {{"permitted_synthesis_morphing", "SELF_ONLY"}}}});
    }
    return {200, "application/json", list.dump()};
  }
  if (request.path == "/initialize_speaker") {
    if (!wantPost()) return {405, "application/json", "{\"detail\":\"Method Not Allowed\"}"};
    if (knownStyle(request.QueryValue("speaker")) < 0) {
      problems_.push_back("initialize_speaker of an unknown style: " + request.QueryValue("speaker"));
      return {422, "application/json", "{\"detail\":\"unknown style\"}"};
    }
    return {204, "", ""};
  }
  if (request.path == "/audio_query") {
    if (!wantPost()) return {405, "application/json", "{\"detail\":\"Method Not Allowed\"}"};
    if (!request.HasQuery("text") || knownStyle(request.QueryValue("speaker")) < 0) {
      problems_.push_back("audio_query without a text or with an unknown style: " + request.QueryValue("speaker"));
      return {422, "application/json", "{\"detail\":[{\"msg\":\"field required\"}]}"};
    }
    if (mode == EngineMode::kBadJson) return {200, "application/json", "{\"accent_phrases\": [{\"moras\""};
    return {200, "application/json", AudioQueryFor(request.QueryValue("text")).dump()};
  }
  if (request.path == "/synthesis") {
    if (!wantPost()) return {405, "application/json", "{\"detail\":\"Method Not Allowed\"}"};
    const int speaker = knownStyle(request.QueryValue("speaker"));
    // With exceptions turned off, a body that does not parse comes back as a discarded value,
    // checked next.
    const nlohmann::json query = nlohmann::json::parse(request.body, nullptr, false);
    // rfind from position 0 tests the beginning only, so "application/json; charset=utf-8" passes
    // too.
    if (speaker < 0 || query.is_discarded() || !query.is_object() ||
        HeaderValue(request.headers, "Content-Type").rfind("application/json", 0) != 0) {
      problems_.push_back("synthesis without a query JSON or with an unknown style: " + request.QueryValue("speaker"));
      return {422, "application/json", "{\"detail\":[{\"msg\":\"value is not a valid dict\"}]}"};
    }
    SynthesisSeen seen;
    // Counted under the lock, so simultaneous syntheses get different numbers, in the order
    // answered; refused ones use none up.
    seen.number = static_cast<int>(syntheses_.size()) + 1;
    seen.speaker = speaker;
    seen.text = query.value("kana", std::string());
    seen.speedScale = query.value("speedScale", 1.0);
    seen.volumeScale = query.value("volumeScale", 1.0);
    seen.toneHz = ToneHz(seen.number);
    syntheses_.push_back(seen);
    cv_.notify_all();
    // The floor keeps a speed of zero or less from dividing by zero: a 500 ms tone lasts 250 ms at
    // speed 2 and 5000 ms at speed 0.
    const double speed = seen.speedScale > 0.1 ? seen.speedScale : 0.1;
    const int ms = static_cast<int>(std::lround(toneMs_ / speed));
    // Silence before and after the tone, not scaled by the speed: 100 ms is 2400 zero samples at
    // each end.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kSampleRate * padMs_ / 1000), 0);
    const std::vector<std::int16_t> tone = ToneSamples(kSampleRate, seen.toneHz, ms, 0.4 * seen.volumeScale);
    samples.insert(samples.end(), tone.begin(), tone.end());
    samples.resize(samples.size() + static_cast<std::size_t>(kSampleRate * padMs_ / 1000), 0);
    std::string wav = PcmWavFile(kSampleRate, 1, samples);
    if (mode == EngineMode::kLyingWav) {
      // The data chunk claims a second more than follows; RIFF's size too.
      const std::uint32_t claimed = static_cast<std::uint32_t>(wav.size() - 44 + kSampleRate * 2);
      std::string riff, data;
      PutLe(riff, 36 + claimed, 4);
      PutLe(data, claimed, 4);
      // The size fields sit at offsets 4 and 40 of the header PcmWavFile writes. Four bytes
      // replace four, so the reply's Content-Length still matches what is sent.
      wav.replace(4, 4, riff);
      wav.replace(40, 4, data);
    }
    return {200, "audio/wav", wav};
  }
  // An unknown path is answered but not noted in problems_; it shows only among the recorded
  // requests.
  return {404, "application/json", "{\"detail\":\"Not Found\"}"};
}

}  // namespace tolvesk
