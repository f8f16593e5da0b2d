#include "relay/send_queue.h"

namespace tolvesk {

bool SendQueue::Send(Socket& socket, std::string_view bytes) {
  if (waiting() + bytes.size() > bound_) return false;
  if (at_ > 0 && at_ == bytes_.size()) Clear();
  bytes_.append(bytes);
  return Flush(socket);
}

bool SendQueue::Flush(Socket& socket) {
  while (at_ < bytes_.size()) {
    const long sent = socket.SendNow(bytes_.data() + at_, bytes_.size() - at_);
    if (sent < 0) return false;
    if (sent == 0) break;  // the system's buffer is full: the rest waits here
    at_ += static_cast<std::size_t>(sent);
  }
  // What was sent is let go once it is a good part of what is kept.
  if (at_ == bytes_.size()) {
    Clear();
  } else if (at_ > 64 * 1024 && at_ > bytes_.size() / 2) {
    bytes_.erase(0, at_);
    at_ = 0;
  }
  return true;
}

}  // namespace tolvesk
