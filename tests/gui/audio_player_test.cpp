// The build's audio player (Qt Multimedia, or winmm under Wine) playing into
// the tests' own PulseAudio server with a null sink, its monitor recorded:
// what a listener would hear, whole, in order and about as long as meant,
// and `done` only once it has been heard.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_player.h"
#include "tests/gui/driver/window_driver.h"
#include "tests/support/own_test_process.h"
#include "tests/support/pulse_sink.h"

namespace tolvesk {
namespace {

using Clock = std::chrono::steady_clock;
using test::PulseSink;
using test::SoundSegment;

PcmSound ToneSound(double frequency, double seconds, int rate = 48000, int channels = 1) {
  PcmSound sound;
  sound.sampleRate = rate;
  sound.channels = channels;
  sound.samples = test::Tone(frequency, seconds, rate, channels);
  return sound;
}

struct Outcome {
  bool called = false;
  int calls = 0;
  std::string error;
  Clock::time_point when{};
};

class AudioPlayerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { sink_ = PulseSink::Shared(); }

  void SetUp() override {
    if (sink_ == nullptr) GTEST_SKIP() << "no sound server of the test's own: " << PulseSink::SkipReason();
    player_ = CreateAudioPlayer();
    // An audio library that looked for a server before ours ran finds it
    // within a few seconds: wait until a short sound plays.
    bool works = false;
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (!works && Clock::now() < end) {
      const Outcome outcome = PlayAndWait(ToneSound(300, 0.02));
      works = outcome.called && outcome.error.empty();
      if (!works) gui::RunEvents(200);
    }
    ASSERT_TRUE(works) << "the player never reached the test's sound server";
    gui::RunEvents(300);  // that sound is gone from the recording
  }

  void TearDown() override { player_.reset(); }

  // Plays `sound` and serves events until `done` (at most `limitMs`).
  Outcome PlayAndWait(PcmSound sound, int limitMs = 10000) {
    auto outcome = std::make_shared<Outcome>();
    player_->Play(std::move(sound), [outcome](const std::string& error) {
      outcome->called = true;
      ++outcome->calls;
      outcome->error = error;
      outcome->when = Clock::now();
    });
    EXPECT_FALSE(outcome->called) << "done came from inside Play";
    gui::WaitFor([&] { return outcome->called; }, limitMs);
    return *outcome;
  }

  // The recording from `from` until `seconds` after `until` has been heard.
  std::vector<SoundSegment> HeardFrom(std::int64_t from, Clock::time_point until, double seconds = 0.4) {
    const std::int64_t to =
        sink_->PositionAt(until) + static_cast<std::int64_t>(seconds * PulseSink::kRate);
    EXPECT_TRUE(sink_->WaitForPosition(to));
    // A dropout of a few tens of milliseconds inside a tone (a loaded
    // machine, Wine's driver) is bridged; a sound cut short, missing or out
    // of order still shows in the segments' lengths, tones and order.
    return test::FindSegments(sink_->Since(from), PulseSink::kRate, 300, 0.06);
  }

  double SecondsAt(std::int64_t from, Clock::time_point when) const {
    return double(sink_->PositionAt(when) - from) / PulseSink::kRate;
  }

  static PulseSink* sink_;
  std::unique_ptr<AudioPlayer> player_;
};

PulseSink* AudioPlayerTest::sink_ = nullptr;

std::string Describe(const std::vector<SoundSegment>& segments) {
  std::string text;
  for (const SoundSegment& s : segments) {
    text += "[" + std::to_string(s.start) + " s, " + std::to_string(s.length) + " s, " +
            std::to_string(static_cast<int>(s.frequency)) + " Hz] ";
  }
  return text;
}

// A tone is heard whole at the sink, as long as it is, in its own pitch,
// in mono and in stereo at the rates the speech engines give (Open JTalk
// 48 kHz, VOICEVOX 24 kHz); and `done` comes once its end has been heard,
// not while the device still plays its tail, nor long after.
TEST_F(AudioPlayerTest, AToneIsHeardWholeAndDoneComesOnceItsEndIsHeard) {
  struct Case {
    int rate;
    int channels;
    double frequency;
    double seconds;
  };
  for (const Case c : {Case{48000, 1, 660, 1.0}, Case{24000, 2, 990, 0.6}, Case{22050, 1, 440, 0.3}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const std::int64_t mark = sink_->Position();
    const Outcome outcome = PlayAndWait(ToneSound(c.frequency, c.seconds, c.rate, c.channels));
    ASSERT_TRUE(outcome.called);
    EXPECT_EQ(outcome.error, "");
    const std::vector<SoundSegment> heard = HeardFrom(mark, outcome.when);
    ASSERT_EQ(heard.size(), 1u) << Describe(heard);
    EXPECT_NEAR(heard[0].length, c.seconds, 0.04) << Describe(heard);
    EXPECT_NEAR(heard[0].frequency, c.frequency, c.frequency * 0.05) << Describe(heard);
    const double end = heard[0].start + heard[0].length;
    const double done = SecondsAt(mark, outcome.when);
    EXPECT_GE(done, end - 0.03) << "done came before the end was heard";
    EXPECT_LE(done, end + 0.3) << "done came long after the end was heard";
    EXPECT_EQ(outcome.calls, 1);
    gui::RunEvents(100);
  }
}

// The next sound started from the previous one's `done`, as the speech
// queue does: both heard, whole and in order, the second right after the
// first.
TEST_F(AudioPlayerTest, TwoSoundsInARowAreHeardWholeAndInOrder) {
  const std::int64_t mark = sink_->Position();
  std::vector<std::string> errors;
  bool second = false;
  Clock::time_point secondDone{};
  player_->Play(ToneSound(500, 0.5), [&](const std::string& error) {
    errors.push_back(error);
    player_->Play(ToneSound(1000, 0.4, 24000), [&](const std::string& e) {
      errors.push_back(e);
      second = true;
      secondDone = Clock::now();
    });
  });
  ASSERT_TRUE(gui::WaitFor([&] { return second; }, 10000));
  EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
  const std::vector<SoundSegment> heard = HeardFrom(mark, secondDone);
  ASSERT_EQ(heard.size(), 2u) << Describe(heard);
  EXPECT_NEAR(heard[0].frequency, 500, 25) << Describe(heard);
  EXPECT_NEAR(heard[1].frequency, 1000, 50) << Describe(heard);
  EXPECT_NEAR(heard[0].length, 0.5, 0.04) << Describe(heard);
  EXPECT_NEAR(heard[1].length, 0.4, 0.04) << Describe(heard);
  EXPECT_LT(heard[1].start - (heard[0].start + heard[0].length), 0.3) << Describe(heard);
}

// Stop ends the sound at once and its `done` never comes; a Play over a
// sound still playing ends that one the same way and plays the new one.
TEST_F(AudioPlayerTest, StopAndANewPlayEndWhatPlaysWithoutItsDone) {
  const std::int64_t mark = sink_->Position();
  int firstDone = 0;
  player_->Play(ToneSound(700, 3.0), [&](const std::string&) { ++firstDone; });
  gui::RunEvents(600);
  const Clock::time_point stopped = Clock::now();
  player_->Stop();
  gui::RunEvents(1500);
  EXPECT_EQ(firstDone, 0);
  std::vector<SoundSegment> heard = HeardFrom(mark, stopped);
  ASSERT_EQ(heard.size(), 1u) << Describe(heard);
  EXPECT_LT(heard[0].start + heard[0].length, SecondsAt(mark, stopped) + 0.3) << Describe(heard);
  EXPECT_LT(heard[0].length, 1.0) << Describe(heard);

  const std::int64_t again = sink_->Position();
  int secondDone = 0;
  player_->Play(ToneSound(700, 3.0), [&](const std::string&) { ++secondDone; });
  gui::RunEvents(400);
  const Outcome replaced = PlayAndWait(ToneSound(1200, 0.3));
  EXPECT_TRUE(replaced.called);
  EXPECT_EQ(replaced.error, "");
  gui::RunEvents(300);
  EXPECT_EQ(secondDone, 0);
  heard = HeardFrom(again, replaced.when);
  ASSERT_EQ(heard.size(), 2u) << Describe(heard);
  EXPECT_NEAR(heard[0].frequency, 700, 35);
  EXPECT_LT(heard[0].length, 1.0) << Describe(heard);
  EXPECT_NEAR(heard[1].frequency, 1200, 60);
  EXPECT_NEAR(heard[1].length, 0.3, 0.04) << Describe(heard);
}

// What the player cannot play is an error from the event loop, never a
// hang and never noise; a sound with no samples is done at once.
TEST_F(AudioPlayerTest, ASoundItCannotPlayIsAnErrorAndAnEmptyOneIsDone) {
  for (const PcmSound& bad : {PcmSound{48000, 3, std::vector<std::int16_t>(300)},
                              PcmSound{0, 1, std::vector<std::int16_t>(300)},
                              PcmSound{-8000, 2, std::vector<std::int16_t>(300)}}) {
    const Outcome outcome = PlayAndWait(bad, 3000);
    EXPECT_TRUE(outcome.called);
    EXPECT_NE(outcome.error, "");
  }
  const Outcome empty = PlayAndWait(PcmSound{48000, 1, {}}, 3000);
  EXPECT_TRUE(empty.called);
  EXPECT_EQ(empty.error, "");
}

// With no sound server at all (none installed, none running), a sound is
// an error from the event loop within moments, never a hang. Checked in a
// process of its own that never had a server: the process running the
// other tests has one. Wine, finding no server, plays into nothing and
// says the sound was played, as winmm does on a machine with its output
// muted; there only the prompt answer is checked (Windows itself answers
// waveOutOpen with "no device", which the player reports).
TEST(AudioPlayerWithoutServerTest, PlayIsAnErrorNotAHang) {
  if (test::EnvironmentValue("TOLVESK_TEST_ALONE") != "no-sound-server") {
    const test::OwnProcessResult alone = test::RunCurrentTestAlone(
        {"TOLVESK_TEST_ALONE=no-sound-server", "PULSE_SERVER=unix:/tmp/tolvesk-no-sound-server/native"});
    ASSERT_TRUE(alone.started);
    EXPECT_TRUE(alone.finished) << alone.output;
    EXPECT_EQ(alone.exitCode, 0) << alone.output;
    EXPECT_NE(alone.output.find("[  PASSED  ] 1 test"), std::string::npos) << alone.output;
    return;
  }
  std::unique_ptr<AudioPlayer> player = CreateAudioPlayer();
  for (int i = 0; i < 2; ++i) {
    bool called = false;
    std::string error;
    player->Play(ToneSound(440, 0.5), [&](const std::string& e) {
      called = true;
      error = e;
    });
    EXPECT_FALSE(called);
    EXPECT_TRUE(gui::WaitFor([&] { return called; }, 10000));
#ifndef _WIN32
    EXPECT_NE(error, "");
#endif
    std::printf("without a sound server: \"%s\"\n", error.c_str());
  }
}

}  // namespace
}  // namespace tolvesk
