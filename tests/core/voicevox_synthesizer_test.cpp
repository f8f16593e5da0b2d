// The VOICEVOX-type synthesizer over a host that records every request
// whole (method, address, body, type, time limit, bound) and that the test
// answers by hand: the engine's API as its public documentation gives it,
// and what the synthesizer makes of each bad answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel/json_read.h"
#include "platform/text.h"
#include "speech/voicevox_synthesizer.h"

namespace tolvesk {
namespace {

// Nothing here touches a network: Send files the request and returns, and the test later plays the
// engine by calling Answer, Unreached or Reply. The code under test then runs inside that call, so
// each step can be checked in order without threads or waiting.
class RecordingHost final : public NetworkHost {
 public:
  // The flag is shared with the Handle given to the sender, so the test can still read it after
  // the handle is gone.
  struct Record {
    HttpRequestSpec spec;
    std::function<void(HttpReply)> done;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  };
  // The sender's side of a request. Destroying it stands for cancelling, which shows as a false
  // flag in the matching Record.
  struct Handle final : HttpRequest {
    explicit Handle(std::shared_ptr<bool> a) : alive(std::move(a)) {}
    ~Handle() override { *alive = false; }
    std::shared_ptr<bool> alive;
  };

  // Time stands still, so the time limits in a request are only recorded and never run out by
  // themselves.
  std::int64_t NowMs() override { return 0; }
  // Counts the call and drops the callback, so code that relied on a timer would get no further
  // here.
  void SetTimer(std::int64_t, std::function<void()>) override { ++timers; }
  void CancelTimer() override {}
  // Does not call done, so the sender has its handle in hand before an answer can come.
  std::unique_ptr<HttpRequest> Send(HttpRequestSpec spec, std::function<void(HttpReply)> done) override {
    records.push_back({std::move(spec), std::move(done)});
    return std::make_unique<Handle>(records.back().alive);
  }
  std::unique_ptr<WebSocketLink> OpenWebSocket(const std::string&, const std::vector<HttpField>&,
                                               WebSocketHandler&) override {
    return nullptr;
  }

  // Answers the latest request.
  void Answer(int status, std::string body) {
    // An HTTP error status still counts as reached; only Unreached stands for an engine that gave
    // no answer at all.
    HttpReply r;
    r.reached = true;
    r.status = status;
    r.body = std::move(body);
    Reply(std::move(r));
  }
  void Unreached() {
    HttpReply r;
    r.error = "Connection refused";
    Reply(std::move(r));
  }
  // The ASSERT macros return from this helper only, not from the test that called it, so a test
  // goes on after a failure here.
  void Reply(HttpReply r) {
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(*records.back().alive) << "the request was dropped";
    // Moved out before the call because done may send the next request at once. That appends to
    // records, which may move the elements and with them the function being run.
    auto done = std::move(records.back().done);
    done(std::move(r));
  }
  // Needs at least one record. The reference holds only until the next Send or a clear of records.
  const HttpRequestSpec& last() const { return records.back().spec; }

  std::vector<Record> records;
  int timers = 0;
};

// Gives a mono 16-bit PCM file at 24000 Hz with a 44-byte header. Three samples make 6 data bytes,
// a RIFF size of 42 and a file of 50 bytes.
std::string Wav(const std::vector<std::int16_t>& samples) {
  // Writes the lowest byte first, as WAV wants it: 24000 is 0x5DC0 and goes out in four bytes as
  // C0 5D 00 00.
  auto put = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string out = "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36, plus two bytes a sample.
  put(out, static_cast<std::uint32_t>(36 + samples.size() * 2), 4);
  out += "WAVEfmt ";
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, 1, 2);
  put(out, 24000, 4);
  // Bytes per second: 24000 frames of 2 bytes each.
  put(out, 48000, 4);
  put(out, 2, 2);
  put(out, 16, 2);
  out += "data";
  put(out, static_cast<std::uint32_t>(samples.size() * 2), 4);
  for (std::int16_t s : samples) put(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

// Both scales that get changed are 1.0 here, so a value left alone would show. The other members
// are there to prove that they come back untouched.
const char kQuery[] =
    R"({"accent_phrases":[{"moras":[{"text":"コ","vowel":"o"}],"accent":1}],"speedScale":1.0,"pitchScale":0.0,)"
    R"("intonationScale":1.0,"volumeScale":1.0,"prePhonemeLength":0.1,"postPhonemeLength":0.1,)"
    R"("outputSamplingRate":24000,"outputStereo":false,"kana":"コ'"})";

// Lists the styles 2, 0 and 3, which are just the ones Options() chooses, so preparing with those
// options finds each of them.
const char kSpeakers[] =
    R"([{"name":"四国めたん","speaker_uuid":"7ffcb7ce","styles":[{"name":"ノーマル","id":2},{"name":"あまあま","id":0}],)"
    R"("version":"0.14.0"},{"name":"ずんだもん","speaker_uuid":"388f246b","styles":[{"name":"ノーマル","id":3}]}])";

class VoicevoxSynthesizerTest : public ::testing::Test {
 protected:
  // The address ends in a slash on purpose: the expected request addresses have a single one
  // before the path. The three styles differ so that a mix-up of categories would show in the
  // speaker parameter.
  VoicevoxOptions Options() const {
    VoicevoxOptions o;
    o.url = "http://127.0.0.1:50021/";
    o.speakerSystem = 2;
    o.speakerNamed = 3;
    o.speakerAnonymous = 0;
    o.speed = 1.2;
    o.volume = 0.8;
    return o;
  }
  // The caller must keep the returned job, since dropping it cancels the request underway. Only
  // answered_ is cleared, so result_ may still hold an earlier outcome until answered_ is true.
  std::unique_ptr<SynthesisJob> Say(VoicevoxSynthesizer& synth, SpeechCategory category, const std::u16string& text,
                                    double speedUp = 1.0) {
    // Cleared before the call, not after, because Synthesize may answer before it returns, as it
    // does when no voice is chosen.
    answered_ = false;
    return synth.Synthesize(category, text, speedUp, [this](SynthesisResult r) {
      answered_ = true;
      result_ = std::move(r);
    });
  }

  // Belongs to the fixture and so outlives the synthesizers and jobs, which are locals of the test
  // bodies.
  RecordingHost host_;
  bool answered_ = false;
  SynthesisResult result_;
};

// Follows one utterance through both requests. The second is sent from inside the Answer to the
// first, which is why it is already recorded when that call returns.
TEST_F(VoicevoxSynthesizerTest, AQueryThenItsSynthesisGiveTheSound) {
  VoicevoxSynthesizer synth(host_, Options());
  auto job = Say(synth, SpeechCategory::kNamed, u"こんにちは", 1.25);
  ASSERT_EQ(host_.records.size(), 1u);
  EXPECT_EQ(host_.last().method, "POST");
  // Each of the five characters is three bytes in UTF-8, and each byte is escaped: the first
  // character gives %E3%81%93.
  EXPECT_EQ(host_.last().url, "http://127.0.0.1:50021/audio_query?text=%E3%81%93%E3%82%93%E3%81%AB%E3%81%A1%E3%81%AF"
                              "&speaker=3");
  EXPECT_EQ(host_.last().body, "");
  EXPECT_EQ(host_.last().timeoutMs, kVoicevoxQueryTimeoutMs);
  EXPECT_EQ(host_.last().maxReplyBytes, kMaxAudioQueryBytes);
  host_.Answer(200, kQuery);
  ASSERT_FALSE(answered_);

  ASSERT_EQ(host_.records.size(), 2u);
  EXPECT_EQ(host_.last().method, "POST");
  EXPECT_EQ(host_.last().url, "http://127.0.0.1:50021/synthesis?speaker=3");
  EXPECT_EQ(host_.last().contentType, "application/json");
  EXPECT_EQ(host_.last().timeoutMs, kVoicevoxSynthesisTimeoutMs);
  EXPECT_EQ(host_.last().maxReplyBytes, kMaxVoicevoxWavBytes);
  const Json sent = ParseJson(host_.last().body);
  Json expected = ParseJson(kQuery);
  // The configured speed times the speed-up of this call, about 1.5. Written as a product, since
  // the comparison of the numbers is exact.
  expected["speedScale"] = 1.2 * 1.25;
  expected["volumeScale"] = 0.8;
  EXPECT_EQ(sent, expected) << "only the two scales change";

  host_.Answer(200, Wav({5, -5, 7}));
  ASSERT_TRUE(answered_);
  EXPECT_EQ(result_.trouble, SpeechTrouble::kNone) << result_.detail;
  EXPECT_EQ(result_.sound.sampleRate, 24000);
  EXPECT_EQ(result_.sound.samples, (std::vector<std::int16_t>{5, -5, 7}));
  EXPECT_EQ(host_.timers, 0) << "the host's one timer is left alone";
}

TEST_F(VoicevoxSynthesizerTest, EachCategorySpeaksWithItsStyle) {
  VoicevoxSynthesizer synth(host_, Options());
  struct {
    SpeechCategory category;
    const char* speaker;
  } const cases[] = {{SpeechCategory::kSystem, "2"}, {SpeechCategory::kNamed, "3"}, {SpeechCategory::kAnonymous, "0"}};
  // Each job ends with its round while its synthesis is still unanswered, and the next round
  // starts with a new query.
  for (const auto& c : cases) {
    auto job = Say(synth, c.category, u"a");
    EXPECT_EQ(host_.last().url, std::string("http://127.0.0.1:50021/audio_query?text=a&speaker=") + c.speaker);
    host_.Answer(200, kQuery);
    EXPECT_EQ(host_.last().url, std::string("http://127.0.0.1:50021/synthesis?speaker=") + c.speaker);
  }
  VoicevoxOptions none = Options();
  // A negative style means that none is chosen for the category.
  none.speakerAnonymous = -1;
  VoicevoxSynthesizer unset(host_, none);
  const std::size_t before = host_.records.size();
  auto job = Say(unset, SpeechCategory::kAnonymous, u"a");
  // No Answer comes before this check: the trouble is reported from within Synthesize itself.
  ASSERT_TRUE(answered_);
  EXPECT_EQ(result_.trouble, SpeechTrouble::kNoVoiceChosen);
  EXPECT_EQ(host_.records.size(), before) << "nothing is asked of the engine";
}

TEST_F(VoicevoxSynthesizerTest, TheTextIsOneQueryValue) {
  struct {
    std::u16string text;
    std::string encoded;
  } const cases[] = {
      {u"a b&speaker=9#x", "a%20b%26speaker%3D9%23x"},
      {u"-x /etc/passwd", "-x%20%2Fetc%2Fpasswd"},
      {u"100%？", "100%25%EF%BC%9F"},
      {u"A-Z_a.z~0", "A-Z_a.z~0"},
  };
  // Letters, digits and - _ . ~ stay as they are. A space becomes %20 and not a plus, and & = #
  // are escaped so that the text cannot add a parameter or end the query.
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(Utf16ToUtf8(c.text)), c.encoded);
}

// A failed query must end the job without a synthesis request. In the case of the lying WAV, the
// first 40 bytes are kept, up to the data size, which is then given as 0x0FFFFFFF with only two
// bytes behind it.
TEST_F(VoicevoxSynthesizerTest, EachBadAnswerIsATroubleOfItsOwn) {
  struct {
    const char* name;
    void (*query)(RecordingHost&);
    void (*synthesis)(RecordingHost&);  // null: not reached
    SpeechTrouble trouble;
  } const cases[] = {
      {"no engine at the address", [](RecordingHost& h) { h.Unreached(); }, nullptr, SpeechTrouble::kEngineUnreachable},
      {"the query answers 500", [](RecordingHost& h) { h.Answer(500, "Internal Server Error"); }, nullptr,
       SpeechTrouble::kEngineFailed},
      {"the style is not known (422)", [](RecordingHost& h) { h.Answer(422, R"({"detail":"not found"})"); }, nullptr,
       SpeechTrouble::kVoiceGone},
      {"the style is not known (404)", [](RecordingHost& h) { h.Answer(404, ""); }, nullptr, SpeechTrouble::kVoiceGone},
      {"the query is no JSON", [](RecordingHost& h) { h.Answer(200, "{\"speedScale\":"); }, nullptr,
       SpeechTrouble::kEngineFailed},
      {"the query is no object", [](RecordingHost& h) { h.Answer(200, "[1,2]"); }, nullptr,
       SpeechTrouble::kEngineFailed},
      {"the synthesis answers 500", [](RecordingHost& h) { h.Answer(200, kQuery); },
       [](RecordingHost& h) { h.Answer(500, ""); }, SpeechTrouble::kEngineFailed},
      {"the engine went away meanwhile", [](RecordingHost& h) { h.Answer(200, kQuery); },
       [](RecordingHost& h) { h.Unreached(); }, SpeechTrouble::kEngineUnreachable},
      {"the WAV lies", [](RecordingHost& h) { h.Answer(200, kQuery); },
       [](RecordingHost& h) { h.Answer(200, Wav({1, 2, 3}).substr(0, 40) + "\xFF\xFF\xFF\x0F" + "ab"); },
       SpeechTrouble::kEngineFailed},
      {"the WAV is JSON", [](RecordingHost& h) { h.Answer(200, kQuery); },
       [](RecordingHost& h) { h.Answer(200, "{}"); }, SpeechTrouble::kEngineFailed},
  };
  // One synthesizer serves all the cases, so a failed utterance must leave it fit for the next.
  VoicevoxSynthesizer synth(host_, Options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the counts below those of this case alone.
    host_.records.clear();
    auto job = Say(synth, SpeechCategory::kNamed, u"テスト");
    c.query(host_);
    if (c.synthesis != nullptr) {
      ASSERT_EQ(host_.records.size(), 2u);
      c.synthesis(host_);
    } else {
      EXPECT_EQ(host_.records.size(), 1u) << "no synthesis after a failed query";
    }
    ASSERT_TRUE(answered_);
    EXPECT_EQ(result_.trouble, c.trouble);
    // The address is told without the trailing slash of the options, in the form that
    // SpeechTroubleText puts into its message.
    EXPECT_EQ(result_.where, "http://127.0.0.1:50021");
    EXPECT_TRUE(result_.sound.samples.empty());
  }
  EXPECT_EQ(SpeechTroubleText(SpeechTrouble::kEngineUnreachable, "http://127.0.0.1:50021"),
            u"VOICEVOX互換エンジン（http://127.0.0.1:50021）が応答しません。");
}

TEST_F(VoicevoxSynthesizerTest, DroppingTheJobCancelsWhateverRequestIsUnderway) {
  VoicevoxSynthesizer synth(host_, Options());
  auto job = Say(synth, SpeechCategory::kNamed, u"a");
  // The job holds the request's handle, so the flag in the record turns false as soon as the job
  // is gone.
  job.reset();
  EXPECT_FALSE(*host_.records.back().alive);
  job = Say(synth, SpeechCategory::kNamed, u"a");
  // Moves the job on to its second request, so that the next reset has the synthesis to cancel and
  // not the query.
  host_.Answer(200, kQuery);
  job.reset();
  EXPECT_FALSE(*host_.records.back().alive) << "the synthesis";
  EXPECT_FALSE(answered_);
}

// The requests go out one at a time, each sent when the one before is answered: version, speakers,
// then one load for each distinct style. The callback comes once the last load is done.
TEST_F(VoicevoxSynthesizerTest, PreparingAsksForTheVersionTheVoicesAndLoadsEachChosenStyle) {
  VoicevoxOptions options = Options();
  options.speakerAnonymous = 2;  // the same style twice is loaded once
  VoicevoxSynthesizer synth(host_, options);
  bool prepared = false;
  SynthesisResult outcome;
  synth.Prepare([&](const SynthesisResult& r) {
    prepared = true;
    outcome = r;
  });
  ASSERT_EQ(host_.records.size(), 1u);
  EXPECT_EQ(host_.last().method, "GET");
  EXPECT_EQ(host_.last().url, "http://127.0.0.1:50021/version");
  EXPECT_EQ(host_.last().timeoutMs, kVoicevoxListTimeoutMs);
  // The version is a JSON string, so its quotes are part of the body.
  host_.Answer(200, "\"0.14.0\"");
  EXPECT_EQ(host_.last().method, "GET");
  EXPECT_EQ(host_.last().url, "http://127.0.0.1:50021/speakers");
  EXPECT_EQ(host_.last().maxReplyBytes, kMaxVoicevoxListBytes);
  host_.Answer(200, kSpeakers);
  EXPECT_EQ(host_.last().method, "POST");
  EXPECT_EQ(host_.last().url, "http://127.0.0.1:50021/initialize_speaker?speaker=2&skip_reinit=true");
  EXPECT_EQ(host_.last().timeoutMs, kVoicevoxInitializeTimeoutMs);
  // A 204 without a body counts as a style loaded, and the next one is asked for.
  host_.Answer(204, "");
  EXPECT_EQ(host_.last().url, "http://127.0.0.1:50021/initialize_speaker?speaker=3&skip_reinit=true");
  EXPECT_FALSE(prepared);
  host_.Answer(204, "");
  ASSERT_TRUE(prepared);
  EXPECT_EQ(outcome.trouble, SpeechTrouble::kNone);
  // The styles 2, 3 and 2 need two loads, which with the version and the speakers make four
  // requests.
  EXPECT_EQ(host_.records.size(), 4u);
}

// The same status can mean different things by step: a 404 to /version is a failed engine, while a
// 404 to a query is a missing voice. The list that offers only style 2 fails because the options
// also choose 3 and 0.
TEST_F(VoicevoxSynthesizerTest, PreparingTellsWhatIsWrongWithTheEngine) {
  struct {
    const char* name;
    int answers;  // requests answered well before the bad one
    void (*bad)(RecordingHost&);
    SpeechTrouble trouble;
  } const cases[] = {
      {"no engine", 0, [](RecordingHost& h) { h.Unreached(); }, SpeechTrouble::kEngineUnreachable},
      {"/version answers 404: no such engine", 0, [](RecordingHost& h) { h.Answer(404, ""); },
       SpeechTrouble::kEngineFailed},
      {"/speakers is no list", 1, [](RecordingHost& h) { h.Answer(200, "{\"name\":1}"); }, SpeechTrouble::kEngineFailed},
      {"a chosen style is not listed", 1,
       [](RecordingHost& h) { h.Answer(200, R"([{"name":"x","styles":[{"name":"y","id":2}]}])"); },
       SpeechTrouble::kVoiceGone},
      {"loading a style fails", 2, [](RecordingHost& h) { h.Answer(500, ""); }, SpeechTrouble::kEngineFailed},
      {"the engine never answers", 2,
       [](RecordingHost& h) {
         // Built by hand to give another error text than Unreached does. A time-out and a refused
         // connection end as the same trouble.
         HttpReply r;
         r.error = "Operation timed out";
         h.Reply(r);
       },
       SpeechTrouble::kEngineUnreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.records.clear();
    // A new synthesizer for each case, so every preparation starts again from /version.
    VoicevoxSynthesizer synth(host_, Options());
    bool prepared = false;
    SynthesisResult outcome;
    synth.Prepare([&](const SynthesisResult& r) {
      prepared = true;
      outcome = r;
    });
    // Only the first two steps have a good answer here, so answers may be at most 2. With 2, the
    // bad answer meets the first load of a style.
    const char* good[] = {"\"0.14.0\"", kSpeakers};
    for (int i = 0; i < c.answers; ++i) host_.Answer(200, good[i]);
    c.bad(host_);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(outcome.trouble, c.trouble);
    EXPECT_EQ(outcome.where, "http://127.0.0.1:50021");
  }
}

}  // namespace
}  // namespace tolvesk
