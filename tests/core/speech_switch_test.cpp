// The switch between outputs: utterances reach the output in use, and an
// output switched away from while RelayThread speaks through it ends on the
// thread that retired it, never in the middle of that Say.
#include "speech/speech_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tolvesk {
namespace {

class CountingOutput : public SpeechOutput {
 public:
  CountingOutput(std::vector<std::thread::id>& endedOn, std::atomic<int>& said) : endedOn_(endedOn), said_(said) {}
  ~CountingOutput() override { endedOn_.push_back(std::this_thread::get_id()); }
  void Say(Utterance) override {
    ++said_;
    std::this_thread::yield();
  }
  bool Online() const override { return true; }

 private:
  std::vector<std::thread::id>& endedOn_;
  std::atomic<int>& said_;
};

TEST(SpeechSwitchTest, SaysThroughTheOutputInUseAndNothingWithoutOne) {
  // The outputs tell `ended` when they go, the last of them when the
  // switch does: it outlives the switch.
  std::vector<std::thread::id> ended;
  std::atomic<int> first{0}, second{0};
  SpeechSwitch speech;
  EXPECT_FALSE(speech.Online());
  speech.Say({SpeechCategory::kNamed, u"", u"lost"});
  speech.Use(std::make_shared<CountingOutput>(ended, first));
  speech.Say({});
  EXPECT_TRUE(speech.Online());
  RetiredOutputs retired;
  retired.Add(speech.Use(std::make_shared<CountingOutput>(ended, second)));
  speech.Say({});
  speech.Say({});
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 2);
  EXPECT_EQ(retired.Sweep(), 0u);
  EXPECT_EQ(ended.size(), 1u);
}

TEST(SpeechSwitchTest, AnOutputSwitchedAwayFromEndsOnTheRetiringThreadOnly) {
  std::vector<std::thread::id> ended;
  std::atomic<int> said{0};
  SpeechSwitch speech;
  speech.Use(std::make_shared<CountingOutput>(ended, said));
  std::atomic<bool> stop{false};
  std::thread relay([&] {
    while (!stop.load()) speech.Say({SpeechCategory::kNamed, u"", u"text"});
  });
  // The switches come while RelayThread is saying, not before it ran.
  while (said.load() == 0) std::this_thread::yield();
  RetiredOutputs retired;
  for (int i = 0; i < 200; ++i) {
    const int before = said.load();
    retired.Add(speech.Use(std::make_shared<CountingOutput>(ended, said)));
    while (said.load() == before) std::this_thread::yield();
  }
  stop.store(true);
  relay.join();
  EXPECT_EQ(retired.Sweep(), 0u);
  ASSERT_EQ(ended.size(), 200u);
  for (const std::thread::id& id : ended) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_GT(said.load(), 0);
}

}  // namespace
}  // namespace tolvesk
