// What the receive loop makes of one framed message of the chat connection,
// short of the sockets: the policy test on the raw bytes, then the text in
// UTF-16 and its fields in the current slot. The relay thread answers a
// policy request and runs the pipeline for a comment; a fuzz target drives
// the same function without a connection.
#pragma once

#include <cstdint>
#include <string>

#include "relay/chat_framing.h"

namespace tolvesk {

struct AppState;

enum class ChatMessageKind {
  kPolicyRequest,  // to be answered with the policy; nothing was written
  kDropped,        // no comment for the pipeline (what extraction wrote stays)
  kComment,        // slot, time and comment are set, userName holds the author
};

ChatMessageKind ReadChatMessage(AppState& app, const ChatMessage& message, std::int32_t& lastTime,
                                std::u16string& userName);

}  // namespace tolvesk
