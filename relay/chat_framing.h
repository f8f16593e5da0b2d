// Cuts one chat connection's byte stream into messages. The chat page ends
// each message with a zero byte, but TCP does not keep its sends apart: one
// receive can hold two messages, and one message can arrive over two
// receives. So every run of bytes ending in a zero byte is one message, and
// the bytes after the last zero byte wait for the next receive. A run never
// grows past one receive's worth: one that reaches kReceiveBytes before its
// zero byte is cut there, wherever TCP split the stream, so the same bytes
// give the same messages however they arrive. A peer that has never sent a
// zero byte is served one receive per message, as such a peer always was;
// when the connection ends, bytes still waiting are one last message, as
// that peer's would be.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvesk {

constexpr std::size_t kReceiveBytes = 1024;  // at most this many bytes per receive

struct ChatMessage {
  std::string bytes;        // the message without its zero byte
  bool terminated = false;  // it ended in a zero byte
};

// The Flash socket-policy request: these 22 characters, then a zero byte.
constexpr char kPolicyRequest[] = "<policy-file-request/>";
constexpr std::size_t kPolicyRequestChars = 22;

// The response: 88 characters and a zero byte, sent as one 89-byte send.
constexpr char kPolicyResponse[] =
    "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"*\" /></cross-domain-policy>";
constexpr std::size_t kPolicyResponseBytes = sizeof kPolicyResponse;  // includes the zero byte
static_assert(kPolicyResponseBytes == 89);

// True when the message is exactly the 23 bytes of the policy request.
bool IsPolicyRequest(const ChatMessage& message);

class ChatFraming {
 public:
  // A new connection: nothing pending, no zero byte seen yet.
  void Reset();

  // Takes the bytes of one receive and appends, in order, the messages they
  // complete. A run that reaches kReceiveBytes without a zero byte is one
  // message at once, so no message and no pending run ever holds more.
  void Feed(const char* data, std::size_t n, std::vector<ChatMessage>& out);

  // The connection has ended: the bytes still waiting, if any, are one last
  // message without its zero byte.
  void Finish(std::vector<ChatMessage>& out);

  std::size_t pendingBytes() const { return pending_.size(); }

 private:
  std::string pending_;
  bool sawZero_ = false;
};

}  // namespace tolvesk
