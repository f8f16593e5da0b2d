/*
 * Carries out the Socket wrapper with POSIX calls: blocking IPv4 TCP sockets, with poll for the
 * bounded waits and per-call flags where a call must not wait. A socket from CreateTcp is bound
 * and listened on, or connected, before bytes pass; one from Accept is ready at once. The waiting
 * functions only tell which socket has something, except ReceiveUnlessWoken, which also receives.
 * Reads, writes and polls that a signal interrupts are started again here, so callers do not see
 * EINTR from them.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_address.h"

namespace tolvesk {

Socket Socket::CreateTcp() {
  // SOCK_CLOEXEC marks the descriptor in the same step that makes it, so a program started from
  // another thread in between cannot inherit it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return Socket(fd < 0 ? kInvalid : fd);
}

void Socket::Close() {
  if (fd_ != kInvalid) {
    ::close(static_cast<int>(fd_));
    // Forgetting the number makes a second Close do nothing; the system may by then have given the
    // same number to another file.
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

// A connect to a local port nobody listens on can meet itself when the system picks that very port
// as the source, for instance port 50000 to port 50000 on the loopback address. Both ends then
// bear the same address and port. If either end cannot be read, as on an unconnected socket, the
// answer is false.
bool Socket::ReachedItself() const {
  const int fd = static_cast<int>(fd_);
  sockaddr_in own{}, peer{};
  socklen_t ownLength = sizeof own, peerLength = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) return false;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
  return own.sin_port == peer.sin_port && own.sin_addr.s_addr == peer.sin_addr.s_addr;
}

bool Socket::ConnectWithinOnce(const char* ipv4, std::uint16_t port, int timeoutMs) {
  sockaddr_in addr;
  if (!MakeAddress(ipv4, port, addr)) return false;
  const int fd = static_cast<int>(fd_);
  // Linux bounds a blocking connect by the socket's send time-out: one call
  // where a non-blocking connect takes five (every spoken comment makes a
  // connection). The time-out is taken off again, so the sends block as
  // before. An interrupted connect goes on in the background and is waited
  // for below.
  const timeval within{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // Zero means no limit to SO_SNDTIMEO, so only a positive time goes this way; 2500 ms becomes 2
  // seconds and 500000 microseconds.
  if (timeoutMs > 0 && ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &within, sizeof within) == 0) {
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Kept now, since the setsockopt below may overwrite errno.
    const int error = errno;
    const timeval none{};
    // This clears the option whatever it held, so a limit from SetSendTimeoutMs has to be set
    // after connecting.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0) return false;
    if (connected) return true;
    // A time-out leaves the connect in progress (EINPROGRESS): not reached.
    if (error != EINTR) return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // After an interrupted connect above, this one finds it done or going on.
  if (!connected && errno == EISCONN) connected = true;
  if (!connected && (errno == EINPROGRESS || errno == EINTR || errno == EALREADY)) {
    // An interrupted connect goes on in the background, like one in progress.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Worked out anew on each round, so signals do not stretch the wait; a negative rest is
      // passed as 0, because poll takes a negative time as no limit.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;  // timed out or failed
      int error = 0;
      socklen_t len = sizeof error;
      // Writable only says that the attempt has ended; SO_ERROR tells how, with 0 for a connection
      // made.
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
      break;
    }
  }
  // The other calls count on a blocking descriptor, so a connection whose flags cannot be put back
  // counts as failed.
  if (::fcntl(fd, F_SETFL, flags) < 0) return false;
  return connected;
}

long Socket::Send(const void* data, std::size_t n) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which by default ends the process.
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

long Socket::SendNow(const void* data, std::size_t n) {
  for (;;) {
    const ssize_t r = ::send(static_cast<int>(fd_), data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return static_cast<long>(r);
    // No room in the send buffer is 0, not an error: nothing was taken and the caller may try
    // later.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

long Socket::ReceiveNow(void* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::recv(static_cast<int>(fd_), buf, n, MSG_DONTWAIT);
    if (r >= 0) return static_cast<long>(r);
    // 0 already means that the peer has ended its side, so an empty queue needs a value of its
    // own.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingReceived;
    if (errno != EINTR) return -1;
  }
}

long Socket::PeekNow(void* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::recv(static_cast<int>(fd_), buf, n, MSG_DONTWAIT | MSG_PEEK);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingReceived;
    if (errno != EINTR) return -1;
  }
}

bool Socket::SetReceiveTimeout(int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  return ::setsockopt(static_cast<int>(fd_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool Socket::SetSendTimeoutMs(int milliseconds) {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  return ::setsockopt(static_cast<int>(fd_), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

void Socket::ShutdownBoth() {
  if (fd_ != kInvalid) ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

void Socket::ShutdownSend() {
  if (fd_ != kInvalid) ::shutdown(static_cast<int>(fd_), SHUT_WR);
}

bool Socket::WaitReadable(int milliseconds) {
  pollfd p{static_cast<int>(fd_), POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, milliseconds);
    if (r >= 0 || errno != EINTR) return r != 0;  // an error: the receive that follows reports it
  }
}

int WaitAnyReadable(const Socket* const* sockets, std::size_t count, int milliseconds) {
  pollfd polled[16];
  // Sockets past the sixteenth are not watched.
  if (count > 16) count = 16;
  for (std::size_t i = 0; i < count; ++i) polled[i] = {static_cast<int>(sockets[i]->native()), POLLIN, 0};
  for (;;) {
    const int r = ::poll(polled, count, milliseconds);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    for (std::size_t i = 0; i < count; ++i) {
      // Any event counts, POLLHUP and POLLERR included, so that the receive on this socket finds
      // the end or the error; the lowest index wins.
      if (polled[i].revents != 0) return static_cast<int>(i);
    }
    return -1;
  }
}

namespace {

void AddSide(std::vector<pollfd>& polled, const SideSocket* side, std::size_t sideCount) {
  for (std::size_t i = 0; i < sideCount; ++i) {
    const short events = static_cast<short>(POLLIN | (side[i].write ? POLLOUT : 0));
    polled.push_back({static_cast<int>(side[i].socket->native()), events, 0});
  }
}

}  // namespace

int WaitAnyReadableBeside(const Socket* const* sockets, std::size_t count, const SideSocket* side,
                          std::size_t sideCount, int milliseconds) {
  std::vector<pollfd> polled;
  polled.reserve(count + sideCount);
  for (std::size_t i = 0; i < count; ++i) polled.push_back({static_cast<int>(sockets[i]->native()), POLLIN, 0});
  AddSide(polled, side, sideCount);
  for (;;) {
    const int r = ::poll(polled.data(), polled.size(), milliseconds);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    for (std::size_t i = 0; i < count; ++i) {
      if (polled[i].revents != 0) return static_cast<int>(i);
    }
    // poll reported something and none of the first count entries has it, so it is a side socket.
    return kSideReady;
  }
}

std::uint16_t Socket::LocalPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ == kInvalid || ::getsockname(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

std::uint16_t Socket::PeerPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ == kInvalid || ::getpeername(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

WakeableReceive ReceiveUnlessWoken(Socket& socket, void* buf, std::size_t n, Socket& wake, int milliseconds,
                                   const SideSocket* side, std::size_t sideCount) {
  WakeableReceive result;
  std::vector<pollfd> polled = {{static_cast<int>(socket.native()), POLLIN, 0},
                                {static_cast<int>(wake.native()), POLLIN, 0}};
  AddSide(polled, side, sideCount);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  int r;
  for (;;) {
    int wait = milliseconds;
    // 0 and negative times go to poll as they are: look once, or wait without limit.
    if (milliseconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    r = ::poll(polled.data(), polled.size(), wait);
    if (r >= 0 || errno != EINTR) break;
  }
  if (r < 0) {
    result.received = -1;
    return result;
  }
  // One read takes up to 64 wake bytes, so several wakes merge into one; MSG_DONTWAIT keeps it
  // from blocking if there is nothing to read after all.
  if (polled[1].revents != 0) {
    char sink[64];
    ::recv(static_cast<int>(wake.native()), sink, sizeof sink, MSG_DONTWAIT);
    result.woken = true;
  }
  for (std::size_t i = 2; i < polled.size(); ++i) {
    if (polled[i].revents != 0) result.sideReady = true;
  }
  // poll has seen an event here, so the blocking Receive has bytes, an end or an error to return.
  // A wake and data can both be in one result.
  if (polled[0].revents != 0) result.received = socket.Receive(buf, n);
  return result;
}

// POSIX sockets need no start-up; these keep the calls the same on both systems.
void SocketLibraryStartup(int, int) {}
void SocketLibraryCleanup() {}

}  // namespace tolvesk
