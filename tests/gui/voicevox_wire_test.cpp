// The VOICEVOX-type synthesizer over the build's own network host (Qt
// Network on Linux, WinHTTP on Windows) against the engine's stand-in on
// loopback: the requests as the engine reads them, the WAV it answers read
// back, and each of the engine's bad days a trouble of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "channel/json_read.h"
#include "platform/text.h"
#include "platform/web_client.h"
#include "speech/voicevox_synthesizer.h"
#include "tests/support/voicevox_stand_in.h"

namespace tolvesk {
namespace {

// Well above the 2000 ms timeout that Options() sets, so a request the engine never answers ends
// by its own timeout inside this wait.
constexpr int kWaitMs = 15000;

class VoicevoxWireTest : public ::testing::Test {
 protected:
  void SetUp() override { host_ = CreateNetworkHost(); }

  // Each category gets a style number of its own (0, 1 and 3), so the speaker in a request shows
  // which category it was made for. Speed and volume are both away from 1.0, so a scale left at
  // 1.0 would fail the checks.
  VoicevoxOptions Options() const {
    VoicevoxOptions o;
    o.url = engine_.Url();
    o.speakerSystem = 0;
    o.speakerNamed = 1;
    o.speakerAnonymous = 3;
    o.speed = 1.5;
    o.volume = 0.5;
    o.timeoutMs = 2000;
    return o;
  }
  // One synthesis, waited for.
  SynthesisResult Synthesize(VoicevoxSynthesizer& synth, SpeechCategory category, const std::u16string& text) {
    // The callback writes to these two locals by reference while the event loop runs below. If the
    // wait runs out, the expectation fails without stopping the test, and the result comes back as
    // it was default-constructed.
    bool answered = false;
    SynthesisResult result;
    auto job = synth.Synthesize(category, text, 1.0, [&](SynthesisResult r) {
      answered = true;
      result = std::move(r);
    });
    EXPECT_TRUE(RunNetworkEventsUntil([&] { return answered; }, kWaitMs));
    return result;
  }

  VoicevoxStandIn engine_;
  std::unique_ptr<NetworkHost> host_;
};

TEST_F(VoicevoxWireTest, AnUtteranceIsAQueryAndASynthesisOfItsStyle) {
  VoicevoxSynthesizer synth(*host_, Options());
  // The text carries a space, "&" and "=" on purpose: put into the URL unescaped, "&speaker=2"
  // would end the text early and add a second speaker parameter.
  const SynthesisResult r = Synthesize(synth, SpeechCategory::kNamed, u"こんにちは -x &speaker=2");
  ASSERT_EQ(r.trouble, SpeechTrouble::kNone) << r.detail;
  // The length checked below comes to 7200 samples: 0.3 / 1.5 = 0.2 s of speech plus 0.1 s of
  // silence at 24000 Hz, give or take 480 samples (20 ms).
  EXPECT_EQ(r.sound.sampleRate, 24000);
  EXPECT_EQ(r.sound.channels, 1);
  // 300 ms at speedScale 1.5, with the stand-in's 50 ms of silence on either side.
  EXPECT_NEAR(static_cast<double>(r.sound.samples.size()), 24000 * (0.3 / 1.5 + 0.1), 24000 * 0.02);

  const auto queries = engine_.requestsTo("/audio_query");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].method, "POST");
  EXPECT_EQ(queries[0].QueryValue("text"), "こんにちは -x &speaker=2");
  EXPECT_EQ(queries[0].QueryValue("speaker"), "1");
  const auto syntheses = engine_.syntheses();
  ASSERT_EQ(syntheses.size(), 1u);
  EXPECT_EQ(syntheses[0].speaker, 1);
  EXPECT_DOUBLE_EQ(syntheses[0].speedScale, 1.5);
  EXPECT_DOUBLE_EQ(syntheses[0].volumeScale, 0.5);
  EXPECT_TRUE(engine_.problems().empty()) << engine_.problems().front();
  // The engine reads the query JSON as JSON only with its type.
  const auto posts = engine_.requestsTo("/synthesis");
  ASSERT_EQ(posts.size(), 1u);
  // Header names are matched without regard to case, as HTTP requires. A missing header leaves the
  // string empty and fails the comparison.
  std::string type;
  for (const HttpField& h : posts[0].headers) {
    if (EqualsIgnoringAsciiCase(h.name, "Content-Type")) type = h.value;
  }
  EXPECT_EQ(type, "application/json");
  EXPECT_EQ(ParseJson(posts[0].body)["speedScale"], 1.5);
}

TEST_F(VoicevoxWireTest, PreparingLoadsEveryChosenStyle) {
  VoicevoxSynthesizer synth(*host_, Options());
  bool prepared = false;
  SynthesisResult outcome;
  synth.Prepare([&](const SynthesisResult& r) {
    prepared = true;
    outcome = r;
  });
  ASSERT_TRUE(RunNetworkEventsUntil([&] { return prepared; }, kWaitMs));
  EXPECT_EQ(outcome.trouble, SpeechTrouble::kNone) << outcome.detail;
  EXPECT_EQ(engine_.requestsTo("/version").size(), 1u);
  EXPECT_EQ(engine_.requestsTo("/speakers").size(), 1u);
  const auto loads = engine_.requestsTo("/initialize_speaker");
  ASSERT_EQ(loads.size(), 3u);
  for (std::size_t i = 0; i < loads.size(); ++i) {
    EXPECT_EQ(loads[i].method, "POST");
    EXPECT_EQ(loads[i].QueryValue("skip_reinit"), "true");
  }
  // The styles load in the order system, named, anonymous.
  EXPECT_EQ(loads[0].QueryValue("speaker"), "0");
  EXPECT_EQ(loads[1].QueryValue("speaker"), "1");
  EXPECT_EQ(loads[2].QueryValue("speaker"), "3");

  // A style the engine does not list.
  VoicevoxOptions gone = Options();
  gone.speakerNamed = 99;
  VoicevoxSynthesizer other(*host_, gone);
  // Without this reset the next wait would return at once on the first outcome.
  prepared = false;
  other.Prepare([&](const SynthesisResult& r) {
    prepared = true;
    outcome = r;
  });
  ASSERT_TRUE(RunNetworkEventsUntil([&] { return prepared; }, kWaitMs));
  EXPECT_EQ(outcome.trouble, SpeechTrouble::kVoiceGone);
}

TEST_F(VoicevoxWireTest, AStyleGoneFromTheEngineIsToldAsSuch) {
  VoicevoxOptions options = Options();
  options.speakerAnonymous = 99;
  VoicevoxSynthesizer synth(*host_, options);
  const SynthesisResult r = Synthesize(synth, SpeechCategory::kAnonymous, u"こんにちは");
  EXPECT_EQ(r.trouble, SpeechTrouble::kVoiceGone) << r.detail;
  EXPECT_EQ(SpeechTroubleText(r.trouble, r.where),
            u"選んだ声がエンジンにありません。設定の「読み上げ」で選び直してください。");
  // The missing style stops the utterance before any synthesis is requested.
  EXPECT_EQ(engine_.requestsTo("/synthesis").size(), 0u);
}

TEST_F(VoicevoxWireTest, EachBadDayOfTheEngineIsATroubleAndTheNextUtteranceGoesOn) {
  struct {
    const char* name;
    EngineMode mode;
    SpeechTrouble trouble;
  } const cases[] = {
      {"not listening", EngineMode::kDown, SpeechTrouble::kEngineUnreachable},
      {"every answer a 500", EngineMode::kServerError, SpeechTrouble::kEngineFailed},
      {"answers that are no JSON", EngineMode::kBadJson, SpeechTrouble::kEngineFailed},
      {"a WAV whose header lies", EngineMode::kLyingWav, SpeechTrouble::kEngineFailed},
      {"never answers", EngineMode::kNoAnswer, SpeechTrouble::kEngineUnreachable},
  };
  // One synthesizer serves every round, so anything a failure left behind would show in the good
  // utterance after it. The text is also the same throughout: reusing the sound of an earlier good
  // round would hide the next case's trouble.
  VoicevoxSynthesizer synth(*host_, Options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.SetMode(c.mode);
    const SynthesisResult bad = Synthesize(synth, SpeechCategory::kSystem, u"接続中。");
    EXPECT_EQ(bad.trouble, c.trouble) << bad.detail;
    // A failed utterance hands over no partial sound, even when the WAV did arrive but its header
    // was wrong.
    EXPECT_TRUE(bad.sound.samples.empty());
    engine_.SetMode(EngineMode::kNormal);
    const SynthesisResult good = Synthesize(synth, SpeechCategory::kSystem, u"接続中。");
    EXPECT_EQ(good.trouble, SpeechTrouble::kNone) << good.detail;
  }
}

}  // namespace
}  // namespace tolvesk
