/*
 * Builds masked or unmasked WebSocket frames and an opening handshake as raw bytes, and takes
 * frames back apart on the receiving side. The peer sends those bytes over a blocking socket and
 * gathers what arrives in one buffer that its reading methods share. Each read consumes only what
 * it returns, so bytes that came in early wait for the next one. A failed marker, count or frame
 * read leaves the partial data in that buffer.
 */
#include "tests/support/web_peer.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

namespace tolvesk {

std::string ClientFrameHead(std::uint8_t first, std::uint64_t length) {
  std::string head;
  head.push_back(static_cast<char>(first));
  // Lengths up to 125 fit in the second byte beside the mask bit; 126 and 127 announce a 2-byte or
  // 8-byte big-endian length. A length of 300 gives 0xFE, 0x01, 0x2C.
  if (length < 126) {
    head.push_back(static_cast<char>(0x80 | length));
  } else if (length <= 0xFFFF) {
    head.push_back(static_cast<char>(0x80 | 126));
    head.push_back(static_cast<char>(length >> 8));
    head.push_back(static_cast<char>(length & 0xFF));
  } else {
    head.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) head.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  }
  return head;
}

std::string ClientFrame(std::uint8_t first, std::string_view payload, bool masked, std::uint32_t maskKey) {
  std::string frame = ClientFrameHead(first, payload.size());
  if (!masked) {
    // The head always carries the mask bit, so an unmasked frame clears it: 0x85 becomes 0x05 for
    // five bytes.
    frame[1] = static_cast<char>(frame[1] & 0x7F);
    frame += payload;
    return frame;
  }
  const char key[4] = {static_cast<char>(maskKey >> 24), static_cast<char>(maskKey >> 16),
                       static_cast<char>(maskKey >> 8), static_cast<char>(maskKey)};
  frame.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return frame;
}

// Until a whole frame is there the buffer stays untouched, so the caller can append more and call
// again.
bool TakeServerFrame(std::string& buffer, ServerFrame& frame) {
  if (buffer.size() < 2) return false;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer[i]); };
  std::uint64_t length = byte(1) & 0x7F;
  std::size_t head = 2;
  if (length == 126) {
    if (buffer.size() < 4) return false;
    length = (byte(2) << 8) | byte(3);
    head = 4;
  } else if (length == 127) {
    if (buffer.size() < 10) return false;
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
    head = 10;
  }
  frame.masked = byte(1) & 0x80;
  // With a mask, `head` also spans the four key bytes, which makes the key start at `head - 4`.
  if (frame.masked) head += 4;
  if (buffer.size() < head + length) return false;
  frame.first = byte(0);
  frame.payload = buffer.substr(head, static_cast<std::size_t>(length));
  if (frame.masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= buffer[head - 4 + i % 4];
  }
  // Erasing comes last because the unmasking above still reads the key from the buffer.
  buffer.erase(0, head + static_cast<std::size_t>(length));
  return true;
}

std::string HandshakeRequest(std::uint16_t port, std::string_view origin, std::string_view key,
                             std::string_view extra) {
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  request += key;
  request += "\r\nSec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) {
    request += "Origin: ";
    request += origin;
    request += "\r\n";
  }
  // Each line in `extra` must bring its own CRLF, since only the blank line that ends the head
  // follows.
  request += extra;
  request += "\r\n";
  return request;
}

WebPeer::WebPeer(std::uint16_t port, const char* address) : port_(port) {
  socket_ = Socket::CreateTcp();
  connected_ = socket_.Connect(address, port);
#if defined(_WIN32)
  // Windows takes this option as milliseconds, other systems as a timeval; both mean ten seconds.
  const DWORD timeout = 10000;
  ::setsockopt(static_cast<SOCKET>(socket_.native()), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&timeout), sizeof timeout);
#else
  const timeval timeout{10, 0};
  ::setsockopt(static_cast<int>(socket_.native()), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#endif
}

bool WebPeer::Send(std::string_view bytes) { return socket_.SendAll(bytes); }

bool WebPeer::ReceiveMore() {
  char buf[4096];
  const long n = socket_.Receive(buf, sizeof buf);
  if (n <= 0) return false;
  buffered_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> WebPeer::ReadThrough(std::string_view marker) {
  for (;;) {
    // Searching the whole buffer again finds a marker split between two receives.
    const std::size_t at = buffered_.find(marker);
    if (at != std::string::npos) {
      std::string got = buffered_.substr(0, at + marker.size());
      buffered_.erase(0, at + marker.size());
      return got;
    }
    if (!ReceiveMore()) return std::nullopt;
  }
}

std::optional<std::string> WebPeer::ReadBytes(std::size_t n) {
  while (buffered_.size() < n) {
    if (!ReceiveMore()) return std::nullopt;
  }
  std::string got = buffered_.substr(0, n);
  buffered_.erase(0, n);
  return got;
}

std::optional<ServerFrame> WebPeer::ReadFrame() {
  ServerFrame frame;
  while (!TakeServerFrame(buffered_, frame)) {
    if (!ReceiveMore()) return std::nullopt;
  }
  return frame;
}

std::string WebPeer::ReadToEnd(bool& closed) {
  for (;;) {
    char buf[4096];
    const long n = socket_.Receive(buf, sizeof buf);
    if (n <= 0) {
      // Zero is an orderly close; a negative result is a time-out or error.
      closed = n == 0;
      std::string got = std::move(buffered_);
      buffered_.clear();
      return got;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> WebPeer::Upgrade(std::string_view origin, std::string_view path) {
  std::string request = HandshakeRequest(port_, origin);
  // Index 4 is the "/" after "GET ".
  request.replace(4, 1, path);
  if (!Send(request)) return std::nullopt;
  std::optional<std::string> head = ReadThrough("\r\n\r\n");
  if (!head || !head->starts_with("HTTP/1.1 101 ")) return std::nullopt;
  return head;
}

}  // namespace tolvesk
