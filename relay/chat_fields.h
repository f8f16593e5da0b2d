// The fields of one chat message. The chat page's text is JSON-like, but it
// is not parsed as JSON: four key patterns are found by plain substring
// search, and each value runs to the next ASCII double quote, escapes and
// all. This is what the page's messages have always been read as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/process_comment.h"

namespace tolvesk {

// What a message carries, before anything is written. A pattern counts only
// when its first occurrence lies past the text's first character.
struct ChatFields {
  bool ngPassed = false;                // no "ng_flg", or its value begins with 0
  std::optional<std::u16string> time;   // the "time" value as received
  std::optional<std::u16string> comment;
  std::optional<std::u16string> userName;
};

ChatFields FindChatFields(std::u16string_view receiveText);

// The value after the first occurrence of `pattern`, up to the next double
// quote; nothing when the pattern is absent or no quote closes the value.
std::optional<std::u16string> FindFieldValue(std::u16string_view text, std::u16string_view pattern);

// Reads decimal text the way the platform's _wtol does: leading white space,
// an optional sign, digits up to the first other character; no digits gives
// 0, and a value beyond 32 bits saturates.
std::int32_t ReadLongLikeWtol(std::u16string_view text);

// The "time" value is in milliseconds: its last three characters are cut
// and the rest is read as seconds.
std::int32_t ChatTimeSeconds(std::u16string_view timeValue);

// The comment one message carries, for the pipeline, which writes the slot:
// nothing when the message fails the "ng_flg" test or lacks its comment or
// user name. A "time" value of a message that passes the "ng_flg" test
// becomes lastTime, whether or not the message carries a comment. The
// comment's own time is its "time", else `now` (when it arrived).
std::optional<IncomingComment> ExtractChatFields(std::u16string_view receiveText, std::int32_t& lastTime,
                                                 std::int32_t now);

}  // namespace tolvesk
