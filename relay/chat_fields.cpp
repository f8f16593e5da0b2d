/*
 * Pulls the fields of a chat message out of its text by substring search and builds a comment from
 * them. ExtractChatFields runs the steps: FindChatFields looks for the four patterns, the flag
 * decides whether to go on, and a time value updates the caller's lastTime, which so carries over
 * from message to message.
 */
#include "relay/chat_fields.h"

#include <limits>


namespace tolvesk {
namespace {

// Each pattern includes the value's opening quote, so a match ends where the value begins; a space
// after the colon keeps it from matching.
constexpr std::u16string_view kNgFlagPattern = u"\"ng_flg\":\"";
constexpr std::u16string_view kTimePattern = u"\"time\":\"";
constexpr std::u16string_view kCommentPattern = u"\"comment\":\"";
constexpr std::u16string_view kUserNamePattern = u"\"username\":\"";

// Where the value after the pattern starts; npos when the pattern is absent.
// An occurrence at the very first character counts as absent.
std::size_t ValueStart(std::u16string_view text, std::u16string_view pattern) {
  // Just the first occurrence is looked at: one at 0 rules the pattern out even if it appears
  // again later.
  const std::size_t at = text.find(pattern);
  if (at == std::u16string_view::npos || at == 0) return std::u16string_view::npos;
  return at + pattern.size();
}

bool IsWtolSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

std::optional<std::u16string> FindFieldValue(std::u16string_view text, std::u16string_view pattern) {
  const std::size_t start = ValueStart(text, pattern);
  if (start == std::u16string_view::npos) return std::nullopt;
  const std::size_t end = text.find(u'"', start);
  if (end == std::u16string_view::npos) return std::nullopt;
  // In {"time":"5000"} the pattern is found at 1 and is 8 long, so the value runs from 9 up to 13.
  // An empty value gives an empty string, not nullopt.
  return std::u16string(text.substr(start, end - start));
}

std::int32_t ReadLongLikeWtol(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsWtolSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  constexpr long long kMax = std::numeric_limits<std::int32_t>::max();
  constexpr long long kMin = std::numeric_limits<std::int32_t>::min();
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // The cap is 2147483648, one past kMax, so that negating it gives kMin exactly, while a
    // positive value is brought down to kMax below.
    if (value > kMax + 1) value = kMax + 1;  // saturated; more digits change nothing
  }
  if (negative) value = -value;
  if (value > kMax) return static_cast<std::int32_t>(kMax);
  if (value < kMin) return static_cast<std::int32_t>(kMin);
  return static_cast<std::int32_t>(value);
}

std::int32_t ChatTimeSeconds(std::u16string_view timeValue) {
  // "1500" becomes "1"; three characters or fewer leave nothing, which reads as 0.
  const std::size_t keep = timeValue.size() > 3 ? timeValue.size() - 3 : 0;
  return ReadLongLikeWtol(timeValue.substr(0, keep));
}

ChatFields FindChatFields(std::u16string_view text) {
  ChatFields fields;
  const std::size_t ng = ValueStart(text, kNgFlagPattern);
  // Only the first character of the value counts; a text that ends right
  // after the pattern has none, which is not "0".
  fields.ngPassed = ng == std::u16string_view::npos || (ng < text.size() && text[ng] == u'0');
  fields.time = FindFieldValue(text, kTimePattern);
  fields.comment = FindFieldValue(text, kCommentPattern);
  fields.userName = FindFieldValue(text, kUserNamePattern);
  return fields;
}

std::optional<IncomingComment> ExtractChatFields(std::u16string_view receiveText, std::int32_t& lastTime,
                                                 std::int32_t now) {
  ChatFields fields = FindChatFields(receiveText);
  if (!fields.ngPassed) return std::nullopt;
  if (fields.time) lastTime = ChatTimeSeconds(*fields.time);
  if (!fields.comment || !fields.userName) return std::nullopt;
  IncomingComment comment;
  comment.user = std::move(*fields.userName);
  comment.text = std::move(*fields.comment);
  // Without a time value the two times can differ: lastTime 100 and now 250 give time 250 and
  // entryTime 100.
  comment.time = fields.time ? lastTime : now;
  comment.source = CommentSource::kListener;
  comment.entryTime = lastTime;
  return comment;
}

}  // namespace tolvesk
