// The whole program speaking by itself, on both back ends: a VOICEVOX-type
// engine (the stand-in) chosen in the settings, the chat from the page's
// socket spoken in each category's voice and heard at the tests' own sound
// server in order; Open JTalk reading the chat; fast chat keeping up; the
// engine's bad days, each said on the status line while the next utterance
// goes on; the stop key; and the output of a first start.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/speech_rig.h"
#include "platform/choosers.h"
#include "platform/text.h"
#include "relay/chat_framing.h"
#include "resources/settings_dialog_template.h"
#include "resources/speech_dialog_template.h"
#include "settings/speech_ini.h"
#include "speech/open_jtalk_synthesizer.h"
#include "tests/support/chat_page_client.h"
#include "tests/gui/gui_support.h"
#include "tests/support/pulse_sink.h"
#include "tests/support/voicevox_stand_in.h"

namespace tolvesk {
namespace {

using test::PulseSink;
using test::SoundSegment;

class SpeechProgramTest : public MainDialogFixture {
 protected:
  static void SetUpTestSuite() { sink_ = PulseSink::Shared(); }

  void SetUp() override {
    MainDialogFixture::SetUp();
    if (sink_ == nullptr) GTEST_SKIP() << "no sound server of the test's own: " << PulseSink::SkipReason();
  }
  void TearDown() override {
    page_.Close();
    MainDialogFixture::TearDown();
    engine_.Stop();
  }

  // tolvesk.ini choosing the stand-in, with System, named and anonymous
  // voices 2, 3 and 1.
  void ChooseEngine(const std::string& more = {}) {
    WriteSpeechIni("[speech]\noutput=voicevox\nvoicevox_url=" + engine_.Url() +
                   "\nvoicevox_speaker_system=2\nvoicevox_speaker_named=3\nvoicevox_speaker_anonymous=1\n" + more);
  }

  void ConnectPage() {
    ASSERT_EQ(WhileServing([port = relayPort_] { return ExchangePolicy(port, 10); }),
              std::vector<std::uint8_t>(kPolicyResponse, kPolicyResponse + kPolicyResponseBytes));
    ASSERT_TRUE(page_.Connect(relayPort_));
  }

  void Send(const std::string& user, const std::string& text) {
    ASSERT_TRUE(page_.Send(ChatMessageBytes(user, text, 1300000000123LL)));
  }

  std::int32_t CommentTotal() {
    std::lock_guard<std::mutex> lock(app_->access);
    return app_->store.commentTotal;
  }

  std::u16string Status() {
    std::lock_guard<std::mutex> lock(app_->access);
    return app_->main.statusText;
  }

  bool Synthesized(const std::string& text, int timeoutMs = 15000) {
    return WaitFor(
        [&] {
          for (const SynthesisSeen& s : engine_.syntheses()) {
            if (s.text == text) return true;
          }
          return false;
        },
        timeoutMs);
  }

  // The tones heard since `from` until `quiet` seconds of silence follow
  // the last one (or the bound passes), as synthesis numbers.
  std::vector<int> HeardNumbers(std::int64_t from, double quiet = 1.0, int timeoutMs = 30000) {
    std::vector<SoundSegment> heard;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      gui::RunEvents(200);
      heard = test::FindSegments(sink_->Since(from));
      const double recorded = double(sink_->Position() - from) / PulseSink::kRate;
      const double lastEnd = heard.empty() ? 0 : heard.back().start + heard.back().length;
      if (!heard.empty() && recorded - lastEnd > quiet) break;
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) break;
    }
    std::vector<int> numbers;
    for (const SoundSegment& s : heard) {
      if (s.length < 0.08) continue;  // a sliver at an edge
      int best = 0;
      double bestGap = 1e9;
      for (int n = 1; n <= 20; ++n) {
        const double gap = std::abs(s.frequency - VoicevoxStandIn::ToneHz(n));
        if (gap < bestGap) bestGap = gap, best = n;
      }
      numbers.push_back(bestGap < 60 ? best : -1);
    }
    return numbers;
  }

  // The tones the syntheses of these texts were (0 for a text never
  // synthesized), to compare with what was heard: tones repeat after 20
  // syntheses, so a tone alone does not name its text, but the texts meant
  // give one sequence of tones.
  std::vector<int> TonesOf(const std::vector<std::string>& texts) {
    const std::vector<SynthesisSeen> seen = engine_.syntheses();
    std::vector<int> tones;
    for (const std::string& text : texts) {
      int tone = 0;
      for (const SynthesisSeen& s : seen) {
        if (s.text == text) tone = s.toneHz;
      }
      tones.push_back(tone);
    }
    return tones;
  }
  static std::vector<int> Hz(const std::vector<int>& numbers) {
    std::vector<int> tones;
    for (int n : numbers) tones.push_back(n > 0 ? VoicevoxStandIn::ToneHz(n) : -1);
    return tones;
  }

  static inline PulseSink* sink_ = nullptr;
  VoicevoxStandIn engine_;
  ChatPageConnection page_;
};

TEST_F(SpeechProgramTest, TheEngineChosenInTheSettingsSpeaksEachCategoryInItsVoiceAndIsHeardInOrder) {
  Open();
  // 棒読みちゃん first, as the fixture's tolvesk.ini has it: the notices of
  // the start went there.
  ASSERT_TRUE(WaitFor([&] { return speech_.texts().size() >= 2; }));

  // 設定 → 読み上げ...: the engine, its voices, speed and volume; OK, OK.
  bool chosen = false;
  gui::RunWhen([] { return static_cast<bool>(gui::WindowTitled(u"設定")); }, [&](bool shown) {
    ASSERT_TRUE(shown);
    const gui::Window settings = gui::WindowTitled(u"設定");
    gui::RunWhen([] { return static_cast<bool>(gui::WindowTitled(u"読み上げ")); }, [&](bool open) {
      ASSERT_TRUE(open);
      const gui::Window speech = gui::WindowTitled(u"読み上げ");
      gui::ChooseComboItem(speech, kIdSpeechOutputCombo, 1);
      gui::SetControlText(speech, kIdEngineUrlEdit, Utf8ToUtf16(engine_.Url()));
      gui::Click(speech, kIdEngineVoicesButton);
      ASSERT_TRUE(WaitFor([&] { return gui::ComboItems(speech, kIdVoiceNamedCombo).size() == 4; }));
      // 四国めたん（ノーマル）= 2, （あまあま）= 0, ずんだもん（ノーマル）= 3, （あまあま）= 1.
      gui::ChooseComboItem(speech, kIdVoiceSystemCombo, 0);
      gui::ChooseComboItem(speech, kIdVoiceNamedCombo, 2);
      gui::ChooseComboItem(speech, kIdVoiceAnonymousCombo, 3);
      gui::SetControlText(speech, kIdSpeechSpeedEdit, u"1.5");
      gui::SetControlText(speech, kIdSpeechVolumeEdit, u"0.8");
      gui::Click(speech, IDOK);
      chosen = !gui::WindowTitled(u"読み上げ");
      gui::Click(settings, IDOK);
    });
    gui::Click(settings, kIdSpeechButton);
  });
  gui::Click(Win(), IDC_SETTINGS_BUTTON);
  ASSERT_TRUE(chosen);
  ASSERT_FALSE(gui::WindowTitled(u"設定"));

  // Kept in tolvesk.ini.
  SpeechSettings kept;
  ASSERT_TRUE(LoadSpeechIni((dir_ / "tolvesk.ini").string(), SpeechSettings{}, kept));
  EXPECT_EQ(kept.output, SpeechOutputKind::kVoicevox);
  EXPECT_EQ(kept.voicevoxUrl, engine_.Url());
  EXPECT_EQ(kept.voicevoxSpeakerNamed, 3);
  EXPECT_EQ(kept.speed, 1.5);
  // The chosen styles were loaded ahead.
  ASSERT_TRUE(WaitFor([&] { return engine_.requestsTo("/initialize_speaker").size() >= 3; }));

  const std::int64_t mark = sink_->Position();
  ConnectPage();  // the relay says 接続中。 in the System voice
  ASSERT_TRUE(Synthesized("接続中。"));
  Send("alice", "こんにちは");
  Send("匿名-1a2b3c", "初見です");
  ASSERT_TRUE(WaitFor([&] { return engine_.syntheses().size() >= 3; }, 15000));
  const std::vector<int> heard = HeardNumbers(mark);

  const std::vector<SynthesisSeen> seen = engine_.syntheses();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].text, "接続中。");
  EXPECT_EQ(seen[0].speaker, 2);
  EXPECT_EQ(seen[1].text, "こんにちは");
  EXPECT_EQ(seen[1].speaker, 3);
  EXPECT_EQ(seen[2].text, "初見です");
  EXPECT_EQ(seen[2].speaker, 1);
  for (const SynthesisSeen& s : seen) {
    EXPECT_DOUBLE_EQ(s.speedScale, 1.5);
    EXPECT_DOUBLE_EQ(s.volumeScale, 0.8);
  }
  // The speech server's prefixes are never spoken.
  for (const SeenEngineRequest& r : engine_.requestsTo("/audio_query")) {
    EXPECT_EQ(r.QueryValue("text").find("声("), std::string::npos) << r.QueryValue("text");
  }
  EXPECT_EQ(heard, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(engine_.problems().empty());
  // Nothing more went to 棒読みちゃん.
  EXPECT_EQ(speech_.texts().size(), 2u);
}

TEST_F(SpeechProgramTest, FiftyCommentsInOneSecondKeepTheOneSpokenAndTheFiveNewestAndSayHowManyWereLeftOut) {
  ChooseEngine("queue_limit=5\n");
  Open();
  ConnectPage();
  ASSERT_TRUE(Synthesized("接続中。"));
  // The notice is heard whole before the burst.
  std::int64_t mark = sink_->Position();
  HeardNumbers(mark, 0.5);

  mark = sink_->Position();
  // The first of the burst is long, so that the burst reaches the queue
  // while it is spoken; the rest are short. On a machine so slow that the
  // burst outlasts it, the engine holds the next syntheses until the whole
  // burst is in the list, so that what waits is the same.
  engine_.SetToneMs(8000);
  Send("user1", "c1");
  ASSERT_TRUE(Synthesized("c1"));
  engine_.SetToneMs(300);
  engine_.HoldSyntheses(true);
  // One send per comment, 20 ms apart: all within a second.
  for (int n = 2; n <= 50; ++n) {
    Send("user" + std::to_string(n % 7), "c" + std::to_string(n));
    gui::RunEvents(20);
  }
  EXPECT_TRUE(WaitFor([&] { return CommentTotal() == 50; }, 60000)) << CommentTotal();
  engine_.HoldSyntheses(false);
  ASSERT_TRUE(Synthesized("c50", 40000));
  const std::vector<int> heard = HeardNumbers(mark, 2.0, 40000);
  EXPECT_EQ(Hz(heard), TonesOf({"c1", "c46", "c47", "c48", "c49", "c50"}));
  EXPECT_NE(Status().find(u"44件"), std::u16string::npos) << Utf16ToUtf8(Status());
}

struct BadDay {
  const char* name;
  EngineMode mode;
  const char16_t* said;  // a part of the status text
};

class SpeechProgramBadEngineTest : public SpeechProgramTest, public ::testing::WithParamInterface<BadDay> {};

TEST_P(SpeechProgramBadEngineTest, ABadAnswerIsSaidOnTheStatusLineAndTheNextUtteranceGoesOn) {
  const BadDay day = GetParam();
  ChooseEngine();
  Open();
  ConnectPage();
  ASSERT_TRUE(Synthesized("接続中。"));
  engine_.SetMode(day.mode);
  Send("alice", "one");
  ASSERT_TRUE(WaitFor([&] { return Status().find(day.said) != std::u16string::npos; }, 40000))
      << Utf16ToUtf8(Status());
  engine_.SetMode(EngineMode::kNormal);
  const std::int64_t mark = sink_->Position();
  Send("alice", "two");
  ASSERT_TRUE(Synthesized("two", 40000));
  const std::vector<int> heard = HeardNumbers(mark);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(Hz({heard.back()}), TonesOf({"two"}));
  // Speech plays again: the connection's status is back.
  EXPECT_TRUE(WaitFor([&] { return Status().find(day.said) == std::u16string::npos; }));
}

INSTANTIATE_TEST_SUITE_P(
    Engine, SpeechProgramBadEngineTest,
    ::testing::Values(BadDay{"Down", EngineMode::kDown, u"応答しません"},
                      BadDay{"ServerError", EngineMode::kServerError, u"音声を返しませんでした"},
                      BadDay{"BadJson", EngineMode::kBadJson, u"音声を返しませんでした"},
                      BadDay{"LyingWav", EngineMode::kLyingWav, u"音声を返しませんでした"},
                      BadDay{"NoAnswer", EngineMode::kNoAnswer, u"VOICEVOX互換エンジン"}),
    [](const ::testing::TestParamInfo<BadDay>& info) { return std::string(info.param.name); });

TEST_F(SpeechProgramTest, TextsThatLookLikeOptionsOrCarryControlCharactersAreOnlyText) {
  ChooseEngine();
  Open();
  ConnectPage();
  ASSERT_TRUE(Synthesized("接続中。"));
  Send("alice", "-x /etc/passwd");
  Send("alice", "a\x01\x1b[31mb\x7f");
  Send("alice", "three");
  ASSERT_TRUE(Synthesized("three"));
  ASSERT_TRUE(Synthesized("-x /etc/passwd"));
  for (const SynthesisSeen& s : engine_.syntheses()) {
    for (char c : s.text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << s.text;
  }
  EXPECT_TRUE(engine_.problems().empty());
}

TEST_F(SpeechProgramTest, F9StopsWhatIsSaidAndEmptiesTheQueue) {
  ChooseEngine();
  engine_.SetToneMs(3000);
  Open();
  ConnectPage();
  ASSERT_TRUE(Synthesized("接続中。"));
  std::int64_t mark = sink_->Position();
  HeardNumbers(mark, 0.5);
  mark = sink_->Position();
  Send("alice", "long one");
  Send("alice", "waiting");
  ASSERT_TRUE(Synthesized("long one"));
  // Once it is heard, the key.
  ASSERT_TRUE(WaitFor([&] { return !test::FindSegments(sink_->Since(mark)).empty(); }, 10000));
  const auto pressed = std::chrono::steady_clock::now();
  gui::PressKey(Win(), IDC_COMMENT_LIST, gui::Key::F9);
  EXPECT_EQ(Status(), kSpeechStoppedStatus);
  const std::int64_t at = sink_->PositionAt(pressed);
  ASSERT_TRUE(sink_->WaitForPosition(at + 3 * PulseSink::kRate));
  const std::vector<SoundSegment> after = test::FindSegments(sink_->Since(at + PulseSink::kRate / 2));
  EXPECT_TRUE(after.empty()) << "sound went on after the stop key: " << after.size() << " segments";
  // The window stays: F9 is no way of ending it.
  EXPECT_TRUE(gui::IsVisible(Win()));
}

TEST_F(SpeechProgramTest, OpenJTalkReadsTheChatAloud) {
  if (!IsOpenJTalkInstalled()) {
    GTEST_SKIP() << "Open JTalk with its dictionary and voice is not installed "
                    "(open-jtalk open-jtalk-mecab-naist-jdic hts-voice-nitech-jp-atr503-m001; scripts/install-deps.sh)";
  }
  WriteSpeechIni("[speech]\noutput=openjtalk\n");
  Open();
  // The start's notices are spoken too: let them pass.
  std::int64_t mark = sink_->Position();
  HeardNumbers(mark, 1.0, 20000);
  mark = sink_->Position();
  ConnectPage();
  Send("alice", "こんにちは、今日もよろしくお願いします");
  std::vector<SoundSegment> heard;
  ASSERT_TRUE(WaitFor(
      [&] {
        heard = test::FindSegments(sink_->Since(mark), PulseSink::kRate, 300, 0.3);
        double total = 0;
        for (const SoundSegment& s : heard) total += s.length;
        return total > 1.5;
      },
      30000));
}

// A voice file that is not there is said with its path; on Windows, where
// the program itself is not installed, that is said, with its package.
TEST_F(SpeechProgramTest, OpenJTalkOrItsVoiceFileMissingIsSaid) {
  WriteSpeechIni("[speech]\noutput=openjtalk\nopenjtalk_voice=" + (dir_ / "gone.htsvoice").string() + "\n");
  Open();
  const std::u16string said = FindOpenJTalk().empty() ? u"パッケージ open-jtalk" : u"gone.htsvoice";
  ASSERT_TRUE(WaitFor([&] { return Status().find(said) != std::u16string::npos; }, 20000)) << Utf16ToUtf8(Status());
}

TEST_F(SpeechProgramTest, AFirstStartUsesOpenJTalkWhereInstalledElseTheSpeechServerWithAdvice) {
  std::filesystem::remove(dir_ / "tolvesk.ini");
  {
    MainDialogOptions o = Options();
    o.openJTalkInstalled = [] { return false; };
    dialog_ = std::make_unique<MainDialog>(*app_, o);
    dialog_->Create();
    dialog_->relay()->WaitListening();
    // The advice is the status line's last text of the start, after the
    // relay's guidance.
#ifndef _WIN32
    EXPECT_TRUE(WaitFor([&] {
      return Status().find(u"open-jtalk open-jtalk-mecab-naist-jdic hts-voice-nitech-jp-atr503-m001") !=
             std::u16string::npos;
    })) << Utf16ToUtf8(Status());
#endif
    EXPECT_EQ(app_->speech.output, SpeechOutputKind::kBouyomi);
    // The start's notices go to the speech server.
    EXPECT_TRUE(WaitFor([&] { return speech_.texts().size() >= 2; }));
    dialog_.reset();
  }
  app_ = std::make_unique<AppState>();
  MainDialogOptions o = Options();
  o.openJTalkInstalled = [] { return true; };
  dialog_ = std::make_unique<MainDialog>(*app_, o);
  dialog_->Create();
#ifdef _WIN32
  EXPECT_EQ(app_->speech.output, SpeechOutputKind::kBouyomi);
#else
  EXPECT_EQ(app_->speech.output, SpeechOutputKind::kOpenJTalk);
#endif
  // Nothing is written before the user chooses.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tolvesk.ini"));
}

}  // namespace
}  // namespace tolvesk
