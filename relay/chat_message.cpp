#include "relay/chat_message.h"

#include "platform/text.h"
#include "relay/chat_fields.h"

namespace tolvesk {

ChatMessageKind ReadChatMessage(AppState& app, const ChatMessage& message, std::int32_t& lastTime,
                                std::u16string& userName) {
  if (IsPolicyRequest(message)) return ChatMessageKind::kPolicyRequest;
  const std::u16string receiveText = Utf8ToUtf16(message.bytes);
  return ExtractChatFields(app, receiveText, lastTime, userName) ? ChatMessageKind::kComment
                                                                 : ChatMessageKind::kDropped;
}

}  // namespace tolvesk
