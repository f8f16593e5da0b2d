// Headless Chromium for the tests that need a real browser (Linux only):
// started in a profile folder of the test's own, driven over its DevTools
// protocol through the tests' WebSocket client (web_peer.h), and ended with
// its helper processes.
#pragma once

#if !defined(_WIN32)

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/web_peer.h"

namespace tolvesk {

// Polls `done` every 20 ms until it holds or the time runs out.
bool WaitUntilTrue(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// chromium (or chromium-browser) on PATH; empty when there is none.
std::string FindChromium();

// A JSON (and JavaScript) string literal.
std::string JsQuote(const std::string& text);

// The string after `"key":"` in a DevTools message (ASCII values only).
std::string DevToolsString(const std::string& message, const std::string& key);

// One DevTools connection (the browser's or a page's), answering commands.
class DevTools {
 public:
  DevTools(std::uint16_t port, const std::string& path);
  bool open() const { return open_; }
  // Sends a command and returns its answer's message; empty on a broken connection.
  std::string Call(const std::string& method, const std::string& params);
  // The value of a JavaScript expression that yields a string (a promise
  // of one is awaited).
  std::string Evaluate(const std::string& expression);

 private:
  WebPeer peer_;
  bool open_ = false;
  int lastId_ = 0;
};

class HeadlessChromium {
 public:
  // `folder` holds the profile and the browser's log.
  HeadlessChromium() = default;
  explicit HeadlessChromium(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
  ~HeadlessChromium() { Stop(); }
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // Starts the browser and opens a blank page: its DevTools connection, or
  // null after a failure, which `error` then says (with the browser's log).
  std::unique_ptr<DevTools> OpenPage(const std::string& chromium, std::string& error);
  void Stop();
  // The end of the browser's log.
  std::string Log() const;

 private:
  bool Start(const std::string& chromium);

  std::filesystem::path folder_;
  pid_t browser_ = 0;
  std::unique_ptr<DevTools> session_;  // the browser's own, kept while its page is used
};

}  // namespace tolvesk

#endif
