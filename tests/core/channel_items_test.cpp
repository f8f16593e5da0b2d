// Which comment items the reader hands on, and as what.
#include <gtest/gtest.h>

#include <string>

#include "channel/comment_item.h"
#include "channel/page_text.h"
#include "platform/text.h"

namespace tolvesk {
namespace {

constexpr std::int32_t kNow = 1'800'000'000;
const std::string kAnonId = "01HZX3K9Q8ABCDEFGHJKMNPQRS";  // 26 characters, as the service's

struct ItemCase {
  const char* name;
  const char* item;
  ItemVerdict verdict;
  const char16_t* user = u"";
  const char16_t* text = u"";
  std::int32_t time = 0;
};

TEST(ChannelItems, ItemRules) {
  const std::u16string anon = AnonymousName(kAnonId);
  const ItemCase cases[] = {
      {"named viewer", R"({"user_name":"taro","comment":"hello","timestamp":1790539323311,"encrypted_user_id":"a1"})",
       ItemVerdict::kKept, u"taro", u"hello", 1790539323},
      {"entities and tags in name and text",
       R"({"user_name":"<b>A&amp;B</b>","comment":"<span>1 &lt; 2</span> &#x3042;&#12354;<br>!","timestamp":1790000000999})",
       ItemVerdict::kKept, u"A&B", u"1 < 2 ああ!", 1790000000},
      {"escaped tag stays text", R"({"user_name":"x","comment":"&lt;b&gt;hi&lt;/b&gt;","timestamp":1790000000000})",
       ItemVerdict::kKept, u"x", u"<b>hi</b>", 1790000000},
      {"owner", R"({"user_name":"streamer","comment":"thanks","timestamp":1790000001000,"owner":1})",
       ItemVerdict::kKept, u"streamer", u"thanks", 1790000001},
      {"live item with history 0", R"({"user_name":"x","comment":"c","timestamp":1790000000000,"history":"0"})",
       ItemVerdict::kKept, u"x", u"c", 1790000000},
      {"no timestamp: now", R"({"user_name":"x","comment":"c"})", ItemVerdict::kKept, u"x", u"c", kNow},
      {"timestamp as text", R"({"user_name":"x","comment":"c","timestamp":"1790000000123"})", ItemVerdict::kKept,
       u"x", u"c", 1790000000},
      {"timestamp beyond 2038: now", R"({"user_name":"x","comment":"c","timestamp":99999999999999})",
       ItemVerdict::kKept, u"x", u"c", kNow},
      {"timestamp negative: now", R"({"user_name":"x","comment":"c","timestamp":-5000})", ItemVerdict::kKept, u"x",
       u"c", kNow},
      {"timestamp huge: now", R"({"user_name":"x","comment":"c","timestamp":1e300})", ItemVerdict::kKept, u"x", u"c",
       kNow},
      {"timestamp wrong type: now", R"({"user_name":"x","comment":"c","timestamp":[1]})", ItemVerdict::kKept, u"x",
       u"c", kNow},
      {"empty name", R"({"user_name":"","comment":"c","timestamp":1790000000000})", ItemVerdict::kKept, u"", u"c",
       1790000000},
      {"history", R"({"user_name":"x","comment":"old","timestamp":1790000000000,"history":1})",
       ItemVerdict::kHistory},
      {"history true", R"({"user_name":"x","comment":"old","history":true})", ItemVerdict::kHistory},
      {"tip", R"({"user_name":"x","system_comment":{"type":"tip","tip_amount":100},"timestamp":1790000000000})",
       ItemVerdict::kSystem},
      {"gift beside a text", R"({"user_name":"x","comment":"c","system_comment":{"type":"gift","gift_id":3}})",
       ItemVerdict::kSystem},
      {"service NG mark", R"({"user_name":"x","comment":"bad","ng_comment_keyword":-1})", ItemVerdict::kNgFlagged},
      {"service NG mark 0", R"({"user_name":"x","comment":"bad","ng_comment_keyword":0})", ItemVerdict::kNgFlagged},
      {"service NG mark null", R"({"user_name":"x","comment":"ok","ng_comment_keyword":null})", ItemVerdict::kKept,
       u"x", u"ok", kNow},
      {"no comment", R"({"user_name":"x","timestamp":1790000000000})", ItemVerdict::kMalformed},
      {"comment no string", R"({"user_name":"x","comment":5})", ItemVerdict::kMalformed},
      {"named without name", R"({"comment":"c"})", ItemVerdict::kMalformed},
      {"name no string", R"({"user_name":["x"],"comment":"c"})", ItemVerdict::kMalformed},
      {"no object", R"("text")", ItemVerdict::kMalformed},
  };
  const ChannelNgList noList;
  for (const ItemCase& c : cases) {
    ChannelComment out;
    const ItemVerdict v = ReadCommentItem(ParseJson(c.item), noList, kNow, out);
    EXPECT_EQ(v, c.verdict) << c.name;
    if (v != ItemVerdict::kKept || c.verdict != ItemVerdict::kKept) continue;
    EXPECT_EQ(out.user, c.user) << c.name;
    EXPECT_EQ(out.text, c.text) << c.name;
    EXPECT_EQ(out.time, c.time) << c.name;
    EXPECT_FALSE(out.firstSinceStart) << c.name;
  }
}

TEST(ChannelItems, AnonymousViewersAreNamedTokumeiWithAStableTagOfTheirOwn) {
  const std::u16string a = AnonymousName(kAnonId);
  ASSERT_EQ(a.size(), 2u + 1u + 6u);
  EXPECT_EQ(a.substr(0, 3), u"匿名-");
  EXPECT_EQ(AnonymousName(kAnonId), a);
  EXPECT_NE(AnonymousName("01HZX3K9Q8ABCDEFGHJKMNPQRT"), a);  // one character apart
  EXPECT_EQ(AnonymousName(""), u"匿名");

  const ChannelNgList noList;
  const std::string both[] = {
      R"({"user_name":"[anonymous]","anonymous":1,"encrypted_user_id":")" + kAnonId + R"(","comment":"hi &amp; bye"})",
      // the page hides the name of anonymous = 1, whatever it is
      R"({"user_name":"someone","anonymous":1,"encrypted_user_id":")" + kAnonId + R"(","comment":"hi &amp; bye"})",
      // the service's anonymous name without the flag
      R"({"user_name":"[anonymous]","encrypted_user_id":")" + kAnonId + R"(","comment":"hi &amp; bye"})",
      // no name key at all
      R"({"anonymous":1,"encrypted_user_id":")" + kAnonId + R"(","comment":"hi &amp; bye"})",
  };
  for (const std::string& item : both) {
    ChannelComment out;
    ASSERT_EQ(ReadCommentItem(ParseJson(item), noList, kNow, out), ItemVerdict::kKept) << item;
    EXPECT_EQ(out.user, a) << item;
    EXPECT_EQ(out.text, u"hi & bye") << item;
  }
  ChannelComment out;
  ASSERT_EQ(ReadCommentItem(ParseJson(R"({"user_name":"[anonymous]","anonymous":1,"comment":"x"})"), noList, kNow, out),
            ItemVerdict::kKept);
  EXPECT_EQ(out.user, u"匿名");
  ASSERT_EQ(ReadCommentItem(ParseJson(R"({"user_name":"[anon]","anonymous":0,"comment":"x"})"), noList, kNow, out),
            ItemVerdict::kKept);
  EXPECT_EQ(out.user, u"[anon]");
}

struct KeywordCase {
  const char* keyword;
  const char* text;
  bool caught;
};

// Keywords whose start recurs inside them, where a one-pass search that
// slides the wrong distance after a partial match would miss or invent one.
TEST(ChannelItems, NgKeywordsAreFoundWhereverTheirPartsRecur) {
  const KeywordCase cases[] = {
      {"aab", "aaab", true},         {"abab", "abaabab", true},   {"abc", "ababc", true},
      {"aaa", "aa", false},          {"aba", "abba", false},      {"abcabd", "abcabcabd", true},
      {"abcabd", "abcabcab", false}, {"x", "x", true},            {"ああい", "あああい", true},
      {"😀😃", "😀😀😃", true},      {"aa", "a&amp;a", false},    {"abab", "ababa", true},
  };
  for (const KeywordCase& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " in " + c.text);
    const ChannelNgList ng = ReadNgList(ParseJson(R"({"ng_comments":[{"ng_keyword":"zzz"},{"ng_keyword":")" +
                                                  std::string(c.keyword) + R"("}]})"));
    ASSERT_EQ(ng.keywords.size(), 2u);
    ChannelComment out;
    const Json item{{"user_name", "x"}, {"comment", c.text}};
    EXPECT_EQ(ReadCommentItem(item, ng, 0, out), c.caught ? ItemVerdict::kNgListed : ItemVerdict::kKept);
  }
}

TEST(ChannelItems, TheChannelsNgListCatchesKeywordsAndBlockedSenders) {
  const ChannelNgList ng = ReadNgList(ParseJson(R"({"admin_ng":1,"shared_ng_level":2,"ng_comments":[
      {"type":0,"mode":0,"ng_keyword":"spam&amp;eggs","ng_encrypted_user_id":"","ng_orz_token":"","ng_comment_id":""},
      {"type":1,"mode":0,"ng_keyword":"","ng_encrypted_user_id":"BLOCKEDANON","ng_orz_token":""},
      {"type":1,"mode":0,"ng_keyword":"","ng_encrypted_user_id":"","ng_orz_token":"ORZBLOCKED"},
      {"ng_keyword":"<b>bold</b>"},
      {"ng_keyword":5}, "junk", 7, null
    ]})"));
  ASSERT_EQ(ng.keywords.size(), 2u);
  EXPECT_EQ(ng.keywords[0], u"spam&eggs");
  EXPECT_EQ(ng.keywords[1], u"bold");
  struct Case {
    const char* item;
    ItemVerdict verdict;
  } cases[] = {
      {R"({"user_name":"x","comment":"I like spam&amp;eggs a lot"})", ItemVerdict::kNgListed},
      {R"({"user_name":"x","comment":"I like spam&amp;<i>eggs</i>"})", ItemVerdict::kNgListed},  // as shown
      {R"({"user_name":"x","comment":"so bold"})", ItemVerdict::kNgListed},
      {R"({"user_name":"x","comment":"spam and eggs"})", ItemVerdict::kKept},
      {R"({"user_name":"x","comment":"SPAM&amp;EGGS"})", ItemVerdict::kKept},  // compared exactly
      {R"({"user_name":"[anonymous]","anonymous":1,"encrypted_user_id":"BLOCKEDANON","comment":"hi"})",
       ItemVerdict::kNgListed},
      {R"({"user_name":"[anonymous]","anonymous":1,"encrypted_user_id":"OTHERANON","comment":"hi"})",
       ItemVerdict::kKept},
      {R"({"user_name":"y","encrypted_user_id":"a5","orz_token":"ORZBLOCKED","comment":"hi"})",
       ItemVerdict::kNgListed},
      {R"({"user_name":"y","encrypted_user_id":"","orz_token":"","comment":"hi"})", ItemVerdict::kKept},
      // the streamer's own words are never caught by the channel's list
      {R"({"user_name":"s","owner":1,"comment":"no spam&amp;eggs please"})", ItemVerdict::kKept},
      // a service mark comes before the list, history before both
      {R"({"user_name":"x","comment":"spam&amp;eggs","ng_comment_keyword":-1})", ItemVerdict::kNgFlagged},
      {R"({"user_name":"x","comment":"spam&amp;eggs","history":1})", ItemVerdict::kHistory},
  };
  for (const Case& c : cases) {
    ChannelComment out;
    EXPECT_EQ(ReadCommentItem(ParseJson(c.item), ng, kNow, out), c.verdict) << c.item;
  }
  // A list of another shape reads as empty, never as an error.
  EXPECT_TRUE(ReadNgList(ParseJson(R"({"ng_comments":{"a":1}})")).keywords.empty());
  EXPECT_TRUE(ReadNgList(ParseJson("[]")).userIds.empty());
}

TEST(ChannelItems, AFrameWithHalfASurrogatePairOrBadUtf8KeepsItsOtherComments) {
  struct Case {
    std::string frame;
    const char16_t* first;
  } cases[] = {
      {R"({"comments":[{"user_name":"a","comment":"cut \ud83d"},{"user_name":"b","comment":"ok"}]})", u"cut \ufffd"},
      {R"({"comments":[{"user_name":"a","comment":"\ude00 low"},{"user_name":"b","comment":"ok"}]})", u"\ufffd low"},
      {R"({"comments":[{"user_name":"a","comment":"pair \ud83d\ude00"},{"user_name":"b","comment":"ok"}]})",
       u"pair \U0001F600"},
      {R"({"comments":[{"user_name":"a","comment":"esc \\ud83d \" q"},{"user_name":"b","comment":"ok"}]})",
       u"esc \\ud83d \" q"},
      {"{\"comments\":[{\"user_name\":\"a\",\"comment\":\"bad \xff\xfe\"},{\"user_name\":\"b\",\"comment\":\"ok\"}]}",
       u"bad \ufffd\ufffd"},
  };
  for (const Case& c : cases) {
    const Json frame = ParseJson(c.frame);
    ASSERT_TRUE(frame.is_object()) << c.frame;
    const Json& items = frame["comments"];
    ASSERT_EQ(items.size(), 2u) << c.frame;
    ChannelComment out;
    ASSERT_EQ(ReadCommentItem(items[0], ChannelNgList{}, kNow, out), ItemVerdict::kKept) << c.frame;
    EXPECT_EQ(out.text, c.first) << c.frame;
    ASSERT_EQ(ReadCommentItem(items[1], ChannelNgList{}, kNow, out), ItemVerdict::kKept) << c.frame;
    EXPECT_EQ(out.text, u"ok");
  }
  EXPECT_TRUE(ParseJson(R"({"a":"\ud83d")").is_discarded());  // still no JSON: refused
}

// The settings file keeps a restricted name up to its first zero unit: a
// zero inside a name would restrict, after the next start, whoever is
// named by the part before it ("" or another viewer). The old chat wire
// ends each message at a zero byte, so only the channel can bring one.
TEST(ChannelItems, AZeroUnitInANameOrTextIsShownAsAReplacementCharacter) {
  const struct {
    const char* item;
    const char16_t* user;
    const char16_t* text;
  } cases[] = {
      {R"({"user_name":"taro\u0000hanako","comment":"a\u0000b"})", u"taro\ufffdhanako", u"a\ufffdb"},
      {R"({"user_name":"\u0000","comment":"\u0000"})", u"\ufffd", u"\ufffd"},
      {R"({"user_name":"&#0;x","comment":"<b>\u0000</b>"})", u"\ufffdx", u"\ufffd"},
  };
  for (const auto& c : cases) {
    ChannelComment out;
    ASSERT_EQ(ReadCommentItem(ParseJson(c.item), ChannelNgList{}, 0, out), ItemVerdict::kKept) << c.item;
    EXPECT_EQ(out.user, c.user) << c.item;
    EXPECT_EQ(out.text, c.text) << c.item;
  }
}

// No message of the service nests deeper than a few levels; one nested far
// deeper would take tens of times its size in memory to build.
TEST(ChannelItems, JsonNestedDeeperThanSixtyFourLevelsReadsAsNone) {
  const auto nested = [](int depth, char open, const std::string& inner, char close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"a\":") : std::string(1, open);
    s += inner;
    s += std::string(depth, close);
    return s;
  };
  EXPECT_TRUE(ParseJson(nested(64, '[', "1", ']')).is_array());
  EXPECT_TRUE(ParseJson(nested(65, '[', "1", ']')).is_discarded());
  EXPECT_TRUE(ParseJson(nested(64, '{', "1", '}')).is_object());
  EXPECT_TRUE(ParseJson(nested(65, '{', "1", '}')).is_discarded());
  EXPECT_TRUE(ParseJson(nested(200000, '[', "", ']')).is_discarded());
  // Past the depth, a text the mending would otherwise take up stays none.
  EXPECT_TRUE(ParseJson(nested(65, '[', "\"\xff\"", ']')).is_discarded());
  EXPECT_TRUE(ParseJson(nested(63, '[', "\"\xff\"", ']')).is_array());
}

TEST(ChannelItems, LongNamesAndTextsAreCut) {
  const std::string item = R"({"user_name":")" + std::string(5000, 'n') + R"(","comment":")" + std::string(5000, 'c') +
                           R"("})";
  ChannelComment out;
  ASSERT_EQ(ReadCommentItem(ParseJson(item), ChannelNgList{}, kNow, out), ItemVerdict::kKept);
  EXPECT_EQ(out.user.size(), kMaxChannelNameUnits);
  EXPECT_EQ(out.text.size(), kMaxChannelTextUnits);
}

}  // namespace
}  // namespace tolvesk
