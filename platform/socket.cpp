// What the socket handle does the same on every platform.
#include "platform/socket.h"

namespace tolvesk {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = kInvalid;
  }
  return *this;
}

bool Socket::SendAll(const void* data, std::size_t n) {
  const auto* bytes = static_cast<const char*>(data);
  while (n > 0) {
    const long sent = Send(bytes, n);
    if (sent <= 0) return false;
    bytes += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace tolvesk
