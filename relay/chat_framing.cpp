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
  std::string_view rest(data, n);
  if (!sawZero_ && rest.find('\0') == std::string_view::npos) {
    // Nothing is pending before the first zero byte: this receive is the message.
    out.push_back({std::string(rest), false});
    return;
  }
  while (!rest.empty()) {
    const std::size_t room = kReceiveBytes - pending_.size();  // pending stays below kReceiveBytes
    const std::size_t zero = rest.find('\0');
    if (zero != std::string_view::npos && zero < room) {
      sawZero_ = true;
      pending_.append(rest.substr(0, zero));
      out.push_back({std::move(pending_), true});
      pending_.clear();
      rest.remove_prefix(zero + 1);
    } else if (rest.size() >= room) {
      // The run reaches a receive's worth before its zero byte: cut here.
      pending_.append(rest.substr(0, room));
      out.push_back({std::move(pending_), false});
      pending_.clear();
      rest.remove_prefix(room);
    } else {
      pending_.append(rest);
      break;
    }
  }
}

void ChatFraming::Finish(std::vector<ChatMessage>& out) {
  if (pending_.empty()) return;
  out.push_back({std::move(pending_), false});
  pending_.clear();
}

}  // namespace tolvesk
