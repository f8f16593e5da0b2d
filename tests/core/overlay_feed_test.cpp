// The overlay's feed on the relay's port, on real loopback sockets and
// without a browser: the JSON message of each listed comment to every
// subscribed page, the page and the user's style, who may subscribe, and
// the pages beside the chat: eight at once, one that never reads dropped
// while every comment is still listed and spoken.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "moderation/restriction_list.h"
#include "platform/text.h"
#include "relay/overlay_feed.h"
#include "relay/relay_thread.h"
#include "resources/overlay_page.h"
#include "tests/support/relay_fixture.h"
#include "tests/support/web_peer.h"

namespace tolvesk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

std::string Chat(const std::string& user, const std::string& comment) {
  return "{\"username\":\"" + user + "\",\"comment\":\"" + comment + "\",\"time\":\"1300000000123\",\"ng_flg\":\"0\"}";
}

TEST(OverlayCommentJsonTest, StringsAreJsonEscapedAndTheFlagsWritten) {
  struct {
    const char* name;
    OverlayComment comment;
    std::string json;
  } const cases[] = {
      {"plain", {1, u"太郎", u"こんにちは", 1300000000, false, false},
       R"({"type":"comment","number":1,"name":"太郎","text":"こんにちは","time":1300000000,"anonymous":false,"owner":false})"},
      {"quotes, backslashes and markup",
       {2, u"a\"b", u"<b>x</b> \\ \"y\"", 5, true, false},
       R"({"type":"comment","number":2,"name":"a\"b","text":"<b>x</b> \\ \"y\"","time":5,"anonymous":true,"owner":false})"},
      {"controls and the line separators",
       {3, u"n\x01", u"a\nb\rc\td\x1F\u2028\u2029", 0, false, true},
       R"({"type":"comment","number":3,"name":"n\u0001","text":"a\nb\rc\td\u001f\u2028\u2029","time":0,"anonymous":false,"owner":true})"},
      {"a lone surrogate", {4, u"x", std::u16string(1, u'\xD800'), -1, false, false},
       "{\"type\":\"comment\",\"number\":4,\"name\":\"x\",\"text\":\"\xEF\xBF\xBD\",\"time\":-1,\"anonymous\":false,\"owner\":false}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OverlayCommentJson(c.comment), c.json);
  }
}

class OverlayFeedTest : public RelayFixture {
 protected:
  OverlayFeedTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("tolvesk_overlay_") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~OverlayFeedTest() override {
    if (relay_) relay_->Stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void StartRelay() {
    speech_ = std::make_unique<SpeechClient>("127.0.0.1", speechServer_.port());
    relay_ = std::make_unique<RelayThread>(*app_, window_, *speech_, "127.0.0.1", 0);
    relay_->SetOriginsFile(dir_ / kOriginsFileName);
    relay_->SetOverlayStyleFile(dir_ / kOverlayStyleFileName);
    relay_->Start();
    port_ = relay_->WaitListening();
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(speechServer_.WaitForRequests(2));
  }

  std::string OwnOrigin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A page subscribed to the feed, its 101 answer read.
  std::unique_ptr<WebPeer> Subscribe() {
    auto page = std::make_unique<WebPeer>(port_);
    const auto head = page->Upgrade(OwnOrigin(), "/overlay/feed");
    EXPECT_TRUE(head.has_value() && head->starts_with("HTTP/1.1 101 "));
    return page;
  }

  void PostComment(const std::u16string& user, const std::u16string& text, std::int32_t time = 1790000000,
                   bool owner = false) {
    ChannelEvent event{ChannelEvent::Kind::kComment, user, text, time};
    event.owner = owner;
    relay_->PostChannelEvent(std::move(event));
  }

  // The texts of the next `n` messages a page gets.
  static std::vector<std::string> ReadMessages(WebPeer& page, std::size_t n) {
    std::vector<std::string> got;
    while (got.size() < n) {
      const auto frame = page.ReadFrame();
      if (!frame) break;
      EXPECT_EQ(frame->first, 0x81) << "one whole text frame per comment";
      EXPECT_FALSE(frame->masked);
      got.push_back(frame->payload);
    }
    return got;
  }

  fs::path dir_;
};

TEST_F(OverlayFeedTest, EachListedCommentGoesToEveryPageOnceInOrderRestrictedUsersLeftOut) {
  {
    std::lock_guard<std::mutex> lock(app_->access);
    AddRestriction(app_->restrictions, u"規制さん");
  }
  StartRelay();
  auto first = Subscribe();
  auto second = Subscribe();
  // A page's own messages are read and thrown away: never listed or spoken.
  ASSERT_TRUE(first->SendText(Chat("page", "from the overlay")));
  PostComment(u"太郎", u"<b>太字</b> & \"引用\"", 1790000001);
  PostComment(u"規制さん", u"聞かせない");
  PostComment(u"匿名-ab12cd", u"匿名です", 1790000003);
  PostComment(u"配信者", u"主です", 1790000004, true);
  ASSERT_TRUE(speechServer_.WaitForRequests(5, seconds(10))) << "the three unrestricted comments spoken";
  // The old stream's chat goes through the same pipeline and to the same pages.
  {
    WebPeer chat(port_);
    ASSERT_TRUE(chat.Send(Chat("socket", "old stream") + '\0'));
    ASSERT_TRUE(speechServer_.WaitForRequests(7, seconds(10)));
  }
  const std::vector<std::string> expected = {
      R"({"type":"comment","number":1,"name":"太郎","text":"<b>太字</b> & \"引用\"","time":1790000001,"anonymous":false,"owner":false})",
      R"({"type":"comment","number":3,"name":"匿名-ab12cd","text":"匿名です","time":1790000003,"anonymous":true,"owner":false})",
      R"({"type":"comment","number":4,"name":"配信者","text":"主です","time":1790000004,"anonymous":false,"owner":true})",
      R"({"type":"comment","number":1,"name":"socket","text":"old stream","time":1300000000,"anonymous":false,"owner":false})"};
  EXPECT_EQ(ReadMessages(*first, 4), expected);
  EXPECT_EQ(ReadMessages(*second, 4), expected);
  std::lock_guard<std::mutex> lock(app_->access);
  EXPECT_EQ(app_->store.commentTotal, 1) << "the socket's connection began its count again";
  for (const auto& text : speechServer_.texts()) EXPECT_EQ(text.find(u"from the overlay"), std::u16string::npos);
}

TEST_F(OverlayFeedTest, EightPagesAtOnceAndOneThatNeverReadsIsDroppedWhileEveryCommentIsSpoken) {
  StartRelay();
  std::vector<std::unique_ptr<WebPeer>> pages;
  for (int i = 0; i < 8; ++i) pages.push_back(Subscribe());
  WebPeer& stalled = *pages.back();  // never reads again
  // The chat connection beside them: a feeder over WebSocket.
  WebPeer chat(port_);
  ASSERT_TRUE(chat.Upgrade().has_value());
  ASSERT_TRUE(WaitUntil([&] { return window_.statuses().size() >= 2; }));

  // Long comments, far more than the stalled page's socket and its queue
  // can hold, while the others read as they come.
  constexpr int kComments = 400;
  const std::u16string filler(16000, u'x');
  std::vector<std::thread> readers;
  std::vector<std::vector<std::string>> got(pages.size() - 1);
  for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
    readers.emplace_back([&, i] { got[i] = ReadMessages(*pages[i], kComments + 1); });
  }
  for (int i = 0; i < kComments; ++i) {
    PostComment(u"user" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)),
                u"comment " + AsciiToUtf16(std::to_string(i)) + u" " + filler);
  }
  ASSERT_TRUE(chat.SendText(Chat("feeder", "after the burst")));
  for (std::thread& t : readers) t.join();

  // Every comment listed and spoken, the feeder's too (which the relay may
  // take between the channel's comments: it serves both in turns).
  ASSERT_TRUE(speechServer_.WaitForRequests(2 + kComments + 1, seconds(30)));
  const auto spoken = speechServer_.texts();
  EXPECT_NE(std::find(spoken.begin(), spoken.end(), u"声(2)after the burst"), spoken.end());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    ASSERT_EQ(got[i].size(), static_cast<std::size_t>(kComments + 1));
    EXPECT_EQ(got[i], got[0]) << "every page the same messages in the same order";
    int next = 0;
    int feeder = 0;
    for (const std::string& message : got[i]) {
      if (message.find("\"name\":\"feeder\"") != std::string::npos) {
        ++feeder;
        continue;
      }
      EXPECT_NE(message.find("\"text\":\"comment " + std::to_string(next) + " xxx"), std::string::npos)
          << message.substr(0, 80);
      ++next;
    }
    EXPECT_EQ(next, kComments);
    EXPECT_EQ(feeder, 1);
  }
  // The stalled page got what fitted, then its connection was ended.
  stalled.SetReadTimeout(5);
  std::size_t frames = 0;
  while (stalled.ReadFrame()) ++frames;
  EXPECT_LT(frames, static_cast<std::size_t>(kComments)) << "dropped, not waited for";
  // The chat connection is still the relay's.
  ASSERT_TRUE(chat.SendText(Chat("feeder", "still here")));
  ASSERT_TRUE(speechServer_.WaitForRequests(2 + kComments + 2, seconds(10)));
  EXPECT_EQ(speechServer_.texts().back(), u"声(2)still here");
}

TEST_F(OverlayFeedTest, OnlyTheOverlaysOwnOriginOrAProgramMaySubscribe) {
  StartRelay();
  struct {
    const char* name;
    std::string origin;  // empty: no Origin header
    bool accepted;
  } const cases[] = {
      {"the overlay page itself", "http://127.0.0.1:" + std::to_string(port_), true},
      {"a program on this machine", "", true},
      {"the site", "https://live.fc2.com", false},
      {"localhost for the same port", "http://localhost:" + std::to_string(port_), false},
      {"another local page", "http://127.0.0.1:1", false},
      {"a page from a file", "null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebPeer page(port_);
    ASSERT_TRUE(page.Send(HandshakeRequest(port_, c.origin, "dGhlIHNhbXBsZSBub25jZQ==").replace(4, 1, "/overlay/feed")));
    const auto head = page.ReadThrough("\r\n\r\n");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->starts_with("HTTP/1.1 101 "), c.accepted) << *head;
    if (!c.accepted) {
      EXPECT_TRUE(head->starts_with("HTTP/1.1 403 Forbidden\r\n")) << *head;
    }
  }
  EXPECT_EQ(window_.statuses().size(), 1u) << "no page is a chat connection";
}

TEST_F(OverlayFeedTest, APageOverTheMostIsRefusedAndAClosedPageLeavesItsPlace) {
  StartRelay();
  std::vector<std::unique_ptr<WebPeer>> pages;
  for (std::size_t i = 0; i < kOverlayPages; ++i) pages.push_back(Subscribe());
  {
    WebPeer one(port_);
    ASSERT_TRUE(one.Send(HandshakeRequest(port_, OwnOrigin()).replace(4, 1, "/overlay/feed")));
    const auto head = one.ReadThrough("\r\n\r\n");
    ASSERT_TRUE(head.has_value());
    EXPECT_TRUE(head->starts_with("HTTP/1.1 503 ")) << *head;
  }
  // A page that closes as the protocol says is answered and let go.
  ASSERT_TRUE(pages[0]->Send(ClientFrame(0x88, std::string("\x03\xE8", 2))));
  const auto answer = pages[0]->ReadFrame();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->first, 0x88);
  bool closed = false;
  pages[0]->ReadToEnd(closed);
  EXPECT_TRUE(closed);
  auto again = Subscribe();
  PostComment(u"太郎", u"届く");
  EXPECT_EQ(ReadMessages(*again, 1).size(), 1u);
}

TEST_F(OverlayFeedTest, ThePageAndTheUsersStyleAreServed) {
  StartRelay();
  const auto get = [&](const std::string& path) {
    WebPeer peer(port_);
    EXPECT_TRUE(peer.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    bool closed = false;
    return peer.ReadToEnd(closed);
  };
  const auto body = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
  const std::string page = get("/overlay/?max=5&fade=10");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
  EXPECT_EQ(body(page), OverlayPageHtml());

  // No file: an empty style sheet.
  const std::string none = get("/overlay/user.css");
  EXPECT_EQ(none, "HTTP/1.1 200 OK\r\nContent-Type: text/css; charset=utf-8\r\nContent-Length: 0\r\n"
                  "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
  // The user's file, whatever it holds, as a style sheet, read anew at each request.
  {
    std::ofstream out(dir_ / kOverlayStyleFileName, std::ios::binary);
    out << ".comment .name { color: red; } </style><script>alert(1)</script>";
  }
  const std::string styled = get("/overlay/user.css");
  EXPECT_TRUE(styled.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/css; charset=utf-8\r\n")) << styled;
  EXPECT_NE(styled.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_EQ(body(styled), ".comment .name { color: red; } </style><script>alert(1)</script>");
  // A file past the bound: only its first part.
  {
    std::ofstream out(dir_ / kOverlayStyleFileName, std::ios::binary | std::ios::trunc);
    out << std::string(kOverlayStyleBytes + 1000, 'a');
  }
  EXPECT_EQ(body(get("/overlay/user.css")).size(), kOverlayStyleBytes);
  EXPECT_EQ(window_.statuses().size(), 1u) << "no plain request is a chat connection";
}

// OBS reloading its browser source while a chat page is connected: the
// overlay's page and feed are answered beside the chat connection, while
// another chat peer still waits for its turn, unread.
TEST_F(OverlayFeedTest, TheOverlayIsServedBesideAChatConnectionAndAnotherChatPeerWaitsItsTurn) {
  StartRelay();
  WebPeer chat(port_);
  ASSERT_TRUE(chat.Upgrade().has_value());
  ASSERT_TRUE(WaitUntil([&] { return window_.statuses().size() >= 2; }));

  WebPeer second(port_);  // the old stream's chat, while the first is served
  ASSERT_TRUE(second.Send(Chat("second", "waited") + '\0'));
  {
    WebPeer get(port_);
    ASSERT_TRUE(get.Send("GET /overlay/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    bool closed = false;
    const std::string answer = get.ReadToEnd(closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with(std::string(OverlayPageHtml())));
  }
  auto page = Subscribe();
  ASSERT_TRUE(chat.SendText(Chat("first", "beside")));
  const auto got = ReadMessages(*page, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("\"text\":\"beside\""), std::string::npos) << got[0];
  std::this_thread::sleep_for(milliseconds(200));
  for (const auto& text : speechServer_.texts()) EXPECT_NE(text, u"声(2)waited") << "not before its turn";

  // The first chat connection ends: the second is served, its bytes as sent.
  chat.Close();
  ASSERT_TRUE(WaitUntil([&] { return !speechServer_.texts().empty() && speechServer_.texts().back() == u"声(2)waited"; }));
  const auto more = ReadMessages(*page, 1);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_NE(more[0].find("\"name\":\"second\""), std::string::npos);
}

// The chat connection's own sends are bounded too: a feeder that sends
// pings and never reads its answers is dropped, and the next connection is
// served.
TEST_F(OverlayFeedTest, AChatPeerThatSendsPingsAndNeverReadsIsDropped) {
  StartRelay();
  WebPeer flood(port_);
  ASSERT_TRUE(flood.Upgrade().has_value());
  ASSERT_TRUE(WaitUntil([&] { return window_.statuses().size() >= 2; }));
  const std::string ping = ClientFrame(0x89, std::string(125, 'p'));
  std::string burst;
  for (int i = 0; i < 64; ++i) burst += ping;
  // Until the relay lets go (the send fails) or far past any buffer.
  for (int i = 0; i < 4000 && flood.Send(burst); ++i) {
  }
  ASSERT_TRUE(WaitUntil([&] { return window_.statuses().back() == u"ソケット接続に障害が発生しています。"; }))
      << "the flood's connection ended as a failed one";
  WebPeer next(port_);
  ASSERT_TRUE(next.Upgrade().has_value());
  ASSERT_TRUE(next.SendText(Chat("next", "served")));
  ASSERT_TRUE(WaitUntil([&] { return speechServer_.texts().back() == u"声(2)served"; }));
}

}  // namespace
}  // namespace tolvesk
