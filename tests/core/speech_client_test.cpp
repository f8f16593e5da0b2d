#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "platform/socket.h"
#include "speech/speech_client.h"
#include "state/speech_status.h"
#include "state/app_state.h"
#include "platform/text.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/socket_library.h"
#include "tests/support/stuck_speech_server.h"

namespace tolvesk {
namespace {

class SpeechClientTest : public ::testing::Test {
  ScopedSocketLibrary sockets_;
};

std::vector<std::uint8_t> Bytes(std::initializer_list<int> b) { return {b.begin(), b.end()}; }

TEST_F(SpeechClientTest, SendsHeaderAndTextOnOneConnection) {
  FakeSpeechServer server;
  SpeechClient client("127.0.0.1", server.port());
  client.SendSpeech(u"abc");
  ASSERT_TRUE(server.WaitForRequests(1));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw, Bytes({0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x08, 0x00,
                                    0x00, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(client.Online());
}

TEST_F(SpeechClientTest, LengthCountsTheTerminatingZeroUnit) {
  FakeSpeechServer server;
  SpeechClient client("127.0.0.1", server.port());
  client.Speak(u"x");
  client.Speak(u"声(1)" + std::u16string(u"接続中。"));
  ASSERT_TRUE(server.WaitForRequests(2));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, Bytes({0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x04, 0x00,
                                    0x00, 0x00, 0x78, 0x00, 0x00, 0x00}));
  // Prefix and notice as one text of 8 units, nothing between them.
  ASSERT_EQ(requests[1].raw.size(), 15u + 18u);
  EXPECT_EQ(requests[1].raw[11], 18);
  EXPECT_EQ(requests[1].raw[12], 0);
  EXPECT_TRUE(requests[1].wellFormed);
  EXPECT_EQ(requests[1].text, u"声(1)接続中。");
  EXPECT_EQ(requests[1].raw[15], 0xF0);  // 声 is U+58F0, low byte first
  EXPECT_EQ(requests[1].raw[16], 0x58);
}

// Through the output interface an utterance is its prefix followed directly
// by its text, one request, whatever its category; an utterance with
// neither makes no request.
TEST_F(SpeechClientTest, AnUtteranceIsSentAsItsPrefixAndTextInOneRequest) {
  FakeSpeechServer server;
  SpeechClient client("127.0.0.1", server.port());
  SpeechOutput& output = client;
  output.Say({SpeechCategory::kSystem, u"声(1)", u"接続中。"});
  output.Say({SpeechCategory::kAnonymous, u"", u"こんにちは"});
  output.Say({SpeechCategory::kNamed, u"", u""});
  output.Say({SpeechCategory::kNamed, u"声(2)", u"-x"});
  ASSERT_TRUE(server.WaitForRequests(3));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].text, u"声(1)接続中。");
  EXPECT_EQ(requests[0].raw[11], 18);
  EXPECT_EQ(requests[1].text, u"こんにちは");
  EXPECT_EQ(requests[2].text, u"声(2)-x");
  EXPECT_TRUE(output.Online());
}

TEST_F(SpeechClientTest, TwoCallsOpenTwoConnections) {
  FakeSpeechServer server;
  SpeechClient client("127.0.0.1", server.port());
  client.SendSpeech(u"one");
  client.SendSpeech(u"two");
  ASSERT_TRUE(server.WaitForRequests(2));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].wellFormed);
  EXPECT_TRUE(requests[1].wellFormed);
  EXPECT_EQ(requests[0].text, u"one");
  EXPECT_EQ(requests[1].text, u"two");
}

TEST_F(SpeechClientTest, EmptyTextOpensNoConnectionAndKeepsTheFlag) {
  FakeSpeechServer server;
  for (const bool before : {false, true}) {
    SpeechClient client("127.0.0.1", server.port());
    client.speechOnline = before;
    client.SendSpeech(u"");
    client.Speak(std::u16string(1, u'\0'));  // a first unit of zero is empty too
    EXPECT_EQ(client.Online(), before);
  }
  // The server takes connections in order: had either empty text connected,
  // it would be seen before this marker.
  SpeechClient marker("127.0.0.1", server.port());
  marker.SendSpeech(u"marker");
  ASSERT_TRUE(server.WaitForRequests(1));
  const auto texts = server.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], u"marker");
}

TEST_F(SpeechClientTest, NoServerLeavesOfflineAndTheNextCallTriesAgain) {
  // A bound socket that does not listen refuses connections; once it
  // listens, the kernel takes them into its backlog.
  Socket port = Socket::CreateTcp();
  ASSERT_TRUE(port.Bind("127.0.0.1", 0));
  SpeechClient client("127.0.0.1", port.LocalPort());
  client.speechOnline = true;
  client.SendSpeech(u"lost");
  EXPECT_FALSE(client.Online());
  client.SendSpeech(u"lost again");
  EXPECT_FALSE(client.Online());

  ASSERT_TRUE(port.Listen(4));
  client.SendSpeech(u"ab");
  EXPECT_TRUE(client.Online());
  Socket accepted = port.Accept();
  ASSERT_TRUE(accepted.Valid());
  std::vector<std::uint8_t> raw;
  std::uint8_t buf[64];
  for (long n; (n = accepted.Receive(buf, sizeof buf)) > 0;) raw.insert(raw.end(), buf, buf + n);
  const auto seen = DecodeSpeechRequest(raw);
  EXPECT_TRUE(seen.wellFormed);
  EXPECT_EQ(seen.text, u"ab");
}

// A speech server that no longer accepts must not hold a request (and the
// window that made it) for minutes: the request gives up and counts as not
// reached, and the next one tries again from the start.
TEST_F(SpeechClientTest, AServerThatStopsAcceptingCountsAsNotReached) {
  StuckSpeechServer stuck;
  ASSERT_TRUE(stuck.full());
  SpeechClient client("127.0.0.1", stuck.port());
  client.speechOnline = true;
  for (const char16_t* text : {u"held", u"held again"}) {
    auto request = std::async(std::launch::async, [&] { client.SendSpeech(text); });
    // A watchdog only: a request that waits on the connect as the platform
    // lets it would take minutes.
    const bool returned = request.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) stuck.Close();  // refuses the waiting connect, so the request ends
    request.get();
    ASSERT_TRUE(returned) << "the request waited on a server that never accepts";
    EXPECT_FALSE(client.Online());
  }
}

// What the status line says after a request, for each status the relay can
// have shown: only its own connection status gives way to the notice that
// the speech server is not running, and only that notice gives way back.
TEST(SpeechStatusTest, TheStatusLineFollowsTheOutcomeOfEachRequest) {
  const std::u16string offline = u"棒読みちゃんが起動していません。";
  const std::u16string startUp = u"ブラウザからFC2ライブページを開きチャットの設定からソケット接続を行なって下さい。";
  struct {
    const char* name;
    std::u16string shown;
    std::u16string connection;
    bool online;
    std::u16string after;
  } const cases[] = {
      {"chat connection, server back", offline, u"接続中。", true, u"接続中。"},
      {"chat connection, server stopped", u"接続中。", u"接続中。", false, offline},
      {"chat connection, server still there", u"接続中。", u"接続中。", true, u"接続中。"},
      {"chat connection, server still away", offline, u"接続中。", false, offline},
      {"waiting for the page, server back", offline, startUp, true, startUp},
      {"waiting for the page, server stopped", startUp, startUp, false, offline},
      {"after the policy exchange", u"ソケットポリシーファイルを送信しました。",
       u"ソケットポリシーファイルを送信しました。", false, offline},
      {"connection ended, server back", offline, u"接続を終了しました。", true, u"接続を終了しました。"},
      {"a row action's notice stays", u"棒読み規制中。bob", u"接続中。", false, u"棒読み規制中。bob"},
      {"a repeat notice stays", u"連呼を検知しました。bob", u"接続中。", true, u"連呼を検知しました。bob"},
      {"before the relay showed anything", u"", u"", false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindowState main;
    main.statusText = c.shown;
    main.connectionStatus = c.connection;
    EXPECT_EQ(FollowSpeechOutcome(main, c.online), c.after != c.shown);
    EXPECT_EQ(main.statusText, c.after) << Utf16ToUtf8(main.statusText);
    EXPECT_EQ(main.connectionStatus, c.connection);
  }
}

}  // namespace
}  // namespace tolvesk
