// The overlay's cost, end to end: plays the chat page on port 8888 and a
// speech server on port 50001 against a running tolvesk, then sends the
// same steady stream of comments three times in one run: with no overlay
// page subscribed, with two pages of headless Chromium showing /overlay/,
// and with none again (the pages gone to a blank page), and prints the
// program's CPU per comment in each (the two runs without pages beside each
// other, so the machine's drift shows), and the time from each comment's
// send to the frame that first shows it on the pages.
//
//   overlay_driver <pid of tolvesk> [comments per phase] [comments per second]
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/support/headless_chromium.h"

using namespace tolvesk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kChatPort = 8888;
constexpr std::uint16_t kSpeechPort = 50001;

// The program's CPU seconds so far: every thread's run time.
double ProcessCpuSeconds(int pid) {
  double total = 0;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(task.c_str());
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream schedstat(task + "/" + e->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) total += static_cast<double>(ns) / 1e9;
  }
  closedir(dir);
  return total;
}

long long WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Sends `count` comments at `perSecond`, numbered from `first`; their send
// times (wall clock, ms) by number. The CPU the program spent meanwhile
// and until two seconds after the last.
double SendPhase(Socket& chat, int pid, long first, long count, double perSecond, std::vector<long long>& sentAt) {
  const double before = ProcessCpuSeconds(pid);
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(1e6 * i / perSecond)));
    const long n = first + i;
    char buf[200];
    std::snprintf(buf, sizeof buf, "{\"ng_flg\":\"0\",\"username\":\"user%ld\",\"comment\":\"comment %ld %s\"}", n % 97, n,
                  n % 3 == 0 ? "こんにちは" : "www.example");
    sentAt[static_cast<std::size_t>(n)] = WallMs();
    if (!chat.SendAll(std::string(buf) + '\0')) return -1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return ProcessCpuSeconds(pid) - before;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: overlay_driver <pid> [comments per phase] [per second]\n");
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const long count = argc > 2 ? std::atol(argv[2]) : 2000;
  const double perSecond = argc > 3 ? std::atof(argv[3]) : 100;

  // The speech server: takes each request whole and closes.
  Socket speech = Socket::CreateTcp();
  if (!speech.Bind("127.0.0.1", kSpeechPort) || !speech.Listen(4096)) {
    std::fprintf(stderr, "port 50001 is taken\n");
    return 1;
  }
  std::atomic<bool> stop{false};
  std::thread speechThread([&] {
    char buf[8192];
    while (!stop.load()) {
      Socket c = speech.Accept();
      if (!c.Valid()) return;
      while (c.Receive(buf, sizeof buf) > 0) {
      }
    }
  });

  const std::string chromium = FindChromium();
  if (chromium.empty()) {
    std::fprintf(stderr, "chromium is not installed\n");
    return 77;
  }
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "tolvesk_overlay_bench";
  std::filesystem::remove_all(scratch);
  HeadlessChromium browser(scratch);
  std::string error;
  std::vector<std::unique_ptr<DevTools>> pages;
  pages.push_back(browser.OpenPage(chromium, error));
  if (!pages.back()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  Socket chat = Socket::CreateTcp();
  if (!chat.Connect("127.0.0.1", kChatPort)) {
    std::fprintf(stderr, "no tolvesk on 8888\n");
    return 1;
  }
  std::vector<long long> sentAt(static_cast<std::size_t>(3 * count + 2), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const double cpuNone = SendPhase(chat, pid, 1, count, perSecond, sentAt);

  // Two pages, as OBS and its preview: the second in a tab of its own.
  // Each notes the wall-clock time of the frame that first shows a comment.
  const std::string url = "http://127.0.0.1:8888/overlay/";
  const auto open = [&](DevTools& page) {
    page.Call("Page.navigate", "{\"url\":" + JsQuote(url) + "}");
    return WaitUntilTrue([&] { return page.Evaluate("document.body ? document.body.dataset.feed || '' : ''") == "open"; },
                         std::chrono::seconds(30)) &&
           page.Evaluate(R"((() => { window.frames_ = [];
             new MutationObserver((changes) => {
               const rows = [];
               for (const change of changes) for (const row of change.addedNodes) rows.push(row.dataset.number);
               requestAnimationFrame(() => { const at = Date.now(); for (const n of rows) window.frames_.push(n + ':' + at); });
             }).observe(document.getElementById('comments'), {childList: true});
             return 'watching'; })())") == "watching";
  };
  if (!open(*pages[0])) {
    std::fprintf(stderr, "the first page did not subscribe\n%s\n", browser.Log().c_str());
    return 1;
  }
  // The second in a browser of its own, as OBS's preview and a browser
  // window beside it would be.
  pages.push_back(nullptr);
  {
    HeadlessChromium second(scratch / "second");
    std::string secondError;
    pages.back() = second.OpenPage(chromium, secondError);
    if (!pages.back() || !open(*pages.back())) {
      std::fprintf(stderr, "the second page did not subscribe: %s\n", secondError.c_str());
      return 1;
    }
    const double cpuTwo = SendPhase(chat, pid, count + 1, count, perSecond, sentAt);

    std::vector<double> latencies;
    std::size_t framesSeen = 0;
    for (const auto& page : pages) {
      std::stringstream frames(page->Evaluate("window.frames_.join(',')"));
      for (std::string entry; std::getline(frames, entry, ',');) {
        const std::size_t colon = entry.find(':');
        if (colon == std::string::npos) continue;
        const long n = std::atol(entry.substr(0, colon).c_str());
        if (n <= count || n > 2 * count) continue;
        ++framesSeen;
        latencies.push_back(static_cast<double>(std::atoll(entry.substr(colon + 1).c_str()) - sentAt[static_cast<std::size_t>(n)]));
      }
    }
    for (const auto& page : pages) page->Call("Page.navigate", "{\"url\":\"about:blank\"}");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpuNoneAgain = SendPhase(chat, pid, 2 * count + 1, count, perSecond, sentAt);
    const double none = (cpuNone + cpuNoneAgain) / 2;
    std::printf("comments per phase: %ld at %.0f/s\n", count, perSecond);
    std::printf("CPU per comment, no overlay page:  %.1f us, after the pages %.1f us\n",
                1e6 * cpuNone / static_cast<double>(count), 1e6 * cpuNoneAgain / static_cast<double>(count));
    std::printf("CPU per comment, two overlay pages: %.1f us (%.2fx the mean without)\n",
                1e6 * cpuTwo / static_cast<double>(count), none > 0 ? cpuTwo / none : 0.0);
    std::printf("frames seen: %zu of %ld\n", framesSeen, 2 * count);
    std::printf("send to frame on the page: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n", Percentile(latencies, 0.5),
                Percentile(latencies, 0.99), Percentile(latencies, 1.0));
    pages.back().reset();
  }
  stop.store(true);
  speech.ShutdownBoth();
  speech.Close();
  speechThread.join();
  return 0;
}
