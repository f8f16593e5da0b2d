// What the socket handle does the same on every platform.
#include "platform/socket.h"

namespace tolvesk {

Socket& Socket::operator=(Socket&& other) noexcept {
  // Moving a socket onto itself must skip Close, which would end the very connection being kept.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    // Leaves one owner, so the source's destructor cannot close the descriptor taken here.
    other.fd_ = kInvalid;
  }
  return *this;
}

bool Socket::ConnectWithin(const char* ipv4, std::uint16_t port, int timeoutMs) {
  if (!ConnectWithinOnce(ipv4, port, timeoutMs)) return false;
  if (!ReachedItself()) return true;
  Close();
  return false;
}

bool Socket::SendAll(const void* data, std::size_t n) {
  const auto* bytes = static_cast<const char*>(data);
  while (n > 0) {
    const long sent = Send(bytes, n);
    // Zero ends the loop too, as n would never shrink; an empty buffer never gets here and
    // succeeds.
    if (sent <= 0) return false;
    bytes += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace tolvesk
