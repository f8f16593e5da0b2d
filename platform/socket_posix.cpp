#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket.h"

namespace tolvesk {
namespace {

bool MakeAddress(const char* ipv4, std::uint16_t port, sockaddr_in& addr) {
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  return inet_pton(AF_INET, ipv4, &addr.sin_addr) == 1;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = kInvalid;
  }
  return *this;
}

Socket Socket::CreateTcp() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return Socket(fd < 0 ? kInvalid : fd);
}

void Socket::Close() {
  if (fd_ != kInvalid) {
    ::close(static_cast<int>(fd_));
    fd_ = kInvalid;
  }
}

bool Socket::Bind(const char* ipv4, std::uint16_t port) {
  sockaddr_in addr;
  if (!MakeAddress(ipv4, port, addr)) return false;
  // Lets a restarted program take its port while old connections linger in
  // TIME_WAIT; a second program listening on it still fails to bind.
  int yes = 1;
  ::setsockopt(static_cast<int>(fd_), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  return ::bind(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool Socket::Listen(int backlog) { return ::listen(static_cast<int>(fd_), backlog) == 0; }

Socket Socket::Accept() {
  for (;;) {
    const int fd = ::accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno != EINTR) return Socket();
  }
}

bool Socket::Connect(const char* ipv4, std::uint16_t port) {
  sockaddr_in addr;
  if (!MakeAddress(ipv4, port, addr)) return false;
  for (;;) {
    if (::connect(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINTR) return false;
  }
}

long Socket::Send(const void* data, std::size_t n) {
  for (;;) {
    const ssize_t r = ::send(static_cast<int>(fd_), data, n, MSG_NOSIGNAL);
    if (r >= 0 || errno != EINTR) return static_cast<long>(r);
  }
}

long Socket::Receive(void* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::recv(static_cast<int>(fd_), buf, n, 0);
    if (r >= 0 || errno != EINTR) return static_cast<long>(r);
  }
}

bool Socket::SetReceiveTimeout(int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  return ::setsockopt(static_cast<int>(fd_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

void Socket::ShutdownBoth() {
  if (fd_ != kInvalid) ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

std::uint16_t Socket::LocalPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ == kInvalid || ::getsockname(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

void SocketLibraryStartup(int, int) {}
void SocketLibraryCleanup() {}

}  // namespace tolvesk
