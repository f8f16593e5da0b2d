// Checks a running Tolvesk's overlay from a real browser: headless Chromium
// opens http://127.0.0.1:<port>/overlay/, and once its feed is open a
// comment sent on the old chat stream must appear on the page, as text.
// For the Windows program under Wine (tests/wine/overlay_wine.sh).
//   overlay_probe <port> <scratch folder>
// Prints what it saw; exit status 0 when the comment showed within 10 s.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/socket.h"
#include "tests/support/headless_chromium.h"

int main(int argc, char** argv) {
  using namespace tolvesk;
  if (argc != 3) {
    std::fprintf(stderr, "usage: overlay_probe <port> <scratch folder>\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string chromium = FindChromium();
  if (chromium.empty()) {
    std::printf("chromium is not installed\n");
    return 77;
  }
  HeadlessChromium browser(argv[2]);
  std::string error;
  const std::unique_ptr<DevTools> page = browser.OpenPage(chromium, error);
  if (!page) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  page->Call("Page.navigate", "{\"url\":" + JsQuote(base + "/overlay/?fade=0") + "}");
  const auto feed = [&] { return page->Evaluate("document.body ? document.body.dataset.feed || '' : ''"); };
  if (!WaitUntilTrue([&] { return feed() == "open"; }, std::chrono::seconds(30))) {
    std::printf("the page's feed did not open: '%s'\n%s\n", feed().c_str(), browser.Log().c_str());
    return 1;
  }
  std::printf("page loaded, feed open\n");
  // One comment on the old chat stream, zero-terminated.
  Socket chat = Socket::CreateTcp();
  const std::string message = "{\"username\":\"wine\",\"comment\":\"<b>from tolvesk.exe</b>\",\"ng_flg\":\"0\"}";
  if (!chat.Connect("127.0.0.1", static_cast<std::uint16_t>(port)) || !chat.SendAll(message + '\0')) {
    std::printf("no chat connection\n");
    return 1;
  }
  const auto shown = [&] {
    return page->Evaluate("[...document.querySelectorAll('#comments .comment')].map((e) => "
                          "e.querySelector('.name').textContent + ': ' + e.querySelector('.text').textContent + "
                          "' (' + e.children.length + ')').join('|')");
  };
  const bool ok = WaitUntilTrue([&] { return shown() == "wine: <b>from tolvesk.exe</b> (2)"; }, std::chrono::seconds(10));
  std::printf("shown: %s\n", shown().c_str());
  return ok ? 0 : 1;
}
