// The few BSD socket calls the relay and the speech client use, behind one
// RAII handle. Only socket_posix.cpp and its Winsock twin socket_win.cpp
// touch the system's socket headers; socket.cpp holds what they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvesk {

class Socket {
 public:
  using Native = std::intptr_t;
  static constexpr Native kInvalid = -1;

  Socket() = default;
  explicit Socket(Native fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = kInvalid; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // An IPv4 TCP stream socket; invalid on failure.
  static Socket CreateTcp();

  bool Valid() const { return fd_ != kInvalid; }
  Native native() const { return fd_; }
  void Close();

  // Binds to a dotted IPv4 address ("127.0.0.1"); port 0 takes a free port.
  bool Bind(const char* ipv4, std::uint16_t port);
  bool Listen(int backlog);
  // Blocks until a connection arrives; invalid on failure.
  Socket Accept();
  bool Connect(const char* ipv4, std::uint16_t port);
  // Connect, giving up once `timeoutMs` milliseconds have passed without the
  // peer taking the connection (a peer whose listen backlog is full never
  // answers, and the platform would wait minutes). False on refusal, any
  // other error or the time-out; the socket is then to be closed. A
  // connection that reached itself (given the free port it asked for as its
  // own end) is refused too, and closed here. After success the socket
  // blocks again as before.
  bool ConnectWithin(const char* ipv4, std::uint16_t port, int timeoutMs);
  // One send call: the bytes sent, or -1. Never raises SIGPIPE.
  long Send(const void* data, std::size_t n);
  // Sends calls until every byte is sent; false once a call sends nothing
  // or fails (how much went is then unknown).
  bool SendAll(const void* data, std::size_t n);
  bool SendAll(std::string_view bytes) { return SendAll(bytes.data(), bytes.size()); }
  // One receive call: the bytes received, 0 when the peer closed, -1 on error.
  long Receive(void* buf, std::size_t n);
  // One send that never waits: the bytes the system took (0 when it takes
  // none now), or -1. The socket blocks again afterwards.
  long SendNow(const void* data, std::size_t n);
  // One receive that never waits: as Receive, or kNothingReceived (below)
  // when nothing is there yet.
  long ReceiveNow(void* buf, std::size_t n);
  // As ReceiveNow, leaving the bytes to be received again.
  long PeekNow(void* buf, std::size_t n);
  // From now on a Receive that waits longer than this fails (-1).
  bool SetReceiveTimeout(int seconds);
  // A send that can put nothing out for this long fails (0: never).
  bool SetSendTimeoutMs(int milliseconds);
  // Wakes a thread blocked in Accept or Receive on this socket.
  void ShutdownBoth();
  // Ends the sending direction (the peer reads its end) while receiving goes on.
  void ShutdownSend();
  // Waits up to `milliseconds` for something to receive (bytes, the peer's
  // close or an error); false when the time ran out.
  bool WaitReadable(int milliseconds);
  // The port this socket is bound to, 0 if none.
  std::uint16_t LocalPort() const;
  // The port of the peer it is connected to, 0 if none.
  std::uint16_t PeerPort() const;

 private:
  bool ConnectWithinOnce(const char* ipv4, std::uint16_t port, int timeoutMs);
  // Whether the connection's own end is the address it reached: connecting
  // to a free port can give the connection that very port, and it then
  // talks to itself (TCP's simultaneous open). No server answered.
  bool ReachedItself() const;
  Native fd_ = kInvalid;
};

// Waits up to `milliseconds` (-1: without limit) until one of the sockets
// has something to receive (for a listening socket: a connection to
// accept); the index of the first such socket, -1 when the time ran out.
int WaitAnyReadable(const Socket* const* sockets, std::size_t count, int milliseconds);

// What a receive that a wake-up may cut short found.
constexpr long kNothingReceived = -2;

// A socket watched beside a wait for something else: for bytes to receive
// (or its peer's close, or a connection to accept) and, when `write`, for
// room to send. Such a wait ends early when one of them is ready; which one
// is for the caller to find with SendNow and ReceiveNow. (On Windows, room
// to send is looked for again every few milliseconds instead.)
struct SideSocket {
  const Socket* socket;
  bool write;
};

// As WaitAnyReadable, also ending when a side socket is ready: then
// kSideReady (and no socket of the first list is taken as ready).
constexpr int kSideReady = -3;
int WaitAnyReadableBeside(const Socket* const* sockets, std::size_t count, const SideSocket* side,
                          std::size_t sideCount, int milliseconds);
struct WakeableReceive {
  long received = kNothingReceived;  // as Receive's result; kNothingReceived when no receive happened
  bool woken = false;                // `wake` had bytes (or its peer closed); they are read away
  bool sideReady = false;            // one of the side sockets is ready (or may be)
};

// Receives from `socket` as Receive does, unless `wake` has something to
// read first, or `milliseconds` pass (-1: without limit). Both can come in
// one call: bytes received and the wake read away. On Windows the receive
// stays posted for the whole wait, so a reset that arrives meanwhile is
// reported as a receive error, as a blocking receive reports it (Wine tells
// a later receive only that the connection closed).
// The side sockets end the wait as the wake does, without a receive.
WakeableReceive ReceiveUnlessWoken(Socket& socket, void* buf, std::size_t n, Socket& wake, int milliseconds,
                                   const SideSocket* side = nullptr, std::size_t sideCount = 0);

// The socket library start-up and clean-up of platforms that need one; the
// requested version is passed through. No-ops where none is needed.
void SocketLibraryStartup(int major, int minor);
void SocketLibraryCleanup();

}  // namespace tolvesk
