// The FC2ライブ chat page as the relay sees it: a policy request on a
// connection of its own, then a chat connection carrying zero-terminated
// UTF-8 messages, sent one per send, several in one send, or one cut over
// several sends. Reads give up after a generous time-out, so a relay that
// never answers fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace tolvesk {

// One chat message with its zero byte. The time is in milliseconds.
std::string ChatMessageBytes(const std::string& user, const std::string& comment, long long timeMs);

// The first part of a message whose user name and comment are complete but
// which never reaches its zero byte: the relay takes it as the connection's
// last message when the connection ends.
std::string HalfChatMessage(const std::string& user, const std::string& comment);

// Asks for the socket policy on a new connection and returns every byte of
// the answer up to the relay's close ("" when nothing came). A receive
// time-out keeps a relay that never answers from hanging the caller.
std::vector<std::uint8_t> ExchangePolicy(std::uint16_t port, int timeoutSeconds);

class ChatPageConnection {
 public:
  ChatPageConnection() = default;
  // Connects at once; connected() tells whether it did.
  ChatPageConnection(const char* address, std::uint16_t port) { Connect(port, address); }

  bool Connect(std::uint16_t port, const char* address = "127.0.0.1");
  bool connected() const { return connected_; }
  // Each returns false when a send failed.
  bool Send(const std::string& bytes);
  // The message in pieces cut at the given byte offsets (rising, inside it).
  bool SendInPieces(const std::string& bytes, const std::vector<std::size_t>& cuts);
  // Everything the relay sends until it closes; `closed` tells whether it did.
  std::string ReadToEnd(bool& closed);
  // Closes with a reset instead of an orderly close: the relay's receive fails.
  void Reset();
  void Close() { socket_.Close(); }

 private:
  Socket socket_;
  bool connected_ = false;
};

}  // namespace tolvesk
