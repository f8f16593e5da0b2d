// The channel reader on the build's own network host when the service
// floods the control socket with pings and never reads the answers: the
// socket goes (on Qt with 1008 once 1 MiB waits to be written; WinHTTP
// answers pings inside its own receive, and the stalled socket is given
// up), the reader says so as a network error and backs off, and the
// window's loop keeps running meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/channel_reader.h"
#include "platform/web_client.h"
#include "tests/support/fc2_stand_in.h"

namespace tolvesk {
namespace {

struct StatusSink : ChannelSink {
  void OnStatus(const std::u16string& text) override { statuses.push_back(text); }
  void OnNotice(const std::u16string& text) override { notices.push_back(text); }
  void OnComment(const ChannelComment&) override {}
  std::vector<std::u16string> statuses;
  std::vector<std::u16string> notices;
};

TEST(ChannelFloodTest, APingFloodCostsTheSocketAndTheReaderBacksOff) {
  Fc2StandIn standIn;
  standIn.SetLive(true);
  standIn.AddSession({SendText("{\"name\":\"initial_connect\",\"arguments\":{\"publish\":1,\"subpublish\":0,"
                               "\"server_time\":1790000000000,\"publish_method\":\"web\"}}"),
                      SendText("{\"name\":\"connect_complete\",\"arguments\":{}}"), FloodPings(8000, false)});
  std::unique_ptr<NetworkHost> host = CreateNetworkHost();
  StatusSink sink;
  ChannelReader reader(*host, sink, standIn.Site());
  reader.Start(standIn.channelId());
  const std::u16string backOff = u"FC2ライブ 12345678: 通信エラーです。2秒後に再試行します。";
  ASSERT_TRUE(RunNetworkEventsUntil([&] { return !sink.statuses.empty() && sink.statuses.back() == backOff; }, 20000));
  // Joined first, and the end is not taken for the broadcast's.
  EXPECT_EQ(sink.notices, std::vector<std::u16string>{u"接続中。"});
  reader.Stop();
}

}  // namespace
}  // namespace tolvesk
