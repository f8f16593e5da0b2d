// Cost of one chat message on the way in: the field extraction alone, and
// ProcessComment with the fake main window on a full tally (2000 users) and
// a full list (500 rows), for a plain comment, a restricted author, a repeat
// and a duplicate. The plain comment and the repeat each make one speech
// request to a loopback server, so their figures include that connection.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "moderation/restriction_list.h"
#include "platform/text.h"
#include "relay/chat_fields.h"
#include "tests/support/pipeline_harness.h"

namespace tolvesk {
namespace {

std::u16string Numbered(std::u16string_view stem, long i) {
  std::u16string out(stem);
  for (char c : std::to_string(100000 + i)) out.push_back(static_cast<char16_t>(c));
  return out;
}

void BM_ExtractChatFields(benchmark::State& state) {
  const std::u16string text = Utf8ToUtf16(
      "{\"ng_flg\":\"0\",\"time\":\"1300000000123\",\"username\":\"視聴者さん12345\","
      "\"comment\":\"今日の配信も楽しみにしていました！ http://example.com/watch\",\"anonymous\":\"0\"}");
  std::int32_t lastTime = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ExtractChatFields(text, lastTime, 1300000000));
}
BENCHMARK(BM_ExtractChatFields);

void BM_Utf8ToUtf16OneMessage(benchmark::State& state) {
  const std::string bytes =
      "{\"ng_flg\":\"0\",\"time\":\"1300000000123\",\"username\":\"視聴者さん12345\","
      "\"comment\":\"今日の配信も楽しみにしていました！ http://example.com/watch\"}";
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToUtf16(bytes));
}
BENCHMARK(BM_Utf8ToUtf16OneMessage);

enum class Case { Plain, Restricted, Repeat, Duplicate };

// A harness with a full tally and a full list, then the measured comments.
void RunCase(benchmark::State& state, Case which) {
  PipelineHarness h;
  h.app->settings.repeatGuard = true;
  for (int i = 0; i < kTallyCapacity; ++i) SetTallyEntry(*h.tally, i, Numbered(u"視聴者さん", i), kTallyCapacity - i);
  h.tally->tallySize = kTallyCapacity;
  for (int i = 0; i < 100; ++i) {
    const int p = AddRestriction(h.restrictions(), Numbered(u"規制さん", i));
    h.restrictions().restrictedComment[p] = u"x";
  }
  // Fill the list to 500 rows with comments that nobody speaks (restricted).
  for (int i = 0; i < kRingSlots; ++i) h.Comment(Numbered(u"規制さん", i % 100), Numbered(u"埋め", i));

  long i = 0;
  for (auto _ : state) {
    const std::u16string user = Numbered(u"視聴者さん", (i * 7919) % kTallyCapacity);
    switch (which) {
      case Case::Plain:
        h.Comment(user, Numbered(u"今日の配信も楽しみにしていました", i));
        break;
      case Case::Restricted:
        h.Comment(Numbered(u"規制さん", i % 100), Numbered(u"今日の配信も楽しみにしていました", i));
        break;
      case Case::Repeat:
        // Eleven of one character: a repeat that is listed muted, not a
        // restriction, and its notice is spoken.
        h.Comment(user, std::u16string(11, static_cast<char16_t>(u'一' + i % 1000)));
        break;
      case Case::Duplicate:
        h.Comment(user, Numbered(u"同じ言葉", i % 19));
        break;
    }
    ++i;
  }
  state.counters["spoken"] = static_cast<double>(h.server.requests().size());
  std::lock_guard<std::mutex> lock(h.app->access);
  state.counters["droppedRows"] = h.app->store.droppedRows;
}

void BM_ProcessCommentPlain(benchmark::State& s) { RunCase(s, Case::Plain); }
void BM_ProcessCommentRestrictedAuthor(benchmark::State& s) { RunCase(s, Case::Restricted); }
void BM_ProcessCommentRepeat(benchmark::State& s) { RunCase(s, Case::Repeat); }
void BM_ProcessCommentDuplicate(benchmark::State& s) { RunCase(s, Case::Duplicate); }
BENCHMARK(BM_ProcessCommentPlain);
BENCHMARK(BM_ProcessCommentRestrictedAuthor);
BENCHMARK(BM_ProcessCommentRepeat);
BENCHMARK(BM_ProcessCommentDuplicate);

// The bare speech request the plain and repeat cases include.
void BM_BareSpeechRequest(benchmark::State& state) {
  FakeSpeechServer server;
  SpeechClient speech{"127.0.0.1", server.port()};
  for (auto _ : state) speech.SendSpeech(u"声(2)こんにちは");
}
BENCHMARK(BM_BareSpeechRequest);

}  // namespace
}  // namespace tolvesk
