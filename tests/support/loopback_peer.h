// A hand-made server on a free loopback port, for the network hosts'
// tests: each connection it takes is served by `serve` on the peer's own
// thread, one after the other, so a test can answer as slowly or as oddly
// as no real server would. Small helpers read a request and write an answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace tolvesk {

class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::function<void(Socket&)> serve);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  // scheme://127.0.0.1:<port><path>
  std::string Url(const std::string& scheme, const std::string& path) const;

 private:
  std::function<void(Socket&)> serve_;
  Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Reads until `buffer` holds `marker`; false on close or time-out.
bool ReadUntil(Socket& s, std::string& buffer, const std::string& marker);
// One HTTP request: its head, then the body of its Content-Length.
std::string ReadRequest(Socket& s);
// The value of each header line of that name in a request's head.
std::vector<std::string> HeaderValues(const std::string& head, const std::string& name);
// A whole answer with its Content-Length, the connection closed after it.
std::string Answer(const std::string& statusLine, const std::string& headers, const std::string& body);
// Serves one connection of a one-page site: `html` for "GET /", 404 for
// anything else. A connection a browser opens ahead and leaves unused gets
// no answer once a few seconds pass without a request.
void ServePage(Socket& s, const std::string& html);

}  // namespace tolvesk
