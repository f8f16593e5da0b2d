// A speech server for tests: listens on a free loopback port, reads each
// connection to its end and keeps the raw bytes of every request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/support/socket_library.h"

namespace tolvesk {

struct SpeechRequestSeen {
  std::vector<std::uint8_t> raw;  // every byte of the connection
  // Decoded when raw is a well-formed request: the 11 fixed bytes, a length
  // L that matches the rest exactly, an even L ending in one zero unit.
  bool wellFormed = false;
  std::u16string text;  // the text without its zero unit
};

// Decodes one request as the speech server reads it.
SpeechRequestSeen DecodeSpeechRequest(std::vector<std::uint8_t> raw);

class FakeSpeechServer {
 public:
  FakeSpeechServer();  // starts listening and accepting at once
  ~FakeSpeechServer();
  std::uint16_t port() const { return port_; }

  std::vector<SpeechRequestSeen> requests() const;
  std::vector<std::u16string> texts() const;  // decoded texts in arrival order
  // Waits until at least n requests have been read completely.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void Stop();

 private:
  void AcceptLoop();

  // Keeps the socket library open while the server lives: a client's own
  // start-up and clean-up around each request must not close our sockets.
  ScopedSocketLibrary socketLibrary_;
  Socket listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<SpeechRequestSeen> requests_;
  bool stopped_ = false;
};

}  // namespace tolvesk
