// A speech server for long runs that can be switched between the states a
// real 棒読みちゃん goes through on the user's machine: running, not running
// (nothing listens on its port, so connections are refused), and running
// but busy (connections are accepted by the system at once, yet each is read
// late and in small pieces). The port stays the same throughout.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/support/fake_speech_server.h"

namespace tolvesk {

enum class SpeechPhase { kUp, kDown, kSlow };

class PhasedSpeechServer {
 public:
  PhasedSpeechServer();  // up, on a free loopback port
  ~PhasedSpeechServer();
  PhasedSpeechServer(const PhasedSpeechServer&) = delete;
  PhasedSpeechServer& operator=(const PhasedSpeechServer&) = delete;

  std::uint16_t port() const { return port_; }
  // False when the listener could not be opened (again) on the port.
  bool ok() const;

  // Returns once the new phase holds: after a switch to kDown nothing
  // listens any more (a connection being read is finished first; ones the
  // system had already accepted are read before the port closes).
  void SetPhase(SpeechPhase phase);

  std::vector<SpeechRequestSeen> requests() const;
  std::size_t requestCount() const;

  void Stop();

 private:
  bool OpenListener();  // under mutex_
  void Serve();

  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Socket listener_;
  SpeechPhase phase_ = SpeechPhase::kUp;
  bool listening_ = false;  // listener_ is open and served
  bool failed_ = false;
  bool stopping_ = false;
  std::vector<SpeechRequestSeen> requests_;
};

}  // namespace tolvesk
