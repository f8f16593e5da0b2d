// The relay's port as today's browsers and feeders see it, on real loopback
// sockets: the WebSocket handshake and frames, the origin guard, the test
// page and plain HTTP errors; and the old policy and chat exchanges beside
// them, unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/text.h"
#include "relay/relay_thread.h"
#include "resources/test_page.h"
#include "speech/speech_client.h"
#include "state/app_state.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/relay_fixture.h"
#include "tests/support/socket_library.h"
#include "tests/support/web_peer.h"

namespace tolvesk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using std::chrono::milliseconds;

const std::u16string kStartup1 = u"声(1)FC2ライブのチャンネルを読むには";
const std::u16string kStartup2 = u"声(1)設定の「FC2ライブ」にチャンネルのアドレスを入れて下さい。";
const std::u16string kStartupStatus = u"FC2ライブのチャンネルを読むには設定の「FC2ライブ」にチャンネルのアドレスを入れて下さい。";
const std::u16string kSpokenEnd = u"声(1)接続を終了しました。";
const std::u16string kSpokenFault = u"声(1)ソケット接続に障害が発生しています。";
const std::string kPolicyRequest23 = "<policy-file-request/>\0"s;
const std::string kPolicyResponse89 =
    "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"*\" /></cross-domain-policy>\0"s;
const std::string kAccept101 =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// The chat text a feeder sends, without the old stream's zero byte.
std::string Chat(const std::string& user, const std::string& comment) {
  return "{\"username\":\"" + user + "\",\"comment\":\"" + comment + "\",\"time\":\"1300000000123\",\"ng_flg\":\"0\"}";
}

std::string CloseFrame(std::uint16_t code) {
  return ClientFrame(0x88, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
}

std::string CodeBytes(std::uint16_t code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

class WebDoorTest : public RelayFixture {
 protected:
  WebDoorTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("tolvesk_web_door_") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~WebDoorTest() override {
    // The relay reads the folder's origins file: it ends first.
    if (relay_) relay_->Stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void StartRelay() {
    StartRelayThread(0, "127.0.0.1", 0, dir_ / kOriginsFileName);
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(speechServer_.WaitForRequests(2));
    ASSERT_TRUE(WaitUntil([&] { return window_.statuses().size() == 1 && window_.refreshes() >= 1; }));
  }

  void WriteOrigins(const std::string& text) {
    std::ofstream out(dir_ / kOriginsFileName, std::ios::binary | std::ios::trunc);
    out << text;
  }

  bool WaitSpoken(std::size_t n) { return speechServer_.WaitForRequests(n, std::chrono::seconds(10)); }
  bool WaitStatuses(std::size_t n) {
    return WaitUntil([&] { return window_.statuses().size() >= n; });
  }
  std::vector<std::u16string> Spoken() const { return speechServer_.texts(); }
  std::vector<std::u16string> Statuses() const { return window_.statuses(); }
  // The status line's texts as the user sees them change: every comment
  // shows the status again, unchanged.
  std::vector<std::u16string> StatusChanges() const {
    std::vector<std::u16string> changes;
    for (const auto& s : window_.statuses()) {
      if (changes.empty() || changes.back() != s) changes.push_back(s);
    }
    return changes;
  }

  // A WebSocket connection closed by the client, answered and ended.
  void CloseNormally(WebPeer& peer) {
    ASSERT_TRUE(peer.Send(CloseFrame(1000)));
    auto answer = peer.ReadFrame();
    while (answer && answer->first == 0x8A) answer = peer.ReadFrame();  // pongs still on their way
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, 0x88);
    EXPECT_EQ(answer->payload, CodeBytes(1000));
    bool closed = false;
    EXPECT_EQ(peer.ReadToEnd(closed), "");
    EXPECT_TRUE(closed);
    peer.Close();
  }

  fs::path dir_;
};

TEST_F(WebDoorTest, HandshakeIsAnsweredAndTheConnectionIsAnnouncedAndEndedAsAChatConnection) {
  StartRelay();
  WebPeer peer(port_);
  ASSERT_TRUE(peer.Send(HandshakeRequest(port_)));
  EXPECT_EQ(peer.ReadThrough("\r\n\r\n"), kAccept101) << "the accept key of the protocol's own example";
  // Announced as the chat connection after a policy connection: the status
  // line only.
  ASSERT_TRUE(WaitStatuses(2));
  EXPECT_EQ(Statuses()[1], u"接続中。");

  ASSERT_TRUE(peer.SendText(Chat("bob", "こんにちは")));
  ASSERT_TRUE(WaitSpoken(3));
  EXPECT_EQ(Spoken(), (std::vector<std::u16string>{kStartup1, kStartup2, u"声(2)こんにちは"}));
  {
    std::lock_guard<std::mutex> lock(app_->access);
    EXPECT_EQ(app_->store.commentTotal, 1);
    EXPECT_EQ(app_->store.ringText[0], u"こんにちは");
    EXPECT_EQ(app_->store.ringUser[0], u"bob");
    EXPECT_EQ(app_->store.ringTime[0].size(), 5u);
  }

  CloseNormally(peer);
  ASSERT_TRUE(WaitSpoken(4));
  EXPECT_EQ(Spoken().back(), kSpokenEnd);
  ASSERT_TRUE(WaitUntil([&] { return StatusChanges().size() >= 3; }));  // the end is shown after it is spoken
  EXPECT_EQ(StatusChanges(), (std::vector<std::u16string>{kStartupStatus, u"接続中。", u"接続を終了しました。"}));
}

TEST_F(WebDoorTest, TextMessagesAreChatMessagesHoweverFramedAndSegmented) {
  // Every comment text differs: a text seen within the last 19 comments is
  // not read aloud again.
  const auto text = [](const std::string& user, const std::string& comment) {
    return ClientFrame(0x81, Chat(user, comment));
  };
  const std::string frag = Chat("u", "frag");
  const std::string pinged = Chat("u", "pinged");
  const std::string split = text("u", "split");
  // A message of exactly 1,024 bytes whose comment closes on its last byte,
  // and one a byte longer whose closing quote is the 1,025th byte.
  const std::string head = "{\"username\":\"u\",\"comment\":\"";
  const std::string fits = head + std::string(1024 - head.size() - 1, 'k') + "\"";
  const std::string cut = head + std::string(1024 - head.size(), 'c') + "\"";
  const std::u16string fitsSpoken = u"声(2)" + std::u16string(1024 - head.size() - 1, u'k');
  const std::string kana = Chat("u", "かな");
  const std::size_t kanaSplit = kana.find("かな") + 1;  // inside the first character
  // 1,023 bytes of comment, then a three-byte character over the cut.
  const std::string cutInCharacter = head + std::string(1024 - head.size() - 1, 'h') + "かな\"";
  struct Case {
    const char* name;
    std::vector<std::string> sends;  // each its own send, a moment apart
    std::vector<std::u16string> spoken;
  };
  const Case cases[] = {
      {"one frame", {text("u", "one")}, {u"声(2)one"}},
      {"fragments",
       {ClientFrame(0x01, frag.substr(0, 10)), ClientFrame(0x00, frag.substr(10, 20)), ClientFrame(0x80, frag.substr(30))},
       {u"声(2)frag"}},
      {"a ping between fragments",
       {ClientFrame(0x01, pinged.substr(0, 7)) + ClientFrame(0x89, "p") + ClientFrame(0x80, pinged.substr(7))},
       {u"声(2)pinged"}},
      {"three in one segment", {text("a", "first") + text("匿名", "second") + text("b", "third")},
       {u"声(2)first", u"声(3)second", u"声(2)third"}},
      {"one split across segments", {split.substr(0, 1), split.substr(1, 4), split.substr(5, 20), split.substr(25)},
       {u"声(2)split"}},
      {"a 16-bit length", {text("u", std::string(300, 'x'))}, {u"声(2)" + std::u16string(300, u'x')}},
      {"1,024 bytes are read", {ClientFrame(0x81, fits)}, {fitsSpoken}},
      {"the 1,025th byte is cut", {ClientFrame(0x81, cut), text("u", "after the cut")}, {u"声(2)after the cut"}},
      {"a 64 KiB message is cut too",
       {ClientFrame(0x81, head + std::string(1024 - head.size() - 1, 'm') + "\"" + std::string(65536 - 1024, 'z'))},
       {u"声(2)" + std::u16string(1024 - head.size() - 1, u'm')}},
      {"text after a zero byte is not read", {ClientFrame(0x81, Chat("u", "zero") + '\0' + Chat("v", "hidden"))},
       {u"声(2)zero"}},
      {"a failing ng_flg and missing fields drop the message",
       {ClientFrame(0x81, R"({"ng_flg":"1","username":"u","comment":"flagged"})") +
        ClientFrame(0x81, R"({"username":"u","comment": "spaced"})") + ClientFrame(0x81, "") + text("u", "kept")},
       {u"声(2)kept"}},
      {"a policy request is a message like any other",
       {ClientFrame(0x81, kPolicyRequest23), ClientFrame(0x81, "<policy-file-request/>"), text("u", "no policy")},
       {u"声(2)no policy"}},
      {"an unasked pong is ignored", {ClientFrame(0x8A, "x") + text("u", "pong")}, {u"声(2)pong"}},
      {"a character split over fragments", {ClientFrame(0x01, kana.substr(0, kanaSplit)), ClientFrame(0x80, kana.substr(kanaSplit))},
       {u"声(2)かな"}},
      // The cut inside a character of the comment takes its closing quote
      // with it: the message is dropped, nothing of a half character is read.
      {"the cut inside a character", {ClientFrame(0x81, cutInCharacter), text("u", "after the half")},
       {u"声(2)after the half"}},
  };
  StartRelay();
  std::size_t spoken = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebPeer peer(port_);
    ASSERT_TRUE(peer.Upgrade().has_value());
    for (const std::string& bytes : c.sends) {
      ASSERT_TRUE(peer.Send(bytes));
      std::this_thread::sleep_for(milliseconds(30));
    }
    // A last comment marks the end of the case's messages.
    const std::string last = "end of " + std::string(c.name);
    ASSERT_TRUE(peer.SendText(Chat("end", last)));
    spoken += c.spoken.size() + 1;
    ASSERT_TRUE(WaitSpoken(spoken));
    std::vector<std::u16string> expected = c.spoken;
    expected.push_back(u"声(2)" + AsciiToUtf16(last));
    const auto all = Spoken();
    EXPECT_EQ(std::vector<std::u16string>(all.end() - static_cast<long>(expected.size()), all.end()), expected);
    CloseNormally(peer);
    ASSERT_TRUE(WaitSpoken(++spoken));  // the end notice
    EXPECT_EQ(Spoken().back(), kSpokenEnd);
  }
}

TEST_F(WebDoorTest, PingIsAnsweredWithPongAndCloseCodesAreEchoed) {
  StartRelay();
  WebPeer peer(port_);
  ASSERT_TRUE(peer.Upgrade().has_value());
  ASSERT_TRUE(peer.Send(ClientFrame(0x89, "are you there?")));
  const auto pong = peer.ReadFrame();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->first, 0x8A);
  EXPECT_FALSE(pong->masked);
  EXPECT_EQ(pong->payload, "are you there?");
  ASSERT_TRUE(peer.Send(ClientFrame(0x89, "")));
  const auto empty = peer.ReadFrame();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->first, 0x8A);
  EXPECT_EQ(empty->payload, "");

  // A close with its code and reason is answered with the code; one with no
  // code gets an empty close; an unsendable code is answered as a protocol error.
  struct {
    std::string payload;
    std::string answer;
  } const closes[] = {{CodeBytes(1001) + "going away", CodeBytes(1001)},
                      {"", ""},
                      {CodeBytes(1005), CodeBytes(1002)},
                      {CodeBytes(4000), CodeBytes(4000)}};
  peer.Close();
  ASSERT_TRUE(WaitSpoken(3));
  for (const auto& c : closes) {
    WebPeer next(port_);
    ASSERT_TRUE(next.Upgrade().has_value());
    ASSERT_TRUE(next.Send(ClientFrame(0x88, c.payload)));
    const auto answer = next.ReadFrame();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, 0x88);
    EXPECT_EQ(answer->payload, c.answer);
  }
  ASSERT_TRUE(WaitSpoken(3 + std::size(closes)));
  for (std::size_t i = 2; i < Spoken().size(); ++i) EXPECT_EQ(Spoken()[i], kSpokenEnd);
}

TEST_F(WebDoorTest, FramesBreakingTheProtocolCloseWithItsCode) {
  struct {
    const char* name;
    std::string bytes;
    std::uint16_t code;
  } const cases[] = {
      {"unmasked text", ClientFrame(0x81, Chat("u", "bare"), false), 1002},
      {"binary message", ClientFrame(0x82, Chat("u", "binary")), 1003},
      {"a 70 KiB claim, refused before its payload", ClientFrameHead(0x81, 70 * 1024), 1009},
      {"one byte over 64 KiB", ClientFrameHead(0x81, 65537), 1009},
      {"fragments adding up to more than 64 KiB",
       ClientFrame(0x01, std::string(40000, 'a')) + ClientFrame(0x80, std::string(40000, 'a')), 1009},
      {"a continuation with nothing to continue", ClientFrame(0x80, "x"), 1002},
      {"a new message inside a fragmented one", ClientFrame(0x01, "x") + ClientFrame(0x81, "y"), 1002},
      {"a reserved bit", ClientFrame(0xC1, "x"), 1002},
      {"an unknown opcode", ClientFrame(0x83, "x"), 1002},
      {"a fragmented ping", ClientFrame(0x09, "x"), 1002},
      {"a ping over 125 bytes", ClientFrame(0x89, std::string(126, 'p')), 1002},
      {"a close with a one-byte payload", ClientFrame(0x88, "x"), 1002},
      {"a 64-bit length with its top bit set", "\x81\xFF\x80\0\0\0\0\0\0\x05"s + "\x01\x02\x03\x04" + "abcde", 1002},
      // Text must be UTF-8 throughout: a broken comment is failed, never read.
      {"text that is not UTF-8", ClientFrame(0x81, Chat("u", "bad \xFF byte")), 1007},
      {"an overlong form", ClientFrame(0x81, Chat("u", "over \xC0\xAF long")), 1007},
      {"a surrogate", ClientFrame(0x81, Chat("u", "half \xED\xA0\x80 pair")), 1007},
      {"past U+10FFFF", ClientFrame(0x81, Chat("u", "\xF4\x90\x80\x80")), 1007},
      {"a character split over fragments, then broken",
       ClientFrame(0x01, Chat("u", "ab") + "\xE3\x81") + ClientFrame(0x80, "x"), 1007},
      {"a message ending inside a character", ClientFrame(0x81, Chat("u", "cut") + "\xE3\x81"), 1007},
      // Failed at the broken fragment: the new message after it would be 1002.
      {"a broken first fragment", ClientFrame(0x01, Chat("u", "frag \xFF")), 1007},
      {"a close reason that is not UTF-8", ClientFrame(0x88, CodeBytes(1000) + "bye \xFF"), 1007},
  };
  StartRelay();
  std::size_t spoken = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebPeer peer(port_);
    ASSERT_TRUE(peer.Upgrade().has_value());
    ASSERT_TRUE(peer.Send(c.bytes + ClientFrame(0x81, Chat("u", "after"))));
    const auto answer = peer.ReadFrame();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, 0x88);
    EXPECT_EQ(answer->payload, CodeBytes(c.code));
    bool closed = false;
    peer.ReadToEnd(closed);
    EXPECT_TRUE(closed) << "the relay closes after its close frame";
    peer.Close();
    ASSERT_TRUE(WaitSpoken(++spoken));
    EXPECT_EQ(Spoken().back(), kSpokenFault) << "nothing after the bad frame is read";
    ASSERT_TRUE(WaitUntil([&] { return Statuses().back() == u"ソケット接続に障害が発生しています。"; }));
  }
}

TEST_F(WebDoorTest, OriginsOfTheSiteOwnPageAndListAreAcceptedOthersRefused) {
  StartRelay();
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  const std::string other = "http://127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1);
  struct {
    std::string origin;  // empty: no Origin header
    std::string list;    // the file's text; empty: no file
    bool accepted;
  } const cases[] = {
      {"", "", true},
      {"https://live.fc2.com", "", true},
      {"http://live.fc2.com", "", true},
      {own, "", true},
      {"http://localhost:" + std::to_string(port_), "", true},
      {"https://evil.example", "", false},
      {"https://evilfc2.com", "", false},
      {other, "", false},
      {"null", "", false},
      {"file://", "", false},
      {"https://tool.example", "# my tool\nhttps://tool.example\n", true},
      {"null", "null\n", true},
      {"https://other.example", "https://tool.example\n", false},
  };
  std::size_t spoken = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " / " + c.list);
    fs::remove(dir_ / kOriginsFileName);
    if (!c.list.empty()) WriteOrigins(c.list);
    const std::size_t statuses = Statuses().size();
    WebPeer peer(port_);
    // The first comment goes with the handshake: a refused page gets nothing read.
    const std::string comment = "from " + c.origin + " " + std::to_string(&c - cases);
    ASSERT_TRUE(peer.Send(HandshakeRequest(port_, c.origin) + ClientFrame(0x81, Chat("u", comment))));
    if (c.accepted) {
      EXPECT_EQ(peer.ReadThrough("\r\n\r\n"), kAccept101);
      ASSERT_TRUE(WaitSpoken(++spoken));
      EXPECT_EQ(Spoken().back(), u"声(2)" + AsciiToUtf16(comment));
      CloseNormally(peer);
      ASSERT_TRUE(WaitSpoken(++spoken));
      // Connected, the comment's status, then the end (shown after it is spoken).
      ASSERT_TRUE(WaitStatuses(statuses + 3));
    } else {
      bool closed = false;
      const std::string answer = peer.ReadToEnd(closed);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
      EXPECT_TRUE(closed);
      peer.Close();
      // The next connection is served only once this one is done with.
      WebPeer probe(port_);
      ASSERT_TRUE(probe.Send("GET /probe HTTP/1.1\r\n\r\n"));
      probe.ReadToEnd(closed);
      EXPECT_EQ(Spoken().size(), spoken) << "no comment, no notice";
      EXPECT_EQ(Statuses().size(), statuses) << "no status";
    }
  }
}

TEST_F(WebDoorTest, PlainRequestsGetThePageOrAnHttpErrorAndAreNoChatConnection) {
  StartRelay();
  const std::string page(TestPageHtml());
  ASSERT_FALSE(page.empty());
  const std::string pageAnswer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(page.size()) +
                                 "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + page;
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct {
    const char* name;
    std::string request;
    std::string status;  // the status line's code and reason, or the whole answer
  } const cases[] = {
      {"the page", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n", pageAnswer},
      {"the page with a query", "GET /?name=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", pageAnswer},
      {"the page, HTTP/1.0 typed by hand", "GET / HTTP/1.0\n\n", pageAnswer},
      {"the icon", "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404 Not Found"},
      {"chat text in a path",
       "GET /" + Chat("u", "notacomment") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "404 Not Found"},
      {"no version", "GET /\r\n\r\n", "400 Bad Request"},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", "505 HTTP Version Not Supported"},
      {"HTTP/1.9", "GET / HTTP/1.9\r\nHost: 127.0.0.1\r\n\r\n", "505 HTTP Version Not Supported"},
      {"WebSocket over HTTP/1.9",
       "GET / HTTP/1.9\r\nHost: a\r\n" + upgrade + key + "Sec-WebSocket-Version: 13\r\n\r\n",
       "505 HTTP Version Not Supported"},
      {"a folded header", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", "400 Bad Request"},
      {"a target that is no path", "GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"a head over 8 KiB", "GET / HTTP/1.1\r\nX-Long: " + std::string(9000, 'x') + "\r\n\r\n",
       "431 Request Header Fields Too Large"},
      {"WebSocket over HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\n" + upgrade + key + "Sec-WebSocket-Version: 13\r\n\r\n",
       "505 HTTP Version Not Supported"},
      {"WebSocket without a key", "GET / HTTP/1.1\r\nHost: a\r\n" + upgrade + "Sec-WebSocket-Version: 13\r\n\r\n",
       "400 Bad Request"},
      {"WebSocket with a short key",
       "GET / HTTP/1.1\r\nHost: a\r\n" + upgrade + "Sec-WebSocket-Key: YWJj\r\nSec-WebSocket-Version: 13\r\n\r\n",
       "400 Bad Request"},
      {"WebSocket without Host", "GET / HTTP/1.1\r\n" + upgrade + key + "Sec-WebSocket-Version: 13\r\n\r\n",
       "400 Bad Request"},
      {"WebSocket without Connection: Upgrade",
       "GET / HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\n" + key + "Sec-WebSocket-Version: 13\r\n\r\n",
       "400 Bad Request"},
      {"WebSocket with two origins",
       "GET / HTTP/1.1\r\nHost: a\r\n" + upgrade + key +
           "Sec-WebSocket-Version: 13\r\nOrigin: https://live.fc2.com\r\nOrigin: https://evil.example\r\n\r\n",
       "400 Bad Request"},
      {"WebSocket of another version", "GET / HTTP/1.1\r\nHost: a\r\n" + upgrade + key + "Sec-WebSocket-Version: 8\r\n\r\n",
       "426 Upgrade Required"},
      // Any other method is refused, its body unread: a page's no-cors
      // fetch, with the chat text as its body, reads nothing aloud.
      {"a no-cors POST from a page",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nOrigin: https://evil.example\r\n"
       "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " + std::to_string(Chat("x", "posted").size()) +
           "\r\n\r\n" + Chat("x", "posted"),
       "405 Method Not Allowed"},
      {"PUT", "PUT /" + Chat("x", "put") + " HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n" + Chat("x", "put"),
       "405 Method Not Allowed"},
      {"OPTIONS", "OPTIONS * HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n", "405 Method Not Allowed"},
      {"a method of its own, HTTP/1.0", "TOLVESK /x HTTP/1.0\n\n" + Chat("x", "own"), "405 Method Not Allowed"},
      {"a method with a version HTTP does not have", "POST / HTTP/3.0\r\n\r\n" + Chat("x", "three"),
       "505 HTTP Version Not Supported"},
      {"a method with a malformed version", "POST / HTTP/1.10\r\n\r\n" + Chat("x", "ten"), "400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebPeer peer(port_);
    ASSERT_TRUE(peer.Send(c.request));
    bool closed = false;
    const std::string answer = peer.ReadToEnd(closed);
    EXPECT_TRUE(closed) << "closed at once";
    if (c.status.starts_with("HTTP/")) {
      EXPECT_EQ(answer, c.status);
      continue;
    }
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 4);
    const std::string body = c.status + "\n";
    std::string expected = "HTTP/1.1 " + c.status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    if (c.status.starts_with("426")) expected += "Sec-WebSocket-Version: 13\r\n";
    if (c.status.starts_with("405")) expected += "Allow: GET\r\n";
    expected += "Connection: close\r\n\r\n" + body;
    EXPECT_EQ(answer, expected);
  }
  EXPECT_EQ(Spoken(), (std::vector<std::u16string>{kStartup1, kStartup2})) << "no notice for a plain request";
  EXPECT_EQ(Statuses(), std::vector<std::u16string>{kStartupStatus}) << "no status for a plain request";
  // The WebSocket door on another path is the same door.
  WebPeer peer(port_);
  ASSERT_TRUE(peer.Upgrade({}, "/feed").has_value());
  ASSERT_TRUE(peer.SendText(Chat("u", "via /feed")));
  ASSERT_TRUE(WaitSpoken(3));
  EXPECT_EQ(Spoken().back(), u"声(2)via /feed");
}

TEST_F(WebDoorTest, OldPolicyAndChatExchangesAreUnchangedBesideTheDoor) {
  StartRelay();
  // The page's policy connection: the 89 bytes, closed by the relay.
  {
    WebPeer policy(port_);
    ASSERT_TRUE(policy.Send(kPolicyRequest23));
    bool closed = false;
    EXPECT_EQ(policy.ReadToEnd(closed), kPolicyResponse89);
    EXPECT_TRUE(closed);
  }
  // Its chat connection, silent after the policy connection; zero-terminated
  // messages, two in one send and one over two sends.
  const std::string third = Chat("w", "third") + '\0';
  {
    WebPeer chat(port_);
    ASSERT_TRUE(chat.Send(Chat("u", "first") + '\0' + Chat("v", "second") + '\0'));
    ASSERT_TRUE(chat.Send(third.substr(0, 3)));
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_TRUE(chat.Send(third.substr(3)));
    ASSERT_TRUE(WaitSpoken(6));
  }
  ASSERT_TRUE(WaitSpoken(7));
  EXPECT_EQ(Spoken(), (std::vector<std::u16string>{kStartup1, kStartup2, u"声(1)接続中。", u"声(2)first",
                                                    u"声(2)second", u"声(2)third", kSpokenEnd}));
  ASSERT_TRUE(WaitUntil([&] { return StatusChanges().size() >= 5; }));
  EXPECT_EQ(StatusChanges(), (std::vector<std::u16string>{kStartupStatus, u"接続中。", u"ソケットポリシーファイルを送信しました。",
                                                     u"接続中。", u"接続を終了しました。"}));
}

TEST_F(WebDoorTest, ARequestLineInPiecesIsStillHttpAndNeverChat) {
  const std::string body = Chat("x", "in pieces");
  struct {
    const char* name;
    std::vector<std::string> sends;
    std::string status;
  } const cases[] = {
      {"POST a byte at a time", {"P", "O", "S", "T", " ", "/", " ", "H", "TTP/1.1\r\n\r\n" + body}, "405 Method Not Allowed"},
      {"the method, the target, the version",
       {"DELETE", " /" + Chat("x", "in-the-target"), " HTTP/", "1.1\r\nOrigin: https://evil.example\r\n\r\n" + body}, "405 Method Not Allowed"},
      {"GET in pieces", {"GE", "T / HTTP/1.1\r\n", "Host: a\r\n\r\n"}, "200 OK"},
  };
  StartRelay();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebPeer peer(port_);
    for (const std::string& bytes : c.sends) {
      ASSERT_TRUE(peer.Send(bytes));
      std::this_thread::sleep_for(milliseconds(30));
    }
    bool closed = false;
    const std::string answer = peer.ReadToEnd(closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + "\r\n")) << answer.substr(0, 80);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(Spoken(), (std::vector<std::u16string>{kStartup1, kStartup2})) << "never chat, never announced";
  EXPECT_EQ(Statuses(), std::vector<std::u16string>{kStartupStatus});
}

TEST_F(WebDoorTest, FirstReceivesThatCouldBeginAGetStayChatWhenTheyDoNot) {
  // A first receive of "G", "GE" or "GET" waits for the byte that decides;
  // when that is no "GET ", every receive goes to the chat stream as it
  // came, so the short pieces are messages of their own (without fields,
  // dropped) exactly as before.
  struct {
    const char* name;
    std::vector<std::string> sends;
    std::vector<std::u16string> spoken;  // after the connect notice
    std::string answer;                  // what the peer receives; "closes": the peer closes at once
  } const cases[] = {
      {"G, then a comment", {"G", Chat("u", "after G") + '\0'}, {u"声(2)after G"}, ""},
      {"GE, then T and a comment", {"GE", "T" + Chat("u", "after GET") + '\0'}, {u"声(2)after GET"}, ""},
      {"GET, then a zero byte", {"GET", "\0"s + Chat("u", "after zero") + '\0'}, {u"声(2)after zero"}, ""},
      {"GE, then the peer closes", {"GE"}, {}, "closes"},
      {"a word, a space and a target, then chat", {"hello ", "world " + Chat("u", "after words") + '\0'},
       {u"声(2)after words"}, ""},
      // Last: the connection after a policy response gets no spoken notice.
      {"G, then the policy request", {"G", kPolicyRequest23}, {}, kPolicyResponse89},
  };
  StartRelay();
  std::size_t spoken = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebPeer peer(port_);
    for (const std::string& bytes : c.sends) {
      ASSERT_TRUE(peer.Send(bytes));
      std::this_thread::sleep_for(milliseconds(100));
    }
    if (c.answer == "closes") {
      // Undecided bytes, then the end: the old stream's connection, announced and ended.
      peer.Close();
      spoken += 2;
      ASSERT_TRUE(WaitSpoken(spoken));
      const auto all = Spoken();
      EXPECT_EQ(std::vector<std::u16string>(all.end() - 2, all.end()),
                (std::vector<std::u16string>{u"声(1)接続中。", kSpokenEnd}));
      continue;
    }
    spoken += 1 + c.spoken.size();  // the connect notice first
    ASSERT_TRUE(WaitSpoken(spoken));
    std::vector<std::u16string> expected{u"声(1)接続中。"};
    expected.insert(expected.end(), c.spoken.begin(), c.spoken.end());
    const auto all = Spoken();
    EXPECT_EQ(std::vector<std::u16string>(all.end() - static_cast<long>(expected.size()), all.end()), expected);
    if (!c.answer.empty()) {
      bool closed = false;
      EXPECT_EQ(peer.ReadToEnd(closed), c.answer);
      EXPECT_TRUE(closed);
      continue;  // a policy connection ends without a notice; the next one is silent
    }
    peer.Close();
    ASSERT_TRUE(WaitSpoken(++spoken));
    EXPECT_EQ(Spoken().back(), kSpokenEnd);
  }
}

TEST_F(WebDoorTest, ASilentConnectionIsNeverAnnouncedAndItsLaterRequestIsServed) {
  // A browser opens a connection before it knows what for and sends its
  // request on it seconds later: neither a chat connection nor its end.
  StartRelay();
  WebPeer peer(port_);
  std::this_thread::sleep_for(milliseconds(1500));
  ASSERT_TRUE(peer.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  bool closed = false;
  EXPECT_TRUE(peer.ReadToEnd(closed).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(closed);
  // One that sends its handshake late is announced as a WebSocket connection.
  WebPeer late(port_);
  std::this_thread::sleep_for(milliseconds(1500));
  ASSERT_TRUE(late.Send(HandshakeRequest(port_)));
  EXPECT_EQ(late.ReadThrough("\r\n\r\n"), kAccept101);
  ASSERT_TRUE(late.SendText(Chat("u", "late")));
  ASSERT_TRUE(WaitSpoken(3));
  EXPECT_EQ(Spoken().back(), u"声(2)late");
  CloseNormally(late);
  ASSERT_TRUE(WaitSpoken(4));
  // A silent one that closes goes without a word.
  {
    WebPeer quiet(port_);
    std::this_thread::sleep_for(milliseconds(1200));
  }
  WebPeer probe(port_);
  ASSERT_TRUE(probe.Send("GET /probe HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(probe.ReadToEnd(closed).starts_with("HTTP/1.1 404 "));
  EXPECT_EQ(Spoken(), (std::vector<std::u16string>{kStartup1, kStartup2, u"声(2)late", kSpokenEnd}));
  ASSERT_TRUE(WaitUntil([&] { return StatusChanges().size() >= 3; }));
  EXPECT_EQ(StatusChanges(), (std::vector<std::u16string>{kStartupStatus, u"接続中。", u"接続を終了しました。"}));
}

TEST_F(WebDoorTest, ASilentConnectionGivesWayToANewcomerHoweverLongItWasSilent) {
  // Past the first second too: the page's WebSocket is not kept waiting
  // behind a connection some local program holds open without a word.
  StartRelay();
  WebPeer idle(port_);
  std::this_thread::sleep_for(milliseconds(1500));
  WebPeer feeder(port_);
  // The idle one stays open throughout: a handshake kept behind it would
  // run into the peer's read limit and fail.
  ASSERT_TRUE(feeder.Upgrade().has_value());
  ASSERT_TRUE(feeder.SendText(Chat("u", "not kept waiting")));
  ASSERT_TRUE(WaitSpoken(3));
  EXPECT_EQ(Spoken().back(), u"声(2)not kept waiting");
  CloseNormally(feeder);
  ASSERT_TRUE(WaitSpoken(4));
  // The idle one, set aside, is served once it sends.
  ASSERT_TRUE(idle.Send(Chat("v", "idle at last") + '\0'));
  ASSERT_TRUE(WaitSpoken(6));
  EXPECT_EQ(Spoken()[4], u"声(1)接続中。");
  EXPECT_EQ(Spoken()[5], u"声(2)idle at last");
}

TEST_F(WebDoorTest, ASetAsideConnectionThatBeginsToSendIsServedPastTheSilentOneBeingServed) {
  // A browser's two spare connections; it sends its request on the first.
  StartRelay();
  WebPeer first(port_);
  std::this_thread::sleep_for(milliseconds(200));
  WebPeer second(port_);  // the first is set aside for it
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(first.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  bool closed = false;
  EXPECT_TRUE(first.ReadToEnd(closed).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(closed);
  ASSERT_TRUE(second.Send("GET /second HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(second.ReadToEnd(closed).starts_with("HTTP/1.1 404 "));
  EXPECT_EQ(Spoken(), (std::vector<std::u16string>{kStartup1, kStartup2}));
}

TEST_F(WebDoorTest, AnHttpHeadStillIncompleteAfterTenSecondsIsDropped) {
  // A "G" and then silence, and a head sent a byte at a time: both hold the
  // one-client loop only until ten seconds after their first byte.
  StartRelay();
  WebPeer slow(port_);
  slow.SetReadTimeout(20);
  ASSERT_TRUE(slow.Send("G"));
  std::thread dribble([&] {
    WebPeer loris(port_);
    const std::string head = "POST / HTTP/1.1\r\nX-Slow: " + std::string(40, 'x') + "\r\n\r\n";
    for (const char c : head) {
      if (!loris.Send(std::string(1, c))) return;
      std::this_thread::sleep_for(milliseconds(500));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  EXPECT_EQ(slow.ReadToEnd(closed), "");
  EXPECT_TRUE(closed) << "closed by the relay";
  const auto firstDropped = std::chrono::steady_clock::now() - start;
  EXPECT_GE(firstDropped, milliseconds(9000));
  EXPECT_LT(firstDropped, milliseconds(12000));
  // Behind both, a feeder is served once each has had its ten seconds.
  WebPeer feeder(port_);
  feeder.SetReadTimeout(20);
  ASSERT_TRUE(feeder.Upgrade().has_value());
  const auto served = std::chrono::steady_clock::now() - start;
  EXPECT_LT(served, milliseconds(23000));
  dribble.join();
  ASSERT_TRUE(feeder.SendText(Chat("u", "after the slow ones")));
  ASSERT_TRUE(WaitSpoken(3));
  EXPECT_EQ(Spoken(), (std::vector<std::u16string>{kStartup1, kStartup2, u"声(2)after the slow ones"}));
}

TEST_F(WebDoorTest, SilentConnectionsGiveWayAndAreNotAnnouncedUntilTheySend) {
  // Browsers open spare connections and may leave them unused for minutes.
  StartRelay();
  WebPeer spare(port_);
  WebPeer closedUnused(port_);
  closedUnused.Close();
  WebPeer feeder(port_);
  ASSERT_TRUE(feeder.Upgrade().has_value()) << "served past the silent connection";
  ASSERT_TRUE(feeder.SendText(Chat("u", "past the spare")));
  ASSERT_TRUE(WaitSpoken(3));
  CloseNormally(feeder);
  ASSERT_TRUE(WaitSpoken(4));

  // The spare, once it sends, is served: announced then, with its notice.
  ASSERT_TRUE(spare.Send(Chat("v", "from the spare") + '\0'));
  ASSERT_TRUE(WaitSpoken(6));
  spare.Close();
  ASSERT_TRUE(WaitSpoken(7));
  ASSERT_TRUE(WaitUntil([&] { return StatusChanges().size() >= 5; }));  // the end is shown after it is spoken
  EXPECT_EQ(Spoken(), (std::vector<std::u16string>{kStartup1, kStartup2, u"声(2)past the spare", kSpokenEnd,
                                                    u"声(1)接続中。", u"声(2)from the spare", kSpokenEnd}));
  EXPECT_EQ(StatusChanges(), (std::vector<std::u16string>{kStartupStatus, u"接続中。", u"接続を終了しました。",
                                                          u"接続中。", u"接続を終了しました。"}));
}

TEST_F(WebDoorTest, AConnectionClosedUnusedEndsWithoutAWord) {
  StartRelay();
  {
    WebPeer unused(port_);
  }
  WebPeer probe(port_);
  ASSERT_TRUE(probe.Send("GET /probe HTTP/1.1\r\n\r\n"));
  bool closed = false;
  EXPECT_TRUE(probe.ReadToEnd(closed).starts_with("HTTP/1.1 404 "));
  EXPECT_EQ(Spoken(), (std::vector<std::u16string>{kStartup1, kStartup2}));
  EXPECT_EQ(Statuses(), std::vector<std::u16string>{kStartupStatus});
}

}  // namespace
}  // namespace tolvesk
