// The browser's (or a feeder's) end of a connection to the relay's port, on
// a real loopback socket: raw bytes, HTTP heads, and WebSocket frames built
// and read by hand, so tests can send what no well-behaved client would.
// Reads give up after a generous time-out, so a server that never answers
// fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace tolvesk {

// A client frame: `first` is the first byte (FIN and opcode), the payload
// masked with `maskKey` unless `masked` is false.
std::string ClientFrame(std::uint8_t first, std::string_view payload, bool masked = true,
                        std::uint32_t maskKey = 0x37FA213Du);
// Only the head of a masked client frame claiming `length` payload bytes.
std::string ClientFrameHead(std::uint8_t first, std::uint64_t length);

struct ServerFrame {
  std::uint8_t first = 0;  // FIN and opcode
  bool masked = false;
  std::string payload;
};
// Takes one whole frame from the front of `buffer`; false while it is incomplete.
bool TakeServerFrame(std::string& buffer, ServerFrame& frame);

// A WebSocket opening handshake for the relay on `port`. `origin` empty
// sends no Origin header; `extra` is added as further header lines.
std::string HandshakeRequest(std::uint16_t port, std::string_view origin = {},
                             std::string_view key = "dGhlIHNhbXBsZSBub25jZQ==", std::string_view extra = {});

class WebPeer {
 public:
  WebPeer(std::uint16_t port, const char* address = "127.0.0.1");
  bool connected() const { return connected_; }
  bool Send(std::string_view bytes);
  // Reads until the bytes received hold `marker`; returns them up to and
  // including it (the rest stays for later reads), nothing on time-out or close.
  std::optional<std::string> ReadThrough(std::string_view marker);
  // Exactly `n` bytes, nothing on time-out or close.
  std::optional<std::string> ReadBytes(std::size_t n);
  // The next whole frame, nothing on time-out or close.
  std::optional<ServerFrame> ReadFrame();
  // Everything until the server closes; `closed` says whether it did (as
  // opposed to a time-out or reset).
  std::string ReadToEnd(bool& closed);
  // Handshake and 101 answer; the answer's head, nothing on failure.
  std::optional<std::string> Upgrade(std::string_view origin = {}, std::string_view path = "/");
  // Sends one masked text message in a single frame.
  bool SendText(std::string_view text) { return Send(ClientFrame(0x81, text)); }
  void Close() { socket_.Close(); }
  // Reads give up after this many seconds instead.
  void SetReadTimeout(int seconds) { socket_.SetReceiveTimeout(seconds); }

 private:
  bool ReceiveMore();

  Socket socket_;
  std::uint16_t port_;
  bool connected_ = false;
  std::string buffered_;
};

}  // namespace tolvesk
