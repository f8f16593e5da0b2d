// The fields of one chat message. The chat page's text is JSON-like, but it
// is not parsed as JSON: four key patterns are found by plain substring
// search, and each value runs to the next ASCII double quote, escapes and
// all. This is what the page's messages have always been read as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvesk {

struct AppState;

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

// Extracts one message into the current slot, under app.access: sets
// ringSlot to commentTotal mod 500, then the time (lastTime and
// ringTime[ringSlot]), the comment (ringText[ringSlot]) and the user name.
// Returns true when the message is to be handed to the pipeline. A message
// failing the "ng_flg" test writes nothing; one without a comment or user
// name keeps what the steps before wrote.
bool ExtractChatFields(AppState& app, std::u16string_view receiveText, std::int32_t& lastTime,
                       std::u16string& userName);

}  // namespace tolvesk
