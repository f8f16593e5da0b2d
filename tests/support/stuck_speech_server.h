// A speech server that has stopped accepting: it listens on a free loopback
// port, never accepts, and its listen backlog is full, so the system leaves
// every further connection unanswered (the client's connect would wait for
// minutes). Closing it refuses the waiting connections.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/socket.h"

namespace tolvesk {

class StuckSpeechServer {
 public:
  StuckSpeechServer() {
    listener_ = Socket::CreateTcp();
    if (!listener_.Bind("127.0.0.1", 0) || !listener_.Listen(1)) return;
    port_ = listener_.LocalPort();
    // Connections that are never accepted fill the backlog; the first one
    // left unanswered shows that it is full.
    for (int i = 0; i < 64 && !full_; ++i) {
      Socket filler = Socket::CreateTcp();
      full_ = !filler.ConnectWithin("127.0.0.1", port_, 300);
      fillers_.push_back(std::move(filler));
    }
  }

  // True once the backlog is full: a new connection gets no answer.
  bool full() const { return full_; }
  std::uint16_t port() const { return port_; }

  void Close() {
    fillers_.clear();
    listener_.Close();
  }

 private:
  Socket listener_;
  std::uint16_t port_ = 0;
  bool full_ = false;
  std::vector<Socket> fillers_;
};

}  // namespace tolvesk
