// The listener against real loopback sockets: a small fake chat page on one
// side, the fake speech server and the fake main window on the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "state/app_state.h"
#include "moderation/restriction_list.h"
#include "platform/local_time.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "relay/relay_thread.h"
#include "speech/speech_client.h"
#include "tests/support/chat_page_client.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/relay_fixture.h"
#include "tests/support/socket_library.h"
#include "tests/support/stuck_speech_server.h"

namespace tolvesk {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;

const std::u16string kStartup1 = u"声(1)FC2ライブのチャンネルを読むには";
const std::u16string kStartup2 = u"声(1)設定の「FC2ライブ」にチャンネルのアドレスを入れて下さい。";
const std::u16string kSpokenConnected = u"声(1)接続中。";
const std::string kPolicyRequest23 = "<policy-file-request/>\0"s;
const std::string kPolicyResponse89 =
    "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"*\" /></cross-domain-policy>\0"s;

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// The chat page's end of a connection; every send of the tests must go through.
class ChatPage : public ChatPageConnection {
 public:
  ChatPage(const char* address, std::uint16_t port) : ChatPageConnection(address, port) {}
  void Send(const std::string& bytes) { ASSERT_TRUE(ChatPageConnection::Send(bytes)); }
};

// A chat message without fields: it makes a connection the chat stream
// (announced), and is dropped.
const std::string kEmptyChat = "{}\0"s;

class RelayThreadTest : public RelayFixture {
 protected:
  void StartRelay(std::uint16_t speechPort = 0, std::string address = "127.0.0.1", std::uint16_t port = 0) {
    StartRelayThread(speechPort, std::move(address), port);
  }

  // Waits until the start-up steps are done (they end with a refresh).
  void WaitStartedUp() { ASSERT_TRUE(WaitUntil([&] { return window_.refreshes() >= 1; })); }

  bool WaitStatusCount(std::size_t n) {
    return WaitUntil([&] { return window_.statuses().size() >= n; });
  }

  // A policy connection, answered and closed by the server.
  void PolicyExchange() {
    ChatPage page("127.0.0.1", port_);
    ASSERT_TRUE(page.connected());
    page.Send(kPolicyRequest23);
    bool closed = false;
    EXPECT_EQ(page.ReadToEnd(closed), kPolicyResponse89);
    EXPECT_TRUE(closed);
  }
};

TEST_F(RelayThreadTest, StartUpSpeaksTwoNoticesThenShowsStatusSelectsAndRefreshes) {
  window_.setRows(4, -1, 0);
  app_->store.selectedRow = 2;
  StartRelay();
  ASSERT_NE(port_, 0);
  WaitStartedUp();
  ASSERT_TRUE(speechServer_.WaitForRequests(2));
  EXPECT_EQ(speechServer_.texts(), (std::vector<std::u16string>{kStartup1, kStartup2}));
  for (const auto& r : speechServer_.requests()) EXPECT_TRUE(r.wellFormed);
  EXPECT_EQ(window_.statuses(),
            std::vector<std::u16string>{u"FC2ライブのチャンネルを読むには設定の「FC2ライブ」にチャンネルのアドレスを入れて下さい。"});
  EXPECT_EQ(window_.CurrentSelection(), 2);
  relay_->Stop();
  EXPECT_TRUE(window_.fatalErrors().empty()) << "a stop while waiting for a connection ends quietly";
}

TEST_F(RelayThreadTest, AnswersThePolicyRequestByteForByteAndCloses) {
  StartRelay();
  ASSERT_NE(port_, 0);
  std::size_t seen = 1;  // the start-up status
  for (const std::string& request : {kPolicyRequest23, kPolicyRequest23 + "trailing bytes"}) {
    SCOPED_TRACE(request.size());
    ChatPage page("127.0.0.1", port_);
    ASSERT_TRUE(page.connected());
    page.Send(request);
    bool closed = false;
    EXPECT_EQ(page.ReadToEnd(closed), kPolicyResponse89);
    EXPECT_TRUE(closed) << "the server closes after the response";
    seen += 2;  // the connect status, then the policy status
    ASSERT_TRUE(WaitStatusCount(seen));
    EXPECT_EQ(window_.statuses()[seen - 1], u"ソケットポリシーファイルを送信しました。");
  }
}

TEST_F(RelayThreadTest, PolicyCharactersWithoutTheZeroByteAreAChatMessage) {
  StartRelay();
  WaitStartedUp();
  ChatPage page("127.0.0.1", port_);
  ASSERT_TRUE(page.connected());
  page.Send("<policy-file-request/>");
  // Still open: a comment after it is read aloud (also when both arrive in
  // one receive, since the comment's key then lies past the first character).
  page.Send(R"({"ng_flg":"0","comment":"after","username":"u"})"s + '\0');
  ASSERT_TRUE(speechServer_.WaitForRequests(4));
  EXPECT_EQ(speechServer_.texts()[3], u"声(2)after");
  page.Send(kPolicyRequest23);
  bool closed = false;
  EXPECT_EQ(page.ReadToEnd(closed), kPolicyResponse89) << "nothing before the answer";
  EXPECT_TRUE(closed);
  const auto statuses = window_.statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), u"ソケットポリシーファイルを送信しました。"), 1);
}

TEST_F(RelayThreadTest, ConnectNoticeFollowsThePolicyConnection) {
  StartRelay();
  WaitStartedUp();
  PolicyExchange();  // first connection: spoken
  {
    ChatPage chat("127.0.0.1", port_);  // right after a policy response: silent
    ASSERT_TRUE(chat.connected());
    chat.Close();
  }
  ASSERT_TRUE(speechServer_.WaitForRequests(4));
  ChatPage again("127.0.0.1", port_);  // the one after: spoken again
  again.Send(kEmptyChat);
  ASSERT_TRUE(speechServer_.WaitForRequests(5));
  EXPECT_EQ(speechServer_.texts(), (std::vector<std::u16string>{kStartup1, kStartup2, kSpokenConnected,
                                                                 u"声(1)接続を終了しました。", kSpokenConnected}));
  ASSERT_TRUE(WaitStatusCount(5));
  const auto statuses = window_.statuses();
  EXPECT_EQ(statuses[1], u"接続中。");
  EXPECT_EQ(statuses[2], u"ソケットポリシーファイルを送信しました。");
  EXPECT_EQ(statuses[3], u"接続中。");
  EXPECT_EQ(statuses[4], u"接続を終了しました。");
}

TEST_F(RelayThreadTest, ReceiveErrorIsSpokenAndShown) {
  StartRelay();
  WaitStartedUp();
  ASSERT_TRUE(speechServer_.WaitForRequests(2));
  ChatPage page("127.0.0.1", port_);
  page.Send(kEmptyChat);  // the chat stream, announced; then the connection waits in its receive
  ASSERT_TRUE(WaitStatusCount(2));
  ASSERT_TRUE(speechServer_.WaitForRequests(3));  // the connect notice
  std::this_thread::sleep_for(milliseconds(100));
  page.Reset();
  ASSERT_TRUE(speechServer_.WaitForRequests(4));
  EXPECT_EQ(speechServer_.texts().back(), u"声(1)ソケット接続に障害が発生しています。");
  ASSERT_TRUE(WaitStatusCount(3));
  EXPECT_EQ(window_.statuses().back(), u"ソケット接続に障害が発生しています。");
  // The listener goes on to the next connection.
  ChatPage next("127.0.0.1", port_);
  next.Send(kEmptyChat);
  ASSERT_TRUE(speechServer_.WaitForRequests(5));
  EXPECT_EQ(speechServer_.texts().back(), kSpokenConnected);
}

TEST_F(RelayThreadTest, ConnectStatusTellsWhetherTheSpeechServerAnswered) {
  // A bound socket that never listens: every speech request is refused.
  Socket noServer = Socket::CreateTcp();
  ASSERT_TRUE(noServer.Bind("127.0.0.1", 0));
  StartRelay(noServer.LocalPort());
  WaitStartedUp();
  ChatPage page("127.0.0.1", port_);
  page.Send(kEmptyChat);
  ASSERT_TRUE(WaitStatusCount(2));
  EXPECT_EQ(window_.statuses()[1], u"棒読みちゃんが起動していません。");
  page.Close();
  ASSERT_TRUE(WaitStatusCount(3));
  EXPECT_EQ(window_.statuses()[2], u"接続を終了しました。");
  EXPECT_FALSE(speech_->Online());
}

TEST_F(RelayThreadTest, PortInUseIsAFatalBindError) {
  Socket holder = Socket::CreateTcp();
  ASSERT_TRUE(holder.Bind("127.0.0.1", 0));
  ASSERT_TRUE(holder.Listen(1));
  StartRelay(0, "127.0.0.1", holder.LocalPort());
  EXPECT_EQ(port_, 0);
  relay_->Stop();
  // The platform's text, and what the user can do about it.
  EXPECT_EQ(window_.fatalErrors(),
            std::vector<std::u16string>{u"ソケットエラー bind()\nTolvesk がすでに起動しているか、ほかのプログラムがポート " +
                                        AsciiToUtf16(std::to_string(holder.LocalPort())) + u" を使っています。"});
  EXPECT_TRUE(window_.statuses().empty());
}

TEST_F(RelayThreadTest, ListensOnTheLoopbackAddressOnly) {
  // 127.0.0.2 reaches this machine as well; a listener bound to every local
  // address would take it.
  struct {
    const char* bind;
    bool reachable;
  } const cases[] = {{"127.0.0.1", false}, {"0.0.0.0", true}};
  for (const auto& c : cases) {
    StartRelay(0, c.bind);
    ASSERT_NE(port_, 0);
    {
      ChatPage page("127.0.0.2", port_);
      EXPECT_EQ(page.connected(), c.reachable) << c.bind;
      ChatPage local("127.0.0.1", port_);
      EXPECT_TRUE(local.connected()) << c.bind;
    }
    relay_->Stop();
  }
}

std::string Chat(const char* user, const char* comment) {
  return "{\"ng_flg\":\"0\",\"username\":\""s + user + "\",\"comment\":\"" + comment +
         "\",\"time\":\"1300000000123\"}" + '\0';
}

std::int32_t CommentTotal(AppState& app) {
  std::lock_guard<std::mutex> lock(app.access);
  return app.store.commentTotal;
}

// While a chat connection is open the status line follows the speech
// server: a request that goes through after failed ones says "接続中。"
// again, and one that fails says the server is not running.
TEST_F(RelayThreadTest, TheStatusFollowsTheSpeechServerWhileConnected) {
  // Bound but not listening: requests are refused. Once it listens, the
  // system takes each request's connection into its queue, and the request
  // goes through without anyone reading it.
  Socket speechPort = Socket::CreateTcp();
  ASSERT_TRUE(speechPort.Bind("127.0.0.1", 0));
  StartRelay(speechPort.LocalPort());
  WaitStartedUp();
  ChatPage page("127.0.0.1", port_);
  page.Send(kEmptyChat);
  ASSERT_TRUE(WaitStatusCount(2));
  EXPECT_EQ(window_.statuses()[1], u"棒読みちゃんが起動していません。");
  const auto lastStatus = [&] { return window_.statuses().back(); };

  ASSERT_TRUE(speechPort.Listen(16));
  page.Send(Chat("bob", "hello"));
  EXPECT_TRUE(WaitUntil([&] { return lastStatus() == u"接続中。"; })) << Utf16ToUtf8(lastStatus());
  EXPECT_TRUE(speech_->Online());

  speechPort.Close();
  page.Send(Chat("bob", "again"));
  EXPECT_TRUE(WaitUntil([&] { return lastStatus() == u"棒読みちゃんが起動していません。"; }))
      << Utf16ToUtf8(lastStatus());
  EXPECT_TRUE(WaitUntil([&] { return CommentTotal(*app_) == 2; }));

  page.Close();
  EXPECT_TRUE(WaitUntil([&] { return lastStatus() == u"接続を終了しました。"; })) << Utf16ToUtf8(lastStatus());
}

TEST_F(RelayThreadTest, ChatPageCommentsAreReadAloudBehindTheirPrefix) {
  StartRelay();
  WaitStartedUp();
  PolicyExchange();
  ChatPage chat("127.0.0.1", port_);
  ASSERT_TRUE(chat.connected());
  chat.Send(Chat("bob", "hello"));
  ASSERT_TRUE(speechServer_.WaitForRequests(4));
  const auto request = speechServer_.requests()[3];
  std::vector<std::uint8_t> expected = {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 20, 0, 0, 0};
  for (const char16_t c : std::u16string(u"声(2)hello")) {
    expected.push_back(static_cast<std::uint8_t>(c & 0xFF));
    expected.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(request.raw, expected);

  // Two messages in one send are two comments; the anonymous prefix follows
  // the name.
  chat.Send(Chat("匿名さん", "one") + Chat("carol", "two"));
  ASSERT_TRUE(speechServer_.WaitForRequests(6));
  auto texts = speechServer_.texts();
  EXPECT_EQ(texts[4], u"声(3)one");
  EXPECT_EQ(texts[5], u"声(2)two");

  // A message cut in two sends is one whole comment.
  const std::string whole = Chat("dave", "日本語のコメント");
  chat.Send(whole.substr(0, 40));
  std::this_thread::sleep_for(milliseconds(100));  // most likely its own receive
  chat.Send(whole.substr(40));
  ASSERT_TRUE(speechServer_.WaitForRequests(7));
  EXPECT_EQ(speechServer_.texts()[6], u"声(2)日本語のコメント");
  EXPECT_EQ(CommentTotal(*app_), 4);
  {
    std::lock_guard<std::mutex> lock(app_->access);
    EXPECT_EQ(app_->store.ringText[3], u"日本語のコメント");
    EXPECT_EQ(app_->store.ringUser[3], u"dave");
  }

  // A new connection starts the count again.
  chat.Close();
  ASSERT_TRUE(speechServer_.WaitForRequests(8));  // the end-of-connection notice
  ChatPage next("127.0.0.1", port_);
  next.Send(kEmptyChat);
  ASSERT_TRUE(speechServer_.WaitForRequests(9));  // spoken connect notice
  EXPECT_TRUE(WaitUntil([&] { return CommentTotal(*app_) == 0; }));
  next.Send(Chat("erin", "again"));
  ASSERT_TRUE(speechServer_.WaitForRequests(10));
  EXPECT_EQ(speechServer_.texts()[9], u"声(2)again");
  EXPECT_EQ(CommentTotal(*app_), 1);
}

TEST_F(RelayThreadTest, AMessageWithoutATimeShowsWhenItArrived) {
  {
    std::lock_guard<std::mutex> lock(app_->access);
    AddRestriction(app_->restrictions, u"muted");
    // A slot that held an earlier comment, whose time must not show again.
    app_->store.ringTime[1] = u"99:99";
  }
  StartRelay();
  WaitStartedUp();
  PolicyExchange();
  ChatPage chat("127.0.0.1", port_);
  ASSERT_TRUE(chat.connected());
  chat.Send(Chat("bob", "with a time"));  // 2011-03-13, long ago
  ASSERT_TRUE(speechServer_.WaitForRequests(4));
  std::u16string before, after;
  FormatLocalHourMinute(CurrentTime(), before);
  chat.Send("{\"ng_flg\":\"0\",\"username\":\"muted\",\"comment\":\"no time\"}"s + '\0');
  ASSERT_TRUE(WaitUntil([&] { return CommentTotal(*app_) == 2; }));
  FormatLocalHourMinute(CurrentTime(), after);
  std::lock_guard<std::mutex> lock(app_->access);
  const std::u16string shown = app_->store.ringTime[1];
  EXPECT_TRUE(shown == before || shown == after) << Utf16ToUtf8(shown);
  // The restriction entry keeps the latest time a message carried.
  EXPECT_EQ(app_->restrictions.restrictedComment[0], u"no time");
  EXPECT_EQ(app_->restrictions.restrictedTime[0], 1300000000);
}

TEST_F(RelayThreadTest, DroppedMessagesAreNotReadAloud) {
  StartRelay();
  WaitStartedUp();
  ChatPage chat("127.0.0.1", port_);
  ASSERT_TRUE(chat.connected());
  chat.Send(R"({"ng_flg":"1","username":"u","comment":"flagged"})"s + '\0' +
            R"({"username":"u","comment": "spaced"})" + '\0' + Chat("u", "kept"));
  ASSERT_TRUE(speechServer_.WaitForRequests(4));
  EXPECT_EQ(speechServer_.texts()[3], u"声(2)kept");
  EXPECT_EQ(CommentTotal(*app_), 1);
}

TEST_F(RelayThreadTest, ASpeechServerThatStopsAcceptingIsShownAsNotRunning) {
  StuckSpeechServer stuck;
  ASSERT_TRUE(stuck.full());
  StartRelay(stuck.port());
  // Watchdog only: each notice gives up on its own after a short while.
  ASSERT_TRUE(WaitUntil([&] { return window_.refreshes() >= 1; }, milliseconds(30000)));
  ChatPage page("127.0.0.1", port_);
  page.Send(kEmptyChat);
  ASSERT_TRUE(WaitUntil([&] { return window_.statuses().size() >= 2; }, milliseconds(30000)));
  EXPECT_EQ(window_.statuses()[1], u"棒読みちゃんが起動していません。");
  page.Send(Chat("bob", "hello"));
  page.Close();
  ASSERT_TRUE(WaitUntil([&] { return window_.statuses().back() == u"接続を終了しました。"; }, milliseconds(30000)));
  EXPECT_EQ(CommentTotal(*app_), 1);  // the comment was listed all the same
  EXPECT_FALSE(speech_->Online());
}

// A chat message of exactly `total` bytes with its zero byte: the comment
// padded with 'x' to fill it.
std::string ChatOfLength(const char* user, std::size_t total) {
  const std::string head = "{\"ng_flg\":\"0\",\"username\":\""s + user + "\",\"comment\":\"";
  const std::string tail = "\",\"time\":\"1300000000123\"}"s + '\0';
  return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

// A comment that reaches 1,024 bytes before its zero byte is cut there
// however TCP splits it, so it gives the same result at every split: its
// comment value is cut before its closing quote, the piece is dropped, and
// the stream goes on with the next message.
TEST_F(RelayThreadTest, ALongMessageGivesTheSameResultWhereverTcpSplitsIt) {
  StartRelay();
  WaitStartedUp();
  const std::string longChat = ChatOfLength("long", 1476);
  ASSERT_EQ(longChat.size(), 1476u);
  std::size_t spoken = 2;  // the start-up notices
  for (const std::size_t split : {1000u, 1023u, 1024u, 1100u}) {
    SCOPED_TRACE(split);
    ChatPage chat("127.0.0.1", port_);
    ASSERT_TRUE(chat.connected());
    chat.Send(kEmptyChat);
    ASSERT_TRUE(speechServer_.WaitForRequests(++spoken));  // the connect notice
    chat.Send(Chat("a", "before"));
    ASSERT_TRUE(speechServer_.WaitForRequests(++spoken));
    chat.Send(longChat.substr(0, split));
    std::this_thread::sleep_for(milliseconds(100));  // most likely received on its own
    chat.Send(longChat.substr(split) + Chat("b", "after"));
    ASSERT_TRUE(speechServer_.WaitForRequests(++spoken));
    chat.Close();
    ASSERT_TRUE(speechServer_.WaitForRequests(++spoken));  // the end-of-connection notice
    const auto texts = speechServer_.texts();
    ASSERT_EQ(texts.size(), spoken);
    EXPECT_EQ(texts[spoken - 3], u"声(2)before");
    EXPECT_EQ(texts[spoken - 2], u"声(2)after");
    EXPECT_EQ(texts[spoken - 1], u"声(1)接続を終了しました。");
    EXPECT_EQ(CommentTotal(*app_), 2);
  }
}

// A zero-terminated connection that ends in the middle of a message: what
// was pending is taken as one last message, as from a peer that never sends
// zero bytes, before the end of the connection is reported.
TEST_F(RelayThreadTest, AnUnterminatedLastMessageIsTakenWhenTheConnectionEnds) {
  struct {
    const char* name;
    std::string last;                 // sent without a zero byte, then the close
    std::vector<std::u16string> said; // after the connect notice and "first"
  } const cases[] = {
      {"a whole comment", R"({"ng_flg":"0","username":"bob","comment":"last words"})",
       {u"声(2)last words", u"声(1)接続を終了しました。"}},
      {"a comment cut before its closing quote", R"({"ng_flg":"0","username":"bob","comment":"last wo)",
       {u"声(1)接続を終了しました。"}},
      {"the policy characters", "<policy-file-request/>", {u"声(1)接続を終了しました。"}},
  };
  StartRelay();
  WaitStartedUp();
  std::size_t spoken = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatPage chat("127.0.0.1", port_);
    ASSERT_TRUE(chat.connected());
    chat.Send(kEmptyChat);
    ASSERT_TRUE(speechServer_.WaitForRequests(++spoken));
    chat.Send(Chat("a", "first"));
    ASSERT_TRUE(speechServer_.WaitForRequests(++spoken));
    chat.Send(c.last);
    std::this_thread::sleep_for(milliseconds(50));
    chat.Close();
    spoken += c.said.size();
    ASSERT_TRUE(speechServer_.WaitForRequests(spoken));
    ASSERT_TRUE(WaitUntil([&] { return !window_.statuses().empty() && window_.statuses().back() == u"接続を終了しました。"; }));
    const auto texts = speechServer_.texts();
    ASSERT_EQ(texts.size(), spoken);
    EXPECT_EQ(std::vector<std::u16string>(texts.end() - c.said.size(), texts.end()), c.said);
  }
}

}  // namespace
}  // namespace tolvesk
