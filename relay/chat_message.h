// What the receive loop makes of one framed message of the chat connection,
// short of the sockets: the policy test on the raw bytes, then the text in
// UTF-16 and its fields in the current slot. The relay thread answers a
// policy request and runs the pipeline for a comment; a fuzz target drives
// the same function without a connection.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/process_comment.h"
#include "relay/chat_framing.h"

namespace tolvesk {

enum class ChatMessageKind {
  kPolicyRequest,  // to be answered with the policy
  kDropped,        // no comment for the pipeline (lastTime may have moved)
  kComment,        // `comment` holds it
};

// `now` is the time a comment without a "time" value takes.
ChatMessageKind ReadChatMessage(const ChatMessage& message, std::int32_t& lastTime, std::int32_t now,
                                IncomingComment& comment);

}  // namespace tolvesk
