// How long a full backlog of the channel's comments holds the relay thread:
// kMaxQueuedChannelComments comments queued at once (a burst from the
// service while the relay was busy), each listed and spoken through the
// fake main window and a loopback speech server, until the last is spoken.
// The figure is what a burst past the bound can cost the listener on port
// 8888 at most; the channel's own comments are served in turns with it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/text.h"
#include "relay/relay_thread.h"
#include "speech/speech_client.h"
#include "state/app_state.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/speech_prefixes.h"

namespace tolvesk {
namespace {

void BM_ChannelBacklogDrain(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto app = std::make_unique<AppState>();
    SetTestSpeechPrefixes(app->settings);
    FakeMainWindow window(app.get());
    FakeSpeechServer server;
    SpeechClient speech("127.0.0.1", server.port());
    RelayThread relay(*app, window, speech, "127.0.0.1", 0);
    relay.SetPageGuidance(false);
    relay.Start();
    relay.WaitListening();
    app->store.uiBusy.store(true);  // the backlog builds while the list is the user's
    for (std::size_t i = 0; i < kMaxQueuedChannelComments; ++i) {
      relay.PostChannelEvent(ChannelEvent{ChannelEvent::Kind::kComment, u"視聴者" + AsciiToUtf16(std::to_string(i % 97)),
                                          u"comment #" + AsciiToUtf16(std::to_string(i)) + u"# こんにちは",
                                          1300000000});
    }
    state.ResumeTiming();
    app->store.uiBusy.store(false);
    server.WaitForRequests(kMaxQueuedChannelComments, std::chrono::seconds(120));
    state.PauseTiming();
    relay.Stop();
    state.ResumeTiming();
  }
  state.counters["comments"] = static_cast<double>(kMaxQueuedChannelComments);
}
BENCHMARK(BM_ChannelBacklogDrain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The usual road of a burst: this thread stands for the user-interface
// thread, which lists each comment as the reader finds it; the relay thread
// speaks them behind it. From the first comment to the last spoken.
void BM_ChannelBurstListedThenSpoken(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto app = std::make_unique<AppState>();
    SetTestSpeechPrefixes(app->settings);
    FakeMainWindow window(app.get());
    FakeSpeechServer server;
    SpeechClient speech("127.0.0.1", server.port());
    RelayThread relay(*app, window, speech, "127.0.0.1", 0);
    relay.SetPageGuidance(false);
    relay.Start();
    relay.WaitListening();
    state.ResumeTiming();
    for (std::size_t i = 0; i < kMaxQueuedChannelComments; ++i) {
      relay.TakeChannelComment(ChannelEvent{ChannelEvent::Kind::kComment, u"視聴者" + AsciiToUtf16(std::to_string(i % 97)),
                                            u"comment #" + AsciiToUtf16(std::to_string(i)) + u"# こんにちは",
                                            1300000000},
                               window);
    }
    server.WaitForRequests(kMaxQueuedChannelComments, std::chrono::seconds(120));
    state.PauseTiming();
    relay.Stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ChannelBurstListedThenSpoken)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tolvesk
