/*
 * Checks how a chat message's text becomes a comment: fixed key patterns are searched for in the
 * raw text, with no real JSON parsing. Each row gives ExtractChatFields a text, a latest time
 * preset to 77 and a fixed arrival time, then checks whether a comment came back and what happened
 * to the latest time. The latest time is shared state that can change even when the message is
 * dropped. A second test covers number reading alone, with the same handling of white space,
 * trailing text and 32-bit limits that the time rows show.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "platform/text.h"
#include "relay/chat_fields.h"

namespace tolvesk {
namespace {

// When a message without a "time" value arrives.
constexpr std::int32_t kNow = 1700000000;

// In rows with handedOn false, time, comment and user are only fillers, because the loop skips
// those checks. The latest time is checked in both kinds of row.
struct ExtractCase {
  const char* name;
  std::u16string text;
  bool handedOn;            // the message goes on to the pipeline
  // The ng_flg check comes before this is written, so a message refused there leaves 77. The user
  // name is checked after it, so a message dropped for lacking one has already moved the latest
  // time.
  std::int32_t lastTime;    // 77: untouched
  std::int32_t time;        // the comment's time: its own, else kNow
  std::u16string comment;
  std::u16string user;
};

// The pattern includes the colon and the opening quote, so "comment": "x" with a space does not
// match, and a match at the very first character counts as absent. A value runs to the next quote,
// escaped or not, and its backslashes are kept. An unclosed comment or user name drops the
// message, while an unclosed time is just ignored.
TEST(ChatFieldsTest, ExtractsOrDropsAsTheKeysSay) {
  // The time rows work out as the value without its last three characters: "1300000000123" gives
  // 1300000000, "-5000" gives -5, and "123" leaves nothing, hence 0. Such a 0 is still a carried
  // time, so kNow does not replace it.
  const ExtractCase cases[] = {
      {"all four keys", uR"({"ng_flg":"0","time":"1300000000123","comment":"hi","username":"bob"})", true, 1300000000, 1300000000, u"hi", u"bob"},
      {"no ng_flg is accepted", uR"({"comment":"a","username":"u"})", true, 77, kNow, u"a", u"u"},
      {"ng_flg 1 drops before anything is written", uR"({"ng_flg":"1","time":"1300000000123","comment":"a","username":"u"})",
       false, 77, 0, u"", u""},
      {"empty ng_flg drops", uR"({"ng_flg":"","comment":"a","username":"u"})", false, 77, 0, u"", u""},
      {"text ending right after the ng_flg pattern drops", uR"({"comment":"a","username":"u","ng_flg":")", false, 77, 0, u"", u""},
      {"only the first ng_flg character counts", uR"({"ng_flg":"01","comment":"a","username":"u"})", true, 77, kNow, u"a", u"u"},
      {"ng_flg pattern at the first character is absent", uR"("ng_flg":"1","comment":"a","username":"u")", true, 77, kNow, u"a", u"u"},
      {"comment pattern at the first character is absent", uR"("comment":"a","username":"u")", false, 77, 0, u"", u""},
      {"username pattern at the first character is absent", uR"("username":"u","comment":"c")", false, 77, 0, u"", u""},
      {"first occurrence of each key only",
       uR"({"comment":"first","username":"u1","time":"60000","comment":"second","username":"u2","time":"120000"})",
       true, 60, 60, u"first", u"u1"},
      {"an escaped quote ends the value", uR"({"comment":"say \"hi\"","username":"u"})", true, 77, kNow, uR"(say \)", u"u"},
      {"backslash sequences stay as received", uR"({"comment":"a\nb\u3042","username":"\\x"})", true, 77, kNow, uR"(a\nb\u3042)", uR"(\\x)"},
      {"empty comment is stored", uR"({"comment":"","username":"u"})", true, 77, kNow, u"", u"u"},
      {"empty user name is taken", uR"({"comment":"c","username":""})", true, 77, kNow, u"c", u""},
      {"space after the colon makes the key absent", uR"({"comment": "x","username":"u"})", false, 77, 0, u"", u""},
      {"comment without closing quote drops", uR"({"username":"u","comment":"abc)", false, 77, 0, u"", u""},
      {"user name without closing quote drops", uR"({"comment":"c","username":"abc)", false, 77, 0, u"", u""},
      {"dropped at the user name still takes the time", uR"({"time":"1300000000123","comment":"c"})", false, 1300000000, 0, u"", u""},
      {"time of three characters reads as 0", uR"({"time":"123","comment":"c","username":"u"})", true, 0, 0, u"c", u"u"},
      {"empty time reads as 0", uR"({"time":"","comment":"c","username":"u"})", true, 0, 0, u"c", u"u"},
      {"negative time is read as it is", uR"({"time":"-5000","comment":"c","username":"u"})", true, -5, -5, u"c", u"u"},
      {"garbage time reads as 0", uR"({"time":"abc1234","comment":"c","username":"u"})", true, 0, 0, u"c", u"u"},
      {"leading white space and trailing text", u"{\"time\":\" \t42x000\",\"comment\":\"c\",\"username\":\"u\"}", true, 42, 42, u"c", u"u"},
      {"time beyond 32 bits saturates", uR"({"time":"99999999999000","comment":"c","username":"u"})", true, INT32_MAX, INT32_MAX, u"c", u"u"},
      {"time without closing quote is left alone", uR"({"comment":"c","username":"u","time":"1300000000123)", true, 77, kNow, u"c", u"u"},
      {"japanese text", uR"({"username":"匿名","comment":"こんにちは"})", true, 77, kNow, u"こんにちは", u"匿名"},
      {"empty text drops", u"", false, 77, 0, u"", u""},
  };
  for (const auto& c : cases) {
    // Set anew for each row so that no row sees another's time. No row carries a time that reads
    // as 77, so an unwanted write shows up.
    std::int32_t lastTime = 77;
    const std::optional<IncomingComment> comment = ExtractChatFields(c.text, lastTime, kNow);
    EXPECT_EQ(comment.has_value(), c.handedOn) << c.name;
    EXPECT_EQ(lastTime, c.lastTime) << c.name;
    // EXPECT_EQ above does not stop the test, and reading an empty optional below would be
    // undefined.
    if (!comment) continue;
    EXPECT_EQ(comment->text, c.comment) << c.name;
    EXPECT_EQ(comment->user, c.user) << c.name;
    EXPECT_EQ(comment->time, c.time) << c.name;
    // Without a carried time the two times differ: the comment gets kNow, 1700000000, while
    // entryTime stays at the earlier 77.
    EXPECT_EQ(comment->entryTime, c.lastTime) << c.name << ": a restriction entry takes the latest time carried";
    EXPECT_EQ(comment->source, CommentSource::kListener) << c.name;
    EXPECT_FALSE(comment->owner) << c.name;
  }
}

// White space is skipped, then one sign is allowed, then digits are read up to the first other
// character. "+-3" and "- 3" give 0 because no digit follows the sign directly. Values out of
// range stop at the 32-bit limits instead of wrapping.
TEST(ReadLongLikeWtol, ReadsLikeThePlatform) {
  struct {
    std::u16string text;
    std::int32_t value;
  } const cases[] = {
      {u"", 0},           {u"abc", 0},        {u"12", 12},         {u"  +12x", 12},
      {u"\t\n-7", -7},    {u"+-3", 0},        {u"- 3", 0},         {u"12 34", 12},
      {u"-0", 0},         {u"0042", 42},      {u"2147483647", INT32_MAX},
      {u"2147483648", INT32_MAX},             {u"-2147483648", INT32_MIN},
      {u"-99999999999999999999", INT32_MIN},  {u"１２", 0},  // full-width digits are not digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadLongLikeWtol(c.text), c.value) << Utf16ToUtf8(c.text);
  }
}

}  // namespace
}  // namespace tolvesk
