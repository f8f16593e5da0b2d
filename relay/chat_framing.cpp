#include "relay/chat_framing.h"

#include <string_view>

namespace tolvesk {

bool IsPolicyRequest(const ChatMessage& message) {
  return message.terminated && message.bytes == std::string_view(kPolicyRequest, kPolicyRequestChars);
}

void ChatFraming::Reset() {
  pending_.clear();
  sawZero_ = false;
}

void ChatFraming::Feed(const char* data, std::size_t n, std::vector<ChatMessage>& out) {
  const std::string_view received(data, n);
  if (!sawZero_ && received.find('\0') == std::string_view::npos) {
    // Nothing is pending before the first zero byte: this receive is the message.
    out.push_back({std::string(received), false});
    return;
  }
  pending_.append(received);
  std::size_t start = 0;
  for (std::size_t zero; (zero = pending_.find('\0', start)) != std::string::npos; start = zero + 1) {
    sawZero_ = true;
    out.push_back({pending_.substr(start, zero - start), true});
  }
  pending_.erase(0, start);
  if (pending_.size() >= kReceiveBytes) {
    out.push_back({std::move(pending_), false});
    pending_.clear();
  }
}

}  // namespace tolvesk
