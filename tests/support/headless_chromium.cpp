/*
 * Runs a real browser for a test and talks to it in JSON over WebSockets. OpenPage is the way in:
 * it spawns the process through Start, polls the profile folder for the port and path the browser
 * writes there, connects to the browser, asks it for a new page and connects to that page. A
 * command blocks until its numbered answer arrives or the connection breaks. Stop, which the
 * destructor also calls, ends the whole process group.
 */
#include "tests/support/headless_chromium.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvesk {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// a slow one can overrun the limit.
bool WaitUntilTrue(const std::function<bool()>& done, milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Folder order beats name order: chromium-browser in the first PATH folder wins over chromium in
// the second.
std::string FindChromium() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const fs::path candidate = fs::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return {};
}

std::string JsQuote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

// Plain text search, not JSON parsing: it takes the first match and stops at the next quote. With
// key targetId, {"targetId":"AB12"} gives AB12.
std::string DevToolsString(const std::string& message, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const std::size_t at = message.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  return message.substr(start, message.find('"', start) - start);
}

DevTools::DevTools(std::uint16_t port, const std::string& path) : peer_(port) {
  open_ = peer_.Upgrade({}, path).has_value();
}

std::string DevTools::Call(const std::string& method, const std::string& params) {
  const int id = ++lastId_;
  if (!peer_.SendText("{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params + "}")) {
    return {};
  }
  // The comma keeps id 1 from matching the answer to id 12. Frames that start otherwise, such as
  // events, are dropped by the loop below.
  const std::string answerStart = "{\"id\":" + std::to_string(id) + ",";
  for (;;) {
    const auto frame = peer_.ReadFrame();
    if (!frame) return {};
    if (frame->payload.starts_with(answerStart)) return frame->payload;
  }
}

// returnByValue puts the result itself in the answer, where a string reads "value":"..."; a
// number, sent as "value":3, lacks that quote and comes back empty.
std::string DevTools::Evaluate(const std::string& expression) {
  return DevToolsString(Call("Runtime.evaluate", "{\"expression\":" + JsQuote(expression) +
                                                     ",\"returnByValue\":true,\"awaitPromise\":true}"),
                        "value");
}

bool HeadlessChromium::Start(const std::string& chromium) {
  // The log is opened inside this folder as the child starts, so the folder must exist before the
  // spawn.
  fs::create_directories(folder_ / "profile");
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--user-data-dir=" + (folder_ / "profile").string(),
                                   "--remote-debugging-port=0"};
  // Chromium's sandbox refuses to run as root; as any other user it stays on.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  // These pointers reach into the strings of args, so nothing may be added to args from here until
  // the spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (folder_ / "chromium.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Descriptor 2 copies 1, so this must follow the open; sharing one file offset, the two streams
  // do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so the browser's helper processes end with it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid, which is what lets Stop signal
  // -browser_.
  posix_spawnattr_setpgroup(&attr, 0);
  const int failed = posix_spawn(&browser_, chromium.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The pid is unspecified after a failed spawn; 0 makes Stop leave it alone.
  if (failed != 0) browser_ = 0;
  return failed == 0;
}

void HeadlessChromium::Stop() {
  session_.reset();
  if (browser_ <= 0) return;
  ::kill(-browser_, SIGTERM);
  int status = 0;
  const bool ended = WaitUntilTrue([&] { return ::waitpid(browser_, &status, WNOHANG) == browser_; }, seconds(10));
  if (!ended) {
    ::kill(-browser_, SIGKILL);
    ::waitpid(browser_, &status, 0);
  }
  ::kill(-browser_, SIGKILL);  // any helper that outlived the browser
  browser_ = 0;
}

std::string HeadlessChromium::Log() const {
  std::ifstream in(folder_ / "chromium.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

std::unique_ptr<DevTools> HeadlessChromium::OpenPage(const std::string& chromium, std::string& error) {
  if (!Start(chromium)) {
    error = "chromium did not start";
    return nullptr;
  }
  // The browser writes its DevTools port and path once it listens.
  std::uint16_t port = 0;
  std::string browserPath;
  const fs::path file = folder_ / "profile" / "DevToolsActivePort";
  const bool found = WaitUntilTrue(
      [&] {
        std::ifstream in(file);
        std::string portLine;
        // A missing file, or one without its second line yet, just means another poll.
        if (!std::getline(in, portLine) || !std::getline(in, browserPath) || browserPath.empty()) return false;
        port = static_cast<std::uint16_t>(std::stoi(portLine));
        return true;
      },
      seconds(60));
  if (!found) {
    error = "no DevTools address\n" + Log();
    return nullptr;
  }
  session_ = std::make_unique<DevTools>(port, browserPath);
  if (!session_->open()) {
    error = "no DevTools connection\n" + Log();
    return nullptr;
  }
  const std::string targetId =
      DevToolsString(session_->Call("Target.createTarget", "{\"url\":\"about:blank\"}"), "targetId");
  if (targetId.empty()) {
    error = "no page\n" + Log();
    return nullptr;
  }
  // The page has its own WebSocket path on the same port, so Evaluate on this connection runs in
  // the page.
  auto page = std::make_unique<DevTools>(port, "/devtools/page/" + targetId);
  if (!page->open()) {
    error = "no DevTools connection to the page\n" + Log();
    return nullptr;
  }
  return page;
}

}  // namespace tolvesk

#endif
