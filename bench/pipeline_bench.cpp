// Cost of one comment through the intake pipeline with the fake main window,
// speech excluded: every measured comment repeats the text of the comment 19
// before it, so the duplicate test compares all 19 slots and nothing is spoken.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "moderation/restriction_list.h"
#include "tests/support/pipeline_harness.h"

namespace tolvesk {
namespace {

std::u16string Numbered(std::u16string_view stem, int i) {
  std::u16string out(stem);
  for (char c : std::to_string(10000 + i)) out.push_back(static_cast<char16_t>(c));
  return out;
}

// Tally names all of one length, so each comparison reaches the characters.
std::vector<std::u16string> Users(int n) {
  std::vector<std::u16string> users;
  for (int i = 0; i < n; ++i) users.push_back(Numbered(u"視聴者さん", i));
  return users;
}

void FillTally(UserTally& tally, const std::vector<std::u16string>& users) {
  for (int i = 0; i < kTallyCapacity; ++i) SetTallyEntry(tally, i, users[i], kTallyCapacity - i);
  tally.tallySize = kTallyCapacity;
}

void BM_CountCommentFullTallyKnownUsers(benchmark::State& state) {
  auto tally = std::make_unique<UserTally>();
  const auto users = Users(kTallyCapacity);
  FillTally(*tally, users);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(CountComment(*tally, users[(i++ * 7919) % kTallyCapacity]));
}
BENCHMARK(BM_CountCommentFullTallyKnownUsers);

void BM_CountCommentFullTallyNewcomers(benchmark::State& state) {
  auto tally = std::make_unique<UserTally>();
  const auto users = Users(3 * kTallyCapacity);
  FillTally(*tally, users);
  int i = kTallyCapacity;
  for (auto _ : state) benchmark::DoNotOptimize(CountComment(*tally, users[i++ % users.size()]));
}
BENCHMARK(BM_CountCommentFullTallyNewcomers);

void RunPipeline(benchmark::State& state, bool reverseOrder, int userCount) {
  PipelineHarness h;
  h.app->settings.repeatGuard = true;
  h.app->settings.reverseOrder = reverseOrder;
  for (int i = 0; i < 5; ++i) AddRestriction(h.restrictions(), Numbered(u"規制", i));
  const auto users = Users(userCount);
  FillTally(*h.tally, users);
  std::vector<std::u16string> texts;
  for (int i = 0; i < 19; ++i) texts.push_back(Numbered(u"今日の配信も楽しみにしていました", i));
  // Speak the 19 texts once, before the measured loop.
  for (int i = 0; i < 19; ++i) h.Comment(users[i], texts[i]);
  h.server.WaitForRequests(19);

  std::size_t i = 19;
  for (auto _ : state) {
    h.Comment(users[i % users.size()], texts[i % 19]);
    ++i;
  }
  state.counters["spoken"] = static_cast<double>(h.server.requests().size());
}

void BM_ProcessCommentNormalOrderKnownUsers(benchmark::State& state) { RunPipeline(state, false, kTallyCapacity); }
void BM_ProcessCommentReverseOrderKnownUsers(benchmark::State& state) { RunPipeline(state, true, kTallyCapacity); }
void BM_ProcessCommentNewcomers(benchmark::State& state) { RunPipeline(state, false, 3 * kTallyCapacity); }
BENCHMARK(BM_ProcessCommentNormalOrderKnownUsers);
BENCHMARK(BM_ProcessCommentReverseOrderKnownUsers);
BENCHMARK(BM_ProcessCommentNewcomers);

}  // namespace
}  // namespace tolvesk
