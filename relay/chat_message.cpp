/*
 * Sorts one framed message into a kind; a policy request returns before any conversion and leaves
 * lastTime alone.
 */
#include "relay/chat_message.h"

#include "platform/text.h"
#include "relay/chat_fields.h"

namespace tolvesk {

ChatMessageKind ReadChatMessage(const ChatMessage& message, std::int32_t& lastTime, std::int32_t now,
                                IncomingComment& comment) {
  if (IsPolicyRequest(message)) return ChatMessageKind::kPolicyRequest;
  const std::u16string receiveText = Utf8ToUtf16(message.bytes);
  std::optional<IncomingComment> found = ExtractChatFields(receiveText, lastTime, now);
  if (!found) return ChatMessageKind::kDropped;
  // Assigned here alone, so the other two kinds leave the caller's `comment` as it was.
  comment = std::move(*found);
  return ChatMessageKind::kComment;
}

}  // namespace tolvesk
