// The channel reader on the build's own network host (Qt Network on Linux,
// WinHTTP on Windows) through a whole session shaped like one recorded on
// the live service, played by the FC2 LIVE stand-in: three sockets (4500,
// then move_server, then 1000 with the channel no longer live). What the
// reader sends is checked at the stand-in, what it finds at its sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/channel_reader.h"
#include "platform/web_client.h"
#include "tests/support/fc2_stand_in.h"

namespace tolvesk {
namespace {

struct RecordingSink : ChannelSink {
  void OnStatus(const std::u16string& text) override { statuses.push_back(text); }
  void OnNotice(const std::u16string& text) override { notices.push_back(text); }
  void OnComment(const ChannelComment& comment) override { comments.push_back(comment); }
  std::vector<std::u16string> statuses;
  std::vector<std::u16string> notices;
  std::vector<ChannelComment> comments;
};

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

TEST(ChannelSessionTest, TheReaderFollowsARecordedShapeSessionToItsEnd) {
  Fc2StandIn standIn;
  const std::vector<ScriptedComment> scripted = PlayRecordedShape(standIn, {.heartbeatsPerSocket = 0});
  std::unique_ptr<NetworkHost> host = CreateNetworkHost();
  RecordingSink sink;
  ChannelReader reader(*host, sink, standIn.Site());
  reader.Start(standIn.channelId());

  const std::u16string endedStatus = u"FC2ライブ 12345678 の配信は終了しました。30秒ごとに確認します。";
  ASSERT_TRUE(RunNetworkEventsUntil([&] { return !sink.statuses.empty() && sink.statuses.back() == endedStatus; },
                                    20000))
      << (sink.statuses.empty() ? "no status" : Narrow(sink.statuses.back()));
  reader.Stop();

  // Listed: the live comments of all three sockets in order, as the page
  // shows them; history, the tip and the NG items are not.
  std::vector<const ScriptedComment*> listed;
  for (const ScriptedComment& c : scripted) {
    if (c.listed) listed.push_back(&c);
  }
  ASSERT_EQ(sink.comments.size(), listed.size());
  std::u16string firstAnonymous;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ChannelComment& got = sink.comments[i];
    EXPECT_EQ(got.text, listed[i]->shownText) << i;
    EXPECT_EQ(got.time, listed[i]->timestampMs / 1000) << i;
    EXPECT_EQ(got.firstSinceStart, i == 0) << i;
    if (listed[i]->anonymous) {
      EXPECT_EQ(got.user.substr(0, 2), u"匿名") << i;
      EXPECT_GT(got.user.size(), 2u) << i;
      if (listed[i]->encryptedUserId == "k3j5h7g9f2d4s6a8q1w3e5r7t9") {
        if (firstAnonymous.empty()) firstAnonymous = got.user;
        EXPECT_EQ(got.user, firstAnonymous) << "one anonymous viewer keeps one name, " << i;
      } else {
        EXPECT_NE(got.user, firstAnonymous) << "two anonymous viewers are told apart, " << i;
      }
    } else {
      EXPECT_EQ(got.user, listed[i]->shownUser) << i;
    }
  }
  EXPECT_FALSE(firstAnonymous.empty());
  // Spoken once on joining and once at the end, not at each reconnection.
  EXPECT_EQ(sink.notices, (std::vector<std::u16string>{u"接続中。", u"接続を終了しました。"}));

  // A fresh grant for each of the three sockets, each socket with its own
  // token, the third on the node move_server named.
  const std::vector<GrantAnswer> grants = standIn.grants();
  const std::vector<SeenSocket> sockets = standIn.sockets();
  ASSERT_EQ(grants.size(), 3u);
  ASSERT_EQ(sockets.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sockets[i].token, grants[i].controlToken) << i;
    EXPECT_EQ(HeaderValue(sockets[i].headers, "Origin"), "https://live.fc2.com") << i;
    EXPECT_EQ(HeaderValue(sockets[i].headers, "Cookie"), "l_ortkn=" + grants[i].orzRaw) << i;
    EXPECT_TRUE(HeaderValue(sockets[i].headers, "User-Agent").starts_with("Mozilla/5.0 (")) << i;
  }
  EXPECT_TRUE(sockets[0].target.starts_with("/control/channels/12345678?control_token=")) << sockets[0].target;
  EXPECT_TRUE(sockets[2].target.starts_with("/node2/control/channels/12345678?control_token=")) << sockets[2].target;
  EXPECT_NE(sockets[1].clientCloseCode, 0) << "the reader leaves the old node with a close frame";

  // The grant's forms and headers, memberApi.php first.
  const std::vector<SeenHttpRequest> member = standIn.requestsTo("/api/memberApi.php");
  const std::vector<SeenHttpRequest> control = standIn.requestsTo("/api/getControlServer.php");
  const std::vector<SeenHttpRequest> all = standIn.requests();
  ASSERT_EQ(control.size(), 3u);
  ASSERT_FALSE(member.empty());
  EXPECT_EQ(all.front().target, "/api/memberApi.php");
  EXPECT_EQ(member[0].body, "channel=1&profile=1&user=1&streamid=12345678");
  const std::vector<HttpField> form = DecodeForm(control[0].body);
  EXPECT_EQ(FieldValue(form, "channel_id"), "12345678");
  EXPECT_EQ(FieldValue(form, "mode"), "play");
  EXPECT_EQ(FieldValue(form, "channel_version"), "1790000000");
  EXPECT_EQ(FieldValue(form, "client_version"), "2.1.0\n [1]");
  EXPECT_EQ(FieldValue(form, "client_type"), "pc");
  EXPECT_EQ(FieldValue(form, "client_app"), "browser_hls");
  EXPECT_EQ(HeaderValue(control[0].headers, "X-Requested-With"), "XMLHttpRequest");
  EXPECT_EQ(HeaderValue(control[0].headers, "Referer"), "https://live.fc2.com/");
  EXPECT_TRUE(standIn.problems().empty()) << standIn.problems()[0];
}

}  // namespace
}  // namespace tolvesk
