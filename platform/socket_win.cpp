// Winsock side of the socket wrapper, for the Windows build of the core.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket.h"
#include "platform/socket_address.h"

namespace tolvesk {
namespace {

SOCKET H(Socket::Native fd) { return static_cast<SOCKET>(fd); }

}  // namespace

Socket Socket::CreateTcp() {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return Socket(s == INVALID_SOCKET ? kInvalid : static_cast<Native>(s));
}

void Socket::Close() {
  if (fd_ != kInvalid) {
    ::closesocket(H(fd_));
    fd_ = kInvalid;
  }
}

bool Socket::Bind(const char* ipv4, std::uint16_t port) {
  sockaddr_in addr;
  if (!MakeAddress(ipv4, port, addr)) return false;
  // On Windows SO_REUSEADDR would let another program take a port we hold;
  // exclusive use is the safe counterpart.
  BOOL yes = TRUE;
  ::setsockopt(H(fd_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  return ::bind(H(fd_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool Socket::Listen(int backlog) { return ::listen(H(fd_), backlog) == 0; }

Socket Socket::Accept() {
  const SOCKET s = ::accept(H(fd_), nullptr, nullptr);
  return Socket(s == INVALID_SOCKET ? kInvalid : static_cast<Native>(s));
}

bool Socket::Connect(const char* ipv4, std::uint16_t port) {
  sockaddr_in addr;
  if (!MakeAddress(ipv4, port, addr)) return false;
  return ::connect(H(fd_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool Socket::ReachedItself() const {
  const SOCKET s = H(fd_);
  sockaddr_in own{}, peer{};
  int ownLength = sizeof own, peerLength = sizeof peer;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) return false;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
  return own.sin_port == peer.sin_port && own.sin_addr.s_addr == peer.sin_addr.s_addr;
}

// Makes the socket non-blocking, starts the connect and lets select bound the wait, then makes it
// blocking again. A connect that ends at once, either way, skips the select.
bool Socket::ConnectWithinOnce(const char* ipv4, std::uint16_t port, int timeoutMs) {
  sockaddr_in addr;
  if (!MakeAddress(ipv4, port, addr)) return false;
  const SOCKET s = H(fd_);
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return false;
  bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!connected && ::WSAGetLastError() == WSAEWOULDBLOCK) {
    // Winsock reports a finished connect as writable and a failed one in
    // the exception set.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::select(0, nullptr, &writable, &failed, &timeout) > 0 && FD_ISSET(s, &writable) && !FD_ISSET(s, &failed)) {
      int error = 0;
      int len = sizeof error;
      connected = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) == 0 && error == 0;
    }
  }
  u_long blocking = 0;
  // Send and Receive rely on a blocking socket, so if the mode cannot be put back the connect
  // counts as failed.
  if (::ioctlsocket(s, FIONBIO, &blocking) != 0) return false;
  return connected;
}

long Socket::Send(const void* data, std::size_t n) {
  const int r = ::send(H(fd_), static_cast<const char*>(data), static_cast<int>(n), 0);
  return r == SOCKET_ERROR ? -1 : r;
}

// 0 is the peer's orderly end; -1 stands for any error, a run-out SetReceiveTimeout among them.
long Socket::Receive(void* buf, std::size_t n) {
  const int r = ::recv(H(fd_), static_cast<char*>(buf), static_cast<int>(n), 0);
  return r == SOCKET_ERROR ? -1 : r;
}

namespace {

// Every socket blocks between calls; a call that must not wait makes it
// non-blocking for itself alone.
void SetBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
}

}  // namespace

long Socket::SendNow(const void* data, std::size_t n) {
  SetBlocking(H(fd_), false);
  const int r = ::send(H(fd_), static_cast<const char*>(data), static_cast<int>(n), 0);
  // Read before SetBlocking, whose ioctlsocket call may replace the last error.
  const int error = r == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  SetBlocking(H(fd_), true);
  if (r != SOCKET_ERROR) return r;
  return error == WSAEWOULDBLOCK ? 0 : -1;
}

long Socket::ReceiveNow(void* buf, std::size_t n) {
  SetBlocking(H(fd_), false);
  const int r = ::recv(H(fd_), static_cast<char*>(buf), static_cast<int>(n), 0);
  const int error = r == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  SetBlocking(H(fd_), true);
  if (r != SOCKET_ERROR) return r;
  // An empty queue gets its own value, since 0 means that the peer has ended its side.
  return error == WSAEWOULDBLOCK ? kNothingReceived : -1;
}

long Socket::PeekNow(void* buf, std::size_t n) {
  SetBlocking(H(fd_), false);
  const int r = ::recv(H(fd_), static_cast<char*>(buf), static_cast<int>(n), MSG_PEEK);
  const int error = r == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  SetBlocking(H(fd_), true);
  if (r != SOCKET_ERROR) return r;
  return error == WSAEWOULDBLOCK ? kNothingReceived : -1;
}

bool Socket::SetReceiveTimeout(int seconds) {
  // Winsock takes the limit as a DWORD of milliseconds, not a timeval: 5 seconds become 5000, and
  // 0 means no limit.
  const DWORD ms = static_cast<DWORD>(seconds) * 1000;
  return ::setsockopt(H(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

bool Socket::SetSendTimeoutMs(int milliseconds) {
  const DWORD ms = static_cast<DWORD>(milliseconds);
  return ::setsockopt(H(fd_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

void Socket::ShutdownBoth() {
  if (fd_ != kInvalid) {
    ::shutdown(H(fd_), SD_BOTH);
    // Winsock's shutdown does not end a receive another thread is blocked
    // in (Wine's does not either); cancelling the socket's pending calls
    // does, and leaves the socket to its owner. A blocked accept on Windows
    // wakes only when the socket is closed.
    ::CancelIoEx(reinterpret_cast<HANDLE>(H(fd_)), nullptr);
  }
}

void Socket::ShutdownSend() {
  if (fd_ != kInvalid) ::shutdown(H(fd_), SD_SEND);
}

bool Socket::WaitReadable(int milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(H(fd_), &readable);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return ::select(0, &readable, nullptr, nullptr, &limit) != 0;  // an error: the receive that follows reports it
}

int WaitAnyReadable(const Socket* const* sockets, std::size_t count, int milliseconds) {
  fd_set readable;
  FD_ZERO(&readable);
  // An fd_set holds FD_SETSIZE sockets here; those past it are not watched, and the loop below
  // stops at the same bound.
  for (std::size_t i = 0; i < count && i < FD_SETSIZE; ++i) FD_SET(H(sockets[i]->native()), &readable);
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  // A null limit waits for as long as it takes. After select the set holds only the ready sockets;
  // a time-out and an error both give -1.
  if (::select(0, &readable, nullptr, nullptr, milliseconds < 0 ? nullptr : &limit) <= 0) return -1;
  for (std::size_t i = 0; i < count && i < FD_SETSIZE; ++i) {
    if (FD_ISSET(H(sockets[i]->native()), &readable)) return static_cast<int>(i);
  }
  return -1;
}

int WaitAnyReadableBeside(const Socket* const* sockets, std::size_t count, const SideSocket* side,
                          std::size_t sideCount, int milliseconds) {
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  for (std::size_t i = 0; i < count && i < FD_SETSIZE; ++i) FD_SET(H(sockets[i]->native()), &readable);
  // Side sockets share the readable set, so their bound counts the main sockets too.
  for (std::size_t i = 0; i < sideCount && count + i < FD_SETSIZE; ++i) {
    FD_SET(H(side[i].socket->native()), &readable);
    if (side[i].write) FD_SET(H(side[i].socket->native()), &writable);
  }
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (::select(0, &readable, &writable, nullptr, milliseconds < 0 ? nullptr : &limit) <= 0) return -1;
  for (std::size_t i = 0; i < count && i < FD_SETSIZE; ++i) {
    if (FD_ISSET(H(sockets[i]->native()), &readable)) return static_cast<int>(i);
  }
  // The main sockets were looked at first, so this says that none of them was ready and a side
  // socket was.
  return kSideReady;
}

std::uint16_t Socket::LocalPort() const {
  sockaddr_in addr{};
  int len = sizeof addr;
  // After a Bind to port 0 this tells the port the system chose; 0 stands for failure.
  if (fd_ == kInvalid || ::getsockname(H(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

std::uint16_t Socket::PeerPort() const {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (fd_ == kInvalid || ::getpeername(H(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

namespace {

// One overlapped receive: posted, then finished before it goes out of
// scope, so nothing is left posted: collected if it completed, otherwise
// cancelled first and collected for whatever it came to.
class PostedReceive {
 public:
  // kNothing covers a receive not posted, still pending or cancelled; kReceived with 0 bytes is
  // the peer's end of the stream.
  enum class Outcome { kNothing, kReceived, kFailed };

  PostedReceive(SOCKET s, void* data, std::size_t n) : socket_(s) {
    // WSACreateEvent makes a manual-reset event, so Finish can still see a completion that the
    // wait has already reported.
    overlapped_.hEvent = ::WSACreateEvent();
    buffer_.len = static_cast<ULONG>(n);
    buffer_.buf = static_cast<char*>(data);
  }
  ~PostedReceive() {
    // Before the event is closed and the members go: until the receive has ended, the system may
    // write to overlapped_ and the buffer.
    Finish();
    if (overlapped_.hEvent != WSA_INVALID_EVENT) ::WSACloseEvent(overlapped_.hEvent);
  }
  // The system keeps the address of overlapped_ while a receive is pending, so the object must not
  // move.
  PostedReceive(const PostedReceive&) = delete;
  PostedReceive& operator=(const PostedReceive&) = delete;

  void Post() {
    if (overlapped_.hEvent == WSA_INVALID_EVENT) {
      outcome_ = Outcome::kFailed;
      return;
    }
    DWORD flags = 0;
    if (::WSARecv(socket_, &buffer_, 1, &bytes_, &flags, &overlapped_, nullptr) == 0) {
      outcome_ = Outcome::kReceived;  // completed at once
    } else if (::WSAGetLastError() == WSA_IO_PENDING) {
      pending_ = true;
    } else {
      outcome_ = Outcome::kFailed;
    }
  }
  bool pending() const { return pending_; }
  // True for a failed receive too: there is nothing left to wait for.
  bool completed() const { return outcome_ != Outcome::kNothing; }
  WSAEVENT event() const { return overlapped_.hEvent; }

  void Finish() {
    if (!pending_) return;
    pending_ = false;
    // A wait of 0 only asks whether the receive is done; if not, it is cancelled. The receive may
    // still complete before the cancel takes hold, so the result is collected either way and bytes
    // that did come in are not lost.
    if (::WSAWaitForMultipleEvents(1, &overlapped_.hEvent, FALSE, 0, FALSE) != WSA_WAIT_EVENT_0) {
      ::CancelIoEx(reinterpret_cast<HANDLE>(socket_), &overlapped_);
    }
    DWORD flags = 0;
    // TRUE waits until the receive has really ended; only then may the buffer be reused.
    if (::WSAGetOverlappedResult(socket_, &overlapped_, &bytes_, TRUE, &flags)) {
      outcome_ = Outcome::kReceived;
    } else {
      // Aborted means cancelled, here or by ShutdownBoth, and is not reported as an error.
      outcome_ = ::WSAGetLastError() == WSA_OPERATION_ABORTED ? Outcome::kNothing : Outcome::kFailed;
    }
  }
  Outcome outcome() const { return outcome_; }
  DWORD bytes() const { return bytes_; }

 private:
  SOCKET socket_;
  WSAOVERLAPPED overlapped_{};
  WSABUF buffer_{};
  DWORD bytes_ = 0;
  bool pending_ = false;
  Outcome outcome_ = Outcome::kNothing;
};

// The side sockets signal one event of their own while the wait lasts (the
// selection makes them non-blocking; it is taken off again after).
class SideEvents {
 public:
  SideEvents(const SideSocket* side, std::size_t count) : side_(side), count_(count) {
    // Without side sockets no event is made, and active() stays false.
    if (count_ == 0) return;
    event_ = ::WSACreateEvent();
    for (std::size_t i = 0; i < count_; ++i) {
      // One event serves all side sockets, so it tells that one is ready but not which. Room to
      // send is not among its events; writeWanted_ has the wait look again by time instead.
      if (event_ != WSA_INVALID_EVENT) ::WSAEventSelect(H(side_[i].socket->native()), event_, FD_READ | FD_CLOSE | FD_ACCEPT);
      if (side_[i].write) writeWanted_ = true;
    }
  }
  ~SideEvents() {
    // The selection has to go first: while it lasts, Winsock refuses to make the socket blocking
    // again.
    for (std::size_t i = 0; i < count_; ++i) {
      ::WSAEventSelect(H(side_[i].socket->native()), nullptr, 0);
      SetBlocking(H(side_[i].socket->native()), true);
    }
    if (event_ != WSA_INVALID_EVENT) ::WSACloseEvent(event_);
  }
  SideEvents(const SideEvents&) = delete;
  SideEvents& operator=(const SideEvents&) = delete;

  bool active() const { return event_ != WSA_INVALID_EVENT; }
  WSAEVENT event() const { return event_; }
  bool writeWanted() const { return writeWanted_; }
  bool Signalled() const { return active() && ::WSAWaitForMultipleEvents(1, &event_, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0; }

 private:
  const SideSocket* side_;
  std::size_t count_;
  WSAEVENT event_ = WSA_INVALID_EVENT;
  bool writeWanted_ = false;
};

// While a side socket waits for room to send, the wait looks again this often.
constexpr DWORD kSideWriteRecheckMs = 20;

}  // namespace

// Posts a receive on the socket and one on wake, waits for the first of them, a side event or the
// time limit, then finishes both. Bytes that arrive late are therefore still handed over, and
// neither receive outlives the call. The system may write to sink until then, so sink is declared
// before the receive that uses it.
WakeableReceive ReceiveUnlessWoken(Socket& socket, void* buf, std::size_t n, Socket& wake, int milliseconds,
                                   const SideSocket* side, std::size_t sideCount) {
  char sink[64];
  PostedReceive data(H(socket.native()), buf, n);
  PostedReceive woken(H(wake.native()), sink, sizeof sink);
  SideEvents sideEvents(side, sideCount);
  data.Post();
  // If data came at once, the wake bytes are left queued for a later call.
  if (!data.completed()) woken.Post();
  bool recheckDue = false;
  if (data.pending() && woken.pending()) {
    WSAEVENT events[3] = {data.event(), woken.event(), sideEvents.event()};
    DWORD wait = milliseconds < 0 ? WSA_INFINITE : static_cast<DWORD>(milliseconds);
    // With a side socket wanting to send, a limit of 500 ms, or none, is cut to 20 ms. If that
    // runs out, recheckDue makes the result say sideReady so that the caller can try the send; a
    // limit of 15 ms is not cut, and its time-out stays a plain one.
    if (sideEvents.writeWanted() && wait > kSideWriteRecheckMs) {
      wait = kSideWriteRecheckMs;
      recheckDue = true;
    }
    // The third event is valid only with side sockets, so otherwise the count leaves it out.
    const DWORD got = ::WSAWaitForMultipleEvents(sideEvents.active() ? 3 : 2, events, FALSE, wait, FALSE);
    if (got != WSA_WAIT_TIMEOUT) recheckDue = false;
  }
  data.Finish();
  woken.Finish();
  WakeableReceive result;
  result.sideReady = recheckDue || sideEvents.Signalled();
  switch (data.outcome()) {
    case PostedReceive::Outcome::kReceived:
      result.received = static_cast<long>(data.bytes());
      break;
    case PostedReceive::Outcome::kFailed:
      result.received = -1;
      break;
    case PostedReceive::Outcome::kNothing:
      break;
  }
  // An error or end on wake counts as a wake too.
  result.woken = woken.completed();
  return result;
}

// Has to come before the first socket call, and each successful start needs its own cleanup.
void SocketLibraryStartup(int major, int minor) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(major, minor), &data);  // a failure shows as the next socket call's error
}

void SocketLibraryCleanup() { ::WSACleanup(); }

}  // namespace tolvesk
