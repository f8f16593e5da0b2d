// How long one control-socket message holds the user-interface thread: the
// reader takes each message whole on that thread (parse, NG list, every
// item to the sink), so the worst message within the size it reads is how
// long the window can be kept from its own events. Each message is
// played into a joined reader over the hand-driven network host; the sink
// keeps each comment, as the program's hands it on. Beside them, in the
// same run: a typical message, and the JSON parse alone of the largest
// message of items (what any reader of it pays).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channel/channel_reader.h"
#include "channel/comment_item.h"
#include "channel/json_read.h"
#include "channel/page_text.h"
#include "pipeline/process_comment.h"
#include "pipeline/user_tally.h"
#include "state/app_state.h"
#include "tests/support/fake_main_window.h"
#include "platform/web_client.h"
#include "tests/support/fake_network_host.h"

namespace tolvesk {
namespace {

// The largest message the reader reads (the hosts take up to
// kMaxWebSocketMessageBytes; the reader leaves a larger one unread).
constexpr std::size_t kLimit = 512 * 1024;

struct KeepingSink : ChannelSink {
  void OnStatus(const std::u16string&) override {}
  void OnNotice(const std::u16string&) override {}
  void OnComment(const ChannelComment& c) override { kept.push_back(c); }
  std::vector<ChannelComment> kept;
};

// As the program's sink: each comment is listed where the reader found it
// (the pipeline's list step with the fake main window, no widget).
struct ListingSink : KeepingSink {
  ListingSink() : app(std::make_unique<AppState>()), tally(std::make_unique<UserTally>()), window(app.get()) {}
  void OnComment(const ChannelComment& c) override {
    KeepingSink::OnComment(c);
    benchmark::DoNotOptimize(ListIncomingComment(
        *app, *tally, window, IncomingComment{c.user, c.text, c.time, CommentSource::kChannel, c.owner, c.time}));
  }
  std::unique_ptr<AppState> app;
  std::unique_ptr<UserTally> tally;
  FakeMainWindow window;
};

std::string Message(const std::string& name, const std::string& arguments) {
  return R"({"name":")" + name + R"(","arguments":)" + arguments + "}";
}

// A comment message of as many copies of `item` as fit within the limit.
std::string Comments(const std::string& item) {
  std::string frame = R"({"name":"comment","arguments":{"comments":[)";
  const std::string tail = "]}}";
  bool first = true;
  while (frame.size() + item.size() + 1 + tail.size() <= kLimit) {
    if (!first) frame += ',';
    frame += item;
    first = false;
  }
  return frame + tail;
}

// Keywords from `from` to before `to`, under ids of their places.
std::string NgMessage(const std::vector<std::string>& keywords, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  std::string list;
  for (std::size_t i = from; i < std::min(to, keywords.size()); ++i) {
    list += (i > from ? "," : "") + std::string(R"({"type":"keyword","mode":"add","ng_comment_id":")") + std::to_string(i) +
            R"(","ng_keyword":")" + keywords[i] + R"("})";
  }
  return Message("ng_comment", R"({"admin_ng":1,"shared_ng_level":2,"ng_comments":[)" + list + "]}");
}

// Keywords near the longest, as many as the list holds: a trunk of escaped
// ampersands the texts below walk down, then a tail of their own.
std::vector<std::string> HostileKeywords() {
  std::vector<std::string> keywords;
  std::string trunk;
  for (int i = 0; i < 49; ++i) trunk += "&amp;";
  for (std::size_t i = 0; i < kMaxNgEntries; ++i) keywords.push_back(trunk + "x" + std::to_string(i));
  return keywords;
}

std::vector<std::string> TypicalKeywords() {
  std::vector<std::string> keywords;
  for (int i = 0; i < 340; ++i) keywords.push_back("禁止語" + std::to_string(i));
  return keywords;
}

template <typename Sink = KeepingSink>
void PlayFrames(benchmark::State& state, const std::vector<std::string>& setup, const std::string& frame) {
  FakeNetworkHost host;
  Sink sink;
  ChannelReader reader(host, sink, "https://live.fc2.com");
  reader.Start("12345678");
  host.Answer(0, R"({"status":1,"data":{"channel_data":{"is_publish":1,"version":"v"},"profile_data":{"userid":"1"}}})");
  host.Answer(1, R"({"url":"wss://n.live.fc2.com/control/channels/12345678","control_token":"t","status":0})");
  host.Open(0);
  host.Text(0, Message("connect_complete", "{}"));
  for (const std::string& m : setup) host.Text(0, m);
  std::size_t comments = 0;
  for (auto _ : state) {
    sink.kept.clear();
    host.Text(0, frame);
    comments = sink.kept.size();
  }
  if (!host.SocketLive(0)) state.SkipWithError("the connection ended");
  state.counters["bytes"] = static_cast<double>(frame.size());
  state.counters["comments"] = static_cast<double>(comments);
}

void BM_FrameTypical(benchmark::State& state) {
  std::string items;
  for (int i = 0; i < 30; ++i) {
    items += (i ? "," : "") + std::string(R"({"user_name":"[anonymous]","timestamp":1790000000123,)") +
             R"("encrypted_user_id":"01HZX3K9Q8ABCDEFGHJKMNPQR)" + std::to_string(i % 10) +
             R"(","orz_token":"5f2c0a9d7e1b3c4a6f8e0d2b4c6a8e0f1d3b5a7c","hash":"9e107d9d372bb6826bd81d3542a419d6",)"
             R"("comment":"今日の配信も楽しみにしていました！ &amp; http://example.com/watch","color":"black",)"
             R"("size":"middle","lang":"ja","anonymous":1})";
  }
  PlayFrames(state, {NgMessage(TypicalKeywords())}, Message("comment", R"({"comments":[)" + items + "]}"));
}
BENCHMARK(BM_FrameTypical)->Unit(benchmark::kMillisecond);

void BM_FrameNestedBrackets(benchmark::State& state) {
  PlayFrames(state, {}, std::string(kLimit, '['));
}
BENCHMARK(BM_FrameNestedBrackets)->Unit(benchmark::kMillisecond);

void BM_FrameNestedWithinTheBound(benchmark::State& state) {
  // Items each holding a value nested 60 deep: parsed whole, read as no comment.
  std::string nested = std::string(60, '[') + std::string(60, ']');
  PlayFrames(state, {}, Comments(R"({"user_name":"b","comment":"a","x":)" + nested + "}"));
}
BENCHMARK(BM_FrameNestedWithinTheBound)->Unit(benchmark::kMillisecond);

void BM_FrameEmptyArrays(benchmark::State& state) {
  // The most values a parser builds per byte: an empty array every three.
  std::string frame = R"({"name":"comment","arguments":{"comments":[[])";
  while (frame.size() + 6 <= kLimit) frame += ",[]";
  PlayFrames(state, {}, frame + "]}}");
}
BENCHMARK(BM_FrameEmptyArrays)->Unit(benchmark::kMillisecond);

void BM_FrameEmptyObjectsUnderAName(benchmark::State& state) {
  // The same as a message the reader does not know, whose parts it never reads.
  std::string frame = R"({"name":"whatever","arguments":[{})";
  while (frame.size() + 6 <= kLimit) frame += ",{}";
  PlayFrames(state, {}, frame + "]}");
}
BENCHMARK(BM_FrameEmptyObjectsUnderAName)->Unit(benchmark::kMillisecond);

const std::string kTinyItem = R"({"user_name":"b","comment":"a"})";

void BM_FrameTinyItems(benchmark::State& state) {
  PlayFrames(state, {}, Comments(kTinyItem));
}
BENCHMARK(BM_FrameTinyItems)->Unit(benchmark::kMillisecond);

void BM_FrameTinyItemsListed(benchmark::State& state) {
  PlayFrames<ListingSink>(state, {}, Comments(kTinyItem));
}
BENCHMARK(BM_FrameTinyItemsListed)->Unit(benchmark::kMillisecond);

void BM_FrameTinyItemsHostileNgList(benchmark::State& state) {
  PlayFrames(state, {NgMessage(HostileKeywords())}, Comments(kTinyItem));
}
BENCHMARK(BM_FrameTinyItemsHostileNgList)->Unit(benchmark::kMillisecond);

void BM_FrameAmpersandsHostileNgList(benchmark::State& state) {
  // Each text and name escapes to five times its length and walks the trunk.
  PlayFrames(state, {NgMessage(HostileKeywords())},
             Comments(R"({"user_name":")" + std::string(kMaxChannelNameUnits, '&') + R"(","comment":")" +
                      std::string(1023, '&') + R"("})"));
}
BENCHMARK(BM_FrameAmpersandsHostileNgList)->Unit(benchmark::kMillisecond);

void BM_FrameAnonymousTagsHostileNgList(benchmark::State& state) {
  PlayFrames(state, {NgMessage(HostileKeywords())},
             Comments(R"({"user_name":"[anonymous]","anonymous":1,"encrypted_user_id":"a5abcdefghij","orz_token":")" +
                      std::string(40, 'o') + R"(","comment":")" + std::string(200, '&') + R"("})"));
}
BENCHMARK(BM_FrameAnonymousTagsHostileNgList)->Unit(benchmark::kMillisecond);

void BM_FrameOneHugeText(benchmark::State& state) {
  PlayFrames(state, {NgMessage(HostileKeywords())},
             Message("comment", R"({"comments":[{"user_name":"b","comment":")" + std::string(kLimit - 100, '&') +
                                    R"("}]})"));
}
BENCHMARK(BM_FrameOneHugeText)->Unit(benchmark::kMillisecond);

// The search at its largest, no two keywords sharing a start, built anew:
// the message measured changes one entry of the full list.
void NgListAtItsLargest(benchmark::State& state, std::size_t units) {
  std::vector<std::string> keywords;
  for (std::size_t i = 0; i < kMaxNgEntries; ++i) {
    std::string k = std::to_string(i) + "-";
    while (k.size() < units) k += static_cast<char>('a' + (k.size() * 7 + i) % 26);
    keywords.push_back(k);
  }
  const std::string change = Message(
      "ng_comment", R"({"ng_comments":[{"type":"keyword","mode":"add","ng_comment_id":"0","ng_keyword":"x"}]})");
  const std::string back = Message("ng_comment", R"({"ng_comments":[{"type":"keyword","mode":"add",)"
                                                 R"("ng_comment_id":"0","ng_keyword":")" + keywords[0] + R"("}]})");
  FakeNetworkHost host;
  KeepingSink sink;
  ChannelReader reader(host, sink, "https://live.fc2.com");
  reader.Start("12345678");
  host.Answer(0, R"({"status":1,"data":{"channel_data":{"is_publish":1,"version":"v"},"profile_data":{"userid":"1"}}})");
  host.Answer(1, R"({"url":"wss://n.live.fc2.com/control/channels/12345678","control_token":"t","status":0})");
  host.Open(0);
  host.Text(0, Message("connect_complete", "{}"));
  // The list in messages the reader reads; it keeps what its bounds allow.
  for (std::size_t i = 0; i < keywords.size(); i += 250) host.Text(0, NgMessage(keywords, i, i + 250));
  bool flip = false;
  for (auto _ : state) host.Text(0, (flip = !flip) ? change : back);
}

void BM_FrameNgListChangeLongestKeywords(benchmark::State& state) { NgListAtItsLargest(state, kMaxNgKeywordUnits); }
BENCHMARK(BM_FrameNgListChangeLongestKeywords)->Unit(benchmark::kMillisecond);

void BM_FrameNgListChangeMostKeywords(benchmark::State& state) {
  NgListAtItsLargest(state, kMaxNgKeywordTotalUnits / kMaxNgEntries);
}
BENCHMARK(BM_FrameNgListChangeMostKeywords)->Unit(benchmark::kMillisecond);

void BM_FrameNgListManyChanges(benchmark::State& state) {
  // A full list, then a message of as many removals and additions as fit.
  std::string list;
  for (std::size_t i = 0; list.size() + 200 < kLimit; ++i) {
    list += (i ? "," : "") + std::string(R"({"type":"keyword","mode":")") + (i % 2 ? "del" : "add") +
            R"(","ng_comment_id":")" + std::to_string(i % 4000) + R"(","ng_keyword":"w)" + std::to_string(i) +
            R"("})";
  }
  PlayFrames(state, {NgMessage(HostileKeywords())},
             Message("ng_comment", R"({"admin_ng":1,"shared_ng_level":2,"ng_comments":[)" + list + "]}"));
}
BENCHMARK(BM_FrameNgListManyChanges)->Unit(benchmark::kMillisecond);

void BM_FrameBeyondTheReadersBound(benchmark::State& state) {
  std::string frame = Comments(kTinyItem);
  frame.insert(frame.size() - 3, std::string(",") + kTinyItem);
  PlayFrames(state, {}, frame);
}
BENCHMARK(BM_FrameBeyondTheReadersBound)->Unit(benchmark::kMillisecond);

void BM_ParseAloneTinyItems(benchmark::State& state) {
  const std::string frame = Comments(kTinyItem);
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(frame, nullptr, false));
  state.counters["bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_ParseAloneTinyItems)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvesk
