/*
 * Answers the connections of the code under test from one background thread. The constructor binds
 * and listens before it starts the thread, which then accepts one client at a time and hands it to
 * serve. The free functions are for use inside serve: ReadRequest and ServePage read through
 * ReadUntil, and Answer builds the text to send.
 */
#include "tests/support/loopback_peer.h"

#include <gtest/gtest.h>

namespace tolvesk {

LoopbackPeer::LoopbackPeer(std::function<void(Socket&)> serve) : serve_(std::move(serve)) {
  listener_ = Socket::CreateTcp();
  EXPECT_TRUE(listener_.Bind("127.0.0.1", 0));
  EXPECT_TRUE(listener_.Listen(8));
  port_ = listener_.LocalPort();
  thread_ = std::thread([this] {
    for (;;) {
      // stop_ is looked at only between connections, and the short wait keeps that coming round
      // while no client calls.
      const Socket* one[] = {&listener_};
      if (stop_) return;
      if (WaitAnyReadable(one, 1, 50) < 0) continue;
      Socket client = listener_.Accept();
      if (!client.Valid()) return;
      client.SetReceiveTimeout(10);
      // A host that stops reading (an answer past its limit) and keeps the
      // connection must not hold the peer's send, and the test's end, for good.
      client.SetSendTimeoutMs(10000);
      ++connections_;
      serve_(client);
    }
  });
}

// The join waits for a serve still running, so serve has to return by itself, and what it captures
// must outlive the peer.
LoopbackPeer::~LoopbackPeer() {
  stop_ = true;
  thread_.join();
}

std::string LoopbackPeer::Url(const std::string& scheme, const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

bool ReadUntil(Socket& s, std::string& buffer, const std::string& marker) {
  while (buffer.find(marker) == std::string::npos) {
    char chunk[4096];
    const long n = s.Receive(chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

std::string ReadRequest(Socket& s) {
  std::string got;
  if (!ReadUntil(s, got, "\r\n\r\n")) return got;
  const std::size_t headEnd = got.find("\r\n\r\n") + 4;
  std::size_t length = 0;
  const std::size_t at = got.find("Content-Length: ");
  // 16 is the length of "Content-Length: "; the test against headEnd keeps such text in a body
  // from counting.
  if (at != std::string::npos && at < headEnd) length = std::stoul(got.substr(at + 16));
  while (got.size() < headEnd + length) {
    char chunk[4096];
    const long n = s.Receive(chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

std::vector<std::string> HeaderValues(const std::string& head, const std::string& name) {
  std::vector<std::string> values;
  std::size_t at = 0;
  // The leading line break ties the name to a line's start: Host does not match X-Host.
  const std::string key = "\r\n" + name + ": ";
  while ((at = head.find(key, at)) != std::string::npos && at < head.find("\r\n\r\n")) {
    const std::size_t start = at + key.size();
    values.push_back(head.substr(start, head.find("\r\n", start) - start));
    // Resuming at the value keeps the line break after it, which the next match needs.
    at = start;
  }
  return values;
}

// headers must be empty or end in a line break, as Content-Length follows directly.
std::string Answer(const std::string& statusLine, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

void ServePage(Socket& s, const std::string& html) {
  s.SetReceiveTimeout(3000);
  std::string head;
  if (!ReadUntil(s, head, "\r\n\r\n")) return;
  const std::string answer = head.starts_with("GET / ")
                                 ? Answer("200 OK", "Content-Type: text/html; charset=utf-8\r\n", html)
                                 : Answer("404 Not Found", "Content-Type: text/html; charset=utf-8\r\n", "not found");
  s.Send(answer.data(), answer.size());
}

}  // namespace tolvesk
