// The whole reader over a hand-driven network and clock: the requests and
// the handshake byte for byte, the join, heartbeats, time-outs, every
// ending of a connection and the step it leads to, and Stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/channel_reader.h"
#include "channel/comment_item.h"
#include "platform/text.h"
#include "tests/support/fake_network_host.h"

namespace tolvesk {
namespace {

constexpr char kId[] = "12345678";
constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 "
    "Safari/537.36";
constexpr char16_t kConnecting[] = u"FC2ライブ 12345678 に接続しています。";
constexpr char16_t kJoined[] = u"FC2ライブ 12345678 に接続しました。";
constexpr char16_t kNotLive[] = u"FC2ライブ 12345678 は配信していません。30秒ごとに確認します。";
constexpr char16_t kEnded[] = u"FC2ライブ 12345678 の配信は終了しました。30秒ごとに確認します。";

std::u16string NetworkError(int seconds) {
  return u"FC2ライブ 12345678: 通信エラーです。" + AsciiToUtf16(std::to_string(seconds)) + u"秒後に再試行します。";
}

const std::string kLive =
    R"({"status":1,"data":{"channel_data":{"is_publish":1,"version":"ver 7","title":"t","login_only":0,"fee":0,)"
    R"("ticketid":0,"ticket_only":0,"is_limited":0},"profile_data":{"userid":"42"},"user_data":{}}})";
const std::string kOffline =
    R"({"status":1,"data":{"channel_data":{"is_publish":0,"version":""},"profile_data":{"userid":"42"}}})";
const std::string kOrzRaw = "abcdefghij0123456789abcdefghij0123456789";

std::string Grant(const std::string& token, const std::string& url = "wss://node1.live.fc2.com/control/channels/12345678") {
  return R"({"url":")" + url + R"(","orz":"o","orz_raw":")" + kOrzRaw + R"(","control_token":")" + token +
         R"(","status":0})";
}

std::string Frame(const std::string& name, const std::string& arguments = "{}") {
  return R"({"name":")" + name + R"(","arguments":)" + arguments + "}";
}

std::string Item(const std::string& user, const std::string& text, const std::string& extra = "") {
  return R"({"user_name":")" + user + R"(","comment":")" + text + R"(","timestamp":1790000000123,"color":"black")" +
         extra + "}";
}

struct RecordingSink : ChannelSink {
  void OnStatus(const std::u16string& text) override { events.push_back(u"status " + text); statuses.push_back(text); }
  void OnNotice(const std::u16string& text) override { events.push_back(u"notice " + text); }
  void OnComment(const ChannelComment& c) override {
    events.push_back(u"comment " + c.user + u"|" + c.text + u"|" + AsciiToUtf16(std::to_string(c.time)) +
                     (c.firstSinceStart ? u"|first" : u"") + (c.owner ? u"|owner" : u""));
    if (onComment) onComment();
  }
  void OnTrace(const std::string& line) override { traces.push_back(line); }
  std::vector<std::u16string> Take() { return std::exchange(events, {}); }
  std::vector<std::u16string> events;
  std::vector<std::u16string> statuses;
  std::vector<std::string> traces;
  std::function<void()> onComment;
};

class ChannelReaderTest : public ::testing::Test {
 protected:
  // Answers the grant that is pending now and opens its socket; returns the
  // socket's index.
  std::size_t Grant(const std::string& token, const std::string& url = "wss://node1.live.fc2.com/control/channels/12345678") {
    const std::size_t member = host.posts.size() - 1;
    EXPECT_TRUE(host.PostPending(member));
    EXPECT_NE(host.posts[member].url.find("memberApi.php"), std::string::npos);
    host.Answer(member, kLive);
    EXPECT_EQ(host.posts.size(), member + 2);
    host.Answer(member + 1, ::tolvesk::Grant(token, url));
    EXPECT_FALSE(host.sockets.empty());
    return host.sockets.size() - 1;
  }
  std::size_t Join(const std::string& token) {
    const std::size_t s = Grant(token);
    host.Open(s);
    host.Text(s, Frame("initial_connect", R"({"publish":1,"subpublish":0,"server_time":1790000000000})"));
    host.Text(s, Frame("connect_complete"));
    return s;
  }
  // The time from now to the next grant's first request.
  std::int64_t DelayToNextGrant() {
    const std::size_t before = host.posts.size();
    const std::int64_t from = host.NowMs();
    for (int i = 0; i < 400 && host.posts.size() == before; ++i) host.Advance(1000);
    EXPECT_EQ(host.posts.size(), before + 1);
    return host.posts.empty() ? -1 : host.posts.back().at - from;
  }

  FakeNetworkHost host;
  RecordingSink sink;
  ChannelReader reader{host, sink, "https://live.fc2.com"};
};

void ExpectFields(const std::vector<HttpField>& got, const std::vector<HttpField>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].value, want[i].value);
  }
}

TEST_F(ChannelReaderTest, RequestsAndHandshakeAreThoseOfThePage) {
  reader.Start(kId);
  ASSERT_EQ(host.posts.size(), 1u);
  const std::vector<HttpField> grantHeaders{
      {"Origin", "https://live.fc2.com"},
      {"Referer", "https://live.fc2.com/"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"Accept", "application/json, text/javascript, */*; q=0.01"},
      {"User-Agent", kUserAgent},
  };
  EXPECT_EQ(host.posts[0].url, "https://live.fc2.com/api/memberApi.php");
  EXPECT_EQ(host.posts[0].form, "channel=1&profile=1&user=1&streamid=12345678");
  ExpectFields(host.posts[0].headers, grantHeaders);
  host.Answer(0, kLive);
  ASSERT_EQ(host.posts.size(), 2u);
  EXPECT_EQ(host.posts[1].url, "https://live.fc2.com/api/getControlServer.php");
  EXPECT_EQ(host.posts[1].form,
            "channel_id=12345678&mode=play&orz=&channel_version=ver+7&client_version=2.1.0%0A+%5B1%5D"
            "&client_type=pc&client_app=browser_hls&ipv6=");
  ExpectFields(host.posts[1].headers, grantHeaders);
  host.Answer(1, ::tolvesk::Grant("eyJhbGciOiJIUzI1NiJ9.eyJzIjoxfQ.c2ln"));
  ASSERT_EQ(host.sockets.size(), 1u);
  EXPECT_EQ(host.sockets[0].url,
            "wss://node1.live.fc2.com/control/channels/12345678?control_token=eyJhbGciOiJIUzI1NiJ9.eyJzIjoxfQ.c2ln");
  ExpectFields(host.sockets[0].headers, {{"Origin", "https://live.fc2.com"},
                                         {"Cookie", "l_ortkn=" + kOrzRaw},
                                         {"User-Agent", kUserAgent}});
  EXPECT_EQ(sink.Take(), (std::vector<std::u16string>{std::u16string(u"status ") + kConnecting}));
}

TEST_F(ChannelReaderTest, AStandInSiteTakesTheRequestsAndMayServePlainWebSockets) {
  ChannelReader local{host, sink, "http://127.0.0.1:4567"};
  local.Start(kId);
  EXPECT_EQ(host.posts[0].url, "http://127.0.0.1:4567/api/memberApi.php");
  EXPECT_EQ(host.posts[0].headers[0].value, "https://live.fc2.com");  // the headers stay the page's
  host.Answer(0, kLive);
  EXPECT_EQ(host.posts[1].url, "http://127.0.0.1:4567/api/getControlServer.php");
  host.Answer(1, ::tolvesk::Grant("t1", "ws://127.0.0.1:4568/control/channels/12345678"));
  ASSERT_EQ(host.sockets.size(), 1u);
  EXPECT_EQ(host.sockets[0].url, "ws://127.0.0.1:4568/control/channels/12345678?control_token=t1");
}

TEST_F(ChannelReaderTest, TheServiceItselfMayNotSendTheReaderElsewhere) {
  reader.Start(kId);
  host.Answer(0, kLive);
  host.Answer(1, ::tolvesk::Grant("t1", "ws://127.0.0.1:4568/control"));
  EXPECT_TRUE(host.sockets.empty());
  EXPECT_EQ(sink.statuses.back(), NetworkError(2));
}

TEST_F(ChannelReaderTest, ASessionIsListedAsThePageShowsItAndSurvivesAGrantExpiry) {
  reader.Start(kId);
  std::size_t s = Join("t1");
  host.Text(s, Frame("connect_data", R"({"publish_start_time":1790000000,"total_tip":0,"publish":1})"));
  host.Text(s, Frame("user_count", R"({"pc_user_count":3,"mobile_user_count":2})"));
  host.Text(s, Frame("ng_comment", R"({"admin_ng":1,"shared_ng_level":2,"ng_comments":[{"type":"keyword",)"
                                   R"("mode":"add","ng_keyword":"forbidden","ng_encrypted_user_id":"","ng_orz_token":"",)"
                                   R"("ng_comment_id":"5"}]})"));
  host.Text(s, Frame("comment", R"({"comments":[)" + Item("old", "said before", R"(,"history":1)") + "," +
                                    Item("old2", "also before", R"(,"history":1)") + "]}"));
  host.Text(s, Frame("comment", R"({"comments":[)" + Item("taro", "<b>hi</b> &amp; bye") + "," +
                                    Item("[anonymous]", "&#x3042;", R"(,"anonymous":1,"encrypted_user_id":"ANON1")") +
                                    "," + Item("streamer", "welcome", R"(,"owner":1)") + "," +
                                    R"({"user_name":"x","system_comment":{"type":"tip","tip_amount":100}},)" +
                                    Item("y", "bad", R"(,"ng_comment_keyword":-1)") + "," +
                                    Item("z", "this is forbidden") + "]}"));
  host.Text(s, Frame("_response_", R"({"status":0})"));
  const std::u16string anon = u"comment " + AnonymousName("ANON1") + u"|あ|1790000000";
  EXPECT_EQ(sink.Take(), (std::vector<std::u16string>{
                             std::u16string(u"status ") + kConnecting,
                             std::u16string(u"status ") + kJoined,
                             u"notice 接続中。",
                             u"comment taro|hi & bye|1790000000|first",
                             anon,
                             u"comment streamer|welcome|1790000000|owner",
                         }));

  // 4500: a fresh grant at once, the new token, no notice, and the list
  // goes on (no comment is a first one again).
  host.Text(s, Frame("control_disconnection", R"({"code":4500})"));
  EXPECT_FALSE(host.SocketLive(s));
  ASSERT_EQ(host.sockets[s].closeCodes, std::vector<int>{1000});
  ASSERT_TRUE(host.PostPending(host.posts.size() - 1));
  EXPECT_EQ(host.posts.back().at, host.NowMs());
  s = Join("t2");
  EXPECT_EQ(host.sockets[s].url, "wss://node1.live.fc2.com/control/channels/12345678?control_token=t2");
  host.Text(s, Frame("comment", R"({"comments":[)" + Item("hanako", "again") + "]}"));
  EXPECT_EQ(sink.Take(), (std::vector<std::u16string>{
                             std::u16string(u"status ") + kConnecting,
                             std::u16string(u"status ") + kJoined,
                             u"comment hanako|again|1790000000",
                         }));
}

TEST_F(ChannelReaderTest, HeartbeatsGoEveryThirtySecondsFromTheOpeningCountingPerConnection) {
  reader.Start(kId);
  std::size_t s = Grant("t1");
  host.Advance(500);
  host.Open(s);
  const std::int64_t opened = host.NowMs();
  host.Text(s, Frame("connect_complete"));
  for (int i = 0; i < 4; ++i) {
    host.Advance(29'000);
    host.Text(s, Frame("_response_", R"({"status":0})"));  // keeps the connection alive
    host.Advance(1'000);
  }
  EXPECT_EQ(host.sockets[s].sent,
            (std::vector<std::string>{R"({"name":"heartbeat","arguments":{},"id":1})",
                                      R"({"name":"heartbeat","arguments":{},"id":2})",
                                      R"({"name":"heartbeat","arguments":{},"id":3})",
                                      R"({"name":"heartbeat","arguments":{},"id":4})"}));
  EXPECT_EQ(host.sockets[s].sentAt,
            (std::vector<std::int64_t>{opened + 30'000, opened + 60'000, opened + 90'000, opened + 120'000}));
  host.Closed(s, 4500);
  s = Join("t2");
  host.Advance(30'000);
  EXPECT_EQ(host.sockets[s].sent, std::vector<std::string>{R"({"name":"heartbeat","arguments":{},"id":1})"});
}

TEST_F(ChannelReaderTest, NoJoinWithinEightSecondsIsAFailure) {
  reader.Start(kId);
  const std::size_t s = Grant("t1");
  const std::int64_t opening = host.NowMs();
  host.Advance(3'000);
  host.Open(s);
  host.Text(s, Frame("initial_connect", "{}"));
  host.Advance(4'999);
  EXPECT_TRUE(host.SocketLive(s) && *host.sockets[s].alive);
  host.Advance(1);
  EXPECT_FALSE(*host.sockets[s].alive);
  EXPECT_EQ(host.sockets[s].closeCodes, std::vector<int>{1000});
  EXPECT_EQ(host.NowMs() - opening, 8'000);
  EXPECT_EQ(sink.statuses.back(), NetworkError(2));
  EXPECT_EQ(DelayToNextGrant(), 2'000);
}

TEST_F(ChannelReaderTest, NinetySecondsWithoutAMessageIsADeadConnection) {
  reader.Start(kId);
  const std::size_t s = Join("t1");
  host.Advance(80'000);
  host.Text(s, Frame("user_count", R"({"pc_user_count":1})"));  // the last sign of life
  host.Advance(89'999);
  EXPECT_TRUE(*host.sockets[s].alive);
  host.Advance(1);
  EXPECT_FALSE(*host.sockets[s].alive);
  EXPECT_EQ(host.sockets[s].sent.size(), 5u);  // heartbeats at 30 to 150 s went unanswered
  EXPECT_EQ(sink.statuses.back(), NetworkError(2));
  EXPECT_EQ(DelayToNextGrant(), 2'000);
}

struct EndingCase {
  const char* how;   // "close" (the socket's close code) or "message" (control_disconnection)
  int code;
  const char16_t* status;
  std::int64_t delay;
  bool endNotice;
};

TEST_F(ChannelReaderTest, EachEndingOfAJoinedConnectionLeadsToItsStep) {
  const std::u16string login = u"FC2ライブ 12345678 はログインが必要な配信のため読めません。5分ごとに確認します。";
  const std::u16string paid = u"FC2ライブ 12345678 は有料配信のため読めません。5分ごとに確認します。";
  const std::u16string ticket = u"FC2ライブ 12345678 はチケットが必要な配信のため読めません。5分ごとに確認します。";
  const std::u16string points = u"FC2ライブ 12345678 はポイントが必要な配信のため読めません。5分ごとに確認します。";
  const std::u16string age = u"FC2ライブ 12345678 は年齢確認が必要な配信のため読めません。5分ごとに確認します。";
  const std::u16string identity = u"FC2ライブ 12345678 は本人確認が必要な配信のため読めません。5分ごとに確認します。";
  const std::u16string error = NetworkError(2);
  const EndingCase cases[] = {
      {"close", 4500, kJoined, 0, false},           {"message", 4500, kJoined, 0, false},
      {"close", 1000, kEnded, 30'000, true},        {"message", 1000, kEnded, 30'000, true},
      {"close", 4502, kEnded, 30'000, true},        {"message", 4511, kEnded, 30'000, true},
      {"close", 4107, login.c_str(), 300'000, true}, {"message", 4507, login.c_str(), 300'000, true},
      {"close", 4101, paid.c_str(), 300'000, true}, {"message", 4105, paid.c_str(), 300'000, true},
      {"close", 4109, paid.c_str(), 300'000, true}, {"close", 4110, paid.c_str(), 300'000, true},
      {"message", 4111, paid.c_str(), 300'000, true}, {"close", 4103, ticket.c_str(), 300'000, true},
      {"message", 4116, ticket.c_str(), 300'000, true}, {"close", 4525, ticket.c_str(), 300'000, true},
      {"close", 4108, points.c_str(), 300'000, true}, {"message", 4508, points.c_str(), 300'000, true},
      {"close", 4509, age.c_str(), 300'000, true},  {"message", 4526, identity.c_str(), 300'000, true},
      {"close", 4512, error.c_str(), 2'000, false}, {"message", 4503, error.c_str(), 2'000, false},
      {"close", 4504, error.c_str(), 2'000, false}, {"close", 4515, error.c_str(), 2'000, false},
      {"close", 1006, error.c_str(), 2'000, false}, {"close", 1011, error.c_str(), 2'000, false},
      // An empty close frame, and the host's close of a socket that would
      // not take what waits for it.
      {"close", 1005, error.c_str(), 2'000, false}, {"close", 1008, error.c_str(), 2'000, false},
      {"message", 4001, error.c_str(), 2'000, false}, {"message", 4118, error.c_str(), 2'000, false},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.code));
    reader.Start(kId);
    const std::size_t s = Join("t");
    sink.Take();
    if (std::string(c.how) == "close") {
      host.Closed(s, c.code);
    } else {
      host.Text(s, Frame("control_disconnection", R"({"code":)" + std::to_string(c.code) + "}"));
      EXPECT_EQ(host.sockets[s].closeCodes, std::vector<int>{1000});
      EXPECT_FALSE(*host.sockets[s].alive);
    }
    EXPECT_EQ(sink.statuses.back(), c.status);
    std::vector<std::u16string> notices;
    for (const std::u16string& e : sink.events) {
      if (e.starts_with(u"notice ")) notices.push_back(e);
    }
    EXPECT_EQ(notices, c.endNotice ? std::vector<std::u16string>{u"notice 接続を終了しました。"}
                                   : std::vector<std::u16string>{});
    if (c.delay == 0) {
      EXPECT_TRUE(host.PostPending(host.posts.size() - 1));
      EXPECT_EQ(host.posts.back().at, host.NowMs());
    } else {
      EXPECT_EQ(DelayToNextGrant(), c.delay);
    }
    reader.Stop();
    EXPECT_FALSE(*host.sockets[s].alive);
  }
}

TEST_F(ChannelReaderTest, AHostThatReportsTheEndFromInsideCloseOrSendIsSurvived) {
  host.closeReportsAtOnce = true;
  reader.Start(kId);
  std::size_t s = Join("t1");
  sink.Take();
  // The reader's own close frame (1000) must not read as the broadcast's end.
  host.Text(s, Frame("control_disconnection", R"({"code":4500})"));
  EXPECT_TRUE(host.PostPending(host.posts.size() - 1));
  EXPECT_TRUE(sink.Take().empty());
  s = Join("t2");
  host.sendFailsAtOnce = true;
  host.Advance(30'000);  // the heartbeat's send ends the connection
  EXPECT_EQ(sink.statuses.back(), NetworkError(2));
  EXPECT_EQ(DelayToNextGrant(), 2'000);
  EXPECT_FALSE(*host.sockets[s].alive);
  reader.Stop();
}

TEST_F(ChannelReaderTest, PublishStopEndsTheBroadcastAndTheNextLiveJoinIsAnnouncedAgain) {
  reader.Start(kId);
  std::size_t s = Join("t1");
  host.Text(s, Frame("comment", R"({"comments":[)" + Item("a", "one") + "]}"));
  sink.Take();
  host.Text(s, Frame("publish_stop"));
  EXPECT_EQ(sink.Take(), (std::vector<std::u16string>{u"notice 接続を終了しました。",
                                                      std::u16string(u"status ") + kEnded}));
  EXPECT_EQ(DelayToNextGrant(), 30'000);
  host.Answer(host.posts.size() - 1, kOffline);
  EXPECT_EQ(DelayToNextGrant(), 30'000);
  host.Answer(host.posts.size() - 1, kOffline);
  EXPECT_TRUE(sink.Take().empty());  // the same status, said once
  EXPECT_EQ(DelayToNextGrant(), 30'000);
  s = Grant("t2");
  host.Open(s);
  host.Text(s, Frame("connect_complete"));
  host.Text(s, Frame("comment", R"({"comments":[)" + Item("b", "two") + "]}"));
  EXPECT_EQ(sink.Take(), (std::vector<std::u16string>{
                             std::u16string(u"status ") + kConnecting,
                             std::u16string(u"status ") + kJoined,
                             u"notice 接続中。",
                             u"comment b|two|1790000000",
                         }));
}

TEST_F(ChannelReaderTest, ADroppedConnectionThatFindsTheChannelOfflineEndsTheBroadcast) {
  reader.Start(kId);
  const std::size_t s = Join("t1");
  sink.Take();
  host.Closed(s, 1006);
  EXPECT_EQ(DelayToNextGrant(), 2'000);
  host.Answer(host.posts.size() - 1, kOffline);
  EXPECT_EQ(sink.Take(), (std::vector<std::u16string>{u"status " + NetworkError(2),
                                                      std::u16string(u"status ") + kConnecting,
                                                      u"notice 接続を終了しました。",
                                                      std::u16string(u"status ") + kEnded}));
}

TEST_F(ChannelReaderTest, AnEndBeforeAnyJoinIsSaidAsNotLiveWithoutANotice) {
  reader.Start(kId);
  const std::size_t s = Grant("t1");
  host.Open(s);
  host.Closed(s, 1000);
  EXPECT_EQ(sink.Take(), (std::vector<std::u16string>{std::u16string(u"status ") + kConnecting,
                                                      std::u16string(u"status ") + kNotLive}));
  EXPECT_EQ(DelayToNextGrant(), 30'000);
}

TEST_F(ChannelReaderTest, FailuresBackOffAndAJoinResetsTheSteps) {
  reader.Start(kId);
  std::vector<std::int64_t> delays;
  std::vector<std::u16string> texts;
  for (int i = 0; i < 8; ++i) {
    host.Unreached(host.posts.size() - 1);
    texts.push_back(sink.statuses.back());
    delays.push_back(DelayToNextGrant());
  }
  EXPECT_EQ(delays, (std::vector<std::int64_t>{2'000, 4'000, 8'000, 16'000, 32'000, 60'000, 60'000, 60'000}));
  EXPECT_EQ(texts[0], NetworkError(2));
  EXPECT_EQ(texts[5], NetworkError(60));
  const std::size_t s = Join("t1");
  host.Closed(s, 1006);
  EXPECT_EQ(DelayToNextGrant(), 2'000);
}

// The status line tells the wait while the reader waits, and that it is
// connecting once the next try is under way, however long that try takes.
TEST_F(ChannelReaderTest, AfterANetworkErrorTheStatusSaysTheWaitThenTheTry) {
  reader.Start(kId);
  host.Unreached(0);
  EXPECT_EQ(sink.statuses.back(), NetworkError(2));
  host.Advance(1'999);
  EXPECT_EQ(sink.statuses.back(), NetworkError(2));
  EXPECT_EQ(host.posts.size(), 1u);
  host.Advance(1);
  ASSERT_EQ(host.posts.size(), 2u);
  EXPECT_EQ(sink.statuses.back(), kConnecting);
  host.Advance(29'999);  // the site takes its time over the answer
  EXPECT_EQ(sink.statuses.back(), kConnecting);
  host.Advance(1);
  EXPECT_EQ(sink.statuses.back(), NetworkError(4));
  EXPECT_EQ(DelayToNextGrant(), 4'000);
  EXPECT_EQ(sink.statuses.back(), kConnecting);
  // A check of a channel not on air keeps saying when it checks again.
  host.Answer(host.posts.size() - 1, kOffline);
  EXPECT_EQ(sink.statuses.back(), kNotLive);
  EXPECT_EQ(DelayToNextGrant(), 30'000);
  EXPECT_EQ(sink.statuses.back(), kNotLive);
}

// Only a joined connection carries the channel's chat: comments sent
// before connect_complete, or on a connection that never gets it, are not
// read, and the first comment after the join is the first one.
TEST_F(ChannelReaderTest, CommentsBeforeTheJoinAreNotRead) {
  reader.Start(kId);
  std::size_t s = Grant("t1");
  host.Open(s);
  host.Text(s, Frame("comment", R"({"comments":[)" + Item("early", "before the join") + "]}"));
  host.Advance(8'000);  // no join in time
  EXPECT_FALSE(*host.sockets[s].alive);
  EXPECT_EQ(DelayToNextGrant(), 2'000);
  s = Grant("t2");
  host.Open(s);
  host.Text(s, Frame("initial_connect", "{}"));
  host.Text(s, Frame("comment", R"({"comments":[)" + Item("early", "still before") + "]}"));
  host.Text(s, Frame("connect_complete"));
  host.Text(s, Frame("comment", R"({"comments":[)" + Item("taro", "after") + "]}"));
  std::vector<std::u16string> comments;
  for (const std::u16string& e : sink.Take()) {
    if (e.starts_with(u"comment ")) comments.push_back(e);
  }
  EXPECT_EQ(comments, std::vector<std::u16string>{u"comment taro|after|1790000000|first"});
}

// Viewers now = pc + mobile, each kept until it changes; a count no
// service gives (below zero, beyond a billion, not a whole number) is left
// aside and the last good one stays.
TEST_F(ChannelReaderTest, ViewerCountsOutsideTheirRangeAreLeftAside) {
  reader.Start(kId);
  const std::size_t s = Join("t1");
  const struct {
    const char* arguments;
    const char* viewers;
  } cases[] = {
      {R"({"pc_user_count":3,"mobile_user_count":2})", "viewers 5"},
      {R"({"pc_user_count":9223372036854775807,"mobile_user_count":9223372036854775807})", "viewers 5"},
      {R"({"mobile_user_count":1000000000})", "viewers 1000000003"},
      {R"({"pc_user_count":1000000001,"mobile_user_count":-1})", "viewers 1000000003"},
      {R"({"pc_user_count":"9223372036854775807"})", "viewers 1000000003"},
      {R"({"pc_user_count":1000000000})", "viewers 2000000000"},
      {R"({"pc_user_count":0,"mobile_user_count":0})", "viewers 0"},
  };
  for (const auto& c : cases) {
    host.Text(s, Frame("user_count", c.arguments));
    ASSERT_FALSE(sink.traces.empty());
    EXPECT_EQ(sink.traces.back(), c.viewers) << c.arguments;
  }
}

// A message far beyond any of the service's is left unread, so that it
// cannot hold the window while it is parsed; the connection goes on.
TEST_F(ChannelReaderTest, AMessageOverHalfAMegabyteIsLeftUnread) {
  reader.Start(kId);
  const std::size_t s = Join("t1");
  const auto frameOf = [](std::size_t bytes, const std::string& text) {
    std::string frame = Frame("comment", R"({"comments":[)" + Item("taro", text) + "]}");
    frame.insert(frame.size() - 1, R"(,"pad":")" + std::string(bytes - frame.size() - 9, ' ') + R"(")");
    EXPECT_EQ(frame.size(), bytes);
    return frame;
  };
  sink.Take();
  host.Text(s, frameOf(512 * 1024 + 1, "too large"));
  host.Text(s, frameOf(512 * 1024, "just within"));
  EXPECT_EQ(sink.Take(), std::vector<std::u16string>{u"comment taro|just within|1790000000|first"});
  EXPECT_TRUE(*host.sockets[s].alive);
}

struct GrantFailureCase {
  const char* name;
  int httpStatus;
  std::string member;
  std::string control;  // "" : the member answer decides
  const char16_t* status;
  std::int64_t delay;
};

TEST_F(ChannelReaderTest, GrantAnswersLeadToTheirStatusAndNextCheck) {
  const std::string noSuch =
      R"({"status":1,"data":{"channel_data":{"is_publish":0,"version":""},"profile_data":{"userid":""}}})";
  const std::string login =
      R"({"status":1,"data":{"channel_data":{"is_publish":1,"version":"v","login_only":1},"profile_data":{"userid":"1"}}})";
  const std::string limited =
      R"({"status":1,"data":{"channel_data":{"is_publish":1,"version":"v","is_limited":1},"profile_data":{"userid":"1"}}})";
  const std::string offlineLimited =
      R"({"status":1,"data":{"channel_data":{"is_publish":0,"version":"","is_limited":1,"login_only":0},)"
      R"("profile_data":{"userid":"42"}}})";
  const GrantFailureCase cases[] = {
      {"not live", 200, kOffline, "", kNotLive, 30'000},
      {"not live and limited", 200, offlineLimited, "", kNotLive, 30'000},
      {"no such channel", 200, noSuch, "", u"FC2ライブ 12345678 というチャンネルはありません。5分ごとに確認します。",
       300'000},
      {"login", 200, login, "",
       u"FC2ライブ 12345678 はログインが必要な配信のため読めません。5分ごとに確認します。", 300'000},
      {"limited", 200, limited, "",
       u"FC2ライブ 12345678 は視聴が制限された配信のため読めません。5分ごとに確認します。", 300'000},
      {"member HTTP 503", 503, kLive, "", u"FC2ライブ 12345678: 通信エラーです。2秒後に再試行します。", 2'000},
      {"member no JSON", 200, "<html>", "", u"FC2ライブ 12345678: 通信エラーです。2秒後に再試行します。", 2'000},
      {"control status 1", 200, kLive, R"({"status":1})",
       u"FC2ライブ 12345678: 通信エラーです。2秒後に再試行します。", 2'000},
      {"control no JSON", 200, kLive, "{", u"FC2ライブ 12345678: 通信エラーです。2秒後に再試行します。", 2'000},
  };
  for (const GrantFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    reader.Start(kId);
    host.Answer(host.posts.size() - 1, c.member, c.httpStatus);
    if (!c.control.empty()) host.Answer(host.posts.size() - 1, c.control);
    EXPECT_EQ(sink.statuses.back(), c.status);
    EXPECT_EQ(DelayToNextGrant(), c.delay);
    EXPECT_TRUE(host.sockets.empty());
    reader.Stop();
  }
}

// A grant request that never ends (a server that answers a byte at a time
// keeps every stage of a request within its own time limit) must not keep
// the reader from ever trying again.
TEST_F(ChannelReaderTest, AGrantRequestWithoutAnAnswerIsGivenUpAfterThirtySeconds) {
  for (const bool controlPending : {false, true}) {
    SCOPED_TRACE(controlPending ? "getControlServer.php" : "memberApi.php");
    reader.Start(kId);
    if (controlPending) host.Answer(host.posts.size() - 1, kLive);
    const std::size_t pending = host.posts.size() - 1;
    host.Advance(29'999);
    EXPECT_TRUE(host.PostPending(pending));
    host.Advance(1);
    EXPECT_FALSE(host.PostPending(pending));
    EXPECT_EQ(sink.statuses.back(), NetworkError(2));
    EXPECT_EQ(DelayToNextGrant(), 2'000);
    reader.Stop();
  }
}

TEST_F(ChannelReaderTest, MoveServerTakesAFreshGrantToTheNamedNode) {
  reader.Start(kId);
  std::size_t s = Join("t1");
  sink.Take();
  host.Text(s, Frame("move_server", R"({"url":"wss://node9.live.fc2.com/control/channels/12345678"})"));
  EXPECT_FALSE(*host.sockets[s].alive);
  EXPECT_EQ(host.posts.back().at, host.NowMs());
  s = Join("t2");
  EXPECT_EQ(host.sockets[s].url, "wss://node9.live.fc2.com/control/channels/12345678?control_token=t2");
  // A url the reader would not go to: the fresh grant's own.
  host.Text(s, Frame("move_server", R"({"url":"wss://evil.example/x"})"));
  s = Join("t3");
  EXPECT_EQ(host.sockets[s].url, "wss://node1.live.fc2.com/control/channels/12345678?control_token=t3");
  EXPECT_EQ(sink.Take(), (std::vector<std::u16string>{
                             std::u16string(u"status ") + kConnecting, std::u16string(u"status ") + kJoined,
                             std::u16string(u"status ") + kConnecting, std::u16string(u"status ") + kJoined}));
}

TEST_F(ChannelReaderTest, AGrantExpiryBeforeAnyJoinBacksOffInsteadOfLooping) {
  reader.Start(kId);
  std::size_t s = Grant("t1");
  host.Open(s);
  host.Text(s, Frame("control_disconnection", R"({"code":4500})"));
  EXPECT_EQ(DelayToNextGrant(), 2'000);
  s = Grant("t2");
  host.Closed(s, 4500);
  EXPECT_EQ(DelayToNextGrant(), 4'000);
}

struct DropAtOnceCase {
  const char* name;
  std::string frame;  // sent right after the join; "" : the socket closes with 1006
  std::vector<std::int64_t> delays;
};

// A service, or anything posing as it, that lets the reader join and ends
// the connection at once: the reader must not reconnect in a tight loop.
TEST_F(ChannelReaderTest, JoinsThatEndAtOnceMeetAGrowingDelay) {
  const DropAtOnceCase cases[] = {
      {"4500", Frame("control_disconnection", R"({"code":4500})"), {0, 0, 2'000, 4'000, 8'000, 16'000, 32'000, 60'000}},
      {"move_server", Frame("move_server", R"({"url":"wss://node2.live.fc2.com/control/channels/12345678"})"),
       {0, 0, 2'000, 4'000, 8'000, 16'000, 32'000, 60'000}},
      {"4512", Frame("control_disconnection", R"({"code":4512})"),
       {2'000, 4'000, 8'000, 16'000, 32'000, 60'000, 60'000, 60'000}},
      {"1006", "", {2'000, 4'000, 8'000, 16'000, 32'000, 60'000, 60'000, 60'000}},
  };
  for (const DropAtOnceCase& c : cases) {
    SCOPED_TRACE(c.name);
    reader.Start(kId);
    std::vector<std::int64_t> delays;
    for (std::size_t i = 0; i < c.delays.size(); ++i) {
      const std::size_t s = Join("t" + std::to_string(i));
      if (c.frame.empty()) {
        host.Closed(s, 1006);
      } else {
        host.Text(s, c.frame);
      }
      delays.push_back(host.PostPending(host.posts.size() - 1) ? 0 : DelayToNextGrant());
    }
    EXPECT_EQ(delays, c.delays);
    // A connection that holds for a while was a good one: the next
    // expiry reconnects at once again, and an error starts at 2 s.
    std::size_t s = Join("steady");
    host.Advance(30'000);
    host.Text(s, Frame("_response_", R"({"status":0})"));
    host.Text(s, Frame("control_disconnection", R"({"code":4500})"));
    EXPECT_TRUE(host.PostPending(host.posts.size() - 1));
    s = Join("steady2");
    host.Advance(30'000);
    host.Closed(s, 1006);
    EXPECT_EQ(DelayToNextGrant(), 2'000);
    reader.Stop();
  }
}

TEST_F(ChannelReaderTest, MalformedFramesAreIgnoredAndCountAsSignsOfLife) {
  reader.Start(kId);
  const std::size_t s = Join("t1");
  sink.Take();
  const std::string frames[] = {
      "", "not json", "[1,2]", "{}", R"({"name":5})", R"({"name":"comment"})",
      R"({"name":"comment","arguments":[]})", R"({"name":"comment","arguments":{"comments":{}}})",
      R"({"name":"comment","arguments":{"comments":[1,"x",null,{}]}})",
      R"({"name":"user_count","arguments":{"pc_user_count":1e308,"mobile_user_count":"x"}})",
      R"({"name":"ng_comment","arguments":{"ng_comments":"all"}})",
      R"({"name":"_response_","id":1e400,"arguments":{"status":0}})",
      R"({"name":"control_disconnection","arguments":{"code":"x"}})",
  };
  for (int i = 0; i < 12; ++i) {
    host.Advance(60'000);
    host.Text(s, frames[i % std::size(frames)]);
  }
  EXPECT_TRUE(sink.events.empty());
  EXPECT_TRUE(*host.sockets[s].alive);
  // The last one: a disconnection without a readable code is an error.
  host.Text(s, frames[std::size(frames) - 1]);
  EXPECT_FALSE(*host.sockets[s].alive);
  EXPECT_EQ(sink.statuses.back(), NetworkError(2));
}

TEST_F(ChannelReaderTest, StopEndsEverythingInEveryPhaseAndNothingFollows) {
  // While the first request is pending.
  reader.Start(kId);
  reader.Stop();
  EXPECT_FALSE(host.PostPending(0));
  EXPECT_FALSE(host.timerArmed());
  // While joined: the socket gets a close frame and is dropped.
  reader.Start(kId);
  std::size_t s = Join("t1");
  sink.Take();
  reader.Stop();
  EXPECT_EQ(host.sockets[s].closeCodes, std::vector<int>{1000});
  EXPECT_FALSE(*host.sockets[s].alive);
  EXPECT_FALSE(host.timerArmed());
  // While waiting to check again.
  reader.Start(kId);
  host.Answer(host.posts.size() - 1, kOffline);
  EXPECT_TRUE(host.timerArmed());
  reader.Stop();
  EXPECT_FALSE(host.timerArmed());
  const std::size_t posts = host.posts.size();
  sink.Take();
  host.Advance(600'000);
  EXPECT_EQ(host.posts.size(), posts);
  EXPECT_TRUE(sink.events.empty());
  reader.Stop();  // again: nothing
}

TEST_F(ChannelReaderTest, AStopFromInsideACommentEndsTheFrame) {
  reader.Start(kId);
  const std::size_t s = Join("t1");
  sink.Take();
  sink.onComment = [this] { reader.Stop(); };
  host.Text(s, Frame("comment", R"({"comments":[)" + Item("a", "1") + "," + Item("b", "2") + "]}"));
  EXPECT_EQ(sink.Take(), std::vector<std::u16string>{u"comment a|1|1790000000|first"});
  EXPECT_FALSE(*host.sockets[s].alive);
}

TEST_F(ChannelReaderTest, AnIdThatIsNoChannelIsNeverSent) {
  for (const char* id : {"", "0", "12ab", "1&streamid=2", "1234567890123"}) {
    reader.Start(id);
    EXPECT_TRUE(host.posts.empty()) << id;
    EXPECT_FALSE(host.timerArmed()) << id;
    EXPECT_EQ(sink.statuses.back(), u"FC2ライブのチャンネルが正しくありません。") << id;
  }
}

TEST_F(ChannelReaderTest, StartingAnotherChannelStopsTheFirstAndStartsAfresh) {
  reader.Start(kId);
  const std::size_t s = Join("t1");
  host.Text(s, Frame("comment", R"({"comments":[)" + Item("a", "1") + "]}"));
  sink.Take();
  reader.Start("777");
  EXPECT_FALSE(*host.sockets[s].alive);
  EXPECT_EQ(host.posts.back().form, "channel=1&profile=1&user=1&streamid=777");
  host.Answer(host.posts.size() - 1, kLive);
  host.Answer(host.posts.size() - 1, ::tolvesk::Grant("t2"));
  host.Open(host.sockets.size() - 1);
  host.Text(host.sockets.size() - 1, Frame("connect_complete"));
  host.Text(host.sockets.size() - 1, Frame("comment", R"({"comments":[)" + Item("b", "2") + "]}"));
  EXPECT_EQ(sink.Take(), (std::vector<std::u16string>{u"status FC2ライブ 777 に接続しています。",
                                                      u"status FC2ライブ 777 に接続しました。", u"notice 接続中。",
                                                      u"comment b|2|1790000000|first"}));
}

}  // namespace
}  // namespace tolvesk
