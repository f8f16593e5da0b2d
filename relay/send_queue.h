// What waits to be written on one connection of the relay's port. Every
// send the relay thread makes to a peer goes through one: it hands the
// system what the system takes now and keeps the rest, up to a bound. A
// peer that does not read its socket would otherwise hold the relay thread
// in a send for good, or make it keep an ever longer queue.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace tolvesk {

class SendQueue {
 public:
  explicit SendQueue(std::size_t bound) : bound_(bound) {}

  // Queues the bytes behind what waits and sends what goes now. False when
  // the connection is lost: a send failed, or what waits would pass the
  // bound (then nothing more is queued).
  bool Send(Socket& socket, std::string_view bytes);
  // Sends what goes now of what waits; false as for Send.
  bool Flush(Socket& socket);

  bool empty() const { return at_ == bytes_.size(); }
  std::size_t waiting() const { return bytes_.size() - at_; }
  void Clear() {
    bytes_.clear();
    at_ = 0;
  }

 private:
  std::size_t bound_;
  std::string bytes_;  // waiting from at_
  std::size_t at_ = 0;
};

}  // namespace tolvesk
