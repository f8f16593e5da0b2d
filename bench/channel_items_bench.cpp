// Cost of one channel comment item against the channel's NG list: a list
// of the size seen on a real channel (340 short keywords) and the worst a
// hostile ng_comment message can make the reader keep (the most entries,
// each the longest keyword, built so that a plain search backtracks at
// every position of the longest text). The bare speech request of
// comment_cases_bench runs in the same binary.
#include <benchmark/benchmark.h>

#include <string>

#include "channel/comment_item.h"

namespace tolvesk {
namespace {

void RunItem(benchmark::State& state, const std::string& keyword, std::size_t entries, const std::string& text) {
  Json arguments{{"ng_comments", Json::array()}};
  for (std::size_t i = 0; i < entries; ++i) {
    arguments["ng_comments"].push_back(
        {{"type", "keyword"}, {"ng_comment_id", std::to_string(i)}, {"ng_keyword", keyword + std::to_string(i)}});
  }
  ChannelNgList ng;
  ng.Apply(arguments);
  const Json item{{"user_name", "視聴者"}, {"comment", text}, {"timestamp", 1790000000123}};
  ChannelComment out;
  for (auto _ : state) benchmark::DoNotOptimize(ReadCommentItem(item, ng, 0, out));
}

void BM_ChannelItemTypicalNgList(benchmark::State& state) {
  RunItem(state, "禁止語", 340, "今日の配信も楽しみにしていました！ http://example.com/watch");
}
BENCHMARK(BM_ChannelItemTypicalNgList);

void BM_ChannelItemHostileNgList(benchmark::State& state) {
  RunItem(state, std::string(kMaxNgKeywordUnits - 4, 'a'), kMaxNgEntries, std::string(1023, 'a'));
}
BENCHMARK(BM_ChannelItemHostileNgList);

}  // namespace
}  // namespace tolvesk
