// The speech server 棒読みちゃん for tests: listens on a free loopback port,
// reads each connection to its end and keeps the raw bytes of every
// request. It can be switched between the states a real one goes through
// on the user's machine: running, not running (nothing listens on its port,
// so connections are refused), and running but busy (connections are
// accepted by the system at once, yet each is read late and in small
// pieces). The port stays the same throughout.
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

enum class SpeechPhase { kUp, kDown, kSlow };

class FakeSpeechServer {
 public:
  FakeSpeechServer();  // up, listening and accepting at once
  ~FakeSpeechServer();
  FakeSpeechServer(const FakeSpeechServer&) = delete;
  FakeSpeechServer& operator=(const FakeSpeechServer&) = delete;

  std::uint16_t port() const { return port_; }
  // False when the listener could not be opened (again) on the port.
  bool ok() const;

  // Returns once the new phase holds: after a switch to kDown nothing
  // listens any more (a connection being read is finished first; ones the
  // system had already accepted are read before the port closes).
  void SetPhase(SpeechPhase phase);

  std::vector<SpeechRequestSeen> requests() const;
  std::size_t requestCount() const;
  std::vector<std::u16string> texts() const;  // decoded texts in arrival order
  // Waits until at least n requests have been read completely.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void Stop();

 private:
  bool OpenListener();  // under mutex_
  void Serve();

  // Keeps the socket library open while the server lives: a client's own
  // start-up and clean-up around each request must not close our sockets.
  ScopedSocketLibrary socketLibrary_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Socket listener_;
  // While down the port stays bound here, not listening: connections are
  // refused as by a stopped server, and nothing else on the machine (another
  // test's listener, or a refused connection's own end taking the port, as
  // a connection to a free port of the ephemeral range sometimes does)
  // takes the port the server comes back on.
  Socket held_;
  SpeechPhase phase_ = SpeechPhase::kUp;
  bool listening_ = false;  // listener_ is open and served
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<SpeechRequestSeen> requests_;
};

}  // namespace tolvesk
