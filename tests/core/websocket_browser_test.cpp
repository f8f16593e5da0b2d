// A real browser against the relay: headless Chromium opens the test page
// Tolvesk serves, three comments typed into it reach the speech server
// behind their prefixes, and a page from another local origin is refused,
// its WebSocket and its form-like POST alike.
// The browser is driven over its own DevTools protocol, through a WebSocket
// client of the tests' own (tests/support/web_peer.h).
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "relay/relay_thread.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/relay_browser_fixture.h"
#include "tests/support/web_peer.h"

namespace tolvesk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) { return WaitUntilTrue(done, timeout); }

std::string Quote(const std::string& text) { return JsQuote(text); }

// A page of another origin: it opens a WebSocket to the relay, posts chat
// text to it, and shows what became of both.
std::string OtherOriginPage(std::uint16_t relayPort) {
  return "<!DOCTYPE html><meta charset=\"utf-8\"><title>other</title><p id=\"result\">pending</p><p id=\"post\">pending</p><script>\n"
         "const s = new WebSocket(\"ws://127.0.0.1:" +
         std::to_string(relayPort) +
         "/\");\n"
         "const result = document.getElementById(\"result\");\n"
         "s.onopen = () => { result.textContent = \"open\"; s.send(JSON.stringify({username: \"よそ\", comment: "
         "\"よそのページから\", time: String(Date.now()), ng_flg: \"0\"})); };\n"
         "s.onclose = (e) => { result.textContent = \"closed \" + e.code; };\n"
         // A simple request needs no preflight: its head and body reach the
         // relay whatever the relay answers.
         "const post = document.getElementById(\"post\");\n"
         "fetch(\"http://127.0.0.1:" +
         std::to_string(relayPort) +
         "/\", {method: \"POST\", mode: \"no-cors\", body: JSON.stringify({username: \"よそ\", comment: "
         "\"よそからのPOST\", ng_flg: \"0\"})})\n"
         "  .then(() => { post.textContent = \"answered\"; }, (e) => { post.textContent = \"failed \" + e; });\n"
         "</script>\n";
}

class BrowserTest : public RelayBrowserFixture {
 protected:
  BrowserTest() : RelayBrowserFixture("browser") {}
};

// Tolvesk restarted while its test page stays open: the page says that it
// lost the connection and tries again every few seconds, and finds the new
// Tolvesk on the same port without being reloaded.
TEST_F(BrowserTest, TestPageTriesAgainAfterTolveskRestarts) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed; scripts/install-deps.sh installs it";

  const std::uint16_t port = StartRelay();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(speechServer_.WaitForRequests(2));

  const std::unique_ptr<DevTools> pagePtr = OpenPage(chromium);
  ASSERT_TRUE(pagePtr);
  DevTools& page = *pagePtr;
  page.Call("Page.navigate", "{\"url\":" + Quote("http://127.0.0.1:" + std::to_string(port) + "/") + "}");
  const std::string stateOf = "(document.getElementById('state') || {dataset: {}}).dataset.state || ''";
  ASSERT_TRUE(WaitUntil([&] { return page.Evaluate(stateOf) == "open"; }, seconds(30)))
      << "state: " << page.Evaluate(stateOf) << " "
      << page.Evaluate("document.location.href + ' ' + document.readyState") << "\n"
      << BrowserLog();

  // Tolvesk ends: the page says so, and that it keeps trying.
  relay_->Stop();
  relay_.reset();
  ASSERT_TRUE(WaitUntil([&] { return page.Evaluate(stateOf) == "closed"; }, seconds(30)));
  // The answer comes back with its non-ASCII text escaped: asked in the page.
  const auto says = [&](const std::string& text) {
    return page.Evaluate("document.getElementById('state').textContent.includes(" + Quote(text) + ") ? 'yes' : 'no'") ==
           "yes";
  };
  EXPECT_TRUE(says("接続が切れました"));
  EXPECT_TRUE(says("3 秒ごとに接続し直しています"));
  // Tries made while nothing listens fail the same way and change nothing.
  std::this_thread::sleep_for(seconds(4));
  EXPECT_EQ(page.Evaluate(stateOf), "closed");

  // Tolvesk again, on the same port: the page connects on its own and its
  // comments are read aloud.
  const std::size_t heardBefore = speechServer_.texts().size();
  ASSERT_EQ(StartRelay(port), port);
  ASSERT_TRUE(WaitUntil([&] { return page.Evaluate(stateOf) == "open"; }, seconds(30)))
      << page.Evaluate("document.getElementById('state').textContent");
  ASSERT_EQ(page.Evaluate("(() => { document.getElementById('comment').value = '戻りました'; "
                          "document.getElementById('send').click(); return 'sent'; })()"),
            "sent");
  ASSERT_TRUE(speechServer_.WaitForRequests(heardBefore + 3, seconds(20)));
  EXPECT_EQ(speechServer_.texts().back(), u"声(2)戻りました");
}

TEST_F(BrowserTest, TestPageSendsCommentsThatAreReadAloudAndAnotherOriginIsRefused) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed; scripts/install-deps.sh installs it";

  const std::uint16_t port = StartRelay();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(speechServer_.WaitForRequests(2));

  const std::unique_ptr<DevTools> pagePtr = OpenPage(chromium);
  ASSERT_TRUE(pagePtr);
  DevTools& page = *pagePtr;

  const std::string pageUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string navigated = page.Call("Page.navigate", "{\"url\":" + Quote(pageUrl) + "}");
  const std::string stateOf = "(document.getElementById('state') || {dataset: {}}).dataset.state || ''";
  ASSERT_TRUE(WaitUntil([&] { return page.Evaluate(stateOf) == "open"; }, seconds(30)))
      << "navigation: " << navigated << "\nstate: " << page.Evaluate(stateOf)
      << "\ndocument: " << page.Evaluate("document.location.href + ' ' + document.readyState")
      << "\nstatuses: " << window_.statuses().size() << "\n"
      << BrowserLog();

  // Typed into the page's two fields and sent with its button. The third
  // has a double quote and a backslash, which the page sends as their
  // full-width forms (the relay's reading knows no escapes).
  struct {
    std::string name, comment;
  } const typed[] = {
      {"テスト太郎", "ブラウザから一つ目"}, {"匿名さん", "二つ目です"}, {"引用\"符", "三つ目 \"引用\" と \\ 記号"}};
  for (const auto& t : typed) {
    const std::string script = "(() => { document.getElementById('name').value = " + Quote(t.name) +
                               "; document.getElementById('comment').value = " + Quote(t.comment) +
                               "; document.getElementById('send').click(); return 'sent'; })()";
    ASSERT_EQ(page.Evaluate(script), "sent");
  }
  ASSERT_TRUE(speechServer_.WaitForRequests(5, seconds(20)));
  EXPECT_EQ(
      speechServer_.texts(),
      (std::vector<std::u16string>{
          u"声(1)FC2ライブのチャンネルを読むには", u"声(1)設定の「FC2ライブ」にチャンネルのアドレスを入れて下さい。",
          u"声(2)ブラウザから一つ目", u"声(3)二つ目です", u"声(2)三つ目 ＂引用＂ と ＼ 記号"}));
  {
    std::lock_guard<std::mutex> lock(app_->access);
    EXPECT_EQ(app_->store.commentTotal, 3);
    EXPECT_EQ(app_->store.ringUser[2], u"引用＂符");
  }
  // The page and its icon request were no chat connection; the WebSocket was.
  EXPECT_EQ(window_.statuses()[1], u"接続中。");

  // Another origin: leaving the test page ends its connection (the browser's
  // close), then the other page's handshake is refused and nothing it would
  // send is read.
  LoopbackPeer other([page = OtherOriginPage(port)](Socket& s) { ServePage(s, page); });
  ASSERT_NE(other.port(), 0);
  page.Call("Page.navigate", "{\"url\":" + Quote("http://127.0.0.1:" + std::to_string(other.port()) + "/") + "}");
  const std::string resultOf = "(document.getElementById('result') || {}).textContent || ''";
  ASSERT_TRUE(WaitUntil([&] { return page.Evaluate(resultOf).starts_with("closed"); }, seconds(30)))
      << "result: " << page.Evaluate(resultOf) << "\n"
      << BrowserLog();
  EXPECT_EQ(page.Evaluate(resultOf), "closed 1006") << "refused before opening";
  // Its no-cors POST of chat text is refused as HTTP, neither listed nor spoken.
  const std::string postOf = "(document.getElementById('post') || {}).textContent || ''";
  ASSERT_TRUE(
      WaitUntil([&] { return page.Evaluate(postOf) != "pending" && !page.Evaluate(postOf).empty(); }, seconds(30)))
      << BrowserLog();
  EXPECT_EQ(page.Evaluate(postOf), "answered");
  ASSERT_TRUE(speechServer_.WaitForRequests(6));
  std::this_thread::sleep_for(milliseconds(200));
  const auto texts = speechServer_.texts();
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[5], u"声(1)接続を終了しました。");
  std::lock_guard<std::mutex> lock(app_->access);
  EXPECT_EQ(app_->store.commentTotal, 3) << "nothing listed from the other page";
}

}  // namespace
}  // namespace tolvesk

#else

TEST(BrowserTest, TestPageSendsCommentsThatAreReadAloudAndAnotherOriginIsRefused) {
  GTEST_SKIP() << "the browser test runs in the Linux build";
}

#endif
