// The queue of the outputs Tolvesk plays itself, on a fake clock with a
// fake synthesizer and a fake player that the test answers by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "speech/played_speech_output.h"

namespace tolvesk {
namespace {

// Records what it is asked for and answers when the test says so. The job given to the output and
// the recorded request share one flag, so the request shows whether the output still holds the
// job; destroying the job is how a synthesis is cancelled here.
struct FakeSynthesizer final : Synthesizer {
  struct Request {
    SpeechCategory category;
    std::u16string text;
    double speedUp;
    std::function<void(SynthesisResult)> done;
    std::shared_ptr<bool> alive;
    bool answered = false;
  };
  struct Job final : SynthesisJob {
    explicit Job(std::shared_ptr<bool> a) : alive(std::move(a)) {}
    ~Job() override { *alive = false; }
    std::shared_ptr<bool> alive;
  };

  std::unique_ptr<SynthesisJob> Synthesize(SpeechCategory category, const std::u16string& text, double speedUp,
                                           std::function<void(SynthesisResult)> done) override {
    requests.push_back({category, text, speedUp, std::move(done), std::make_shared<bool>(true)});
    auto job = std::make_unique<Job>(requests.back().alive);
    // The failure is reported before the job is returned, so the output gets its answer while it
    // has no job in hand yet. The request is marked answered first and does not count as open.
    if (failAtOnce != SpeechTrouble::kNone) {
      requests.back().answered = true;
      SynthesisResult r;
      r.trouble = failAtOnce;
      requests.back().done(std::move(r));
    }
    return job;
  }

  // Answers every request still open whose job lives: a sound whose one
  // sample is the text's number, or the trouble.
  int AnswerAll(SpeechTrouble trouble = SpeechTrouble::kNone, int most = 1 << 30) {
    int answered = 0;
    // The size is read again on each pass because an answer can make the output ask for the next
    // utterance at once. That request joins the end of the list and is answered in the same call,
    // unless `most` is reached.
    for (std::size_t i = 0; i < requests.size() && answered < most; ++i) {
      if (requests[i].answered || !*requests[i].alive) continue;
      requests[i].answered = true;
      SynthesisResult r;
      r.trouble = trouble;
      r.where = "http://127.0.0.1:50021";
      if (trouble == SpeechTrouble::kNone) {
        r.sound.sampleRate = 24000;
        r.sound.channels = 1;
        // The text has to be a number that fits a 16-bit sample, so tests with other words answer
        // with a trouble instead. The number comes out again in FakePlayer's `played`, which tells
        // a test which utterance was heard.
        r.sound.samples = {static_cast<std::int16_t>(std::stoi(Utf16ToUtf8(requests[i].text)))};
      }
      requests[i].done(std::move(r));
      ++answered;
    }
    return answered;
  }
  // Stops after one answer, so that the request made in response to it stays open and can be given
  // a different one.
  void AnswerFirst(SpeechTrouble trouble) { AnswerAll(trouble, 1); }
  std::size_t Open() const {
    std::size_t n = 0;
    for (const Request& r : requests) n += !r.answered && *r.alive;
    return n;
  }

  std::vector<Request> requests;
  SpeechTrouble failAtOnce = SpeechTrouble::kNone;
};

// Keeps the completion callback instead of calling it, so a sound lasts until the test calls
// Finish. Stop forgets the callback without calling it: a stopped sound does not report its end.
struct FakePlayer final : AudioPlayer {
  void Play(PcmSound sound, std::function<void(const std::string&)> done) override {
    played.push_back(sound.samples.empty() ? -1 : sound.samples[0]);
    done_ = std::move(done);
  }
  void Stop() override {
    ++stops;
    done_ = nullptr;
  }
  // The sound playing now has been heard.
  void Finish(const std::string& error = {}) {
    ASSERT_TRUE(done_) << "nothing plays";
    // The callback is taken out before it runs because it may start the next sound, and Play then
    // stores a new callback in done_. Clearing done_ after the call would lose that one, and the
    // player would look idle.
    auto done = std::move(done_);
    done_ = nullptr;
    done(error);
  }
  bool busy() const { return static_cast<bool>(done_); }

  std::vector<int> played;
  int stops = 0;
  std::function<void(const std::string&)> done_;
};

class PlayedSpeechOutputTest : public ::testing::Test {
 protected:
  PlayedSpeechOutputTest() {
    PlayedSpeechOutput::Hooks hooks;
    hooks.wake = [this] { ++wakes_; };
    hooks.status = [this](const std::u16string& s) { statuses_.push_back(Utf16ToUtf8(s)); };
    hooks.nowMs = [this] { return now_; };
    output_ = std::make_unique<PlayedSpeechOutput>(synth_, player_, std::move(hooks));
  }

  // A comment said and the user-interface thread's posted call run.
  void Comment(int n, SpeechCategory category = SpeechCategory::kNamed) {
    output_->Say({category, u"声(2)", AsciiToUtf16(std::to_string(n))});
    output_->TakeInbox();
  }

  FakeSynthesizer synth_;
  FakePlayer player_;
  std::int64_t now_ = 1000;
  int wakes_ = 0;
  std::vector<std::string> statuses_;
  // Declared last so that it is destroyed first: it stops the player and drops its jobs on the way
  // out, while both fakes still exist.
  std::unique_ptr<PlayedSpeechOutput> output_;
};

// Number 1 plays and is not among the waiting. Once five wait, each new comment pushes out the
// oldest waiting one, even if its sound is ready: of the 49 comments from 2 to 50 the last five
// stay, and 2 to 45, which is 44, are left out.
TEST_F(PlayedSpeechOutputTest, FiftyCommentsInOneSecondWithALimitOfFive) {
  output_->SetQueueLimit(5);
  Comment(1);
  synth_.AnswerAll();  // the engine answers at once
  ASSERT_EQ(player_.played, std::vector<int>{1});
  for (int n = 2; n <= 50; ++n) {
    now_ += 20;
    Comment(n);
    synth_.AnswerAll();  // the one ahead is ready while the first plays
  }
  EXPECT_EQ(output_->Waiting(), 5u);
  EXPECT_EQ(player_.stops, 0) << "the one being spoken finishes";
  EXPECT_TRUE(statuses_.empty()) << "nothing is said about it before the burst is heard";

  for (int i = 0; i < 5; ++i) {
    player_.Finish();
    synth_.AnswerAll();
  }
  player_.Finish();
  EXPECT_EQ(player_.played, (std::vector<int>{1, 46, 47, 48, 49, 50}));
  EXPECT_EQ(statuses_, std::vector<std::string>{"読み上げが追いつかないため、44件を読み上げませんでした。"});
  EXPECT_EQ(output_->LeftOutTotal(), 44);
  EXPECT_EQ(output_->Waiting(), 0u);
  EXPECT_FALSE(output_->Playing());
  // Of the 49 synthesized ahead or waiting, the ones left out were dropped:
  // only one synthesis ran ahead at a time.
  EXPECT_EQ(synth_.Open(), 0u);
}

TEST_F(PlayedSpeechOutputTest, WhatWaitsWithinTheLimitIsAllSaidInOrder) {
  struct {
    const char* name;
    int limit;
    int comments;
    // An empty list stands for all of the case's comments in order; a limit of 0 means no limit.
    // With a limit of one, 1 plays, 3 takes the place of 2 and 4 the place of 3, so two are left
    // out.
    std::vector<int> heard;
    long long leftOut;
  } const cases[] = {
      {"below the limit", 5, 4, {1, 2, 3, 4}, 0},
      {"the limit exactly: one plays, five wait", 5, 6, {1, 2, 3, 4, 5, 6}, 0},
      {"one past it", 5, 7, {1, 3, 4, 5, 6, 7}, 1},
      {"a limit of one", 1, 4, {1, 4}, 2},
      {"no limit", 0, 30, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    player_.played.clear();
    statuses_.clear();
    output_->SetQueueLimit(c.limit);
    const long long before = output_->LeftOutTotal();
    Comment(1);
    synth_.AnswerAll();
    for (int n = 2; n <= c.comments; ++n) Comment(n);
    while (player_.busy()) {
      synth_.AnswerAll();
      player_.Finish();
      synth_.AnswerAll();
    }
    std::vector<int> heard = c.heard;
    if (heard.empty()) {
      for (int n = 1; n <= c.comments; ++n) heard.push_back(n);
    }
    EXPECT_EQ(player_.played, heard);
    EXPECT_EQ(output_->LeftOutTotal() - before, c.leftOut);
    EXPECT_EQ(statuses_.size(), c.leftOut > 0 ? 1u : 0u);
    now_ += 60000;  // the next case is a burst of its own
  }
}

// The number shown is the burst's running total, not what was added since the last message: 7 are
// left out first, then 10 and 11 make it 9, and after the gap the count begins again and reaches
// 3. LeftOutTotal adds up the bursts: 7 + 2 + 3 = 12.
TEST_F(PlayedSpeechOutputTest, TheCountLeftOutIsShownOncePerBurst) {
  output_->SetQueueLimit(2);
  Comment(1);
  synth_.AnswerAll();
  for (int n = 2; n <= 10; ++n) Comment(n);  // 2 to 8 left out, 9 synthesized
  player_.Finish();
  synth_.AnswerAll();                          // 9 starts: the count is shown; 10 is ready
  for (int n = 11; n <= 13; ++n) {
    now_ += 1000;                              // the burst goes on: 10 and 11 left out
    Comment(n);
  }
  player_.Finish();
  synth_.AnswerAll();                          // 12 starts: the burst's total; 13 is ready
  now_ += kLeftOutBurstGapMs + 1;              // a new burst: 13, 14, 15 left out
  for (int n = 14; n <= 17; ++n) Comment(n);
  while (player_.busy()) {
    player_.Finish();
    synth_.AnswerAll();
  }
  EXPECT_EQ(statuses_, (std::vector<std::string>{
                           "読み上げが追いつかないため、7件を読み上げませんでした。",
                           "読み上げが追いつかないため、9件を読み上げませんでした。",
                           "読み上げが追いつかないため、3件を読み上げませんでした。",
                       }));
  EXPECT_EQ(output_->LeftOutTotal(), 12);
}

// The speed is set when an utterance's synthesis starts, from how many wait
// behind it then: 1 and 2 alone, 3 with two behind, and 4, which becomes the
// front when 3 is left out of a full queue, with four behind.
TEST_F(PlayedSpeechOutputTest, TheVoiceSpeedsUpAsTheQueueGrows) {
  struct {
    const char* name;
    bool on;
    int limit;
    // With the speed-up on and a limit of five, two behind give 1 + 0.5 * 2 / 4 = 1.25 and four
    // give 1.5. The list's length matters too: without a limit 3 is not left out, so 4 is not
    // asked for and there are three requests; with a limit of one each newcomer replaces the
    // waiting one, so all eight are asked for.
    std::vector<double> speeds;
  } const cases[] = {
      {"off", false, 5, {1.0, 1.0, 1.0, 1.0}},
      {"on, a limit of five", true, 5, {1.0, 1.0, 1.25, 1.5}},
      {"on, no limit: whole at ten waiting", true, 0, {1.0, 1.0, 1.0 + 0.5 * 2 / 9}},
      {"on, a limit of one: nothing ever waits behind", true, 1, std::vector<double>(8, 1.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before leaves utterances waiting; Stop clears them so that comment 1 again meets an
    // empty queue.
    output_->Stop();
    synth_.requests.clear();
    output_->SetQueueLimit(c.limit);
    output_->SetSpeedUp(c.on);
    Comment(1);
    synth_.AnswerAll();  // 1 plays
    Comment(2);
    synth_.AnswerAll();  // 2 is ready
    for (int n = 3; n <= 5; ++n) Comment(n);
    player_.Finish();    // 2 plays, 3 is synthesized
    for (int n = 6; n <= 8; ++n) Comment(n);
    std::vector<double> speeds;
    for (const auto& r : synth_.requests) speeds.push_back(r.speedUp);
    ASSERT_EQ(speeds.size(), c.speeds.size());
    for (std::size_t i = 0; i < speeds.size(); ++i) EXPECT_DOUBLE_EQ(speeds[i], c.speeds[i]) << i;
  }
}

// Left out here are 2 to 6, while 7 is the open synthesis with 8 and 9 behind it. The count of
// five had not been shown when Stop came, and the playback of 10 must not bring it up.
TEST_F(PlayedSpeechOutputTest, StopEmptiesTheQueueAndEndsWhatIsSaid) {
  output_->SetQueueLimit(3);
  Comment(1);
  synth_.AnswerAll();
  for (int n = 2; n <= 9; ++n) Comment(n);  // 5 left out, 3 wait, one of them synthesized ahead
  output_->Say({SpeechCategory::kNamed, u"", u"100"});  // still in the inbox
  ASSERT_EQ(synth_.Open(), 1u);
  output_->Stop();
  EXPECT_EQ(player_.stops, 1);
  EXPECT_FALSE(output_->Playing());
  EXPECT_EQ(output_->Waiting(), 0u);
  EXPECT_EQ(synth_.Open(), 0u) << "the synthesis ahead is dropped";
  output_->TakeInbox();
  EXPECT_EQ(output_->Waiting(), 0u) << "the inbox is emptied too";

  // Speech goes on from the next comment, and what the user stopped is not
  // counted as left out.
  Comment(10);
  synth_.AnswerAll();
  player_.Finish();
  EXPECT_EQ(player_.played, (std::vector<int>{1, 10}));
  EXPECT_TRUE(statuses_.empty());
}

// The output works one utterance ahead: with 1 playing and 2 ready it asks for nothing more. When
// 2 starts, the place ahead is free and 3 is asked for at once.
TEST_F(PlayedSpeechOutputTest, SynthesisOfTheNextOverlapsPlaybackOfTheCurrent) {
  Comment(1);
  ASSERT_EQ(synth_.requests.size(), 1u);
  Comment(2);
  Comment(3);
  EXPECT_EQ(synth_.requests.size(), 1u) << "one synthesis at a time";
  synth_.AnswerAll();
  EXPECT_EQ(player_.played, std::vector<int>{1});
  ASSERT_EQ(synth_.requests.size(), 2u) << "2 is synthesized while 1 plays";
  synth_.AnswerAll();
  EXPECT_EQ(synth_.requests.size(), 2u) << "3 waits until 2 has played or starts";
  player_.Finish();
  EXPECT_EQ(player_.played, (std::vector<int>{1, 2})) << "2 starts the moment 1 ends";
  EXPECT_EQ(synth_.requests.size(), 3u);
}

TEST_F(PlayedSpeechOutputTest, EachUtteranceGoesWithItsCategoryAndWithoutItsPrefix) {
  output_->Say({SpeechCategory::kSystem, u"声(1)", u"接続中。"});
  // Three utterances give two requests: this one is passed over without reaching the synthesizer.
  // The next shows the clean-up before synthesis, with a long run of one letter cut to four and
  // the address replaced by a word.
  output_->Say({SpeechCategory::kAnonymous, u"声(3)", u"\U0001F600\U0001F600"});  // nothing sayable
  output_->Say({SpeechCategory::kAnonymous, u"声(3)", u"wwwwwwww http://a.jp"});
  EXPECT_EQ(wakes_, 1) << "one wake for what came before the inbox was taken";
  output_->TakeInbox();
  synth_.AnswerAll(SpeechTrouble::kSynthesisFailed);
  ASSERT_EQ(synth_.requests.size(), 2u);
  EXPECT_EQ(synth_.requests[0].category, SpeechCategory::kSystem);
  EXPECT_EQ(synth_.requests[0].text, u"接続中。");
  EXPECT_EQ(synth_.requests[1].category, SpeechCategory::kAnonymous);
  EXPECT_EQ(synth_.requests[1].text, u"wwww URL");
  output_->Say({SpeechCategory::kNamed, u"", u"1"});
  // The inbox was taken in between, so the next Say has to wake the thread again.
  EXPECT_EQ(wakes_, 2);
}

TEST_F(PlayedSpeechOutputTest, EachTroubleIsShownOnceAndTheNextUtteranceGoesOn) {
  for (int n = 1; n <= 3; ++n) Comment(n);
  synth_.AnswerFirst(SpeechTrouble::kEngineUnreachable);  // 1 fails; 2 is asked for
  synth_.AnswerFirst(SpeechTrouble::kEngineUnreachable);  // 2 fails; 3 is asked for
  EXPECT_EQ(statuses_, std::vector<std::string>{"VOICEVOX互換エンジン（http://127.0.0.1:50021）が応答しません。"});
  synth_.AnswerAll();  // the engine is back
  EXPECT_EQ(player_.played, std::vector<int>{3});
  player_.Finish();
  EXPECT_EQ(statuses_.back(), "") << "speech plays again: the trouble is over";
  Comment(4);
  synth_.AnswerAll();
  player_.Finish("no audio output device");
  Comment(5);
  synth_.AnswerAll();
  // The repeated failure adds nothing to the list, and the start of 5 did not clear the message in
  // between.
  player_.Finish("no audio output device");
  EXPECT_EQ(statuses_, (std::vector<std::string>{"VOICEVOX互換エンジン（http://127.0.0.1:50021）が応答しません。", "",
                                                 "音声を再生できません。音声の出力先がありません。"}));
  EXPECT_EQ(player_.played, (std::vector<int>{3, 4, 5}));
}

TEST_F(PlayedSpeechOutputTest, ASynthesizerThatFailsFromInsideItsCallGoesThroughTheQueue) {
  synth_.failAtOnce = SpeechTrouble::kOpenJTalkMissing;
  output_->SetQueueLimit(0);
  // Each failure arrives inside the Synthesize call that caused it. Were the next utterance
  // started straight from that callback, 2000 failures would nest thousands of calls deep; a
  // single TakeInbox has to get through them all and show the shared trouble once.
  for (int n = 1; n <= 2000; ++n) output_->Say({SpeechCategory::kNamed, u"", AsciiToUtf16(std::to_string(n))});
  output_->TakeInbox();
  EXPECT_EQ(synth_.requests.size(), 2000u);
  EXPECT_EQ(output_->Waiting(), 0u);
  EXPECT_EQ(statuses_, std::vector<std::string>{"Open JTalk がありません。パッケージ open-jtalk を入れてください。"});
}

TEST_F(PlayedSpeechOutputTest, SayFromOtherThreadsNeverLosesAnUtteranceOrAWake) {
  output_->SetQueueLimit(0);
  std::atomic<int> wakes{0};
  PlayedSpeechOutput::Hooks hooks;
  hooks.wake = [&] { wakes.fetch_add(1); };
  hooks.nowMs = [] { return std::int64_t{0}; };
  PlayedSpeechOutput output(synth_, player_, std::move(hooks));
  output.SetQueueLimit(0);
  std::atomic<int> running{4};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) output.Say({SpeechCategory::kNamed, u"", AsciiToUtf16(std::to_string(t * 1000 + i))});
      running.fetch_sub(1);
    });
  }
  // The user-interface thread: a posted call for each wake.
  int taken = 0;
  // One wake may stand for many utterances, so the number of TakeInbox calls here follows the
  // wakes and not the 2000 calls of Say. The loop ends when the four threads are done and each
  // wake has been met.
  while (running.load() > 0 || taken < wakes.load()) {
    if (taken < wakes.load()) {
      ++taken;
      output.TakeInbox();
    } else {
      std::this_thread::yield();
    }
  }
  for (auto& t : threads) t.join();
  output.TakeInbox();
  // All wait (the first asked for, not answered), none left out.
  EXPECT_EQ(output.Waiting(), 2000u);
  EXPECT_EQ(synth_.requests.size(), 1u);
  EXPECT_EQ(output.LeftOutTotal(), 0);
}

// Destroying the output has the effect of Stop: the sound is stopped and the open synthesis loses
// its job.
TEST_F(PlayedSpeechOutputTest, GoingAwayCancelsWhatIsUnderway) {
  Comment(1);
  synth_.AnswerAll();
  Comment(2);
  ASSERT_EQ(synth_.Open(), 1u);
  output_.reset();
  EXPECT_EQ(synth_.Open(), 0u);
  EXPECT_EQ(player_.stops, 1);
}

}  // namespace
}  // namespace tolvesk
