// The overlay page in headless Chromium against the relay thread alone,
// comments posted as the channel reader posts them: the page finds Tolvesk
// again after a restart and shows nothing meanwhile, a comment fades at the
// time the address gives, and a page of another origin cannot subscribe.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "relay/relay_thread.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/relay_browser_fixture.h"

namespace tolvesk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A page of another origin that tries the overlay's feed and shows what
// became of it and what it got.
std::string OtherOriginPage(std::uint16_t relayPort) {
  return "<!DOCTYPE html><meta charset=\"utf-8\"><p id=\"result\">pending</p><p id=\"got\">0</p><script>\n"
         "const s = new WebSocket(\"ws://127.0.0.1:" +
         std::to_string(relayPort) +
         "/overlay/feed\");\n"
         "s.onopen = () => { document.getElementById('result').textContent = 'open'; };\n"
         "s.onmessage = () => { const g = document.getElementById('got'); g.textContent = String(Number(g.textContent) + 1); };\n"
         "s.onclose = (e) => { document.getElementById('result').textContent = 'closed ' + e.code; };\n"
         "</script>\n";
}

class OverlayPageTest : public RelayBrowserFixture {
 protected:
  OverlayPageTest() : RelayBrowserFixture("overlay_page") {}

  void Post(const std::u16string& user, const std::u16string& text) {
    relay_->PostChannelEvent(ChannelEvent{ChannelEvent::Kind::kComment, user, text, 1790000000});
  }

  const std::filesystem::path dir_ = folder_.path();
};

const char kFeedOf[] = "document.body ? document.body.dataset.feed || '' : ''";
const char kShownOf[] =
    "encodeURIComponent([...document.querySelectorAll('#comments .comment .text')]"
    ".map((e) => e.textContent).join('|'))";

TEST_F(OverlayPageTest, ThePageComesBackAfterTolveskRestartsShowingNothingMeanwhileAndCommentsFade) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed; scripts/install-deps.sh installs it";
  const std::uint16_t port = StartRelay();
  ASSERT_NE(port, 0);
  auto page = OpenPage(chromium);
  ASSERT_TRUE(page);
  // The user's style comes after the default one.
  {
    std::FILE* css = std::fopen((dir_ / kOverlayStyleFileName).string().c_str(), "wb");
    ASSERT_NE(css, nullptr);
    std::fputs(".comment .text { color: rgb(1, 2, 3); }", css);
    std::fclose(css);
  }
  page->Call("Page.navigate",
             "{\"url\":" + JsQuote("http://127.0.0.1:" + std::to_string(port) + "/overlay/?fade=2") + "}");
  ASSERT_TRUE(WaitUntilTrue([&] { return page->Evaluate(kFeedOf) == "open"; }, seconds(30))) << browser_.Log();
  Post(u"a", u"first");
  ASSERT_TRUE(WaitUntilTrue([&] { return page->Evaluate(kShownOf) == "first"; }, seconds(10)));
  EXPECT_EQ(page->Evaluate("getComputedStyle(document.querySelector('.comment .text')).color"), "rgb(1, 2, 3)");
  EXPECT_EQ(page->Evaluate("getComputedStyle(document.body).backgroundColor"), "rgba(0, 0, 0, 0)");

  // Tolvesk ends: nothing new on the page, no error text, only what was
  // there, which fades as it would have.
  relay_->Stop();
  relay_.reset();
  ASSERT_TRUE(WaitUntilTrue([&] { return page->Evaluate(kFeedOf) == "closed"; }, seconds(10)));
  ASSERT_TRUE(WaitUntilTrue([&] { return page->Evaluate(kShownOf).empty(); }, seconds(10))) << "faded after 2 s";
  std::this_thread::sleep_for(seconds(3));  // tries made while nothing listens
  EXPECT_EQ(page->Evaluate("document.body.innerText.trim()"), "") << "nothing shown while it waits";

  // Tolvesk again on the same port: the page subscribes by itself.
  ASSERT_EQ(StartRelay(port), port);
  ASSERT_TRUE(WaitUntilTrue([&] { return page->Evaluate(kFeedOf) == "open"; }, seconds(30)));
  Post(u"b", u"again");
  ASSERT_TRUE(WaitUntilTrue([&] { return page->Evaluate(kShownOf) == "again"; }, seconds(10)));
}

TEST_F(OverlayPageTest, APageOfAnotherOriginCannotSubscribe) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed; scripts/install-deps.sh installs it";
  const std::uint16_t port = StartRelay();
  ASSERT_NE(port, 0);
  auto page = OpenPage(chromium);
  ASSERT_TRUE(page);
  LoopbackPeer other([page = OtherOriginPage(port)](Socket& s) { ServePage(s, page); });
  ASSERT_NE(other.port(), 0);
  page->Call("Page.navigate", "{\"url\":" + JsQuote("http://127.0.0.1:" + std::to_string(other.port()) + "/") + "}");
  const std::string resultOf = "(document.getElementById('result') || {}).textContent || ''";
  ASSERT_TRUE(WaitUntilTrue([&] { return page->Evaluate(resultOf).starts_with("closed"); }, seconds(30)))
      << page->Evaluate(resultOf) << browser_.Log();
  EXPECT_EQ(page->Evaluate(resultOf), "closed 1006") << "refused before opening";
  Post(u"a", u"not for others");
  ASSERT_TRUE(speechServer_.WaitForRequests(3, seconds(10)));
  EXPECT_EQ(page->Evaluate("document.getElementById('got').textContent"), "0");
}

}  // namespace
}  // namespace tolvesk

#endif
